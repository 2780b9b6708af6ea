// The offers and signaling round and the offers it makes.
#include <algorithm>
#include <memory>
#include <set>

#include <quarn_client/p2p.hpp>

#include "internal.hpp"
#include "quarn_live/engine.hpp"

namespace quarn_live {

using detail::member;

std::optional<SignalingRow> read_signaling_row(const Json& row) {
  const Json* id = member(row, "contactId");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  SignalingRow r;
  r.id = id->as_string();
  r.role = text_of(row, "role");
  r.sender_id = text_of(row, "senderId");
  r.to_device = text_of(row, "toDeviceId");
  r.from_device = text_of(row, "fromDeviceId");
  const Json* bundle = member(row, "bundle");
  if (bundle == nullptr) return std::nullopt;
  std::optional<std::string> text = bundle_to_string(*bundle);
  if (!text) return std::nullopt;
  r.bundle = std::move(*text);
  std::optional<std::int64_t> at;
  const Json* updated = member(row, "updatedAt");
  if (updated != nullptr && updated->is_integer() &&
      (updated->is_int() || updated->as_uint() <= static_cast<std::uint64_t>(INT64_MAX))) {
    at = updated->as_int();
  }
  r.fingerprint = quarn_client::p2p::signaling_fingerprint(r.role, r.bundle, at);
  return r;
}

bool offers_for_row(const SignalingRow& row, std::string_view own_profile, std::string_view own_device) {
  if (!row.to_device.empty() && row.sender_id == own_profile) {
    return !own_device.empty() && own_device < row.from_device;
  }
  return own_profile < row.sender_id;
}

bool offers_to_contact(std::string_view own_profile, std::string_view own_device, std::string_view peer_profile,
                       std::string_view target_device) {
  if (own_profile == peer_profile) return !own_device.empty() && own_device < target_device;
  return own_profile < peer_profile;
}

bool loops_may_run(const LiveCtx& ctx) {
  return ctx.api.peek() != nullptr && ctx.session_active.peek() && ctx.keys_ready.peek();
}

void write_live_changes(const LiveCtx& ctx, const IdSet& before, const IdSet& after) {
  IdSet added, removed;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::inserter(added, added.end()));
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::inserter(removed, removed.end()));
  if (added.empty() && removed.empty()) return;
  ctx.live_contacts.with_mut([&](IdSet& live) {
    for (const std::string& id : removed) live.erase(id);
    for (const std::string& id : added) live.insert(id);
  });
}

Task<bool> LiveEngine::apply_signaling_rows(ApiHandlePtr api, LiveState& state, std::vector<Json> rows) {
  bool changed = false;
  auto profile_asking = my_profile_id(api);
  const std::optional<std::string> own = co_await std::move(profile_asking);
  if (!own) co_return false;
  for (const Json& raw : rows) {
    std::optional<SignalingRow> row = read_signaling_row(raw);
    if (!row) continue;
    if (state.busy.contains(row->id)) continue;
    auto opening = links_->peer_open(row->id);
    const bool open = co_await std::move(opening);
    auto applied = state.applied.find(row->id);
    if (applied != state.applied.end() && applied->second == row->fingerprint) continue;
    auto device_asking = my_device_id(api);
    const std::string own_device = (co_await std::move(device_asking)).value_or(std::string());
    const bool offering = offers_for_row(*row, *own, own_device);
    if (open) {
      // A new offer from the side that offers means it has let its end go
      // (it restarted, or found the link dead before this side did): the
      // session that still reads open here is that old link, which can take
      // a minute to read closed, and the mailbox brings the offer only once.
      if (row->role != "offer" || offering) continue;
      state.live.erase(row->id);
      link_up(row->id);
    }
    if (row->role == "answer" && offering) {
      auto accepting = links_->accept_answer(row->id, row->bundle);
      const Done done = co_await std::move(accepting);
      if (done || quarn_client::p2p::signaling_already_applied(done.error())) {
        state.offered.erase(row->id);
        mark_connecting(state, row->id, row->fingerprint);
        auto promoting = ensure_live_from_status(api, row->id, state);
        if (co_await std::move(promoting)) changed = true;
      } else {
        mark_failed(state, row->id);
      }
    } else if (row->role == "offer" && !offering) {
      auto listing = api->dispatch("GET", "/contacts", Json::object());
      const api_core::Response contacts = co_await std::move(listing);
      if (const Json* c = find_contact(contacts.body, row->id)) {
        auto icing = links_->set_peer_ice(row->id, text_of(*c, "stunUrl"), contact_flag_off_default(*c, "forceStun"));
        (void)co_await std::move(icing);
      }
      auto accepting = links_->accept_offer(row->id, row->bundle);
      const TextReply answer = co_await std::move(accepting);
      if (answer) {
        auto publishing = publish_bundle(api, row->id, "answer", *answer);
        co_await std::move(publishing);
        changed = true;
      }
      if (answer || quarn_client::p2p::signaling_already_applied(answer.error())) {
        mark_connecting(state, row->id, row->fingerprint);
        auto promoting = ensure_live_from_status(api, row->id, state);
        if (co_await std::move(promoting)) changed = true;
      } else {
        mark_failed(state, row->id);
      }
    }
  }
  co_return changed;
}

