#pragma once
// Events: the twenty kinds of typed event data, the serialized records the
// page sends for them, and the converter that turns an event's payload into
// the typed data a handler reads. The host replaces the converter to deliver
// payloads of its own (dropped files, file dialogs, mounted elements).
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json.hpp"

namespace ui_runtime {

enum class EventKind : std::uint8_t {
  Animation, Clipboard, Composition, Drag, Focus, Form, Image, Keyboard, Media, Mounted,
  Mouse, Pointer, Resize, Scroll, Selection, Toggle, Touch, Transition, Visible, Wheel
};
std::string_view event_kind_name(EventKind k);
std::optional<EventKind> event_kind_from_name(std::string_view name);
// The kind of a DOM event name ("click" is Mouse), from the table shared with
// the page; none for a name the framework does not know.
std::optional<EventKind> kind_of_event(std::string_view event_name);
// The table itself, as JSON text (the page interpreter is built with it).
std::string_view event_table_json();

struct Modifiers {
  bool alt = false, ctrl = false, meta = false, shift = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct MouseData {
  double client_x = 0, client_y = 0, screen_x = 0, screen_y = 0;
  double page_x = 0, page_y = 0, offset_x = 0, offset_y = 0;
  Modifiers modifiers;
  std::int32_t button = 0;   // the button that triggered the event
  std::uint32_t buttons = 0;  // the buttons held
  friend bool operator==(const MouseData&, const MouseData&) = default;
};

// The files a drag or a file dialog delivers; the host provides its own.
class FileEngine {
 public:
  virtual ~FileEngine() = default;
  virtual std::vector<std::string> files() const = 0;
};

struct DragData {
  MouseData mouse;
  bool has_files = false;  // what the page reported
  std::shared_ptr<const FileEngine> files;  // null when none were delivered
  std::vector<std::string> file_names() const { return files ? files->files() : std::vector<std::string>{}; }
  friend bool operator==(const DragData& a, const DragData& b) {
    return a.mouse == b.mouse && a.has_files == b.has_files && a.files == b.files;
  }
};

struct PointerData {
  MouseData mouse;
  std::int32_t pointer_id = 0;
  double width = 0, height = 0, pressure = 0, tangential_pressure = 0;
  std::int32_t tilt_x = 0, tilt_y = 0, twist = 0;
  std::string pointer_type;
  bool is_primary = false;
  friend bool operator==(const PointerData&, const PointerData&) = default;
};

struct WheelData {
  MouseData mouse;
  double delta_x = 0, delta_y = 0, delta_z = 0;
  std::uint32_t delta_mode = 0;
  friend bool operator==(const WheelData&, const WheelData&) = default;
};

struct KeyboardData {
  std::string key, code;
  std::uint32_t location = 0;
  bool repeat = false, is_composing = false;
  Modifiers modifiers;
  friend bool operator==(const KeyboardData&, const KeyboardData&) = default;
};

struct FormData {
  std::string value;
  bool valid = true;
  std::map<std::string, std::vector<std::string>> values;
  std::shared_ptr<const FileEngine> files;
  std::vector<std::string> file_names() const { return files ? files->files() : std::vector<std::string>{}; }
  friend bool operator==(const FormData& a, const FormData& b) {
    return a.value == b.value && a.valid == b.valid && a.values == b.values && a.files == b.files;
  }
};

struct AnimationData {
  std::string animation_name, pseudo_element;
  double elapsed_time = 0;
  friend bool operator==(const AnimationData&, const AnimationData&) = default;
};
struct TransitionData {
  std::string property_name, pseudo_element;
  double elapsed_time = 0;
  friend bool operator==(const TransitionData&, const TransitionData&) = default;
};
struct CompositionData {
  std::string data;
  friend bool operator==(const CompositionData&, const CompositionData&) = default;
};
struct ImageData {
  bool load_error = false;
  friend bool operator==(const ImageData&, const ImageData&) = default;
};
struct TouchPoint {
  std::int64_t identifier = 0;
  double client_x = 0, client_y = 0, page_x = 0, page_y = 0, screen_x = 0, screen_y = 0;
  double radius_x = 0, radius_y = 0, rotation_angle = 0, force = 0;
  friend bool operator==(const TouchPoint&, const TouchPoint&) = default;
};
struct TouchData {
  std::vector<TouchPoint> touches, changed_touches, target_touches;
  Modifiers modifiers;
  friend bool operator==(const TouchData&, const TouchData&) = default;
};
struct Size2 {
  double width = 0, height = 0;
  friend bool operator==(const Size2&, const Size2&) = default;
};
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};
struct ResizeData {
  Size2 border_box_size, content_box_size;
  friend bool operator==(const ResizeData&, const ResizeData&) = default;
};
struct VisibleData {
  Rect bounding_client_rect, intersection_rect, root_bounds;
  double intersection_ratio = 0;
  bool is_intersecting = false;
  double time = 0;
  friend bool operator==(const VisibleData&, const VisibleData&) = default;
};
// Kinds that carry nothing beyond their kind.
template <EventKind K>
struct PlainData {
  friend bool operator==(const PlainData&, const PlainData&) = default;
};
using ClipboardData = PlainData<EventKind::Clipboard>;
using FocusData = PlainData<EventKind::Focus>;
using MediaData = PlainData<EventKind::Media>;
using ScrollData = PlainData<EventKind::Scroll>;
using SelectionData = PlainData<EventKind::Selection>;
using ToggleData = PlainData<EventKind::Toggle>;

class MountedElement;

// A payload of the host's own; the host's converter recognises it.
class HostPayload {
 public:
  virtual ~HostPayload() = default;
};

// An event's opaque payload: one serialized record decoded from the page, or
// a payload of the host's.
using EventPayload =
    std::variant<std::monostate, AnimationData, ClipboardData, CompositionData, DragData, FocusData,
                 FormData, ImageData, KeyboardData, MediaData, MouseData, PointerData, ResizeData,
                 ScrollData, SelectionData, ToggleData, TouchData, TransitionData, VisibleData,
                 WheelData, std::shared_ptr<const HostPayload>>;

// Decodes the page's serialized record of event `event_name` ("data").
std::expected<EventPayload, std::string> decode_event_payload(std::string_view event_name,
                                                              const support::Json& data);

// One whole event record as the page posts it: {"name","data","element","bubbles"}.
struct EventRecord {
  std::string name;
  EventPayload payload;
  std::uint64_t element = 0;
  bool bubbles = false;
};
std::expected<EventRecord, std::string> decode_event_record(std::string_view json_text);

// Turns a payload into typed data; one conversion per kind. The default
// accepts the serialized records; the host's subclass adds its own payloads.
// A payload a kind does not accept is logged and converts to empty data.
class EventConverter {
 public:
  virtual ~EventConverter() = default;
  virtual AnimationData animation(const EventPayload& p) const;
  virtual ClipboardData clipboard(const EventPayload& p) const;
  virtual CompositionData composition(const EventPayload& p) const;
  virtual DragData drag(const EventPayload& p) const;
  virtual FocusData focus(const EventPayload& p) const;
  virtual FormData form(const EventPayload& p) const;
  virtual ImageData image(const EventPayload& p) const;
  virtual KeyboardData keyboard(const EventPayload& p) const;
  virtual MediaData media(const EventPayload& p) const;
  virtual std::optional<MountedElement> mounted(const EventPayload& p) const;
  virtual MouseData mouse(const EventPayload& p) const;
  virtual PointerData pointer(const EventPayload& p) const;
  virtual ResizeData resize(const EventPayload& p) const;
  virtual ScrollData scroll(const EventPayload& p) const;
  virtual SelectionData selection(const EventPayload& p) const;
  virtual ToggleData toggle(const EventPayload& p) const;
  virtual TouchData touch(const EventPayload& p) const;
  virtual TransitionData transition(const EventPayload& p) const;
  virtual VisibleData visible(const EventPayload& p) const;
  virtual WheelData wheel(const EventPayload& p) const;
};
// Installs the process-wide converter (null restores the default).
void set_event_converter(std::shared_ptr<const EventConverter> converter);
const EventConverter& event_converter();

// One event during its dispatch. Prevention and propagation are decided by
// the handlers while the dispatch runs.
class Event {
 public:
  Event(std::string name, std::shared_ptr<const EventPayload> payload, bool bubbles);
  const std::string& name() const { return name_; }
  const EventPayload& payload() const { return *payload_; }
  void prevent_default() { prevented_ = true; }
  bool default_prevented() const { return prevented_; }
  void stop_propagation() { propagates_ = false; }
  bool propagates() const { return propagates_; }
  // The element id the handler's listener sits on.
  std::uint64_t current_target() const { return current_target_; }
  void set_current_target(std::uint64_t id) { current_target_ = id; }

