#include "office/notes/seed.hpp"

#include "office/notes/templates.hpp"

namespace office::notes::seed {

using model::Block;
using model::BlockKind;
using model::NavNode;
using model::Page;
using model::TagKind;
using model::TextRun;

namespace {

Block seed_text_block(BlockKind kind, std::string id, std::string text) {
  Block b;
  b.kind = kind;
  b.id = std::move(id);
  b.runs.push_back(TextRun::plain(std::move(text)));
  return b;
}

Block seed_title_heading(std::string id, std::string text) {
  Block b = seed_text_block(BlockKind::Heading, std::move(id), std::move(text));
  b.level = 1;
  b.runs.front().bold = true;
  b.runs.front().font_size_pt = 18.0f;
  return b;
}

model::Tag seed_tag(TagKind::Kind k) { return model::Tag{TagKind::of(k), false}; }

model::Section seed_section(std::string id, std::string title, std::string color, std::vector<Page> pages) {
  return model::Section{std::move(id), std::move(title), std::move(color), std::move(pages)};
}

}  // namespace

model::NotesWorkspace seed_workspace() {
  constexpr std::uint64_t t0 = 1700000000000;

  Page p1 = Page::blank("page-1", "Weekly standup", t0 + 1);
  templates::apply_template(p1, model::TemplateKind::Meeting, "page-1");
  p1.tags.push_back(seed_tag(TagKind::Kind::Important));
  p1.comments.push_back(model::PageComment{"cmt-1", "Share deck before Friday", std::nullopt, t0 + 2});

  Page p2 = Page::blank("page-2", "Product ideas", t0 + 3);
  {
    Block h = seed_title_heading("page-2-h", "Product ideas");
    h.tags.push_back(seed_tag(TagKind::Kind::Idea));
    Block link;
    link.kind = BlockKind::PageLink;
    link.id = "page-2-link";
    link.page_id = "page-1";
    link.title = "Weekly standup";
    Block eq;
    eq.kind = BlockKind::Equation;
    eq.id = "page-2-eq";
    eq.latex = "\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}";
    Block todo = seed_text_block(BlockKind::Todo, "page-2-t", "Prototype note canvas");
    todo.tags.push_back(seed_tag(TagKind::Kind::ToDo));
    p2.body = {std::move(h), seed_text_block(BlockKind::Bullet, "page-2-b1", "Offline-first sync"),
               seed_text_block(BlockKind::Bullet, "page-2-b2",
                               "Wiki links between pages \xE2\x80\x94 see [[Weekly standup]]"),
               std::move(link), std::move(eq), std::move(todo)};
    model::PageObject sticky;
    sticky.kind = model::ObjectKind::TextContainer;
    sticky.meta = model::ObjectMeta::make("obj-1", "Sticky", model::Rect{420, 80, 220, 100});
    sticky.text = "Parked for Q2";
    sticky.font_size = 13.0f;
    p2.objects.push_back(std::move(sticky));
    p2.ink.push_back(model::InkStroke{"ink-1", model::InkTool::Pen, "#C00000", 2.5f,
                                      {{40, 520}, {80, 500}, {120, 530}, {160, 510}}});
  }

  Page p3 = Page::blank("page-3", "Research notes", t0 + 4);
  p3.parent_id = "page-2";
  p3.level = 1;
  {
    Block table;
    table.kind = BlockKind::Table;
    table.id = "page-3-tbl";
    table.table = model::NoteTable{3, {"Item", "Owner", "Status", "Canvas", "Mira", "Done"}};
    p3.body = {seed_text_block(BlockKind::Paragraph, "page-3-p", "Subpage under Product ideas."), std::move(table)};
  }

  Page p4 = Page::blank("page-4", "Journal", t0 + 5);
  p4.body = {seed_title_heading("page-4-h", "Journal"),
             seed_text_block(BlockKind::Paragraph, "page-4-p", "A quiet place for longer notes.")};

  Page p10 = Page::blank("page-10", "MLS overview", t0 + 10);
  templates::apply_template(p10, model::TemplateKind::Lecture, "page-10");
  {
    model::PageObject chart;
    chart.kind = model::ObjectKind::Chart;
    chart.meta = model::ObjectMeta::make("obj-cht", "Adoption", model::Rect{40, 560, 400, 220});
    chart.chart = office::chart::model::ChartModel::sample_column("Adoption");
    p10.objects.push_back(std::move(chart));
    Block cb;
    cb.kind = BlockKind::Chart;
    cb.id = "page-10-cht";
    cb.chart = office::chart::model::ChartModel::sample_column("Weekly active");
    p10.body.push_back(std::move(cb));
  }

  Page p11 = Page::blank("page-11", "Sprint board", t0 + 11);
  templates::apply_template(p11, model::TemplateKind::Todo, "page-11");

  std::vector<NavNode> root1;
  root1.push_back(NavNode{model::SectionGroup{
      "sg-1", "Projects", {NavNode{seed_section("sec-1", "Work", "#1976d2", {std::move(p1), std::move(p2), std::move(p3)})}},
      false}});
  root1.push_back(NavNode{seed_section("sec-2", "Personal", "#5B9BD5", {std::move(p4)})});
  std::vector<NavNode> root2;
  root2.push_back(NavNode{seed_section("sec-10", "Engineering", "#7030A0", {std::move(p10), std::move(p11)})});

  model::NotesWorkspace ws;
  ws.notebooks.push_back(model::Notebook{"nb-1", "Personal", "#5B9BD5", t0, t0 + 5, std::move(root1)});
  ws.notebooks.push_back(model::Notebook{"nb-2", "Team", "#ED7D31", t0, t0 + 11, std::move(root2)});
  ws.open_ids = {"nb-1", "nb-2"};
  ws.active = model::ActivePath{"nb-1", "sec-1", "page-1"};
  return ws;
}

}  // namespace office::notes::seed