namespace {
// Clears the flag when the round ends, also when its task is dropped.
struct RoundGuard {
  bool& busy;
  ~RoundGuard() { busy = false; }
};
}  // namespace

Task<bool> LiveEngine::signaling_round(LiveCtx ctx, Json poll_answer) {
  if (!loops_may_run(ctx)) co_return false;
  // A round asked for at once (after a login, a contact added) may meet the
  // loop's own: two rounds on two copies of the state would offer twice
  // and write each other's results away, so the second leaves it.
  if (signaling_busy_) co_return false;
  signaling_busy_ = true;
  RoundGuard guard{signaling_busy_};
  ApiHandlePtr api = ctx.api.peek();
  std::vector<Json> rows;
  if (const Json* sig = member(poll_answer, "signaling"); sig != nullptr && sig->is_array()) rows = sig->items();

  LiveState state;
  const std::string& phase = ctx.pair_phase.peek();
  if ((ctx.add_contact_open.peek() && ctx.add_contact_mode.peek()) || phase == "connecting" ||
      phase == "share_reply" || phase == "share_invite") {
    state.busy.insert(std::string(kPairId));
  }
  const IdSet live_before = ctx.live_contacts.peek();
  state.live = live_before;
  state.offered = ctx.offering.peek();
  state.connecting = ctx.connecting.peek();
  state.failed = ctx.failed.peek();
  state.tried = ctx.live_lists.peek();
  state.applied = ctx.live_map.peek();

  IdSet open;
  for (const std::string& id : state.live) {
    auto asking = links_->peer_open(id);
    if (co_await std::move(asking)) {
      open.insert(id);
      continue;
    }
    auto onion = links_->onion_peer_open(id);
    if (co_await std::move(onion)) open.insert(id);
  }
  for (const std::string& id : state.live) {
    if (!open.contains(id)) link_up(id);  // the next link's first hello is answered again
  }
  state.live = reconcile_live_ids(state.live, open);

  bool changed = false;
  auto profile_asking = my_profile_id(api);
  const std::optional<std::string> own = co_await std::move(profile_asking);
  if (own) {
    auto mine_asking = api->dispatch("GET", "/signaling/mine", Json::object());
    const api_core::Response mine = co_await std::move(mine_asking);
    if (const Json* sig = member(mine.body, "signaling"); sig != nullptr && sig->is_array()) {
      for (const Json& r : sig->items()) rows.push_back(r);
    }
    auto applying = apply_signaling_rows(api, state, std::move(rows));
    if (co_await std::move(applying)) changed = true;
    auto offering = ensure_offers_for_contacts(api, state);
    if (co_await std::move(offering)) changed = true;
  }
  auto proxying = sync_git_proxy(state.live);
  co_await std::move(proxying);
  std::vector<std::string> waiting(state.offered.begin(), state.offered.end());
  waiting.insert(waiting.end(), state.connecting.begin(), state.connecting.end());
  for (const std::string& id : waiting) {
    auto promoting = ensure_live_from_status(api, id, state);
    if (co_await std::move(promoting)) changed = true;
  }
  // Contacts reached over Tor get a hello each round until they are live.
  auto greeting = greet_onion_contacts(api, state);
  co_await std::move(greeting);
  if (changed) {
    auto pushing = api->dispatch("POST", "/push", Json::object());
    (void)co_await std::move(pushing);
  }
  write_live_changes(ctx, live_before, state.live);
  ctx.offering.set(state.offered);
  ctx.connecting.set(state.connecting);
  ctx.failed.set(state.failed);
  ctx.live_lists.set(state.tried);
  ctx.live_map.set(state.applied);
  auto proxying2 = sync_git_proxy(ctx.live_contacts.peek());
  co_await std::move(proxying2);
  // Texts whose links went down go by mailbox now.
  auto settling = settle_pending_live(api);
  co_await std::move(settling);
  co_return changed;
}

