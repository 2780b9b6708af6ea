/*
 * Turns event data that arrives as JSON into typed payloads, and hands those payloads to event
 * handlers in the type each one expects. A record is read in two stages: its outer fields first,
 * then its data, whose shape depends on the kind that a built-in JSON table gives for the event's
 * name. For each kind a list of fields bound to a local struct is filled from the JSON, and the
 * struct then becomes the payload. On the handler side a replaceable converter, shared by the
 * whole process behind a mutex, takes the struct out of the payload again. Bad input comes back as
 * an error string, while a broken built-in table is fatal.
 */
#include "ui_runtime/events.hpp"

#include <array>
#include <mutex>
#include <unordered_map>

#include "text_format.hpp"

#include "support/record.hpp"
#include "ui_runtime/mounted.hpp"
#include "ui_runtime/reactive.hpp"

namespace ui_runtime {

namespace detail {
// Without extern a const array at namespace scope would have internal linkage and could not be
// defined in another source file. Its length is not known here, so it is read as a string that
// ends at the first null character.
extern const char kEventTableJson[];
}

namespace {

// The order is part of the contract: a name's index is cast to and from EventKind, so the
// enumerators must be numbered from zero in this same order. "clipboard" at index 1, for example,
// must be EventKind::Clipboard. A new kind needs its name at the matching place, a larger array
// size and a case in decode_kind.
constexpr std::array<std::string_view, 20> kKindNames = {
    "animation", "clipboard", "composition", "drag",   "focus",     "form",   "image",
    "keyboard",  "media",     "mounted",     "mouse",  "pointer",   "resize", "scroll",
    "selection", "toggle",    "touch",       "transition", "visible", "wheel"};

// Event name to kind, parsed from the built-in table at the first call. Initialization of a
// function's static is thread-safe, so concurrent first calls build it once, and the returned
// reference stays good for later lookups.
const std::unordered_map<std::string, EventKind>& event_kinds() {
  static const auto table = [] {
    std::unordered_map<std::string, EventKind> out;
    auto j = support::parse_json(detail::kEventTableJson);
    // The code below uses the parsed value without another check, so it relies on fatal not
    // returning.
    if (!j) fatal("the built-in event table does not parse: " + j.error().text());
    const auto* events = j->find("events");
    if (events == nullptr || !events->is_object()) fatal("the built-in event table has no \"events\"");
    for (const auto& [name, kind] : events->members()) {
      // A value that is not a string becomes nullopt as well, so it ends in the same fatal message
      // as an unknown kind name.
      auto k = kind.is_string() ? event_kind_from_name(kind.as_string()) : std::nullopt;
      if (!k) fatal("the built-in event table names an unknown kind for " + name);
      // emplace leaves an existing entry alone: if the table listed a name twice, the first kind
      // would win.
      out.emplace(name, *k);
    }
    return out;
  }();
  return table;
}

using support::ReadResult;
using support::required;

// The fields refer to the members of `m` and are written through when the record is read, so `m`
// must outlive the returned list. The same holds for the other field builders below.
std::vector<support::Field> modifier_fields(Modifiers& m) {
  return {required("alt_key", m.alt), required("ctrl_key", m.ctrl), required("meta_key", m.meta),
          required("shift_key", m.shift)};
}

// The fields shared by mouse, drag, pointer and wheel events. In JSON they lie flat in one object:
// the modifiers are nested in MouseData, but their keys sit beside client_x and not in an object
// of their own.
std::vector<support::Field> mouse_fields(MouseData& d) {
  std::vector<support::Field> f = {
      required("client_x", d.client_x), required("client_y", d.client_y),
      required("screen_x", d.screen_x), required("screen_y", d.screen_y),
      required("page_x", d.page_x),     required("page_y", d.page_y),
      required("offset_x", d.offset_x), required("offset_y", d.offset_y)};
  for (auto& m : modifier_fields(d.modifiers)) f.push_back(std::move(m));
  f.push_back(required("button", d.button));
  f.push_back(required("buttons", d.buttons));
  return f;
}

// For field lists put together at run time; a fixed list is passed to read_record in braces
// instead.
ReadResult read_fields(const support::Json& v, std::string_view type, const std::vector<support::Field>& f) {
  return support::read_record(v, type, std::span<const support::Field>(f.data(), f.size()));
}

ReadResult read_touch_point(const support::Json& v, TouchPoint& p) {
  return support::read_record(
      v, "struct TouchPoint",
      {required("identifier", p.identifier), required("client_x", p.client_x), required("client_y", p.client_y),
       required("page_x", p.page_x), required("page_y", p.page_y), required("screen_x", p.screen_x),
       required("screen_y", p.screen_y), required("radius_x", p.radius_x), required("radius_y", p.radius_y),
       required("rotation_angle", p.rotation_angle), required("force", p.force)});
}

// A required field holding an array of touch points. The lambda keeps a reference to `out`, which
// must therefore live until the record has been read.
support::Field touch_list(std::string_view key, std::vector<TouchPoint>& out) {
  return support::custom(key, support::Presence::Required, [&out](const support::Json& v) -> ReadResult {
    if (!v.is_array()) return std::unexpected(support::at(support::invalid_type(v, "a sequence"), v));
    // What the list held before is replaced, not added to.
    out.clear();
    for (const auto& item : v.items()) {
      TouchPoint p;
      // The first bad point ends the read with its error. Points read before it stay in `out`, but
      // decode_kind then returns the error and drops the whole struct.
      if (auto r = read_touch_point(item, p); !r) return r;
      out.push_back(p);
    }
    return {};
  });
}

// Unlike the modifiers, a size is an object of its own under `key`, read by a nested read_record.
support::Field size_field(std::string_view key, Size2& s) {
  return support::custom(key, support::Presence::Required, [&s](const support::Json& v) -> ReadResult {
    return support::read_record(v, "struct Size", {required("width", s.width), required("height", s.height)});
  });
}

support::Field rect_field(std::string_view key, Rect& r) {
  return support::custom(key, support::Presence::Required, [&r](const support::Json& v) -> ReadResult {
    return support::read_record(v, "struct Rect",
                                {required("x", r.x), required("y", r.y), required("width", r.width),
                                 required("height", r.height)});
  });
}

// `value` has to be a reference. Callers pass the read_record call and the struct it fills as
// arguments of one call, whose evaluation order is not fixed; a copy made as an argument could be
// taken before the fields are filled. Through the reference the struct is read only here, after
// the read is done.
template <typename T>
std::expected<EventPayload, std::string> finish(const ReadResult& r, const T& value) {
  if (!r) return std::unexpected(r.error().text());
  return EventPayload(value);
}

// Each case fills a local struct through its fields and gives it to finish. The type name passed
// along serves the reader's messages, and a failed read returns its error text with no partial
// payload.
std::expected<EventPayload, std::string> decode_kind(EventKind k, const support::Json& v) {
  switch (k) {
    case EventKind::Animation: {
      AnimationData d;
      return finish(support::read_record(v, "struct AnimationData",
                                         {required("animation_name", d.animation_name),
                                          required("pseudo_element", d.pseudo_element),
                                          required("elapsed_time", d.elapsed_time)}),
                    d);
    }
    case EventKind::Transition: {
      TransitionData d;
      return finish(support::read_record(v, "struct TransitionData",
                                         {required("property_name", d.property_name),
                                          required("pseudo_element", d.pseudo_element),
                                          required("elapsed_time", d.elapsed_time)}),
                    d);
    }
    case EventKind::Composition: {
      CompositionData d;
      return finish(support::read_record(v, "struct CompositionData", {required("data", d.data)}), d);
    }
    case EventKind::Drag: {
      DragData d;
      // The fields point into d.mouse, so the shared mouse keys fill the nested struct while
      // has_files, from the same JSON object, goes to the DragData itself.
      auto f = mouse_fields(d.mouse);
      f.push_back(required("has_files", d.has_files));
      return finish(read_fields(v, "struct DragData", f), d);
    }
    case EventKind::Mouse: {
      MouseData d;
      return finish(read_fields(v, "struct MouseData", mouse_fields(d)), d);
    }
    case EventKind::Pointer: {
      PointerData d;
      auto f = mouse_fields(d.mouse);
      f.push_back(required("pointer_id", d.pointer_id));
      f.push_back(required("width", d.width));
      f.push_back(required("height", d.height));
      f.push_back(required("pressure", d.pressure));
      f.push_back(required("tangential_pressure", d.tangential_pressure));
      f.push_back(required("tilt_x", d.tilt_x));
      f.push_back(required("tilt_y", d.tilt_y));
      f.push_back(required("twist", d.twist));
      f.push_back(required("pointer_type", d.pointer_type));
      f.push_back(required("is_primary", d.is_primary));
      return finish(read_fields(v, "struct PointerData", f), d);
    }
    case EventKind::Wheel: {
      WheelData d;
      auto f = mouse_fields(d.mouse);
      f.push_back(required("delta_x", d.delta_x));
      f.push_back(required("delta_y", d.delta_y));
      f.push_back(required("delta_z", d.delta_z));
      f.push_back(required("delta_mode", d.delta_mode));
      return finish(read_fields(v, "struct WheelData", f), d);
    }
    case EventKind::Keyboard: {
      KeyboardData d;
      std::vector<support::Field> f = {required("key", d.key), required("code", d.code),
                                       required("location", d.location), required("repeat", d.repeat),
                                       required("is_composing", d.is_composing)};
      for (auto& m : modifier_fields(d.modifiers)) f.push_back(std::move(m));
      return finish(read_fields(v, "struct KeyboardData", f), d);
    }
    case EventKind::Form: {
      FormData d;
      return finish(support::read_record(v, "struct FormData",
                                         {required("value", d.value), required("valid", d.valid),
                                          required("values", d.values)}),
                    d);
    }
    case EventKind::Image: {
      ImageData d;
      return finish(support::read_record(v, "struct ImageData", {required("load_error", d.load_error)}), d);
    }
    case EventKind::Touch: {
      TouchData d;
      std::vector<support::Field> f = {touch_list("touches", d.touches),
                                       touch_list("changed_touches", d.changed_touches),
                                       touch_list("target_touches", d.target_touches)};
      for (auto& m : modifier_fields(d.modifiers)) f.push_back(std::move(m));
      return finish(read_fields(v, "struct TouchData", f), d);
    }
    case EventKind::Resize: {
      ResizeData d;
      return finish(support::read_record(v, "struct ResizeData",
                                         {size_field("border_box_size", d.border_box_size),
                                          size_field("content_box_size", d.content_box_size)}),
                    d);
    }
    case EventKind::Visible: {
      VisibleData d;
      return finish(support::read_record(v, "struct VisibleData",
                                         {rect_field("bounding_client_rect", d.bounding_client_rect),
                                          rect_field("intersection_rect", d.intersection_rect),
                                          rect_field("root_bounds", d.root_bounds),
                                          required("intersection_ratio", d.intersection_ratio),
                                          required("is_intersecting", d.is_intersecting),
                                          required("time", d.time)}),
                    d);
    }
    // These kinds carry no data of their own. The record is still read, with an empty field list,
    // so data the reader rejects is an error here too.
    case EventKind::Clipboard:
    case EventKind::Focus:
    case EventKind::Media:
    case EventKind::Mounted:
    case EventKind::Scroll:
    case EventKind::Selection:
    case EventKind::Toggle: {
      auto r = support::read_record(v, detail::format("struct {}Data", event_kind_name(k)), {});
      if (!r) return std::unexpected(r.error().text());
      switch (k) {
        case EventKind::Clipboard: return EventPayload(ClipboardData{});
        case EventKind::Focus: return EventPayload(FocusData{});
        case EventKind::Media: return EventPayload(MediaData{});
        case EventKind::Scroll: return EventPayload(ScrollData{});
        case EventKind::Selection: return EventPayload(SelectionData{});
        case EventKind::Toggle: return EventPayload(ToggleData{});
        // Mounted ends here: an element handle cannot come from JSON, so the payload is empty.
        // EventConverter::mounted finds a handle only in a host payload.
        default: return EventPayload(std::monostate{});
      }
    }
  }
  // Each of the named kinds returns above, so this is reached only by a value outside the
  // enumerators.
  return std::unexpected("unknown event kind");
}

// Guards the slot below; take it before calling converter_slot, which does no locking itself.
std::mutex g_converter_mutex;
std::shared_ptr<const EventConverter>& converter_slot() {
  // Made at first use, so the slot is never empty, even when it is needed during the static
  // initialization of another source file.
  static std::shared_ptr<const EventConverter> c = std::make_shared<EventConverter>();
  return c;
}

// Copies the T out of the payload. A payload of another type is logged and gives a default T, so a
// handler still runs, with empty data; `k` is used only for the message.
template <typename T>
T convert(const EventPayload& p, EventKind k) {
  if (const T* v = std::get_if<T>(&p)) return *v;
  log_error(detail::format("an event payload that is not {} data reached a {} handler", event_kind_name(k),
                        event_kind_name(k)));
  return T{};
}

}  // namespace

// The index is not checked, so `k` must be one of the named enumerators.
std::string_view event_kind_name(EventKind k) { return kKindNames[static_cast<std::size_t>(k)]; }

// The reverse of event_kind_name, by exact match: "wheel" is found at index 19, "Wheel" gives
// nullopt.
std::optional<EventKind> event_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<EventKind>(i);
  }
  return std::nullopt;
}

