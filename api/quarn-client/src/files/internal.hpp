#pragma once
// Pieces the sending and receiving sides share.
//
// g++ 12 mishandles temporaries with destructors inside a co_await
// expression (they can be destroyed twice), so every task is made first, as
// a named value, by the plain functions here or at the call, and then
// awaited.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarn_client/files/transfers.hpp"

namespace quarn_client::files::detail {

// A short rendering of an API answer for an error text.
std::string diagnostic(const support::Json& body);

ui_runtime::Task<bool> write_text_job(std::shared_ptr<const DeviceStore> store, std::string id,
                                      std::shared_ptr<const std::string> text);
ui_runtime::Task<std::optional<std::string>> read_text_job(std::shared_ptr<const DeviceStore> store, std::string id);
ui_runtime::Task<bool> write_opened_job(std::shared_ptr<const DeviceStore> store, std::string id,
                                        std::shared_ptr<const std::string> b64);
ui_runtime::Task<std::optional<std::string>> read_opened_job(std::shared_ptr<const DeviceStore> store,
                                                             std::string id);
ui_runtime::Task<std::vector<support::Json>> records_job(std::shared_ptr<const DeviceStore> store);

// Ends the session failed with `reason` (what the fileCancel that tells the
// peer carries) and `text` (what this side shows), and tells the peer.
void fail_and_tell(Transfers& t, const std::string& peer, TransferSession& s, std::string_view reason,
                   std::string text);
// After a receive of `peer` ended: its texts that waited for an earlier one
// are tried again.
ui_runtime::Task<void> retry_unopened(std::shared_ptr<ApiHandle> api, TransfersPtr t, std::string peer);

}  // namespace quarn_client::files::detail
