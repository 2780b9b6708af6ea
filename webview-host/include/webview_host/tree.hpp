#pragma once
// What the host needs of a window's component tree. The component
// framework's virtual DOM plugs in through an adapter of this interface.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json.hpp"
#include "webview_host/edits.hpp"
#include "webview_host/element.hpp"
#include "webview_host/file_upload.hpp"
#include "webview_host/protocol.hpp"

namespace webview_host {

struct DesktopService;
class DesktopDocument;
class DesktopHistory;

// The page's serialized payload record of an event, as it came in "data".
struct SerializedEvent {
  support::Json data;
};

// The opaque payload the host attaches to a page event.
using EventPayload = std::variant<SerializedEvent, DesktopFileDragEvent, DesktopFileUploadForm, DesktopElement>;

struct HostContexts {
  std::shared_ptr<DesktopService> desktop;
  std::shared_ptr<DesktopDocument> document;
  std::shared_ptr<DesktopHistory> history;
};

class VirtualTree {
 public:
  virtual ~VirtualTree() = default;
  // The framework's page scripts the module loader embeds.
  virtual PageScripts page_scripts() const = 0;
  // The window's root contexts, given once when its web view exists.
  virtual void provide_host_contexts(const HostContexts& contexts) = 0;
  // Renders the whole tree from scratch into the encoder.
  virtual void rebuild(std::vector<std::uint8_t>& encoder) = 0;
  // Renders what changed since the last batch into the encoder.
  virtual void render_dirty(std::vector<std::uint8_t>& encoder) = 0;
  // Runs ready tasks once; true when a component must render. The waker is
  // called (from any thread) when work arrives later.
  virtual bool poll_work(const Waker& waker) = 0;
  // Dispatches the named events in order on one propagation state to the
  // element; answers whether a listener prevented the default. Fails with a
  // clear text for an unknown element, event name or undecodable record.
  virtual std::expected<bool, std::string> handle_event(const std::vector<std::string>& names, EventPayload payload,
                                                        std::uint64_t element, bool bubbles) = 0;
};

}  // namespace webview_host
