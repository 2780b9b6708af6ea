#pragma once
// A small workspace for the notes tests: one notebook, one section, one
// page whose body holds one block of most kinds and whose canvas holds a
// shape and a chart, all stamped 5 so that an edit's stamp shows.
#include "office/notes/model.hpp"
#include "office/notes/seed.hpp"

namespace notes_fixture {

namespace nm = office::notes::model;

inline nm::Block text_block(nm::BlockKind kind, std::string id, std::string text) {
  nm::Block b;
  b.kind = kind;
  b.id = std::move(id);
  b.runs.push_back(nm::TextRun::plain(std::move(text)));
  return b;
}

// Body: 0 paragraph "Hello", 1 heading "Title", 2 to-do "Task", 3 divider,
// 4 chart block, 5 paragraph "a\u00F1b".
inline nm::NotesWorkspace small_workspace() {
  nm::Page p = nm::Page::blank("page-1", "First page", 5);
  p.body.clear();
  p.body.push_back(text_block(nm::BlockKind::Paragraph, "page-1-a", "Hello"));
  nm::Block h = text_block(nm::BlockKind::Heading, "page-1-b", "Title");
  h.level = 2;
  p.body.push_back(std::move(h));
  p.body.push_back(text_block(nm::BlockKind::Todo, "page-1-c", "Task"));
  nm::Block d;
  d.kind = nm::BlockKind::Divider;
  d.id = "page-1-d";
  p.body.push_back(std::move(d));
  nm::Block c;
  c.kind = nm::BlockKind::Chart;
  c.id = "page-1-e";
  c.chart = office::chart::model::ChartModel::sample_column("Sales");
  p.body.push_back(std::move(c));
  p.body.push_back(text_block(nm::BlockKind::Paragraph, "page-1-f", "a\xC3\xB1" "b"));
  nm::PageObject shape;
  shape.kind = nm::ObjectKind::Shape;
  shape.meta = nm::ObjectMeta::make("obj-2", "Shape", nm::Rect{10, 10, 50, 50});
  p.objects.push_back(shape);
  nm::PageObject chart;
  chart.kind = nm::ObjectKind::Chart;
  chart.meta = nm::ObjectMeta::make("obj-3", "Chart", nm::Rect{100, 100, 200, 100});
  chart.chart = office::chart::model::ChartModel::sample_column("Canvas chart");
  p.objects.push_back(chart);
  nm::Page second = nm::Page::blank("page-4", "Second page", 5);
  nm::Notebook nb;
  nb.id = "nb-1";
  nb.title = "Book";
  nb.created_at = nb.modified_at = 5;
  nb.root.push_back(nm::NavNode{nm::Section{"sec-1", "Work", "#1976d2", {std::move(p), std::move(second)}}});
  nb.root.push_back(nm::NavNode{nm::SectionGroup{"sg-2", "Group", {}, false}});
  nm::NotesWorkspace ws;
  ws.notebooks.push_back(std::move(nb));
  ws.open_ids = {"nb-1"};
  ws.active = nm::ActivePath{"nb-1", "sec-1", "page-1"};
  return ws;
}

}  // namespace notes_fixture