std::optional<EventKind> kind_of_event(std::string_view event_name) {
  const auto& t = event_kinds();
  // The map is keyed by std::string with the default hash, which has no lookup by string_view,
  // hence the temporary string.
  auto it = t.find(std::string(event_name));
  if (it == t.end()) return std::nullopt;
  return it->second;
}

std::string_view event_table_json() { return detail::kEventTableJson; }

std::expected<EventPayload, std::string> decode_event_payload(std::string_view event_name,
                                                              const support::Json& data) {
  auto k = kind_of_event(event_name);
  if (!k) return std::unexpected(detail::format("unknown event \"{}\"", event_name));
  auto r = decode_kind(*k, data);
  // The event's name is added here, since the reader's error speaks only of the struct and its
  // fields.
  if (!r) return std::unexpected(detail::format("the data of event \"{}\" does not decode: {}", event_name, r.error()));
  return r;
}

// Decodes a whole record from text; failures of the JSON, of the outer record and of the payload
// each give their own message.
std::expected<EventRecord, std::string> decode_event_record(std::string_view json_text) {
  auto j = support::parse_json(json_text);
  if (!j) return std::unexpected("the event record is not JSON: " + j.error().text());
  EventRecord rec;
  // Kept as raw JSON at first, because its struct is known only once the name has been read.
  support::Json data;
  auto r = support::read_record(*j, "struct EventRecord",
                                {required("name", rec.name), required("data", data),
                                 required("element", rec.element), required("bubbles", rec.bubbles)});
  if (!r) return std::unexpected("the event record does not decode: " + r.error().text());
  auto p = decode_event_payload(rec.name, data);
  // Passed on as it is: the message names the event already.
  if (!p) return std::unexpected(p.error());
  rec.payload = std::move(*p);
  return rec;
}

