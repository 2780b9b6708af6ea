/*
 * Carries live texts, calls and signaling between the engine and the WebRTC and Tor clients. One
 * object serves the whole program and answers early when no session or Tor state can exist. A
 * second layer lets several users share it: it puts a user's prefix on contact ids going in and
 * strips it from the keys of drained messages. Since one drain brings the texts of all users, that
 * layer files them in a store under a mutex, from which each user takes its own.
 */
#include "quarn_live/links.hpp"
#include "quarn_live/state.hpp"

#include <algorithm>

#include <quarn_client/tor_native.hpp>
#include <quarn_client/webrtc_js.hpp>
#include <support/text.hpp>
#include <webrtc_core/native_peer.hpp>

namespace quarn_live {

namespace wjs = quarn_client::webrtc_js;
namespace tn = quarn_client::tor_native;
using support::Json;

namespace {

// Every bell the program's links ring when a text arrives; one per user.
struct Bells {
  // Guards the list; ring holds it just long enough to copy.
  std::mutex mutex;
  std::vector<std::function<void()>> bells;
  void ring() {
    // The bells run from a copy with the lock released, so a bell may register another one without
    // deadlock, and a slow bell does not hold up registration.
    std::vector<std::function<void()>> copy;
    {
      std::lock_guard lock(mutex);
      copy = bells;
    }
    for (auto& b : copy) b();
  }
};

// An onion address as a host name ("….onion"), from an address or an
// "onion:" target; empty for anything else.
std::string onion_host(std::string_view text) {
  // " onion: abc.onion" gives "abc.onion": the text is trimmed again after the prefix goes. A bare
  // ".onion" is 6 characters long and is refused for having no name.
  std::string_view t = support::trim_ascii_space(text);
  if (t.starts_with("onion:")) t.remove_prefix(6);
  t = support::trim_ascii_space(t);
  if (t.size() <= 6 || !t.ends_with(".onion")) return std::string();
  return std::string(t);
}

class ProgramLinks final : public LiveLinks {
 public:
  Task<WebrtcPeerReady> wait_ready(std::uint32_t timeout_ms) override {
    auto waiting = wjs::wait_for_webrtc_status(timeout_ms);
    const WebrtcPeerReady ready = co_await std::move(waiting);
    // Set on success and never cleared, so a later wait that times out does not hide sessions that
    // already exist.
    if (ready == WebrtcPeerReady::Ready) ready_seen_ = true;
    co_return ready;
  }
  // Before WebRTC was found usable no session can exist: the questions
  // about sessions are answered without asking the page, which may have no
  // helper to answer at all.
  bool no_sessions() const { return !ready_seen_ && !wjs::using_native(); }
  Task<TextReply> create_offer(std::string id) override {
    auto t = wjs::create_offer(std::move(id));
    TextReply r = co_await std::move(t);
    // An offer that was made proves WebRTC usable as well as wait_ready does; without this, the
    // questions about its session would be answered "no".
    if (r) ready_seen_ = true;
    co_return r;
  }
  Task<TextReply> accept_offer(std::string id, std::string offer_json) override {
    auto t = wjs::accept_offer(std::move(id), std::move(offer_json));
    TextReply r = co_await std::move(t);
    if (r) ready_seen_ = true;
    co_return r;
  }
  Task<Done> accept_answer(std::string id, std::string answer_json) override {
    auto t = wjs::accept_answer(std::move(id), std::move(answer_json));
    co_return co_await std::move(t);
  }
  Task<Done> set_peer_ice(std::string id, std::string stun_url, bool force_stun) override {
    auto t = wjs::set_peer_ice(std::move(id), std::move(stun_url), force_stun);
    co_return co_await std::move(t);
  }
  Task<std::optional<Json>> peer_status(std::string id) override {
    if (no_sessions()) co_return std::nullopt;
    auto t = wjs::peer_status(std::move(id));
    co_return co_await std::move(t);
  }
  Task<bool> peer_open(std::string id) override {
    if (no_sessions()) co_return false;
    auto t = wjs::peer_open(std::move(id));
    co_return co_await std::move(t);
  }
  Task<Done> dc_send(std::string id, std::string text) override {
    // Nothing was sent, and the caller gets the error "not open" as it would for any failed send.
    if (no_sessions()) co_return std::unexpected(std::string("not open"));
    auto t = wjs::dc_send(std::move(id), std::move(text));
    co_return co_await std::move(t);
  }
  Task<Json> take_all_messages() override {
    if (no_sessions()) co_return Json::object();
    auto t = wjs::take_all_messages();
    co_return co_await std::move(t);
  }
  Task<Done> adopt_session(std::string old_id, std::string new_id) override {
    auto t = wjs::adopt_session(std::move(old_id), std::move(new_id));
    co_return co_await std::move(t);
  }
  Task<Done> stop_media(std::string id) override {
    auto t = wjs::stop_media(std::move(id));
    co_return co_await std::move(t);
  }
  Task<Done> start_mic_cam(std::string id, bool video) override {
    auto t = wjs::start_mic_cam(std::move(id), video);
    co_return co_await std::move(t);
  }
  Task<Done> attach_video(std::string element_id, std::string side, std::string id) override {
    auto t = wjs::attach_video(std::move(element_id), std::move(side), std::move(id));
    co_return co_await std::move(t);
  }
  Task<void> set_proxy_peer(std::string id) override {
    auto t = wjs::set_proxy_peer(std::move(id));
    co_await std::move(t);
  }
  Task<std::string> window_focus() override {
    // The page's answer is passed on as text. An empty string means the evaluation failed, which
    // is different from an answer of not focused.
    auto t = wjs::js_eval_string("document.hasFocus()");
    auto outcome = co_await std::move(t);
    if (!outcome) co_return std::string();
    co_return *outcome;
  }
  Task<bool> onion_peer_open(std::string id) override {
    if (!tn::state_created()) co_return false;
    auto& cell = tn::state();
    // The guard is held until the method returns, so the links cannot change under the lock while
    // they are searched.
    auto guard = co_await cell.lock.lock();
    // Tor counts as running here once both its proxy and this side's own address are known.
    if (!cell.value || cell.value->socks_proxy.empty() || cell.value->local_onion.empty()) co_return false;
    // A link may be filed under the contact's id or under another name. The direct lookup comes
    // first, then each name is asked which contact it belongs to.
    if (cell.value->links.get(id) != nullptr) co_return true;
    for (const std::string& name : cell.value->links.names()) {
      if (cell.value->links.contact_of(name) == id) co_return true;
    }
    co_return false;
  }
  Task<Done> onion_send(std::string target, std::string frame) override {
    // The engine names a contact or one of its addresses; the Tor client
    // sends by contact, so an address it keeps for a contact is sent as that
    // contact's.
    std::string contact = target;
    // Empty when the target is a contact id, which then skips the search and is sent as it stands.
    const std::string address = onion_host(target);
    if (tn::state_created() && !address.empty()) {
      auto& cell = tn::state();
      // The guard ends with this block, so the lock is not held while the send below is awaited.
      auto guard = co_await cell.lock.lock();
      if (cell.value) {
        for (const auto& [id, onion] : cell.value->onion_by_contact) {
          // Both sides are normalised, so a stored "onion:abc.onion" matches the target
          // "abc.onion". If no contact has the address, the target goes on unchanged.
          if (onion_host(onion) == address) {
            contact = id;
            break;
          }
        }
      }
    }
    auto t = tn::onion_send(std::move(contact), std::move(frame));
    co_return co_await std::move(t);
  }
  Task<Drained> take_all_onion_messages() override {
    if (!tn::state_created()) co_return Drained{};
    auto t = tn::take_all_onion_messages();
    co_return co_await std::move(t);
  }
  Task<std::optional<std::string>> local_onion_for(std::string id) override {
    if (!tn::state_created()) co_return std::nullopt;
    auto t = tn::local_onion_for(std::move(id));
    co_return co_await std::move(t);
  }
  // Empty when Tor has no state, when that state holds no value, or when it knows no address for
  // the contact. greet_onion_contacts takes an empty answer as the sign to teach Tor the address.
  Task<std::optional<std::string>> contact_onion(std::string id) override {
    if (!tn::state_created()) co_return std::nullopt;
    auto& cell = tn::state();
    auto guard = co_await cell.lock.lock();
    if (!cell.value) co_return std::nullopt;
    auto it = cell.value->onion_by_contact.find(id);
    if (it == cell.value->onion_by_contact.end()) co_return std::nullopt;
    co_return it->second;
  }
  Task<void> learn_contact_onion(quarn_client::handle::ApiHandlePtr api, std::string id) override {
    if (!tn::state_created()) co_return;
    auto t = tn::ensure_onion_contact(std::move(api), std::move(id));
    (void)co_await std::move(t);
  }
  Task<void> learn_contact_keys(Json contacts) override {
    if (!tn::state_created()) co_return;
    auto t = tn::learn_contact_keys(std::move(contacts));
    co_await std::move(t);
  }
  Task<TextReply> signed_hello(quarn_client::handle::ApiHandlePtr api, std::string contact_id,
                               std::string hello) override {
    auto t = tn::signed_hello_for(std::move(api), std::move(contact_id), std::move(hello));
    co_return co_await std::move(t);
  }
  std::optional<std::string> socks_proxy() override {
    if (!tn::state_created()) return std::nullopt;
    return tn::current_socks_proxy();
  }
  void on_arrival(std::function<void()> bell) override {
    // The first call installs the single arrival hook, and later calls just add bells. The object
    // is never deleted, so the pointer the hook captured stays valid until the program ends.
    static Bells* bells = [] {
      auto* b = new Bells();
      webrtc_core::native_peer::set_arrival_hook([b] { b->ring(); });
      return b;
    }();
    std::lock_guard lock(bells->mutex);
    // No bell is ever removed, so whatever it captures stays held, and it must remain callable for
    // the life of the program.
    bells->bells.push_back(std::move(bell));
  }