Task<void> LiveEngine::give_up_stalled_attempts(LiveState& state) {
  const std::int64_t at = now();
  // An attempt is being connected (an offer accepted, an answer applied),
  // or failed while its session stayed: a failed one without a session is
  // offered again anyway, and an offer still waiting for its answer waits
  // for the peer's mailbox, however late.
  IdSet watched = state.connecting;
  for (const std::string& id : state.failed) {
    if (!id.starts_with(kSelfPrefix)) watched.insert(id);
  }
  std::erase_if(attempts_, [&](const auto& entry) { return !watched.contains(entry.first); });
  for (const std::string& id : watched) {
    if (state.busy.contains(id) || id == kPairId || id == kDevicePairId) continue;
    const bool connecting = state.connecting.contains(id);
    // A new bundle applied is a new attempt.
    std::string fingerprint = "failed";
    if (connecting) {
      const auto applied = state.applied.find(id);
      fingerprint = applied != state.applied.end() ? applied->second : std::string();
    }
    auto [entry, fresh] = attempts_.try_emplace(id, Attempt{fingerprint, at});
    if (!fresh && entry->second.fingerprint != fingerprint) entry->second = Attempt{fingerprint, at};
    const std::int64_t waited = at - entry->second.since;
    if (waited < kConnectRetryMs) continue;
    auto status_asking = links_->peer_status(id);
    const std::optional<Json> status = co_await std::move(status_asking);
    if (status && quarn_client::webrtc_js::js_session_open(*status)) continue;  // the round promotes it
    if (!connecting && !(status && quarn_client::webrtc_js::js_has_session(*status))) continue;
    const std::string word = status ? text_of(*status, "connection") : std::string();
    const bool broken = !connecting || !status || !quarn_client::webrtc_js::js_has_session(*status) ||
                        word == "failed" || word == "closed";
    if (!broken && waited < kConnectAttemptMs) continue;
    attempts_.erase(id);
    state.connecting.erase(id);
    state.failed.erase(id);
  }
}