// In this and the following converters the template type selects the payload's alternative and the
// kind only words the log message, so the two must be kept in step.
AnimationData EventConverter::animation(const EventPayload& p) const { return convert<AnimationData>(p, EventKind::Animation); }
ClipboardData EventConverter::clipboard(const EventPayload& p) const { return convert<ClipboardData>(p, EventKind::Clipboard); }
CompositionData EventConverter::composition(const EventPayload& p) const { return convert<CompositionData>(p, EventKind::Composition); }
DragData EventConverter::drag(const EventPayload& p) const { return convert<DragData>(p, EventKind::Drag); }
FocusData EventConverter::focus(const EventPayload& p) const { return convert<FocusData>(p, EventKind::Focus); }
FormData EventConverter::form(const EventPayload& p) const { return convert<FormData>(p, EventKind::Form); }
ImageData EventConverter::image(const EventPayload& p) const { return convert<ImageData>(p, EventKind::Image); }
KeyboardData EventConverter::keyboard(const EventPayload& p) const { return convert<KeyboardData>(p, EventKind::Keyboard); }
MediaData EventConverter::media(const EventPayload& p) const { return convert<MediaData>(p, EventKind::Media); }
MouseData EventConverter::mouse(const EventPayload& p) const { return convert<MouseData>(p, EventKind::Mouse); }
PointerData EventConverter::pointer(const EventPayload& p) const { return convert<PointerData>(p, EventKind::Pointer); }
ResizeData EventConverter::resize(const EventPayload& p) const { return convert<ResizeData>(p, EventKind::Resize); }
ScrollData EventConverter::scroll(const EventPayload& p) const { return convert<ScrollData>(p, EventKind::Scroll); }
SelectionData EventConverter::selection(const EventPayload& p) const { return convert<SelectionData>(p, EventKind::Selection); }
ToggleData EventConverter::toggle(const EventPayload& p) const { return convert<ToggleData>(p, EventKind::Toggle); }
TouchData EventConverter::touch(const EventPayload& p) const { return convert<TouchData>(p, EventKind::Touch); }
TransitionData EventConverter::transition(const EventPayload& p) const { return convert<TransitionData>(p, EventKind::Transition); }
VisibleData EventConverter::visible(const EventPayload& p) const { return convert<VisibleData>(p, EventKind::Visible); }
WheelData EventConverter::wheel(const EventPayload& p) const { return convert<WheelData>(p, EventKind::Wheel); }

