#include "webview_host/ipc.hpp"

#include "support/record.hpp"

namespace webview_host {

std::optional<IpcMessage> read_ipc_message(std::string_view text) {
  auto json = support::parse_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  IpcMessage m;
  // The params are taken out once the record has read: a query's value may
  // be megabytes, not to be copied on its way.
  const auto present = [](const support::Json&) { return support::ReadResult{}; };
  auto r = support::read_record(*json, "struct IpcMessage",
                                {support::required("method", m.method),
                                 support::custom("params", support::Presence::Required, present),
                                 support::optional("token", m.token)});
  if (!r) return std::nullopt;
  m.params = std::move(*json->find("params"));
  return m;
}

IpcMethod ipc_method(std::string_view method) {
  if (method == "initialize") return IpcMethod::Initialize;
  if (method == "full_render") return IpcMethod::FullRender;
  if (method == "query") return IpcMethod::Query;
  if (method == "file_dialog") return IpcMethod::FileDialog;
  if (method == "browser_open") return IpcMethod::BrowserOpen;
  if (method == "history_pop") return IpcMethod::HistoryPop;
  if (method == "user_event") return IpcMethod::UserEvent;
  return IpcMethod::Unknown;
}

}  // namespace webview_host
