#pragma once
// A bare webrtcbin driven the way other WebRTC stacks drive theirs: its offer
// keeps "actpass", its answer keeps whatever webrtcbin wrote, and candidates
// are collected as the stack reports them. Used by link tests and benchmarks
// as the peer the engine must work with, and as the yardstick it is measured
// against.
#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "webrtc_core/signaling.hpp"

namespace quarn_test_net {

class RawPeer {
 public:
  explicit RawPeer(const std::string& stun_url) {
    gst_init(nullptr, nullptr);
    pipeline_ = gst_pipeline_new(nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_bus_set_flushing(bus, TRUE);
    gst_object_unref(bus);
    const std::string stun = "stun://" + stun_url.substr(5);
    g_object_set(webrtc_, "stun-server", stun.c_str(), nullptr);
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(&RawPeer::on_candidate), this);
    g_signal_connect(webrtc_, "notify::ice-gathering-state", G_CALLBACK(&RawPeer::on_gathering), this);
    g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(&RawPeer::on_channel), this);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~RawPeer() {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (channel_ != nullptr) g_object_unref(channel_);
    gst_object_unref(pipeline_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // A complete (non-trickle) offer bundle with a channel of the given label.
  std::string offer(const char* label = "raw") {
    GstWebRTCDataChannel* ch = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", label, nullptr, &ch);
    adopt_channel(ch);
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, p);
    gst_promise_wait(p);
    GstWebRTCSessionDescription* desc = nullptr;
    gst_structure_get(gst_promise_get_reply(p), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
    gst_promise_unref(p);
    return finish_local(desc, "offer");
  }

  // The answer bundle to a remote offer bundle.
  std::string answer(const std::string& offer_json) {
    apply_remote(offer_json, GST_WEBRTC_SDP_TYPE_OFFER);
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "create-answer", nullptr, p);
    gst_promise_wait(p);
    GstWebRTCSessionDescription* desc = nullptr;
    gst_structure_get(gst_promise_get_reply(p), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &desc, nullptr);
    gst_promise_unref(p);
    return finish_local(desc, "answer");
  }

  void accept_answer(const std::string& answer_json) { apply_remote(answer_json, GST_WEBRTC_SDP_TYPE_ANSWER); }

  bool wait_open(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }
  void send(const std::string& text) { gst_webrtc_data_channel_send_string_full(channel(), text.c_str(), nullptr); }
  void send_bytes(const std::string& bytes) {
    GBytes* b = g_bytes_new(bytes.data(), bytes.size());
    gst_webrtc_data_channel_send_data_full(channel(), b, nullptr);
    g_bytes_unref(b);
  }
  std::uint64_t buffered() {
    guint64 v = 0;
    g_object_get(channel(), "buffered-amount", &v, nullptr);
    return v;
  }
  // Waits until `n` texts have arrived and hands them over.
  std::vector<std::string> take(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return inbox_.size() >= n; });
    std::vector<std::string> out(inbox_.begin(), inbox_.end());
    inbox_.clear();
    received_bytes_ = 0;
    return out;
  }
  std::uint64_t received_bytes() {
    std::lock_guard lock(mutex_);
    return received_bytes_;
  }
  // Counts arriving texts without keeping them (for throughput runs).
  void set_discard(bool discard) { discard_ = discard; }
  std::uint64_t received_count() const { return received_count_.load(); }

 private:
  GstWebRTCDataChannel* channel() {
    std::lock_guard lock(mutex_);
    return channel_;
  }
  void adopt_channel(GstWebRTCDataChannel* ch) {
    g_signal_connect(ch, "on-open", G_CALLBACK(&RawPeer::on_open), this);
    g_signal_connect(ch, "on-message-string", G_CALLBACK(&RawPeer::on_string), this);
    g_signal_connect(ch, "on-message-data", G_CALLBACK(&RawPeer::on_data), this);
    int state = 0;
    g_object_get(ch, "ready-state", &state, nullptr);
    std::lock_guard lock(mutex_);
    channel_ = ch;
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) open_ = true;
    cv_.notify_all();
  }
  std::string finish_local(GstWebRTCSessionDescription* desc, const char* type) {
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "set-local-description", desc, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gchar* text = gst_sdp_message_as_text(desc->sdp);
    std::string sdp = text;
    g_free(text);
    gst_webrtc_session_description_free(desc);
    {
      std::unique_lock lock(mutex_);
      // A hang guard only: gathering with the test's own STUN server ends in
      // well under a second.
      cv_.wait_for(lock, std::chrono::seconds(30), [&] { return gathered_; });
    }
    webrtc_core::SignalingBundle b{type, sdp, {}};
    std::lock_guard lock(mutex_);
    b.ice = candidates_;
    return *b.to_json();
  }
  void apply_remote(const std::string& json, GstWebRTCSDPType type) {
    auto b = webrtc_core::SignalingBundle::from_json(json);
    GstSDPMessage* msg = nullptr;
    gst_sdp_message_new_from_text(b->sdp.c_str(), &msg);
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(type, msg);
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(webrtc_, "set-remote-description", desc, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(desc);
    for (const auto& c : b->ice) {
      g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(c.sdp_mline_index.value_or(0)),
                            c.candidate.c_str());
    }
  }
  static void on_candidate(GstElement*, guint mline, gchar* cand, gpointer self) {
    auto* me = static_cast<RawPeer*>(self);
    std::lock_guard lock(me->mutex_);
    me->candidates_.push_back({cand, std::nullopt, static_cast<std::uint16_t>(mline)});
  }
  static void on_gathering(GstElement* w, GParamSpec*, gpointer self) {
    int state = 0;
    g_object_get(w, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
    auto* me = static_cast<RawPeer*>(self);
    std::lock_guard lock(me->mutex_);
    me->gathered_ = true;
    me->cv_.notify_all();
  }
  static void on_channel(GstElement*, GstWebRTCDataChannel* ch, gpointer self) {
    static_cast<RawPeer*>(self)->adopt_channel(GST_WEBRTC_DATA_CHANNEL(g_object_ref(ch)));
  }
  static void on_open(GstWebRTCDataChannel*, gpointer self) {
    auto* me = static_cast<RawPeer*>(self);
    std::lock_guard lock(me->mutex_);
    me->open_ = true;
    me->cv_.notify_all();
  }
  void keep(std::string text) {
    if (discard_) {
      received_count_.fetch_add(1);
      return;
    }
    std::lock_guard lock(mutex_);
    received_bytes_ += text.size();
    inbox_.push_back(std::move(text));
    cv_.notify_all();
  }
  static void on_string(GstWebRTCDataChannel*, gchar* str, gpointer self) {
    static_cast<RawPeer*>(self)->keep(str != nullptr ? str : "");
  }
  static void on_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer self) {
    gsize n = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    static_cast<RawPeer*>(self)->keep(std::string(p, n));
  }

  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  GstWebRTCDataChannel* channel_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<webrtc_core::IceCandidateJson> candidates_;
  std::deque<std::string> inbox_;
  std::uint64_t received_bytes_ = 0;
  std::atomic<bool> discard_{false};
  std::atomic<std::uint64_t> received_count_{0};
  bool gathered_ = false;
  bool open_ = false;
};

}  // namespace quarn_test_net