  AnimationData animation() const { return event_converter().animation(*payload_); }
  ClipboardData clipboard() const { return event_converter().clipboard(*payload_); }
  CompositionData composition() const { return event_converter().composition(*payload_); }
  DragData drag() const { return event_converter().drag(*payload_); }
  FocusData focus() const { return event_converter().focus(*payload_); }
  FormData form() const { return event_converter().form(*payload_); }
  ImageData image() const { return event_converter().image(*payload_); }
  KeyboardData keyboard() const { return event_converter().keyboard(*payload_); }
  MediaData media() const { return event_converter().media(*payload_); }
  std::optional<MountedElement> mounted() const;
  MouseData mouse() const { return event_converter().mouse(*payload_); }
  PointerData pointer() const { return event_converter().pointer(*payload_); }
  ResizeData resize() const { return event_converter().resize(*payload_); }
  ScrollData scroll() const { return event_converter().scroll(*payload_); }
  SelectionData selection() const { return event_converter().selection(*payload_); }
  ToggleData toggle() const { return event_converter().toggle(*payload_); }
  TouchData touch() const { return event_converter().touch(*payload_); }
  TransitionData transition() const { return event_converter().transition(*payload_); }
  VisibleData visible() const { return event_converter().visible(*payload_); }
  WheelData wheel() const { return event_converter().wheel(*payload_); }

 private:
  std::string name_;
  std::shared_ptr<const EventPayload> payload_;
  bool prevented_ = false;
  bool propagates_ = true;
  std::uint64_t current_target_ = 0;
};

}  // namespace ui_runtime
