#include "office/notes/templates.hpp"

#include <string>

namespace office::notes::templates {

using model::Block;
using model::BlockKind;
using model::TextRun;

namespace {

std::string tpl_id(std::string_view page_id, std::string_view suffix) {
  std::string id(page_id);
  id += suffix;
  return id;
}

Block tpl_heading(std::string_view page_id, std::string_view suffix, std::uint8_t level, std::string text) {
  Block b;
  b.kind = BlockKind::Heading;
  b.id = tpl_id(page_id, suffix);
  b.level = level;
  TextRun r = TextRun::plain(std::move(text));
  r.bold = true;
  r.font_size_pt = level == 1 ? 18.0f : 14.0f;
  b.runs.push_back(std::move(r));
  return b;
}

// A text block of `kind`; an empty text gives the one empty default run.
Block tpl_text(BlockKind kind, std::string_view page_id, std::string_view suffix, std::string text) {
  Block b;
  b.kind = kind;
  b.id = tpl_id(page_id, suffix);
  b.runs.push_back(TextRun::plain(std::move(text)));
  if (kind == BlockKind::Todo) b.tags.push_back(model::Tag{model::TagKind::of(model::TagKind::Kind::ToDo), false});
  return b;
}

}  // namespace

std::vector<Block> template_body(model::TemplateKind kind, std::string_view id) {
  using K = BlockKind;
  switch (kind) {
    case model::TemplateKind::Blank: return {Block::empty_paragraph(tpl_id(id, "-p0"))};
    case model::TemplateKind::Meeting:
      return {tpl_heading(id, "-h1", 1, "Meeting notes"), tpl_text(K::Paragraph, id, "-d", "Date: "),
              tpl_text(K::Paragraph, id, "-a", "Attendees: "), tpl_heading(id, "-h2", 2, "Agenda"),
              tpl_text(K::Bullet, id, "-b1", ""),             tpl_heading(id, "-h3", 2, "Notes"),
              tpl_text(K::Paragraph, id, "-n", ""),           tpl_heading(id, "-h4", 2, "Action items"),
              tpl_text(K::Todo, id, "-t1", "Follow up"),      tpl_text(K::Todo, id, "-t2", "")};
    case model::TemplateKind::Todo:
      return {tpl_heading(id, "-h1", 1, "To do"), tpl_text(K::Todo, id, "-t1", "First task"),
              tpl_text(K::Todo, id, "-t2", "Second task"), tpl_text(K::Todo, id, "-t3", "Third task"),
              tpl_text(K::Paragraph, id, "-n", "Notes:")};
    case model::TemplateKind::Lecture: {
      Block q = tpl_text(K::Paragraph, id, "-q", "");
      q.tags.push_back(model::Tag{model::TagKind::of(model::TagKind::Kind::Question), false});
      Block eq;
      eq.kind = K::Equation;
      eq.id = tpl_id(id, "-eq");
      eq.latex = "E = mc^2";
      return {tpl_heading(id, "-h1", 1, "Lecture"),    tpl_text(K::Paragraph, id, "-c", "Course / topic: "),
              tpl_heading(id, "-h2", 2, "Key points"), tpl_text(K::Bullet, id, "-b1", ""),
              tpl_text(K::Bullet, id, "-b2", ""),      tpl_heading(id, "-h3", 2, "Examples"),
              tpl_text(K::Paragraph, id, "-e", ""),    tpl_heading(id, "-h4", 2, "Questions"),
              std::move(q),                            std::move(eq)};
    }
  }
  return {};
}

void apply_template(model::Page& page, model::TemplateKind kind, std::string_view page_id) {
  page.template_kind = kind;
  page.body = template_body(kind, page_id);
}

}  // namespace office::notes::templates
