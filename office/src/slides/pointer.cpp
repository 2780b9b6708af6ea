#include <cmath>

#include "office/slides/editor.hpp"

namespace office::slides {

namespace {

constexpr float kPointerPi = 3.1415927f;

float pointer_min_side(float v) { return std::isnan(v) ? 20.0f : std::max(20.0f, v); }

bool pointer_near(float a, float b, float r) { return std::fabs(a - b) <= r; }

}  // namespace

Guides Guides::make_default() { return for_slide(960, 540); }

Guides Guides::for_slide(float width, float height) {
  return Guides{{width / 2, 48, width - 48}, {height / 2, 32, height - 32}};
}

std::optional<std::string> hit_test(const Slide& slide, float x, float y) {
  const SlideObject* best = nullptr;
  for (const auto& o : slide.objects) {
    const ObjectMeta& m = meta_of(o);
    const Rect& r = m.rect;
    if (!(r.x <= x && x <= r.x + r.w && r.y <= y && y <= r.y + r.h)) continue;
    if (!best || m.z >= meta_of(*best).z) best = &o;
  }
  if (!best) return std::nullopt;
  return meta_of(*best).id;
}

Rect apply_resize(ResizeHandle handle, Rect s, float dx, float dy, float slide_w, float slide_h) {
  Rect r = s;
  const bool left = handle == ResizeHandle::Nw || handle == ResizeHandle::Sw || handle == ResizeHandle::W;
  const bool right = handle == ResizeHandle::Ne || handle == ResizeHandle::E || handle == ResizeHandle::Se;
  const bool top = handle == ResizeHandle::Nw || handle == ResizeHandle::N || handle == ResizeHandle::Ne;
  const bool bottom = handle == ResizeHandle::Sw || handle == ResizeHandle::S || handle == ResizeHandle::Se;
  if (left) r.w = pointer_min_side(s.w - dx);
  if (right) r.w = pointer_min_side(s.w + dx);
  if (top) r.h = pointer_min_side(s.h - dy);
  if (bottom) r.h = pointer_min_side(s.h + dy);
  if (left) r.x = s.x + s.w - r.w;
  if (top) r.y = s.y + s.h - r.h;
  // At least 20 units of the box stay on the slide.
  r.x = std::clamp(r.x, 20 - r.w, std::max(20 - r.w, slide_w - 20));
  r.y = std::clamp(r.y, 20 - r.h, std::max(20 - r.h, slide_h - 20));
  return r;
}

void snap_rect(Rect& box, const Guides& guides, float threshold) {
  for (float g : guides.vertical) {
    if (std::fabs(box.x - g) < threshold) box.x = g;
    if (std::fabs(box.x + box.w / 2 - g) < threshold) box.x = g - box.w / 2;
    if (std::fabs(box.x + box.w - g) < threshold) box.x = g - box.w;
  }
  for (float g : guides.horizontal) {
    if (std::fabs(box.y - g) < threshold) box.y = g;
    if (std::fabs(box.y + box.h / 2 - g) < threshold) box.y = g - box.h / 2;
    if (std::fabs(box.y + box.h - g) < threshold) box.y = g - box.h;
  }
}

void SlideEditor::take_gesture_snapshot() {
  if (gesture_snapshot_taken) return;
  push_undo();
  gesture_snapshot_taken = true;
}

void SlideEditor::select_object(const std::string& id, bool additive) {
  if (!additive) {
    selection = {id};
  } else if (is_selected(id)) {
    std::erase(selection, id);
  } else {
    selection.push_back(id);
  }
}

void SlideEditor::pointer_down(bool additive, float x, float y) {
  if (const auto* te = std::get_if<pointer::TextEdit>(&pointer)) {
    if (const Slide* s = slide()) {
      if (auto hit = hit_test(*s, x, y); hit && *hit == te->id) return;
    }
    pointer = pointer::Idle{};
  }
  gesture_snapshot_taken = false;
  Slide* s = slide();
  if (!s) return;
  if (!selection.empty()) {
    if (SlideObject* o = find_object(selection.front())) {
      const ObjectMeta& m = meta_of(*o);
      const Rect b = m.rect;
      const float cx = b.x + b.w / 2, cy = b.y + b.h / 2;
      if (pointer_near(x, cx, 7) && pointer_near(y, b.y - 24, 7)) {
        pointer = pointer::Rotate{m.id, {cx, cy}, m.rotation, std::atan2(y - cy, x - cx)};
        return;
      }
      std::optional<ResizeHandle> h;
      auto at = [&](float px, float py) { return pointer_near(x, px, 6) && pointer_near(y, py, 6); };
      if (at(b.x, b.y)) h = ResizeHandle::Nw;
      else if (at(cx, b.y)) h = ResizeHandle::N;
      else if (pointer_near(x, b.x + b.w, 6) && pointer_near(y, b.y, 6)) h = ResizeHandle::Ne;
      else if (pointer_near(x, b.x + b.w, 6) && pointer_near(y, cy, 6)) h = ResizeHandle::E;
      else if (pointer_near(x, b.x + b.w, 6) && pointer_near(y, b.y + b.h, 6)) h = ResizeHandle::Se;
      else if (at(cx, b.y + b.h)) h = ResizeHandle::S;
      else if (pointer_near(x, b.x, 6) && pointer_near(y, b.y + b.h, 6)) h = ResizeHandle::Sw;
      else if (pointer_near(x, b.x, 6) && pointer_near(y, cy, 6)) h = ResizeHandle::W;
      if (h) {
        pointer = pointer::Resize{m.id, b, {x, y}, *h};
        return;
      }
    }
  }
  if (auto hit = hit_test(*s, x, y)) {
    select_object(*hit, additive);
    pointer = pointer::Move{{x, y}, false};
  } else {
    if (!additive) selection.clear();
    pointer = pointer::Marquee{{x, y}, {x, y}};
  }
}

void SlideEditor::pointer_move(float x, float y) {
  if (auto* mq = std::get_if<pointer::Marquee>(&pointer)) {
    mq->current = {x, y};
  } else if (auto* mv = std::get_if<pointer::Move>(&pointer)) {
    const float dx = x - mv->last.x, dy = y - mv->last.y;
    if (!mv->moved && std::fabs(dx) < 1 && std::fabs(dy) < 1) return;
    take_gesture_snapshot();
    shift_selected(dx, dy);
    pointer = pointer::Move{{x, y}, true};
  } else if (std::holds_alternative<pointer::Resize>(pointer)) {
    take_gesture_snapshot();
    const auto& gesture = std::get<pointer::Resize>(pointer);
    if (SlideObject* o = find_object(gesture.id))
      meta_of(*o).rect = apply_resize(gesture.handle, gesture.start_box, x - gesture.start.x, y - gesture.start.y,
                                      deck.width, deck.height);
  } else if (std::holds_alternative<pointer::Rotate>(pointer)) {
    take_gesture_snapshot();
    const auto& r = std::get<pointer::Rotate>(pointer);
    if (SlideObject* o = find_object(r.id))
      meta_of(*o).rotation =
          r.start_rotation + (std::atan2(y - r.centre.y, x - r.centre.x) - r.start_angle) * 180.0f / kPointerPi;
  }
}

void SlideEditor::pointer_up() {
  if (const auto* mq = std::get_if<pointer::Marquee>(&pointer)) {
    if (const Slide* s = slide()) {
      const float x0 = std::min(mq->origin.x, mq->current.x), x1 = std::max(mq->origin.x, mq->current.x);
      const float y0 = std::min(mq->origin.y, mq->current.y), y1 = std::max(mq->origin.y, mq->current.y);
      std::vector<std::string> hits;
      for (const auto& o : s->objects) {
        const Rect& r = meta_of(o).rect;
        if (r.x < x1 && r.x + r.w > x0 && r.y < y1 && r.y + r.h > y0) hits.push_back(meta_of(o).id);
      }
      if (!hits.empty()) selection = std::move(hits);
    }
  }
  if (!std::holds_alternative<pointer::TextEdit>(pointer)) pointer = pointer::Idle{};
  gesture_snapshot_taken = false;
}

void SlideEditor::pointer_dblclick(float x, float y) {
  const Slide* s = slide();
  if (!s) return;
  auto hit = hit_test(*s, x, y);
  if (!hit) return;
  SlideObject* o = find_object(*hit);
  if (!o || !std::holds_alternative<TextBox>(*o)) return;
  selection = {*hit};
  pointer = pointer::TextEdit{*hit};
  inspector_tab = 1;
}

void SlideEditor::shift_selected(float dx, float dy) {
  Slide* s = slide();
  if (!s) return;
  for (auto& o : s->objects) {
    ObjectMeta& m = meta_of(o);
    if (!is_selected(m.id)) continue;
    m.rect.x += dx;
    m.rect.y += dy;
    if (snap_enabled) snap_rect(m.rect, guides, snap_threshold);
  }
}

void SlideEditor::move_selected(float dx, float dy) {
  if (selection.empty()) return;
  push_undo();
  shift_selected(dx, dy);
}

}  // namespace office::slides
