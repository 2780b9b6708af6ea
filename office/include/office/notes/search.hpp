#pragma once
// Full-text search over the pages of a workspace, one hit per page.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "office/notes/model.hpp"

namespace office::notes::search {

enum class SearchScope : std::uint8_t { AllOpenNotebooks, ActiveNotebook, ActiveSection };

struct SearchHit {
  std::string notebook_id;
  std::string notebook_title;
  std::string section_id;
  std::string section_title;
  std::string page_id;
  std::string page_title;
  std::string snippet;
  bool operator==(const SearchHit&) const = default;
};

std::vector<SearchHit> search(const model::NotesWorkspace& ws, std::string_view query, SearchScope scope);
// About 40 bytes of text on either side of the first match of the
// lower-cased query, cut at character boundaries, with "…" where cut.
std::string truncate_snippet(std::string_view text, std::string_view lowered_query);

}  // namespace office::notes::search
