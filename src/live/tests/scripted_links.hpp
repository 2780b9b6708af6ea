#pragma once
// Links a table scripts: which channels are open, what each operation
// answers, and every call made. Two scripted links can be joined, so that
// what one side sends arrives in the other's batch under the id the other
// side uses for the sender.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quarn_live/links.hpp"

namespace quarn_live::testing {

using support::Json;

class ScriptedLinks final : public LiveLinks {
 public:
  WebrtcPeerReady ready = WebrtcPeerReady::Ready;
  std::set<std::string> open;                     // data channels open
  std::set<std::string> sessions;                 // sessions without an open channel
  std::set<std::string> onion_open;               // onion links up
  std::map<std::string, std::string> onions;      // the Tor client's contact map
  std::map<std::string, TextReply> offers;        // create_offer answers (default: an offer)
  std::map<std::string, TextReply> answers;       // accept_offer answers (default: an answer)
  std::map<std::string, Done> answer_applied;     // accept_answer answers (default: ok)
  std::map<std::string, std::string> dc_failure;  // dc_send fails with this text
  std::optional<std::string> local_onion;
  std::optional<std::string> socks;
  std::string focus = "false";
  Json dc_inbox = Json::object();
  Drained onion_inbox;
  std::vector<std::string> calls;                               // "op id"
  std::vector<std::pair<std::string, std::string>> dc_sent;     // id, text
  std::vector<std::pair<std::string, std::string>> onion_sent;  // target, text
  std::vector<std::string> proxy_peers;
  // While set, an onion send waits for what the test sends on it.
  std::optional<ui_runtime::Receiver<Done>> onion_gate;
  // Joined: what is sent on `id` arrives at `peer` under `peer_key[id]`.
  ScriptedLinks* peer = nullptr;
  std::map<std::string, std::string> peer_key;

  void deliver(const std::string& key, std::string text) {
    Json* list = dc_inbox.find(key);
    if (list == nullptr) {
      dc_inbox.push(key, Json::array());
      list = dc_inbox.find(key);
    }
    list->push_back(Json(std::move(text)));
  }
  std::vector<std::string> sent_to(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& [to, text] : dc_sent)
      if (to == id) out.push_back(text);
    return out;
  }

