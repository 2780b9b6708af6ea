#include "gui/chat_page.hpp"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/components/buttons.hpp>
#include <parlora_ui/components/chats.hpp>
#include <parlora_ui/nav.hpp>
#include <quarn_client/files/overlay.hpp>
#include <quarn_client/files/transfers.hpp>
#include <quarn_client/ops.hpp>
#include <quarn_client/p2p.hpp>
#include <quarn_client/ui_adapter.hpp>
#include <support/text.hpp>
#include <ui_runtime/reactive.hpp>
#include <webrtc_core/chat.hpp>

#include "gui/dialog_checks.hpp"
#include "gui/layouts.hpp"
#include "gui/live.hpp"
#include "quarn_live/attach.hpp"
#include "quarn_live/calls.hpp"

namespace quarn_app::gui {

namespace lib = parlora_ui::components;
namespace ops = quarn_client::ops;
namespace ua = quarn_client::ui_adapter;
using parlora_ui::nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

template <typename Map>
std::optional<std::string> entry_of(const Map& map, std::uint64_t key) {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// Takes the message off the screen again and says why; the text goes back
// into the composer unless something new is being typed there.
void withdraw(const ChatActions& a, std::uint64_t chat_id, const std::string& client_id, const std::string& text,
              std::string reason) {
  a.client.sent_cache.with_mut([&](std::vector<ua::SentMessageCache>& cache) {
    std::erase_if(cache, [&](const ua::SentMessageCache& e) { return e.client_id == client_id; });
  });
  const std::uint64_t shown_id = ua::client_message_id(client_id);
  a.state.with_mut([&](parlora_ui::state::AppState& s) {
    if (auto* chat = s.chat(chat_id)) {
      chat->messages.erase_if([&](const parlora_ui::data::models::Message& m) { return m.id == shown_id; });
    }
    if (!s.drafts.contains(chat_id) && !text.empty()) s.drafts[chat_id] = text;
  });
  a.toast.show(lib::ToastMessage{std::move(reason), std::nullopt, lib::ToastKind::Error});
}

// Cancels one of the chat's file transfers and shows the transfers' progress
// again.
ui_runtime::Task<void> cancel_transfer(quarn_client::handle::ApiHandlePtr api, ClientCtx client,
                                       lib::AppStateSignal state, std::string contact, std::string transfer_id) {
  const auto transfers = quarn_client::files::transfer_mux();
  auto cancelling = quarn_client::files::cancel(api, transfers, contact, transfer_id);
  co_await std::move(cancelling);
  state.with_mut([&](parlora_ui::state::AppState& s) {
    quarn_client::files::overlay_file_transfers(s, *transfers, client.contact_ids.peek(), ua::now_millis());
  });
}

ua::IdSet pending_set(const std::set<std::string>& pending) { return ua::IdSet(pending.begin(), pending.end()); }

// What the chat's last read marking was made for.
struct ReadMark {
  std::uint64_t chat = 0;
  std::optional<std::string> group;
  std::optional<std::string> contact;
  std::set<std::string> live;
  std::uint64_t newest = 0;
  friend bool operator==(const ReadMark&, const ReadMark&) = default;
};

// The id of the newest message the chat received (0: none), looked for from
// the end, where it nearly always is.
std::uint64_t newest_received(const parlora_ui::state::AppState& state, std::uint64_t chat_id) {
  const auto* chat = state.chat(chat_id);
  if (chat == nullptr) return 0;
  for (auto it = chat->messages.rbegin(); it != chat->messages.rend(); ++it) {
    if (it->author.is_contact()) return it->id;
  }
  return 0;
}

}  // namespace

ui_runtime::Task<void> reach_contact(quarn_client::handle::ApiHandlePtr api, std::string contact_id,
                                     std::uint64_t chat_id, lib::AppStateSignal state, Sig<bool> busy,
                                     Sig<std::string> problem, std::optional<RefreshNow> refresh) {
  if (!api) co_return;
  busy.set(true);
  problem.set("");
  auto asking = api->dispatch("POST", "/contacts/" + contact_id + "/verify", support::Json::object());
  const api_core::Response r = co_await std::move(asking);
  busy.set(false);
  const support::Json* status = r.body.is_object() ? r.body.find("connectionStatus") : nullptr;
  if (r.status == 200 && status != nullptr && status->is_string() && status->as_string() == "active") {
    state.with_mut([&](parlora_ui::state::AppState& s) {
      for (auto& c : s.contacts) {
        if (c.id == chat_id) c.status = "Active";
      }
    });
    if (refresh) refresh->request();
    co_return;
  }
  problem.set(reach_problem(ops::answer_text(r.body)));
}

ComposerRules composer_rules(const parlora_ui::state::AppState& state, std::uint64_t chat_id) {
  ComposerRules r;
  const auto* chat = state.chat(chat_id);
  const auto* group = chat != nullptr ? chat->group() : nullptr;
  if (group != nullptr) {
    r.members_button = true;
    if (group->member_ids.empty()) {
      r.disabled = true;
      r.hint = std::string(kNoMembersHint);
      r.placeholder = std::string(kNoMembersPlaceholder);
      r.attach_disabled = true;
      return r;
    }
  }
  std::string status;
  std::string url;
  std::string mailbox;
  const bool direct = chat != nullptr && chat->direct() != nullptr;
  if (direct) {
    if (const auto* contact = state.contact(chat_id)) {
      status = contact->status;
      url = contact->git_url;
      mailbox = contact->git_mailbox;
    }
  }
  r.disabled = quarn_client::p2p::composer_blocked(status);
  if (auto hint = quarn_client::p2p::composer_disabled_hint(status)) r.hint = std::string(*hint);
  // A contact whose mailbox was not reached yet (pending or failed) says
  // where it is looked for, and the hint offers to try again.
  if (r.disabled) {
    r.hint = url.empty() ? std::string("Cannot reach this contact yet.") : "Cannot reach " + url + " yet.";
    r.reach_again = true;
    r.placeholder = std::string(kReachPlaceholder);
  } else if (direct && live_only(url, mailbox) && !r.hint) {
    r.hint = std::string(kNoMailboxHint);
  }
  return r;
}

bool live_only(std::string_view git_url, std::string_view git_mailbox) {
  const bool live_address = git_url.starts_with("webrtc:") || git_url.starts_with("onion:");
  return live_address && support::trim_ascii_space(git_mailbox).empty();
}

SendRoad send_road(std::string_view git_url, std::string_view git_mailbox, bool link_open, bool in_live_set) {
  const bool ready = link_open && in_live_set;
  if (live_only(git_url, git_mailbox)) return ready ? SendRoad::Live : SendRoad::NotReady;
  // A contact with a mailbox is never refused: a link that is open but not
  // greeted yet (the few seconds before the peer's hello) leaves the text to
  // the mailbox, as a closed one does.
  return ready ? SendRoad::Live : SendRoad::Mailbox;
}

std::string client_message_text(std::uint64_t counter) { return "c" + std::to_string(counter); }

std::string server_message_id(const support::Json& answer, std::string_view client_id) {
  const support::Json* v = answer.is_object() ? answer.find("outboundMessageId") : nullptr;
  if (v == nullptr && answer.is_object()) v = answer.find("id");
  if (v != nullptr && v->is_string()) return v->as_string();
  return std::string(client_id);
}

ui_runtime::Task<void> send_chat_text(ChatActions a, std::uint64_t chat_id, std::string text) {
  const quarn_client::handle::ApiHandlePtr api = a.client.api.peek();
  if (!api) co_return;
  const std::optional<std::string> group_id = entry_of(a.client.group_ids.peek(), chat_id);
  const std::string recipient =
      ops::send_to_contact_api_id(a.state.peek(), chat_id, a.client.contact_ids.peek()).value_or(std::string());
  const std::uint64_t n = a.client.counter.peek();
  const std::string client_id = client_message_text(n);
  a.client.counter.set(n + 1);
  const std::int64_t created = ua::now_millis();

  ua::SentMessageCache entry;
  entry.client_id = client_id;
  entry.to_contact_id = recipient;
  entry.body = text;
  entry.group_id = group_id;
  entry.chat_id = chat_id;
  entry.created_ms = created;
  a.client.sent_cache.with_mut([&](std::vector<ua::SentMessageCache>& cache) { cache.push_back(entry); });
  a.state.with_mut([&](parlora_ui::state::AppState& s) {
    ua::merge_sent_cache_into_state(s, a.client.sent_cache.peek(), pending_set(a.client.pending_outbound.peek()));
  });

  std::string git_url;
  std::string git_mailbox;
  if (const auto* contact = a.state.peek().contact(chat_id)) {
    git_url = contact->git_url;
    git_mailbox = contact->git_mailbox;
  }
  // A group's texts go by mailbox only: its members read them from there,
  // and a copy over one member's link would show twice.
  bool live = false;
  if (!group_id) {
    const bool in_live_set = !recipient.empty() && a.client.live_contacts.peek().contains(recipient);
    // A contact reached only live and not greeted yet is refused before
    // anything waits.
    const bool only_live = live_only(git_url, git_mailbox);
    bool link_open = false;
    if (!recipient.empty() && (in_live_set || !only_live)) {
      auto onion_asking = live_engine().links().onion_peer_open(recipient);
      const bool onion_open = co_await std::move(onion_asking);
      auto dc_asking = live_engine().links().peer_open(recipient);
      link_open = co_await std::move(dc_asking) || onion_open;
    }
    const SendRoad road = send_road(git_url, git_mailbox, link_open, in_live_set);
    if (road == SendRoad::NotReady) {
      withdraw(a, chat_id, client_id, text, std::string(kLiveNotReady));
      co_return;
    }
    live = road == SendRoad::Live;
  }

  // The send commits (and for the mailbox pushes) on the API thread; this
  // task only waits for its answer.
  auto sending = ops::send_text(api, ops::SendRequest{recipient, text, client_id, group_id, std::nullopt, live});
  std::expected<support::Json, std::string> sent = co_await std::move(sending);
  if (!sent) {
    withdraw(a, chat_id, client_id, text, std::move(sent).error());
    co_return;
  }
  const std::string server_id = server_message_id(*sent, client_id);
  a.client.sent_cache.with_mut([&](std::vector<ua::SentMessageCache>& cache) {
    for (ua::SentMessageCache& e : cache) {
      if (e.client_id == client_id) e.api_id = server_id;
    }
  });
  if (!live) co_return;
  // Recorded: the text stays whatever the link does. The engine keeps it
  // until the peer's delivered receipt, and the mailbox carries it under
  // the same id when the link does not.
  auto going = live_engine().send_live_text(api, recipient, git_url, server_id, text, created);
  const quarn_live::Done went = co_await std::move(going);
  if (!went) {
    a.toast.show(lib::ToastMessage{went.error() + " It goes by mailbox instead.", std::nullopt, lib::ToastKind::Error});
  }
}

ui_runtime::Task<void> mark_chat_read(quarn_client::handle::ApiHandlePtr api, std::optional<std::string> group_id,
                                      std::optional<std::string> contact_id) {
  if (!api) co_return;
  if (group_id) {
    auto marking = ops::mark_group_inbox_read(api, *group_id);
    co_await std::move(marking);
  } else if (contact_id) {
    auto asking = api->dispatch("GET", "/messages/inbox");
    const api_core::Response inbox = co_await std::move(asking);
    if (inbox.status != 200) co_return;
    const std::vector<std::string> unread = ops::unread_inbox_ids(inbox.body, ops::ReadScope::Contact, *contact_id);
    if (unread.empty()) co_return;
    support::Json ids = support::Json::array();
    for (const std::string& id : unread) ids.push_back(id);
    auto marking = api->dispatch("POST", "/messages/read", support::Json::object({{"ids", std::move(ids)}}));
    const api_core::Response marked = co_await std::move(marking);
    if (marked.status != 200) co_return;
    // A text that came over the live link has no row in the sender's mailbox
    // for a read mark to answer, so its sender learns it was read only from
    // a receipt over the link, under the sender's own id.
    const support::Json* rows = inbox.body.find("messages");
    if (rows == nullptr || !rows->is_array()) co_return;
    auto open_asking = live_engine().links().peer_open(*contact_id);
    const bool dc_open = co_await std::move(open_asking);
    auto onion_asking = live_engine().links().onion_peer_open(*contact_id);
    const bool onion_open = co_await std::move(onion_asking);
    if (!dc_open && !onion_open) co_return;
    auto url_asking = live_engine().contact_git_url(api, *contact_id);
    const std::string url = (co_await std::move(url_asking)).value_or(std::string());
    const std::set<std::string> wanted(unread.begin(), unread.end());
    for (const support::Json& row : rows->items()) {
      const support::Json* id = row.is_object() ? row.find("id") : nullptr;
      const support::Json* wire = row.is_object() ? row.find("outboundMessageId") : nullptr;
      if (id == nullptr || !id->is_string() || !wanted.contains(id->as_string())) continue;
      if (wire == nullptr || !wire->is_string() || wire->as_string().empty()) continue;
      webrtc_core::chat::ChatFrame frame{
          webrtc_core::chat::Receipt{wire->as_string(), webrtc_core::chat::ReceiptStatus::Read}};
      auto text = frame.to_json();
      if (!text) continue;
      auto sending = live_engine().send_direct_frame(api, *contact_id, url, std::move(*text));
      (void)co_await std::move(sending);
    }
  }
}

bool start_call(const ClientCtx& client, const lib::ToastController& toast, parlora_ui::CallControllerSignal calls,
                lib::AppStateSignal state, std::uint64_t chat_id, bool video) {
  // The conversation screen made the call current already, before asking
  // here; one it made for a chat without an API contact is taken back, so
  // that no call rings forever where nobody was invited.
  const auto just_placed = [&](const parlora_ui::call_state::CallController& c) {
    return c.current && c.current->contact_id == chat_id &&
           c.current->phase == static_cast<std::uint8_t>(parlora_ui::call_state::CallPhase::Calling) &&
           c.current->direction == parlora_ui::data::models::CallKind::Outgoing && c.current->video == video;
  };
  const std::optional<std::string> contact = entry_of(client.contact_ids.peek(), chat_id);
  if (!contact) {
    if (just_placed(calls.peek())) calls.with_mut([](parlora_ui::call_state::CallController& c) { c.current.reset(); });
    return false;
  }
  std::uint64_t session = 0;
  std::optional<parlora_ui::data::models::CallEntry> replaced;
  calls.with_mut([&](parlora_ui::call_state::CallController& c) {
    if (just_placed(c)) {
      session = c.current->session;
      return;
    }
    // A call still going on ends with its record before the new one rings.
    if (c.current) replaced = c.end_call(false);
    session = c.start_call(chat_id, parlora_ui::data::models::CallKind::Outgoing, video);
  });
  if (replaced) state.with_mut([&](parlora_ui::state::AppState& s) { s.prepend_call(*replaced); });
  // The call rings until the peer accepts it (the frame round connects it
  // then) or its timeout ends it; both belong to the application, not to
  // this page, which the call page replaces at once.
  quarn_live::spawn_outgoing_timeout(calls, state, session);
  ui_runtime::spawn_app(live_engine().place_call(toast, *contact, video));
  return true;
}

namespace {
quarn_live::AttachCtx attach_ctx(const ChatActions& a) {
  quarn_live::AttachCtx ctx;
  ctx.api = a.client.api;
  ctx.sent_cache = a.client.sent_cache;
  ctx.contact_ids = a.client.contact_ids;
  ctx.group_ids = a.client.group_ids;
  ctx.pending_outbound = a.client.pending_outbound;
  ctx.counter = a.client.counter;
  ctx.state = a.state;
  ctx.problem = [toast = a.toast](std::string text) {
    toast.show(lib::ToastMessage{std::move(text), std::nullopt, lib::ToastKind::Error});
  };
  return ctx;
}

ui_runtime::Task<void> attach_task(quarn_live::AttachCtx ctx, std::uint64_t chat_id, lib::PickedFile file) {
  auto sending = quarn_live::send_attachment(live_engine(), std::move(ctx), chat_id, std::move(file));
  (void)co_await std::move(sending);
}
}  // namespace

Element ChatThread(const ChatThreadProps& p) {
  const auto client = ui_runtime::use_context<ClientCtx>();
  const auto state = ui_runtime::use_context<lib::AppStateSignal>();
  const auto toast = lib::use_toast();
  const auto nav = parlora_ui::nav::use_nav();
  const auto members_edit = ui_runtime::use_context<GroupMembersEdit>();
  const std::uint64_t chat_id = p.id;
  const ChatActions actions{client, state, toast};

  const parlora_ui::state::AppState& s = state.read();
  const bool focused = lib::use_window_has_focus();
  // Marking what the chat received when it opens, again whenever its
  // lookups or the live set change, and whenever a message arrives while it
  // is open; all only while the window has the user's attention (a window
  // in the background reads nothing). The requests commit and push on the
  // API thread, so the marking is a task of its own that also finishes
  // after the page is left.
  const std::uint64_t newest = newest_received(s, chat_id);
  auto& marked = ui_runtime::use_hook([] { return std::make_shared<std::optional<ReadMark>>(); });
  ui_runtime::use_effect(std::tuple(chat_id, focused, newest), [client, chat_id, focused, newest, marked] {
    std::optional<std::string> group = entry_of(client.group_ids.read(), chat_id);
    std::optional<std::string> contact = entry_of(client.contact_ids.read(), chat_id);
    const std::set<std::string>& live = client.live_contacts.read();
    client.optional_text.set(contact);
    if (!focused) return;
    ReadMark now{chat_id, group, contact, live, newest};
    if (*marked == now) return;
    *marked = std::move(now);
    ui_runtime::spawn_app(mark_chat_read(client.api.peek(), std::move(group), std::move(contact)));
  });
  ui_runtime::use_drop([client] { client.optional_text.set(std::nullopt); });

  const ComposerRules rules = composer_rules(s, chat_id);
  std::vector<std::uint64_t> members;
  if (const auto* chat = s.chat(chat_id); chat != nullptr && chat->group() != nullptr) {
    members = chat->group()->member_ids;
  }

  lib::ChatThreadProps props;
  props.chat_id = static_cast<std::size_t>(chat_id);
  // A send outlives the page: once posted, its answer still settles the
  // message (or says why it was refused) after the user has moved on.
  // The callbacks keep their identity between renders, so that a keystroke
  // (which stores the draft in the interface state and renders this page
  // again) hands the conversation screen equal props.
  props.on_send = ui_runtime::use_callback<void(std::string)>(
      [actions, chat_id](std::string text) { ui_runtime::spawn_app(send_chat_text(actions, chat_id, std::move(text))); });
  const auto calls = ui_runtime::use_context<parlora_ui::CallControllerSignal>();
  props.on_call =
      ui_runtime::use_callback<void(lib::CallKind)>([client, toast, nav, calls, state, chat_id](lib::CallKind kind) {
        const bool video = kind == lib::CallKind::Video;
        if (!start_call(client, toast, calls, state, chat_id, video)) return;
        nav.go(NavTarget::ActiveCall(chat_id, video ? "video" : "voice"));
      });
  // A file outlives the page too: its send pump is the application's, so
  // opening another chat does not stop it.
  props.on_attach = ui_runtime::use_callback<void(lib::PickedFile)>([actions, chat_id](lib::PickedFile file) {
    ui_runtime::spawn_app(attach_task(attach_ctx(actions), chat_id, std::move(file)));
  });
  props.composer_disabled = rules.disabled;
  props.composer_hint = rules.hint;
  props.composer_placeholder = rules.placeholder;
  props.attach_disabled = rules.attach_disabled;
  // A contact not reached yet: the hint's "Try again", and why the last try
  // failed.
  const auto reaching = ui_runtime::use_signal(false);
  const auto reach_problem_text = ui_runtime::use_signal(std::string());
  const auto refresh_now = ui_runtime::use_hook([] { return ui_runtime::try_use_context<RefreshNow>(); });
  const auto reach_again = ui_runtime::use_callback<void()>([client, state, chat_id, reaching, reach_problem_text, refresh_now] {
    const std::optional<std::string> contact = entry_of(client.contact_ids.peek(), chat_id);
    if (!contact || reaching.peek()) return;
    ui_runtime::spawn(reach_contact(client.api.peek(), *contact, chat_id, state, reaching, reach_problem_text, refresh_now));
  });
  if (rules.reach_again) {
    if (reaching.read()) {
      props.composer_hint = *rules.hint + " Trying\u2026";
    } else if (const std::string& problem = reach_problem_text.read(); !problem.empty()) {
      props.composer_hint = *rules.hint + " The last try failed: " + problem + ".";
    }
    props.composer_action = lib::ComposerAction{std::string(kReachAgain), reach_again, reaching.read()};
  }
  props.on_cancel_transfer = ui_runtime::use_callback<void(std::string)>([client, state, chat_id](std::string transfer_id) {
    const quarn_client::handle::ApiHandlePtr api = client.api.peek();
    if (!api) return;
    const std::string contact = entry_of(client.contact_ids.peek(), chat_id).value_or(std::string());
    ui_runtime::spawn(cancel_transfer(api, client, state, contact, std::move(transfer_id)));
  });

  const lib::MouseHandler open_members =
      ui_runtime::use_callback<void(ui_runtime::Event&)>([members_edit, members, chat_id](ui_runtime::Event&) {
        members_edit.members.set(std::set<std::uint64_t>(members.begin(), members.end()));
        members_edit.group.set(chat_id);
        members_edit.open.set(true);
      });
  std::vector<Element> parts;
  if (rules.members_button) {
    parts.push_back(h("div")
                        .cls("flex justify-end px-3 pt-2")
                        .child(component(lib::Button, lib::ButtonProps{lib::ButtonVariant::Primary, open_members,
                                                                      ui_runtime::text("Members")})));
  } else {
    parts.push_back(ui_runtime::empty());
  }
  parts.push_back(component(lib::ChatThread, std::move(props)));
  return ui_runtime::fragment(std::move(parts));
}

}  // namespace quarn_app::gui
