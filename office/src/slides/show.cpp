#include <unicode/unistr.h>

#include <unordered_set>

#include "office/slides/editor.hpp"

namespace office::slides {

namespace {

// Full Unicode lower-casing, as names are compared.
std::string show_lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size()))).toLower().toUTF8String(out);
  return out;
}

std::string show_morph_key(const SlideObject& o) {
  const ObjectMeta& m = meta_of(o);
  return m.morph_id ? *m.morph_id : show_lower(m.name);
}

}  // namespace

void Slideshow::clear_ink() {
  strokes.clear();
  current_stroke.reset();
  laser_trail.clear();
}

void Slideshow::start(std::size_t slide) {
  active = true;
  index = slide;
  clear_ink();
  tool = ShowTool::Off;
}

void Slideshow::stop() {
  active = false;
  clear_ink();
  tool = ShowTool::Off;
}

void Slideshow::next(std::size_t slide_count) {
  if (slide_count == 0 || index + 1 >= slide_count) return;
  ++index;
  clear_ink();
}

void Slideshow::prev() {
  if (index == 0) return;
  --index;
  clear_ink();
}

void Slideshow::pen_down(float x, float y) {
  if (tool != ShowTool::Pen) return;
  current_stroke = InkStroke{{{x, y}}, pen_color};
}

void Slideshow::pen_move(float x, float y) {
  if (current_stroke) current_stroke->points.push_back({x, y});
}

void Slideshow::pen_up() {
  if (!current_stroke) return;
  InkStroke s = std::move(*current_stroke);
  current_stroke.reset();
  if (s.points.size() >= 2) strokes.push_back(std::move(s));
}

void Slideshow::laser_move(float x, float y) {
  if (tool != ShowTool::Laser) return;
  laser_trail.push_back({x, y});
  if (laser_trail.size() > kLaserTrailMax) laser_trail.erase(laser_trail.begin());
}

void SlideEditor::start_slideshow() {
  slideshow.start(current_slide);
  mode = 2;
}

void SlideEditor::stop_slideshow() {
  slideshow.stop();
  mode = 0;
  current_slide = deck.slides.empty() ? 0 : std::min(slideshow.index, deck.slides.size() - 1);
}

void SlideEditor::show_next() {
  const std::size_t n = deck.slides.size();
  std::size_t i = slideshow.index + 1;
  while (i < n && deck.slides[i].hidden) ++i;
  if (i >= n) return;
  slideshow.index = i - 1;
  slideshow.next(n);
}

void SlideEditor::show_prev() {
  std::size_t i = std::min(slideshow.index, deck.slides.size());
  while (i > 0 && deck.slides[i - 1].hidden) --i;
  if (i == 0) return;
  slideshow.index = i;
  slideshow.prev();
}

std::vector<MorphPair> SlideEditor::morph_preview() const {
  if (current_slide + 1 >= deck.slides.size()) return {};
  return morph_pairs(deck.slides[current_slide], deck.slides[current_slide + 1]);
}

std::vector<MorphPair> morph_pairs(const Slide& from, const Slide& to) {
  // Each key is computed once per object, not once per comparison.
  std::vector<std::string> to_keys;
  to_keys.reserve(to.objects.size());
  for (const auto& b : to.objects) to_keys.push_back(show_morph_key(b));
  std::unordered_set<std::string> used;
  std::vector<MorphPair> out;
  for (const auto& a : from.objects) {
    const std::string key = show_morph_key(a);
    if (key.empty()) continue;
    for (std::size_t j = 0; j < to.objects.size(); ++j) {
      const ObjectMeta& bm = meta_of(to.objects[j]);
      if (used.contains(bm.id) || to_keys[j] != key) continue;
      used.insert(bm.id);
      const ObjectMeta& am = meta_of(a);
      out.push_back(MorphPair{am.id, bm.id, am.rect, bm.rect, am.rotation, bm.rotation});
      break;
    }
  }
  return out;
}

}  // namespace office::slides
