#include "webview_host/events.hpp"

#include <fmt/format.h>

#include "support/encoding.hpp"
#include "support/record.hpp"
#include "webview_host/desktop_context.hpp"
#include "webview_host/log.hpp"
#include "webview_host/runtime_lock.hpp"
#include "webview_host/tree.hpp"

namespace webview_host {

std::string_view event_header_error_text(EventHeaderError e) {
  switch (e) {
    case EventHeaderError::Missing: return "uihost-data header not set";
    case EventHeaderError::NotUtf8: return "uihost-data header is not a valid (utf-8) string";
    case EventHeaderError::NotBase64: return "uihost-data header is not a base64 string";
  }
  return "uihost-data header not set";
}

std::expected<std::string, EventHeaderError> decode_event_header(const std::optional<std::string>& header) {
  if (!header) return std::unexpected(EventHeaderError::Missing);
  if (!support::is_valid_utf8(*header)) return std::unexpected(EventHeaderError::NotUtf8);
  auto bytes = support::base64_decode_long(*header);
  if (!bytes) return std::unexpected(EventHeaderError::NotBase64);
  return std::string(bytes->begin(), bytes->end());
}

std::expected<PageEvent, std::string> read_page_event(std::string_view json_text) {
  auto json = support::parse_json(json_text);
  if (!json) return std::unexpected(json.error().text());
  if (!json->is_object()) return std::unexpected(support::invalid_type(*json, "struct PageEvent").message);
  PageEvent e;
  auto r = support::read_record(*json, "struct PageEvent",
                                {support::required("name", e.name), support::required("data", e.data),
                                 support::required("element", e.element), support::required("bubbles", e.bubbles)});
  if (!r) return std::unexpected(r.error().text());
  return e;
}

bool is_drag_event(std::string_view name) {
  return name == "drag" || name == "dragend" || name == "dragenter" || name == "dragexit" || name == "dragleave" ||
         name == "dragover" || name == "dragstart" || name == "drop";
}

bool drag_record_has_files(const support::Json& data) {
  if (!data.is_object()) return false;
  if (const support::Json* flag = data.find("has_files"); flag && flag->is_bool()) return flag->as_bool();
  const support::Json* files = data.find("files");
  if (!files) return false;
  if (files->is_bool()) return files->as_bool();
  if (files->is_array()) return files->size() > 0;
  return false;
}

HttpResponse prevent_default_response(bool prevented, int status) {
  return text_response(status, prevented ? R"({"preventDefault":true})" : R"({"preventDefault":false})");
}

void WebviewEdits::set_desktop(const std::shared_ptr<DesktopService>& desktop) {
  if (desktop_set_) return;
  desktop_ = desktop;
  desktop_set_ = true;
}

HttpResponse WebviewEdits::handle_event(const std::optional<std::string>& header) {
  auto text = decode_event_header(header);
  if (!text) {
    log(LogLevel::Warn, event_header_error_text(text.error()));
    return prevent_default_response(false, 400);
  }
  auto event = read_page_event(*text);
  if (!event) {
    // The header holds typed field values: only its length is logged.
    log(LogLevel::Error, fmt::format("Error parsing user_event: {}; header length: {}", event.error(),
                                     header ? header->size() : 0));
    return prevent_default_response(false);
  }
  RuntimeLockGuard lock;
  if (!desktop_set_) {
    log(LogLevel::Error, "Tried to handle event before setting the desktop context on the event handler");
    return prevent_default_response(false);
  }
  auto desktop = desktop_.lock();
  if (!desktop) {
    log(LogLevel::Warn, "event for a window that has closed");
    return prevent_default_response(false);
  }
  EventPayload payload;
  if (event->name == "mounted") {
    payload = DesktopElement(event->element, desktop, desktop->query);
  } else if (is_drag_event(event->name) && drag_record_has_files(event->data)) {
    auto paths = desktop->file_hover ? desktop->file_hover->drag_paths() : std::vector<std::string>{};
    payload = DesktopFileDragEvent{std::move(event->data), std::make_shared<const NativeFileEngine>(std::move(paths))};
  } else {
    payload = SerializedEvent{std::move(event->data)};
  }
  // The batches handed out before this dispatch cannot reflect it: the page
  // keeps a field's newer text over a value those batches still write.
  const std::uint64_t before = queue_->batches_sent();
  auto prevented = tree_->handle_event({event->name}, std::move(payload), event->element, event->bubbles);
  if (!prevented) {
    log(LogLevel::Warn, "event not dispatched: " + prevented.error());
    return prevent_default_response(false);
  }
  return text_response(200, fmt::format(R"({{"preventDefault":{},"batches":{}}})", *prevented ? "true" : "false", before));
}

}  // namespace webview_host
