#pragma once
// The tagged items of the open notebooks, and their open to-dos, as one list.
#include <optional>
#include <string>
#include <vector>

#include "office/notes/model.hpp"

namespace office::notes::tags {

struct TagHit {
  std::string notebook_id;
  std::string section_id;
  std::string page_id;
  std::string page_title;
  std::string text;
  std::optional<std::string> block_id;
  model::TagKind kind;
  bool complete = false;
  bool operator==(const TagHit&) const = default;
};

std::vector<TagHit> tag_summary(const model::NotesWorkspace& ws, const std::optional<model::TagKind>& filter,
                                bool open_todos_only);

}  // namespace office::notes::tags