std::optional<MountedElement> EventConverter::mounted(const EventPayload& p) const {
  // Two checks are needed: the payload must hold a host payload, and that must be a
  // MountedPayload. dynamic_cast gives null for a null pointer as well as for another type, so
  // both end at the log line below.
  if (const auto* host = std::get_if<std::shared_ptr<const HostPayload>>(&p)) {
    if (const auto* m = dynamic_cast<const MountedPayload*>(host->get())) return m->element;
  }
  log_error("a mounted event carried no element handle");
  return std::nullopt;
}

// A null converter puts the default one back, which keeps the slot non-null for event_converter to
// dereference.
void set_event_converter(std::shared_ptr<const EventConverter> converter) {
  std::lock_guard l(g_converter_mutex);
  converter_slot() = converter ? std::move(converter) : std::make_shared<EventConverter>();
}

const EventConverter& event_converter() {
  std::lock_guard l(g_converter_mutex);
  return *converter_slot();
}

Event::Event(std::string name, std::shared_ptr<const EventPayload> payload, bool bubbles)
    : name_(std::move(name)), payload_(std::move(payload)), propagates_(bubbles) {
  // A missing payload becomes a default one, so payload_ is never null after construction and
  // mounted() can dereference it without a check.
  if (!payload_) payload_ = std::make_shared<const EventPayload>();
}

std::optional<MountedElement> Event::mounted() const { return event_converter().mounted(*payload_); }

}  // namespace ui_runtime
