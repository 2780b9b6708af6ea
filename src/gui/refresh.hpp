#pragma once
// The snapshot refresh: the interface state rebuilt from the API as a whole,
// with the lookup tables of the client context kept in step. The session
// host builds one RefreshCtx per render and hands it to the refresh, the
// add-contact and group tasks and the live loops.
#include <map>
#include <set>
#include <string>

#include <parlora_ui/components/layout.hpp>
#include <parlora_ui/components/toast.hpp>
#include <ui_runtime/task.hpp>

#include "gui/contexts.hpp"

namespace quarn_app::gui {

struct RefreshCtx {
  Sig<quarn_client::handle::ApiHandlePtr> api;
  Sig<std::map<std::uint64_t, std::string>> contact_ids;
  Sig<std::map<std::uint64_t, std::string>> group_ids;
  Sig<std::set<std::string>> pending_outbound;
  parlora_ui::components::AppStateSignal state;
  Sig<std::vector<quarn_client::ui_adapter::SentMessageCache>> sent_cache;
  Sig<std::set<std::string>> live_contacts;
  // The live engine's bookkeeping: the two sets of contacts whose link is
  // being set up, and the set of contacts whose link failed.
  Sig<std::set<std::string>> connecting;
  Sig<std::set<std::string>> offering;
  Sig<std::set<std::string>> failed;
  Sig<bool> snapshot_loaded;
  Sig<bool> announce;
  parlora_ui::components::ToastController toast;
  Sig<std::string> failure;  // the last refresh's failure ("" after a success)
  friend bool operator==(const RefreshCtx&, const RefreshCtx&) = default;
};

// Fetches one snapshot and replaces the interface state, the contact-id and
// group-id maps and the pending-outbound set; a failure shows as an error
// toast, once until the refresh fails otherwise or succeeds again.
ui_runtime::Task<void> snapshot_refresh(RefreshCtx ctx);

// The same without the toast and the flags, overlaying only the live set.
ui_runtime::Task<void> refresh_contacts_from_ctx(RefreshCtx ctx);

}  // namespace quarn_app::gui
