#pragma once
// The pieces of the presentation app, each over the host's one editor
// signal: the drawing of one slide object, the slide canvas with its pointer
// and key handling, the ribbon body, the thumbnail rail, the right inspector
// and the slideshow overlay, with the figures and texts they compute.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <ui_runtime/element.hpp>
#include <ui_runtime/events.hpp>
#include <ui_runtime/reactive.hpp>

#include "office/slides/editor.hpp"

namespace office_ui::hosts::slides {

using Editor = ui_runtime::Signal<office::slides::SlideEditor>;
using Text = ui_runtime::Signal<std::string>;

// ---- object content ----

// The content of one object, filling its container; the caller places it.
ui_runtime::Element render_object(const office::slides::SlideObject& object);

// "None", "Fade", "Push", "Morph"; "None", "Appear", "Fly In".
std::string_view transition_label(office::slides::Transition t);
std::string_view animation_label(office::slides::Animation a);

// ---- canvas figures ----

// min(avail_w / W, avail_h / H) (a quotient that is no number ignored), at
// least 0.05 (no number gives 0.05), times zoom / 100; 32-bit throughout.
float fit_scale(float avail_w, float avail_h, float deck_w, float deck_h, std::uint32_t zoom);
// The room a measured pane side leaves the slide: side - 24, at least 80.
float available_extent(double measured_side);
// A client point over the stage in slide units, the stage's size taken as
// (size_w, size_h) at least 1 each.
office::slides::Point stage_to_slide(double cx, double cy, const ui_runtime::Rect& stage, double size_w, double size_h,
                                     float deck_w, float deck_h);

struct SlideCanvasProps {
  Editor editor;
  ui_runtime::Callback<void()> on_save_request;
  friend bool operator==(const SlideCanvasProps&, const SlideCanvasProps&) = default;
};
ui_runtime::Element SlideCanvas(const SlideCanvasProps& props);

// ---- ribbon ----

inline constexpr const char* kSlidesTabs[] = {"Home",       "Insert",    "Design", "Transitions",
                                              "Animations", "Slideshow", "Review", "View"};

// The open tab's groups as one fragment; nothing for a tab above 7.
ui_runtime::Element ribbon_body(std::size_t tab, Editor editor, Text status, Text export_note);

// ---- rail ----

struct ThumbnailRailProps {
  Editor editor;
  ui_runtime::Callback<void(std::size_t)> on_select;
  friend bool operator==(const ThumbnailRailProps&, const ThumbnailRailProps&) = default;
};
ui_runtime::Element ThumbnailRail(const ThumbnailRailProps& props);

// ---- inspector ----

// A number field's text: truncated toward zero into the 32-bit signed
// range, no number as 0.
std::string field_number(float v);
// A field's text as a 32-bit float; none when it does not read whole.
std::optional<float> parse_field(std::string_view text);
// The first 7 characters of a stored colour.
std::string field_colour(std::string_view stored);

struct RightInspectorProps {
  Editor editor;
  Text notes_text;
  Text comment_draft;
  ui_runtime::Callback<void(std::string)> on_notes_input;
  ui_runtime::Callback<void()> on_add_comment;
  friend bool operator==(const RightInspectorProps&, const RightInspectorProps&) = default;
};
ui_runtime::Element RightInspector(const RightInspectorProps& props);

// ---- slideshow ----

struct SlideshowOverlayProps {
  Editor editor;
  Text status;
  friend bool operator==(const SlideshowOverlayProps&, const SlideshowOverlayProps&) = default;
};
ui_runtime::Element SlideshowOverlay(const SlideshowOverlayProps& props);

}  // namespace office_ui::hosts::slides
