#include "office/notes/tags.hpp"

namespace office::notes::tags {

namespace {

bool tag_taken(const model::Tag& t, const std::optional<model::TagKind>& filter, bool open_todos) {
  if (open_todos && (t.kind.kind != model::TagKind::Kind::ToDo || t.complete)) return false;
  return !filter || *filter == t.kind;
}

}  // namespace

std::vector<TagHit> tag_summary(const model::NotesWorkspace& ws, const std::optional<model::TagKind>& filter,
                                bool open_todos_only) {
  std::vector<TagHit> out;
  for (const auto& id : ws.open_ids) {
    const model::Notebook* nb = ws.notebook(id);
    if (!nb) continue;
    for (const model::Section* s : model::sections_in(*nb)) {
      for (const auto& p : s->pages) {
        for (const auto& t : p.tags)
          if (tag_taken(t, filter, open_todos_only))
            out.push_back(TagHit{nb->id, s->id, p.id, p.title, p.title, std::nullopt, t.kind, t.complete});
        for (const auto& b : p.body) {
          if (!b.is_text()) continue;
          if (b.kind == model::BlockKind::Todo && open_todos_only && !b.checked)
            out.push_back(TagHit{nb->id, s->id, p.id, p.title, b.plain_text(), b.id,
                                 model::TagKind::of(model::TagKind::Kind::ToDo), false});
          for (const auto& t : b.tags)
            if (tag_taken(t, filter, open_todos_only))
              out.push_back(TagHit{nb->id, s->id, p.id, p.title, b.plain_text(), b.id, t.kind, t.complete});
        }
      }
    }
  }
  return out;
}

}  // namespace office::notes::tags
