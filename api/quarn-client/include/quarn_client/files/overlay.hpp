#pragma once
// Live transfers have no rows of their own until they end: this lays every
// transfer's progress onto the interface model, on the message that carries
// its file, or on a provisional message where none exists yet.
#include <cstdint>
#include <map>
#include <string>

#include "parlora_ui/data/models.hpp"
#include "parlora_ui/state/app_state.hpp"
#include "quarn_client/files/transfers.hpp"

namespace quarn_client::files {

parlora_ui::data::models::FileTransferView view_from_session(const TransferSession& session);
parlora_ui::data::models::MessageAttachment attachment_from_snap(const webrtc_core::transfer::TransferSnapshot& snap);

// `chat_contacts` maps a chat id to the contact id of that chat's contact.
// `now_ms` is the wall clock the time labels are taken against.
void overlay_file_transfers(parlora_ui::state::AppState& app_state, const Transfers& t,
                            const std::map<std::uint64_t, std::string>& chat_contacts, std::int64_t now_ms);

}  // namespace quarn_client::files
