#pragma once
// The page's script messages: {"method", "params"} plus the page load's token.
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"

namespace webview_host {

struct IpcMessage {
  std::string method;
  support::Json params;
  // The page load's token; the module loader adds it to every message.
  std::optional<std::string> token;
};

// Reads one message text strictly: a JSON object with "method" (a string) and
// "params" (any value), neither given twice; other members are ignored.
// Nothing on failure: such texts are dropped without a trace.
std::optional<IpcMessage> read_ipc_message(std::string_view text);

// The methods the host answers.
enum class IpcMethod { Initialize, FullRender, Query, FileDialog, BrowserOpen, HistoryPop, UserEvent, Unknown };
IpcMethod ipc_method(std::string_view method);

}  // namespace webview_host
