#pragma once
// The one way the live engine reaches its transports: WebRTC sessions keyed
// by live id and the onion links of the Tor client, plus the two questions
// it asks the web view (the window's focus, the git proxy peer). The
// program's links go to the WebRTC facade and the Tor client; tables script
// their own; two users of one process share the program's links through a
// prefix each, so that the real engine carries both ends.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <quarn_client/files/frame_link.hpp>
#include <quarn_client/handle.hpp>
#include <quarn_client/webrtc_js.hpp>
#include <support/json.hpp>
#include <ui_runtime/task.hpp>

namespace quarn_live {

using Done = std::expected<void, std::string>;
using TextReply = std::expected<std::string, std::string>;
using Drained = std::map<std::string, std::vector<std::string>>;
using quarn_client::webrtc_js::WebrtcPeerReady;

class LiveLinks {
 public:
  virtual ~LiveLinks() = default;

  // ---- WebRTC ----
  virtual ui_runtime::Task<WebrtcPeerReady> wait_ready(std::uint32_t timeout_ms) = 0;
  virtual ui_runtime::Task<TextReply> create_offer(std::string id) = 0;
  virtual ui_runtime::Task<TextReply> accept_offer(std::string id, std::string offer_json) = 0;
  virtual ui_runtime::Task<Done> accept_answer(std::string id, std::string answer_json) = 0;
  virtual ui_runtime::Task<Done> set_peer_ice(std::string id, std::string stun_url, bool force_stun) = 0;
  virtual ui_runtime::Task<std::optional<support::Json>> peer_status(std::string id) = 0;
  virtual ui_runtime::Task<bool> peer_open(std::string id) = 0;
  virtual ui_runtime::Task<Done> dc_send(std::string id, std::string text) = 0;
  // {live id: [texts, oldest first]}; drains.
  virtual ui_runtime::Task<support::Json> take_all_messages() = 0;
  virtual ui_runtime::Task<Done> adopt_session(std::string old_id, std::string new_id) = 0;
  virtual ui_runtime::Task<Done> stop_media(std::string id) = 0;
  // Camera and microphone for the contact's session, and the page's video
  // element playing one side ("local" or "remote") of it. Links that carry
  // no media refuse both.
  virtual ui_runtime::Task<Done> start_mic_cam(std::string id, bool video) {
    (void)id;
    (void)video;
    co_return std::unexpected(std::string(quarn_client::webrtc_js::kNoMediaText));
  }
  virtual ui_runtime::Task<Done> attach_video(std::string element_id, std::string side, std::string id) {
    (void)element_id;
    (void)side;
    (void)id;
    co_return std::unexpected(std::string(quarn_client::webrtc_js::kNoMediaText));
  }

  // ---- the web view ----
  virtual ui_runtime::Task<void> set_proxy_peer(std::string id) = 0;
  // "true" exactly when the window has the focus; anything else (also a
  // failed evaluation) means it has not.
  virtual ui_runtime::Task<std::string> window_focus() = 0;

  // ---- Tor ----
  virtual ui_runtime::Task<bool> onion_peer_open(std::string id) = 0;
  virtual ui_runtime::Task<Done> onion_send(std::string target, std::string frame) = 0;
  virtual ui_runtime::Task<Drained> take_all_onion_messages() = 0;
  virtual ui_runtime::Task<std::optional<std::string>> local_onion_for(std::string id) = 0;
  // The onion address the running Tor client keeps for the contact.
  virtual ui_runtime::Task<std::optional<std::string>> contact_onion(std::string id) = 0;
  // Hands the running Tor client the contact's onion address as the
  // contact's record now holds it (an address a mailbox brought after Tor
  // started), and tells the contact this device's. Nothing where no Tor runs.
  virtual ui_runtime::Task<void> learn_contact_onion(quarn_client::handle::ApiHandlePtr api, std::string id) {
    (void)api;
    (void)id;
    co_return;
  }
  // Hands the running Tor client every contact's profile id and key from a
  // contact list (GET /contacts's answer), so that a contact's signed hello
  // on a link it dialled proves whose link it is, also when the record got
  // its key after Tor learned the contact, or its address is not known
  // here yet. Nothing where no Tor runs.
  virtual ui_runtime::Task<void> learn_contact_keys(support::Json contacts) {
    (void)contacts;
    co_return;
  }
  // The hello as an onion link carries it: signed for the contact.
  virtual ui_runtime::Task<TextReply> signed_hello(quarn_client::handle::ApiHandlePtr api, std::string contact_id,
                                                   std::string hello) = 0;
  // The Tor client's SOCKS address, without waiting.
  virtual std::optional<std::string> socks_proxy() = 0;

