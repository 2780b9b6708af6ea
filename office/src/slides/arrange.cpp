#include <algorithm>
#include <cmath>
#include <limits>

#include "office/slides/editor.hpp"

namespace office::slides {

void SlideEditor::align_selected(AlignMode mode) {
  const bool to_slide = mode == AlignMode::SlideCenterH || mode == AlignMode::SlideCenterV;
  if (selection.empty() && !to_slide) return;
  push_undo();
  Slide* s = slide();
  if (!s) return;
  std::vector<Rect*> boxes;
  for (auto& o : s->objects)
    if (is_selected(meta_of(o).id)) boxes.push_back(&meta_of(o).rect);
  if (boxes.empty()) return;
  // Extremes skip values that are not numbers.
  constexpr float kInf = std::numeric_limits<float>::infinity();
  float min_x = kInf, max_r = -kInf, min_y = kInf, max_b = -kInf;
  for (const Rect* r : boxes) {
    if (!std::isnan(r->x)) min_x = std::min(min_x, r->x);
    if (!std::isnan(r->x + r->w)) max_r = std::max(max_r, r->x + r->w);
    if (!std::isnan(r->y)) min_y = std::min(min_y, r->y);
    if (!std::isnan(r->y + r->h)) max_b = std::max(max_b, r->y + r->h);
  }
  auto distribute = [&](bool horizontal) {
    if (boxes.size() < 3) return;
    auto pos = [&](Rect* r) -> float& { return horizontal ? r->x : r->y; };
    auto size = [&](Rect* r) { return horizontal ? r->w : r->h; };
    std::vector<Rect*> sorted = boxes;
    std::stable_sort(sorted.begin(), sorted.end(), [&](Rect* a, Rect* b) { return pos(a) < pos(b); });
    const float first = pos(sorted.front());
    const float end = pos(sorted.back()) + size(sorted.back());
    float total = 0;
    for (Rect* r : sorted) total += size(r);
    const float gap = (end - first - total) / static_cast<float>(sorted.size() - 1);
    float run = first;
    for (Rect* r : sorted) {
      pos(r) = run;
      run += size(r) + gap;
    }
  };
  for (Rect* r : boxes) {
    switch (mode) {
      case AlignMode::Left: r->x = min_x; break;
      case AlignMode::Right: r->x = max_r - r->w; break;
      case AlignMode::Top: r->y = min_y; break;
      case AlignMode::Bottom: r->y = max_b - r->h; break;
      case AlignMode::CenterH: r->x = (min_x + max_r) * 0.5f - r->w * 0.5f; break;
      case AlignMode::CenterV: r->y = (min_y + max_b) * 0.5f - r->h * 0.5f; break;
      case AlignMode::SlideCenterH: r->x = (deck.width - r->w) * 0.5f; break;
      case AlignMode::SlideCenterV: r->y = (deck.height - r->h) * 0.5f; break;
      default: break;
    }
  }
  if (mode == AlignMode::DistributeH) distribute(true);
  if (mode == AlignMode::DistributeV) distribute(false);
}

void SlideEditor::z_order(bool forward) {
  if (selection.empty()) return;
  push_undo();
  if (Slide* s = slide())
    for (auto& o : s->objects)
      if (is_selected(meta_of(o).id)) meta_of(o).z += forward ? 1 : -1;
}

}  // namespace office::slides