 private:
  // Shared by all users of the program's links, as program_links hands out one object.
  bool ready_seen_ = false;
};

// A target that names a contact (not an address) carries the prefix.
bool names_contact(std::string_view target) {
  // "c1" is a contact, while "onion:abc" and "abc.onion" are addresses. An ".onion" anywhere in
  // the text makes it an address.
  return !target.starts_with("onion:") && target.find(".onion") == std::string_view::npos;
}

}  // namespace

std::shared_ptr<LiveLinks> program_links() {
  // Created on the first call and shared from then on, so what one caller learns about readiness
  // holds for the others.
  static std::shared_ptr<LiveLinks> links = std::make_shared<ProgramLinks>();
  return links;
}

Task<WebrtcPeerReady> PrefixedLinks::wait_ready(std::uint32_t timeout_ms) {
  auto t = inner_->wait_ready(timeout_ms);
  co_return co_await std::move(t);
}
Task<TextReply> PrefixedLinks::create_offer(std::string id) {
  auto t = inner_->create_offer(key(id));
  co_return co_await std::move(t);
}
Task<TextReply> PrefixedLinks::accept_offer(std::string id, std::string offer_json) {
  auto t = inner_->accept_offer(key(id), std::move(offer_json));
  co_return co_await std::move(t);
}
Task<Done> PrefixedLinks::accept_answer(std::string id, std::string answer_json) {
  auto t = inner_->accept_answer(key(id), std::move(answer_json));
  co_return co_await std::move(t);
}
Task<Done> PrefixedLinks::set_peer_ice(std::string id, std::string stun_url, bool force_stun) {
  auto t = inner_->set_peer_ice(key(id), std::move(stun_url), force_stun);
  co_return co_await std::move(t);
}
Task<std::optional<Json>> PrefixedLinks::peer_status(std::string id) {
  auto t = inner_->peer_status(key(id));
  co_return co_await std::move(t);
}
Task<bool> PrefixedLinks::peer_open(std::string id) {
  auto t = inner_->peer_open(key(id));
  co_return co_await std::move(t);
}
Task<Done> PrefixedLinks::dc_send(std::string id, std::string text) {
  auto t = inner_->dc_send(key(id), std::move(text));
  co_return co_await std::move(t);
}
// The inner drain empties the queue for everyone, so the batch may hold other users' texts. All of
// it goes into the shared store first, and then this user's entries are taken out, including any
// that another user's drain left there.
Task<Json> PrefixedLinks::take_all_messages() {
  auto t = inner_->take_all_messages();
  Json batch = co_await std::move(t);
  Json out = Json::object();
  // Taken after the last co_await: a std::mutex must not be held across a suspension, where the
  // coroutine could resume on another thread.
  std::lock_guard lock(drain_->mutex);
  if (batch.is_object()) {
    for (auto& [k, texts] : batch.members()) {
      if (!texts.is_array()) continue;
      // New texts go behind those still waiting under the same key, which keeps their order.
      auto& kept = drain_->dc[k];
      for (Json& text : texts.items()) {
        if (text.is_string()) kept.push_back(text.take_string());
      }
    }
  }
  for (auto it = drain_->dc.begin(); it != drain_->dc.end();) {
    // With the prefix "a/", the key "a/c1" is returned as "c1" and "b/c2" stays for its own user.
    // No user's prefix may begin another's: "u1" would also take the keys of "u10".
    if (!it->first.starts_with(prefix_)) {
      ++it;
      continue;
    }
    std::vector<Json> texts;
    for (std::string& t2 : it->second) texts.emplace_back(std::move(t2));
    if (!texts.empty()) out.push(it->first.substr(prefix_.size()), Json::array(std::move(texts)));
    // erase gives the next entry, so the iterator is advanced by hand only for keys that are
    // skipped.
    it = drain_->dc.erase(it);
  }
  co_return out;
}
// Both ids get the prefix, so the session stays with the same user when it changes its name.
Task<Done> PrefixedLinks::adopt_session(std::string old_id, std::string new_id) {
  auto t = inner_->adopt_session(key(old_id), key(new_id));
  co_return co_await std::move(t);
}
Task<Done> PrefixedLinks::stop_media(std::string id) {
  auto t = inner_->stop_media(key(id));
  co_return co_await std::move(t);
}
Task<Done> PrefixedLinks::start_mic_cam(std::string id, bool video) {
  auto t = inner_->start_mic_cam(key(id), video);
  co_return co_await std::move(t);
}
Task<Done> PrefixedLinks::attach_video(std::string element_id, std::string side, std::string id) {
  // The element and the side belong to the page and are passed as given; only the contact id is
  // prefixed.
  auto t = inner_->attach_video(std::move(element_id), std::move(side), key(id));
  co_return co_await std::move(t);
}
Task<void> PrefixedLinks::set_proxy_peer(std::string id) {
  // The page is shared; only the program's single user tells it.
  (void)id;
  co_return;
}
Task<std::string> PrefixedLinks::window_focus() {
  auto t = inner_->window_focus();
  co_return co_await std::move(t);
}
Task<bool> PrefixedLinks::onion_peer_open(std::string id) {
  auto t = inner_->onion_peer_open(key(id));
  co_return co_await std::move(t);
}
Task<Done> PrefixedLinks::onion_send(std::string target, std::string frame) {
  // An address means the same for every user and must reach the inner links unchanged; a prefix
  // would break the match in onion_send.
  auto t = inner_->onion_send(names_contact(target) ? key(target) : target, std::move(frame));
  co_return co_await std::move(t);
}
// Works like take_all_messages, with a store of its own, so Tor frames and data channel texts
// under the same key do not mix.
Task<Drained> PrefixedLinks::take_all_onion_messages() {
  auto t = inner_->take_all_onion_messages();
  Drained batch = co_await std::move(t);
  Drained out;
  std::lock_guard lock(drain_->mutex);
  for (auto& [k, texts] : batch) {
    auto& kept = drain_->onion[k];
    for (auto& text : texts) kept.push_back(std::move(text));
  }
  for (auto it = drain_->onion.begin(); it != drain_->onion.end();) {
    if (!it->first.starts_with(prefix_)) {
      ++it;
      continue;
    }
    // The texts are moved out before the entry is erased. A contact with none is left out of the
    // answer.
    if (!it->second.empty()) out[it->first.substr(prefix_.size())] = std::move(it->second);
    it = drain_->onion.erase(it);
  }
  co_return out;
}
Task<std::optional<std::string>> PrefixedLinks::local_onion_for(std::string id) {
  auto t = inner_->local_onion_for(key(id));
  co_return co_await std::move(t);
}
Task<std::optional<std::string>> PrefixedLinks::contact_onion(std::string id) {
  auto t = inner_->contact_onion(key(id));
  co_return co_await std::move(t);
}
Task<TextReply> PrefixedLinks::signed_hello(quarn_client::handle::ApiHandlePtr api, std::string contact_id,
                                            std::string hello) {
  auto t = inner_->signed_hello(std::move(api), key(contact_id), std::move(hello));
  co_return co_await std::move(t);
}
std::optional<std::string> PrefixedLinks::socks_proxy() { return inner_->socks_proxy(); }
// Bells are not sorted by user: over the program's links each arrival rings them all, so a user
// may wake and find nothing of its own to drain.
void PrefixedLinks::on_arrival(std::function<void()> bell) { inner_->on_arrival(std::move(bell)); }

ui_runtime::Task<std::uint64_t> PrefixedFrameLink::wait_low(std::string peer_id, std::uint64_t threshold) {
  // The peer is known to the inner link by its prefixed id, as in the sends whose backlog is
  // awaited here.
  auto waiting = inner_->wait_low(prefix_ + peer_id, threshold);
  co_return co_await std::move(waiting);
}

}  // namespace quarn_live