  // Called (from any thread) whenever frames arrive, so that the frame loop
  // starts its round at once. Links that cannot tell never call it.
  virtual void on_arrival(std::function<void()> bell) { (void)bell; }
};

// The program's links: the WebRTC facade and the process's Tor client.
std::shared_ptr<LiveLinks> program_links();

// Frames the shared links drained for another user, kept until that user
// drains.
struct SharedDrain {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> dc;     // full key -> texts
  std::map<std::string, std::vector<std::string>> onion;  // full key -> texts
};

// One user's view of shared links: every live id goes to the inner links as
// `prefix` + id, and a drain hands out only this user's keys (unprefixed).
class PrefixedLinks final : public LiveLinks {
 public:
  PrefixedLinks(std::shared_ptr<LiveLinks> inner, std::string prefix, std::shared_ptr<SharedDrain> drain)
      : inner_(std::move(inner)), prefix_(std::move(prefix)), drain_(std::move(drain)) {}

  ui_runtime::Task<WebrtcPeerReady> wait_ready(std::uint32_t timeout_ms) override;
  ui_runtime::Task<TextReply> create_offer(std::string id) override;
  ui_runtime::Task<TextReply> accept_offer(std::string id, std::string offer_json) override;
  ui_runtime::Task<Done> accept_answer(std::string id, std::string answer_json) override;
  ui_runtime::Task<Done> set_peer_ice(std::string id, std::string stun_url, bool force_stun) override;
  ui_runtime::Task<std::optional<support::Json>> peer_status(std::string id) override;
  ui_runtime::Task<bool> peer_open(std::string id) override;
  ui_runtime::Task<Done> dc_send(std::string id, std::string text) override;
  ui_runtime::Task<support::Json> take_all_messages() override;
  ui_runtime::Task<Done> adopt_session(std::string old_id, std::string new_id) override;
  ui_runtime::Task<Done> stop_media(std::string id) override;
  ui_runtime::Task<Done> start_mic_cam(std::string id, bool video) override;
  ui_runtime::Task<Done> attach_video(std::string element_id, std::string side, std::string id) override;
  ui_runtime::Task<void> set_proxy_peer(std::string id) override;
  ui_runtime::Task<std::string> window_focus() override;
  ui_runtime::Task<bool> onion_peer_open(std::string id) override;
  ui_runtime::Task<Done> onion_send(std::string target, std::string frame) override;
  ui_runtime::Task<Drained> take_all_onion_messages() override;
  ui_runtime::Task<std::optional<std::string>> local_onion_for(std::string id) override;
  ui_runtime::Task<std::optional<std::string>> contact_onion(std::string id) override;
  ui_runtime::Task<TextReply> signed_hello(quarn_client::handle::ApiHandlePtr api, std::string contact_id,
                                           std::string hello) override;
  std::optional<std::string> socks_proxy() override;
  void on_arrival(std::function<void()> bell) override;

  const std::string& prefix() const { return prefix_; }

 private:
  std::string key(const std::string& id) const { return prefix_ + id; }
  std::shared_ptr<LiveLinks> inner_;
  std::string prefix_;
  std::shared_ptr<SharedDrain> drain_;
};

// The transfer manager's link of one such user: the same prefix before every
// peer id, over the program's native data channels.
class PrefixedFrameLink final : public quarn_client::files::FrameLink {
 public:
  PrefixedFrameLink(std::shared_ptr<quarn_client::files::FrameLink> inner, std::string prefix)
      : inner_(std::move(inner)), prefix_(std::move(prefix)) {}
  webrtc_core::error::Result<void> dc_send(std::string_view peer_id, std::string_view text) override {
    return inner_->dc_send(prefix_ + std::string(peer_id), text);
  }
  std::uint64_t wait_buffered_amount_low(std::string_view peer_id, std::uint64_t threshold) override {
    return inner_->wait_buffered_amount_low(prefix_ + std::string(peer_id), threshold);
  }
  ui_runtime::Task<std::uint64_t> wait_low(std::string peer_id, std::uint64_t threshold) override;
  std::int64_t now_ms() override { return inner_->now_ms(); }

 private:
  std::shared_ptr<quarn_client::files::FrameLink> inner_;
  std::string prefix_;
};

}  // namespace quarn_live
