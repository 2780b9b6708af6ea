#include "office/notes/search.hpp"

#include <cstring>

#include "office/notes/blocks.hpp"

namespace office::notes::search {

namespace {

// Whether the lower-cased text holds the (lower-cased) query; the lowered
// copy goes into one buffer reused for every text of a search.
bool text_matches(std::string_view text, std::string_view query) {
  if (query.empty()) return true;
  // A text without the query's first character in either case cannot hold
  // it: the only characters that lower-case to ASCII letters are those
  // letters, U+0130 (to "i") and U+212A (to "k"), whose lead bytes are
  // looked for as well.
  const auto first = static_cast<unsigned char>(query.front());
  if (first < 0x80) {
    const auto has = [&](unsigned char c) { return std::memchr(text.data(), c, text.size()) != nullptr; };
    const bool letter = first >= 'a' && first <= 'z';
    if (!has(first) && !(letter && has(static_cast<unsigned char>(first - 32))) && !(first == 'i' && has(0xC4)) &&
        !(first == 'k' && has(0xE2)))
      return false;
  }
  thread_local std::string lowered;
  blocks::lower_into(lowered, text);
  // The query's first byte, then the rest: no searcher to set up for each
  // of the many short texts of a page.
  if (query.size() > lowered.size()) return false;
  const char* at = lowered.data();
  const char* const last = lowered.data() + (lowered.size() - query.size());
  while (at <= last) {
    at = static_cast<const char*>(std::memchr(at, query.front(), static_cast<std::size_t>(last - at) + 1));
    if (!at) return false;
    if (std::memcmp(at + 1, query.data() + 1, query.size() - 1) == 0) return true;
    ++at;
  }
  return false;
}

// A text block's text without a copy when it has one run.
std::string_view block_text_view(const model::Block& b, std::string& scratch) {
  if (b.is_text() && b.runs.size() == 1) return b.runs.front().text;
  scratch = b.plain_text();
  return scratch;
}

bool char_start(std::string_view s, std::size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// The snippet of the first matching text of a page, or nothing.
std::optional<std::string> page_snippet(const model::Page& p, std::string_view q) {
  if (text_matches(p.title, q)) return p.title;
  std::string scratch;
  for (const auto& b : p.body) {
    const std::string_view t = block_text_view(b, scratch);
    if (text_matches(t, q)) return truncate_snippet(t, q);
  }
  for (const auto& o : p.objects) {
    if (text_matches(o.meta.name, q)) return o.meta.name;
    if (o.kind == model::ObjectKind::TextContainer && text_matches(o.text, q)) return truncate_snippet(o.text, q);
  }
  for (const auto& c : p.comments)
    if (text_matches(c.text, q)) return truncate_snippet(c.text, q);
  return std::nullopt;
}

}  // namespace

std::string truncate_snippet(std::string_view text, std::string_view q) {
  constexpr std::size_t kSide = 40;
  constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  const std::string low = blocks::lower(text);
  const std::size_t m = low.find(q);
  if (m == std::string::npos) return std::string(text.substr(0, blocks::byte_offset(text, 80)));
  std::string out;
  std::size_t start = m > kSide ? m - kSide : 0;
  if (m > kSide) out += kEllipsis;
  // Offsets come from the lower-cased copy: cut the given text at its own
  // character boundaries.
  if (start >= text.size()) start = text.empty() ? 0 : text.size() - 1;
  while (start > 0 && !char_start(text, start)) --start;
  std::size_t end = std::min(text.size(), m + q.size() + kSide);
  while (end < text.size() && !char_start(text, end)) ++end;
  if (end < start) end = start;
  out += text.substr(start, end - start);
  if (end < text.size()) out += kEllipsis;
  return out;
}

std::vector<SearchHit> search(const model::NotesWorkspace& ws, std::string_view query, SearchScope scope) {
  const std::string q = blocks::lower(blocks::trim_unicode_space(query));
  std::vector<SearchHit> hits;
  if (q.empty()) return hits;
  std::vector<std::string_view> ids;
  if (scope == SearchScope::AllOpenNotebooks) ids.assign(ws.open_ids.begin(), ws.open_ids.end());
  else ids.push_back(ws.active.notebook_id);
  for (std::string_view id : ids) {
    const model::Notebook* nb = ws.notebook(id);
    if (!nb) continue;
    for (const model::Section* s : model::sections_in(*nb)) {
      if (scope == SearchScope::ActiveSection && s->id != ws.active.section_id) continue;
      for (const auto& p : s->pages) {
        auto snippet = page_snippet(p, q);
        if (!snippet) continue;
        hits.push_back(SearchHit{nb->id, nb->title, s->id, s->title, p.id, p.title, std::move(*snippet)});
      }
    }
  }
  return hits;
}

}  // namespace office::notes::search