Task<bool> LiveEngine::ensure_offers_for_contacts(ApiHandlePtr api, LiveState& state) {
  auto waiting = links_->wait_ready(2000);
  if (co_await std::move(waiting) != WebrtcPeerReady::Ready) co_return false;
  auto giving_up = give_up_stalled_attempts(state);
  co_await std::move(giving_up);
  auto profile_asking = my_profile_id(api);
  const std::optional<std::string> own = co_await std::move(profile_asking);
  if (!own) co_return false;
  bool published = false;
  auto listing = api->dispatch("GET", "/contacts", Json::object());
  const api_core::Response contacts = co_await std::move(listing);
  for (const Json& c : contacts_of(contacts.body)) {
    const Json* idv = member(c, "id");
    if (idv == nullptr || !idv->is_string()) continue;
    const std::string id = idv->as_string();
    if (state.busy.contains(id) || state.live.contains(id) || state.offered.contains(id) ||
        state.connecting.contains(id)) {
      continue;
    }
    if (state.failed.contains(id)) {
      auto status_asking = links_->peer_status(id);
      const std::optional<Json> status = co_await std::move(status_asking);
      if (status && quarn_client::webrtc_js::js_has_session(*status)) continue;
    }
    const std::string url = text_of(c, "gitUrl");
    const std::string mailbox = text_of(c, "gitMailbox");
    if (url.starts_with("webrtc:") && mailbox.empty()) continue;
    if (!contact_flag_on(c, "webrtcEnabled")) continue;
    if (contact_flag_on(c, "torEnabled")) {
      if (url.starts_with("onion:") || contact_has_peer_onion(c)) continue;
      auto onion = links_->onion_peer_open(id);
      if (co_await std::move(onion)) continue;
    }
    if (!contact_flag_on(c, "gitEnabled") && !url.starts_with("webrtc:")) continue;
    const Json* status_v = member(c, "connectionStatus");
    const std::string status = status_v != nullptr && status_v->is_string() ? status_v->as_string() : "active";
    const std::string peer = text_of(c, "peerProfileId");
    if (status != "active" || peer.empty() || peer == "pending") continue;
    std::vector<std::string>& tried = state.tried[id];
    const std::string target = target_device_of(contacts.body, id, tried);
    if (target.empty() && !tried.empty()) {
      mark_failed(state, id);
      continue;
    }
    if (tried.empty()) state.tried.erase(id);
    auto device_asking = my_device_id(api);
    const std::string own_device = (co_await std::move(device_asking)).value_or(std::string());
    if (!offers_to_contact(*own, own_device, peer, target) || state.live.contains(id)) continue;
    state.offered.insert(id);
    state.failed.erase(id);
    auto icing = links_->set_peer_ice(id, text_of(c, "stunUrl"), contact_flag_off_default(c, "forceStun"));
    (void)co_await std::move(icing);
    auto creating = links_->create_offer(id);
    const TextReply offer = co_await std::move(creating);
    if (offer) {
      auto publishing = publish_bundle(api, id, "offer", *offer);
      co_await std::move(publishing);
      published = true;
    } else {
      std::vector<std::string>& list = state.tried[id];
      if (!target.empty()) list.push_back(target);
      state.offered.erase(id);
      auto again = contact_target_device(api, id, list);
      if ((co_await std::move(again)).empty()) mark_failed(state, id);
      if (state.tried[id].empty()) state.tried.erase(id);
    }
  }
  auto device_asking = my_device_id(api);
  const std::string own_device = (co_await std::move(device_asking)).value_or(std::string());
  if (!own_device.empty()) {
    auto devices_asking = api->dispatch("GET", "/devices", Json::object());
    const api_core::Response devices = co_await std::move(devices_asking);
    const Json* list = member(devices.body, "devices");
    if (list != nullptr && list->is_array()) {
      for (const Json& d : list->items()) {
        const std::string other = text_of(d, "id");
        if (other.empty() || other == own_device) continue;
        const std::string id = std::string(kSelfPrefix) + other;
        if (state.live.contains(id) || state.offered.contains(id) || state.connecting.contains(id) ||
            state.failed.contains(id)) {
          continue;
        }
        if (!(own_device < other)) continue;
        state.offered.insert(id);
        auto creating = links_->create_offer(id);
        const TextReply offer = co_await std::move(creating);
        if (!offer) {
          state.offered.erase(id);
          state.failed.insert(id);
          continue;
        }
        auto publishing = publish_bundle(api, id, "offer", *offer);
        co_await std::move(publishing);
        published = true;
      }
    }
  }
  co_return published;
}

namespace {
Json bundle_value(const std::string& text) {
  auto parsed = support::parse_json(text);
  if (parsed) return std::move(*parsed);
  return Json::object({{"raw", text}});
}
}  // namespace

Task<void> LiveEngine::publish_bundle(ApiHandlePtr api, std::string id, std::string role, std::string bundle_json) {
  Json body;
  if (id.starts_with(kSelfPrefix)) {
    auto device_asking = my_device_id(api);
    const std::string own_device = (co_await std::move(device_asking)).value_or(std::string());
    body = Json::object({{"self", true},
                         {"role", role},
                         {"bundle", bundle_value(bundle_json)},
                         {"fromDeviceId", own_device},
                         {"toDeviceId", id.substr(kSelfPrefix.size())}});
  } else {
    auto target_asking = contact_target_device(api, id, {});
    const std::string target = co_await std::move(target_asking);
    body = Json::object(
        {{"toContactId", id}, {"role", role}, {"bundle", bundle_value(bundle_json)}, {"toDeviceId", target}});
  }
  auto publishing = api->dispatch("POST", "/signaling/publish", std::move(body));
  (void)co_await std::move(publishing);
}

