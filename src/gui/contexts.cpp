#include "gui/contexts.hpp"

#include <quarn_client/web_storage.hpp>

namespace quarn_app::gui {

using ui_runtime::create_signal;

ClientCtx make_client_ctx() {
  return ClientCtx{
      create_signal(quarn_client::handle::ApiHandlePtr{}),
      create_signal(std::vector<quarn_client::ui_adapter::SentMessageCache>{}),
      create_signal(std::map<std::uint64_t, std::string>{}),
      create_signal(std::map<std::uint64_t, std::string>{}),
      create_signal(std::set<std::string>{}),
      create_signal(std::set<std::string>{}),
      create_signal(std::string{}),
      create_signal(std::uint64_t{1}),
      create_signal(std::string{}),
      create_signal(std::string{}),
      create_signal(true),
      create_signal(std::vector<quarn_client::ops::AttachedRemote>{}),
      create_signal(std::vector<quarn_client::connect::SavedRemote>{}),
      create_signal(true),
      create_signal(std::optional<std::string>{}),
      create_signal(std::string{}),
      create_signal(TorPhase::Off),
      create_signal(false),
      create_signal(std::string{}),
      create_signal(std::string{}),
      create_signal(quarn_client::web_storage::default_mailbox_dir()),
      create_signal(std::string{}),
      create_signal(std::optional<PendingKeyOffer>{}),
      create_signal(std::map<std::string, RotatePending>{}),
      create_signal(false),
      create_signal(OwnSync{}),
  };
}

DialogFlags make_dialog_flags() { return DialogFlags{create_signal(false), create_signal(false), create_signal(false)}; }

GroupMembersEdit make_group_members_edit() {
  return GroupMembersEdit{create_signal(false), create_signal(std::optional<std::uint64_t>{}),
                          create_signal(std::set<std::uint64_t>{})};
}

}  // namespace quarn_app::gui