  ui_runtime::Task<WebrtcPeerReady> wait_ready(std::uint32_t) override { co_return ready; }
  ui_runtime::Task<TextReply> create_offer(std::string id) override {
    calls.push_back("create_offer " + id);
    auto it = offers.find(id);
    if (it != offers.end()) co_return it->second;
    co_return TextReply(R"({"type":"offer","sdp":"v=0 offer )" + id + R"(","ice":[]})");
  }
  ui_runtime::Task<TextReply> accept_offer(std::string id, std::string offer) override {
    calls.push_back("accept_offer " + id);
    (void)offer;
    auto it = answers.find(id);
    if (it != answers.end()) co_return it->second;
    co_return TextReply(R"({"type":"answer","sdp":"v=0 answer )" + id + R"(","ice":[]})");
  }
  ui_runtime::Task<Done> accept_answer(std::string id, std::string answer) override {
    calls.push_back("accept_answer " + id);
    (void)answer;
    auto it = answer_applied.find(id);
    if (it != answer_applied.end()) co_return it->second;
    co_return Done{};
  }
  ui_runtime::Task<Done> set_peer_ice(std::string id, std::string stun, bool force) override {
    calls.push_back("set_peer_ice " + id + " " + stun + (force ? " force" : ""));
    co_return Done{};
  }
  std::map<std::string, std::string> connection;  // a session's connection word (default: none given)
  ui_runtime::Task<std::optional<Json>> peer_status(std::string id) override {
    const bool has = sessions.contains(id) || open.contains(id);
    Json status = Json::object({{"hasSession", has}, {"open", open.contains(id)}});
    if (auto it = connection.find(id); it != connection.end()) status.push("connection", Json(it->second));
    co_return status;
  }
  ui_runtime::Task<bool> peer_open(std::string id) override { co_return open.contains(id); }
  ui_runtime::Task<Done> dc_send(std::string id, std::string text) override {
    if (auto it = dc_failure.find(id); it != dc_failure.end()) co_return std::unexpected(it->second);
    if (!open.contains(id)) co_return std::unexpected(std::string("not open"));
    dc_sent.emplace_back(id, text);
    if (peer != nullptr && peer_key.contains(id)) peer->deliver(peer_key[id], text);
    co_return Done{};
  }
  ui_runtime::Task<Json> take_all_messages() override {
    Json out = std::move(dc_inbox);
    dc_inbox = Json::object();
    co_return out;
  }
  ui_runtime::Task<Done> adopt_session(std::string old_id, std::string new_id) override {
    calls.push_back("adopt_session " + old_id + " " + new_id);
    if (open.erase(old_id)) open.insert(new_id);
    // The peer keeps its own name for the session.
    if (auto node = peer_key.extract(old_id)) peer_key[new_id] = std::move(node.mapped());
    co_return Done{};
  }
  ui_runtime::Task<Done> stop_media(std::string id) override {
    calls.push_back("stop_media " + id);
    co_return Done{};
  }
  // Media: what starting camera and microphone and attaching an element
  // answer (default: this web view's refusal), per contact and element.
  std::map<std::string, Done> mic_cam;
  std::map<std::string, Done> attach;  // element id -> answer (default: ok)
  ui_runtime::Task<Done> start_mic_cam(std::string id, bool video) override {
    calls.push_back("start_mic_cam " + id + (video ? " video" : " voice"));
    if (auto it = mic_cam.find(id); it != mic_cam.end()) co_return it->second;
    co_return std::unexpected(std::string(quarn_client::webrtc_js::kNoMediaText));
  }
  ui_runtime::Task<Done> attach_video(std::string element_id, std::string side, std::string id) override {
    calls.push_back("attach_video " + element_id + " " + side + " " + id);
    if (auto it = attach.find(element_id); it != attach.end()) co_return it->second;
    co_return Done{};
  }
  std::size_t count_calls(std::string_view prefix) const {
    std::size_t n = 0;
    for (const std::string& c : calls) n += c.starts_with(prefix) ? 1 : 0;
    return n;
  }
  ui_runtime::Task<void> set_proxy_peer(std::string id) override {
    proxy_peers.push_back(id);
    co_return;
  }
  ui_runtime::Task<std::string> window_focus() override { co_return focus; }
  ui_runtime::Task<bool> onion_peer_open(std::string id) override { co_return onion_open.contains(id); }
  ui_runtime::Task<Done> onion_send(std::string target, std::string frame) override {
    onion_sent.emplace_back(target, frame);
    // A dial that waits until the test answers it.
    if (onion_gate) {
      std::optional<Done> answer = co_await onion_gate->recv();
      onion_gate.reset();
      co_return answer.value_or(Done{});
    }
    co_return Done{};
  }
  ui_runtime::Task<Drained> take_all_onion_messages() override {
    Drained out = std::move(onion_inbox);
    onion_inbox.clear();
    co_return out;
  }
  ui_runtime::Task<std::optional<std::string>> local_onion_for(std::string) override { co_return local_onion; }
  ui_runtime::Task<std::optional<std::string>> contact_onion(std::string id) override {
    auto it = onions.find(id);
    if (it == onions.end()) co_return std::nullopt;
    co_return it->second;
  }
  // What the running Tor client would read from the contact's record.
  std::map<std::string, std::string> onions_to_learn;
  ui_runtime::Task<void> learn_contact_onion(quarn_client::handle::ApiHandlePtr, std::string id) override {
    calls.push_back("learn_contact_onion " + id);
    if (auto it = onions_to_learn.find(id); it != onions_to_learn.end()) onions[id] = it->second;
    co_return;
  }
  // The keys the Tor client would prove links with, as last handed over.
  std::map<std::string, std::string> keys_known;
  ui_runtime::Task<void> learn_contact_keys(Json contacts) override {
    calls.push_back("learn_contact_keys");
    keys_known.clear();
    const Json* rows = contacts.find("contacts");
    if (rows == nullptr || !rows->is_array()) co_return;
    for (const Json& row : rows->items()) {
      const Json* id = row.find("id");
      const Json* key = row.find("peerPublicKey");
      if (id != nullptr && id->is_string() && key != nullptr && key->is_string() && !key->as_string().empty())
        keys_known[id->as_string()] = key->as_string();
    }
  }
  ui_runtime::Task<TextReply> signed_hello(quarn_client::handle::ApiHandlePtr, std::string contact_id,
                                           std::string hello) override {
    co_return TextReply("signed:" + contact_id + ":" + hello);
  }
  std::optional<std::string> socks_proxy() override { return socks; }
};

}  // namespace quarn_live::testing
