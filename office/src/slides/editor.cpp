#include "office/slides/editor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>


namespace office::slides {

namespace {

// The number after an id's last "-": an optional "+" and decimal digits
// that fit 64 bits, nothing else.
std::optional<std::uint64_t> editor_id_number(std::string_view id) {
  const auto dash = id.rfind('-');
  std::string_view part = dash == std::string_view::npos ? id : id.substr(dash + 1);
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

float editor_min_side(float v) { return std::isnan(v) ? 20.0f : std::max(v, 20.0f); }

}  // namespace

std::string_view resize_handle_name(ResizeHandle h) {
  static constexpr std::string_view kNames[] = {"Nw", "N", "Ne", "E", "Se", "S", "Sw", "W"};
  return kNames[static_cast<std::size_t>(h) & 7];
}

SlideEditor::SlideEditor(Deck d, CommentStore c) : deck(std::move(d)), comments(std::move(c)) {
  auto bump = [&](std::string_view id) {
    if (auto n = editor_id_number(id); n && *n < std::numeric_limits<std::uint64_t>::max())
      next_id = std::max(next_id, *n + 1);
  };
  for (const auto& s : deck.slides) {
    for (const auto& o : s.objects) bump(meta_of(o).id);
    bump(s.id);
  }
  guides = Guides::for_slide(deck.width, deck.height);
}

std::string SlideEditor::make_id(std::string_view prefix) { return std::string(prefix) + std::to_string(next_id++); }

Slide* SlideEditor::slide() { return current_slide < deck.slides.size() ? &deck.slides[current_slide] : nullptr; }
const Slide* SlideEditor::slide() const {
  return current_slide < deck.slides.size() ? &deck.slides[current_slide] : nullptr;
}

SlideObject* SlideEditor::find_object(std::string_view id) {
  Slide* s = slide();
  if (!s) return nullptr;
  for (auto& o : s->objects)
    if (meta_of(o).id == id) return &o;
  return nullptr;
}

bool SlideEditor::is_selected(std::string_view id) const {
  return std::find(selection.begin(), selection.end(), id) != selection.end();
}

Snapshot SlideEditor::snapshot() const { return Snapshot{deck, selection, comments, current_slide}; }

void SlideEditor::restore(Snapshot s) {
  deck = std::move(s.deck);
  selection = std::move(s.selection);
  comments = std::move(s.comments);
  current_slide = s.current_slide;
}

void SlideEditor::push_undo() {
  undo_stack.push_back(snapshot());
  if (undo_stack.size() > kUndoLimit) undo_stack.erase(undo_stack.begin());
  redo_stack.clear();
}

void SlideEditor::undo() {
  if (undo_stack.empty()) return;
  Snapshot s = std::move(undo_stack.back());
  undo_stack.pop_back();
  redo_stack.push_back(snapshot());
  restore(std::move(s));
}

void SlideEditor::redo() {
  if (redo_stack.empty()) return;
  Snapshot s = std::move(redo_stack.back());
  redo_stack.pop_back();
  undo_stack.push_back(snapshot());
  restore(std::move(s));
}

void SlideEditor::select_slide(std::size_t index) {
  if (index >= deck.slides.size()) return;
  current_slide = index;
  selection.clear();
}

void SlideEditor::add_slide(SlideLayout which) {
  push_undo();
  Slide s;
  s.id = make_id("slide-");
  layout::apply_layout(s, which, deck.theme, next_id);
  const std::size_t at = deck.slides.empty() ? 0 : std::min(current_slide + 1, deck.slides.size());
  deck.slides.insert(deck.slides.begin() + static_cast<std::ptrdiff_t>(at), std::move(s));
  current_slide = at;
  selection.clear();
}

void SlideEditor::duplicate_slide() {
  if (!slide()) return;
  push_undo();
  Slide copy = deck.slides[current_slide];
  copy.id = make_id("slide-");
  for (auto& o : copy.objects) meta_of(o).id = make_id("obj-");
  deck.slides.insert(deck.slides.begin() + static_cast<std::ptrdiff_t>(current_slide + 1), std::move(copy));
  ++current_slide;
}

void SlideEditor::delete_slide() {
  if (deck.slides.size() < 2 || !slide()) return;
  push_undo();
  deck.slides.erase(deck.slides.begin() + static_cast<std::ptrdiff_t>(current_slide));
  if (current_slide >= deck.slides.size()) current_slide = deck.slides.size() - 1;
  selection.clear();
}

void SlideEditor::apply_layout(SlideLayout which) {
  push_undo();
  if (Slide* s = slide()) layout::apply_layout(*s, which, deck.theme, next_id);
  selection.clear();
}

void SlideEditor::set_transition(Transition t) {
  push_undo();
  if (Slide* s = slide()) s->transition = t;
}

void SlideEditor::set_notes(std::string text) {
  push_undo();
  if (Slide* s = slide()) s->notes = std::move(text);
}

void SlideEditor::add_section(std::string name) {
  push_undo();
  deck.sections.push_back(Section{make_id("sec-"), std::move(name), current_slide, false});
  std::stable_sort(deck.sections.begin(), deck.sections.end(),
                   [](const Section& a, const Section& b) { return a.start < b.start; });
}

void SlideEditor::toggle_section(std::string_view id) {
  for (auto& s : deck.sections) {
    if (s.id == id) {
      s.collapsed = !s.collapsed;
      return;
    }
  }
}

void SlideEditor::add_comment(std::string text) {
  if (const Slide* s = slide()) comments.add(s->id, "You", std::move(text), 40, 40);
}

void SlideEditor::copy(bool cut) {
  if (selection.size() != 1) return;
  if (SlideObject* o = find_object(selection.front())) clipboard = *o;
  if (cut) delete_selected();
}

void SlideEditor::paste() {
  if (!clipboard) return;
  push_undo();
  SlideObject o = *clipboard;
  ObjectMeta& m = meta_of(o);
  m.id = make_id("obj-");
  m.rect.x += 16;
  m.rect.y += 16;
  if (Slide* s = slide()) {
    m.z = static_cast<std::int32_t>(s->objects.size());
    selection = {m.id};
    s->objects.push_back(std::move(o));
  } else {
    selection = {m.id};
  }
}

void SlideEditor::delete_selected() {
  if (selection.empty()) return;
  push_undo();
  if (Slide* s = slide())
    std::erase_if(s->objects, [&](const SlideObject& o) { return is_selected(meta_of(o).id); });
  selection.clear();
}

void SlideEditor::end_text_edit() {
  if (std::holds_alternative<pointer::TextEdit>(pointer)) pointer = pointer::Idle{};
}

void SlideEditor::set_selected_text(std::string text) {
  if (selection.size() != 1) return;
  push_undo();
  if (SlideObject* o = find_object(selection.front()))
    if (auto* tb = std::get_if<TextBox>(o)) tb->text = std::move(text);
}

void SlideEditor::set_selected_chart(office::chart::model::ChartModel chart) {
  if (selection.size() != 1) return;
  push_undo();
  if (SlideObject* o = find_object(selection.front()))
    if (auto* c = std::get_if<ChartObj>(o)) c->chart = std::move(chart);
}

void SlideEditor::set_primary_transform(float x, float y, float w, float h, float rotation) {
  if (selection.empty()) return;
  push_undo();
  if (SlideObject* o = find_object(selection.front())) {
    ObjectMeta& m = meta_of(*o);
    m.rect = Rect{x, y, editor_min_side(w), editor_min_side(h)};
    m.rotation = rotation;
  }
}

void SlideEditor::set_primary_text_style(std::optional<float> size, std::optional<bool> bold,
                                         std::optional<std::string> color, std::optional<TextAlign> align) {
  if (selection.size() != 1) return;
  push_undo();
  SlideObject* o = find_object(selection.front());
  auto* tb = o ? std::get_if<TextBox>(o) : nullptr;
  if (!tb) return;
  if (size) tb->font_size = *size;
  if (bold) tb->bold = *bold;
  if (color) tb->color = std::move(*color);
  if (align) tb->align = *align;
}

void SlideEditor::set_primary_shape_style(std::optional<std::string> fill, std::optional<std::string> line) {
  if (selection.size() != 1) return;
  push_undo();
  SlideObject* o = find_object(selection.front());
  auto* sh = o ? std::get_if<ShapeObj>(o) : nullptr;
  if (!sh) return;
  if (fill) sh->fill = std::move(*fill);
  if (line) sh->line = std::move(*line);
}

void SlideEditor::set_animation(Animation a) {
  if (selection.empty()) return;
  push_undo();
  if (Slide* s = slide())
    for (auto& o : s->objects)
      if (is_selected(meta_of(o).id)) meta_of(o).animation = a;
}

void SlideEditor::set_morph_id(std::optional<std::string> morph_id) {
  if (selection.empty()) return;
  push_undo();
  if (Slide* s = slide())
    for (auto& o : s->objects)
      if (is_selected(meta_of(o).id)) meta_of(o).morph_id = morph_id;
}

void SlideEditor::insert_object(SlideObject o) {
  ObjectMeta& m = meta_of(o);
  std::string id = m.id;
  if (Slide* s = slide()) {
    m.z = static_cast<std::int32_t>(s->objects.size());
    s->objects.push_back(std::move(o));
  }
  selection = {std::move(id)};
}

void SlideEditor::insert_text_box() {
  push_undo();
  TextBox tb;
  tb.meta = ObjectMeta::make(make_id("tb-"), "Text", {200, 200, 360, 80});
  tb.text = "New text";
  tb.color = deck.theme.text_secondary;
  tb.font_size = 20;
  insert_object(std::move(tb));
}

void SlideEditor::insert_shape(ShapeKind kind) {
  push_undo();
  ShapeObj sh;
  sh.meta = ObjectMeta::make(make_id("shp-"), std::string(shape_kind_name(kind)), {280, 180, 200, 120});
  sh.fill = deck.theme.accent;
  sh.line = deck.theme.accent;
  sh.kind = kind;
  insert_object(std::move(sh));
}

void SlideEditor::insert_table() {
  push_undo();
  TableObj t;
  t.meta = ObjectMeta::make(make_id("tbl-"), "Table", {140, 140, 520, 220});
  t.cols = 3;
  t.cells = {"Header 1", "Header 2", "Header 3", "R1C1", "R1C2", "R1C3", "R2C1", "R2C2", "R2C3"};
  insert_object(std::move(t));
}

void SlideEditor::insert_chart(std::string_view kind) {
  push_undo();
  ChartObj c;
  c.meta = ObjectMeta::make(make_id("cht-"), "Chart", {120, 120, 480, 300});
  namespace cm = office::chart::model;
  c.chart = cm::ChartModel::sample_column("Series");
  for (auto k : cm::kAllKinds)
    if (cm::kind_text(k) == kind) c.chart.kind = k;
  insert_object(std::move(c));
}

void SlideEditor::insert_image(std::string mime, std::shared_ptr<const Bytes> data, std::string alt) {
  push_undo();
  ImageObj img;
  img.meta = ObjectMeta::make(make_id("img-"), "Image", {280, 140, 400, 260});
  img.mime = std::move(mime);
  img.data = std::move(data);
  img.alt = std::move(alt);
  insert_object(std::move(img));
}

}  // namespace office::slides
