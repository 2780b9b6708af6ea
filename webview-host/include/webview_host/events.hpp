#pragma once
// The event side of a window: page events arriving on "/__events".
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "webview_host/edits.hpp"
#include "webview_host/protocol.hpp"

namespace webview_host {

struct DesktopService;
class VirtualTree;

// The event object carried in the "uihost-data" header.
struct PageEvent {
  std::string name;
  support::Json data;
  std::uint64_t element = 0;
  bool bubbles = false;
};

enum class EventHeaderError { Missing, NotUtf8, NotBase64 };
std::string_view event_header_error_text(EventHeaderError e);
// Decodes the header to the event's JSON text.
std::expected<std::string, EventHeaderError> decode_event_header(const std::optional<std::string>& header);
// Reads the event object strictly; the error text is the reader's.
std::expected<PageEvent, std::string> read_page_event(std::string_view json_text);

// The drag events whose page record may carry files.
bool is_drag_event(std::string_view name);
// Whether a drag record reports files ("has_files" true, or "files" a
// non-empty list or true).
bool drag_record_has_files(const support::Json& data);

HttpResponse prevent_default_response(bool prevented, int status = 200);

class WebviewEdits {
 public:
  WebviewEdits(std::shared_ptr<VirtualTree> tree, std::shared_ptr<EditQueue> queue)
      : tree_(std::move(tree)), queue_(std::move(queue)) {}
  // Records the window's desktop service once; later calls change nothing.
  void set_desktop(const std::shared_ptr<DesktopService>& desktop);
  // Serves one events request whose token was already checked.
  HttpResponse handle_event(const std::optional<std::string>& header);
  const std::shared_ptr<EditQueue>& queue() const { return queue_; }

 private:
  std::shared_ptr<VirtualTree> tree_;
  std::shared_ptr<EditQueue> queue_;
  std::weak_ptr<DesktopService> desktop_;
  bool desktop_set_ = false;
};

}  // namespace webview_host