Task<bool> LiveEngine::ensure_live_from_status(ApiHandlePtr api, std::string id, LiveState& state) {
  auto opening = links_->peer_open(id);
  const bool is_open = co_await std::move(opening);
  if (!is_open) co_return false;
  // Already live (its hello came first): it is no longer being connected.
  const bool added = state.live.insert(id).second;
  state.offered.erase(id);
  state.connecting.erase(id);
  state.failed.erase(id);
  if (!added) co_return false;
  link_up(id);
  auto clearing = api->dispatch("POST", "/signaling/clear", Json::object({{"toContactId", id}}));
  (void)co_await std::move(clearing);
  auto greeting = send_hello(api, id);
  co_await std::move(greeting);
  co_return true;
}

Task<void> LiveEngine::sync_git_proxy(IdSet live) {
  std::string candidate;
  for (const std::string& id : live) {
    if (!id.starts_with(kSelfPrefix)) continue;
    auto opening = links_->peer_open(id);
    if (co_await std::move(opening)) candidate = id;
  }
  // Each telling is an evaluation in the web view, and the frame round
  // comes here after every batch of frames: told every round, the page
  // would hold up the round after each chunk and each acknowledgement of a
  // file. So the page hears the peer when it changes, and again once a
  // second while it stays (a page loaded again meanwhile learns it then).
  const std::int64_t at = now();
  if (told_proxy_peer_ && *told_proxy_peer_ == candidate && at - told_proxy_at_ >= 0 &&
      at - told_proxy_at_ < kProxyPeerRetellMs)
    co_return;
  told_proxy_peer_ = candidate;
  told_proxy_at_ = at;
  auto telling = links_->set_proxy_peer(candidate);
  co_await std::move(telling);
}

namespace {
// A greeting on its way, however it ends (also when its task is dropped
// with its runtime): its contact is greeted again in a later round, and
// the round that started it no longer waits for it.
struct GreetingMark {
  std::set<std::string>& in_flight;
  std::string id;
  std::shared_ptr<std::size_t> left;
  ~GreetingMark() {
    in_flight.erase(id);
    --*left;
  }
};
}  // namespace

Task<void> LiveEngine::greet_beside_round(ApiHandlePtr api, std::string id, std::shared_ptr<std::size_t> left) {
  GreetingMark mark{greetings_in_flight_, id, std::move(left)};
  auto greeting = send_hello(std::move(api), std::move(id));
  co_await std::move(greeting);
}

Task<void> LiveEngine::greet_onion_contacts(ApiHandlePtr api, LiveState& state) {
  auto listing = api->dispatch("GET", "/contacts", Json::object());
  const api_core::Response contacts = co_await std::move(listing);
  // Tor proves who dialled a link by the keys the records hold now: a key
  // that came after the contact's address (its first text), or a contact
  // whose address this side has not read yet, would leave every frame on
  // its links unproven, and dropped.
  if (contacts.status == 200) {
    auto keys = links_->learn_contact_keys(contacts.body);
    co_await std::move(keys);
  }
  auto left = std::make_shared<std::size_t>(0);
  for (const Json& c : contacts_of(contacts.body)) {
    const std::string id = text_of(c, "id");
    if (id.empty() || state.live.contains(id) || state.busy.contains(id)) continue;
    if (greetings_in_flight_.contains(id)) continue;
    if (!contact_flag_on(c, "torEnabled")) continue;
    if (!text_of(c, "gitUrl").starts_with("onion:") && !contact_has_peer_onion(c)) continue;
    auto onion = links_->contact_onion(id);
    if (!(co_await std::move(onion))) {
      // The record holds an address the running Tor does not know yet (the
      // mailbox brought it after Tor started): it learns it once, here.
      auto learning = links_->learn_contact_onion(api, id);
      co_await std::move(learning);
      auto known = links_->contact_onion(id);
      if (!(co_await std::move(known))) continue;
    }
    greetings_in_flight_.insert(id);
    ++*left;
    ui_runtime::spawn_app(greet_beside_round(api, id, left));
  }
  // The greetings of contacts that are online end within a moment, and the
  // round goes on with their links; one into an offline contact goes on
  // beside the rounds that follow.
  constexpr std::int64_t kStepMs = 20;
  for (std::int64_t waited = 0; *left > 0 && waited < kGreetingWaitMs; waited += kStepMs) {
    co_await ui_runtime::sleep_ms(kStepMs);
  }
}

}  // namespace quarn_live
