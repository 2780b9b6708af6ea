#pragma once
// The one door to WebRTC for the rest of the system. Each operation asks
// `using_native` when it starts: on the native engine the operations that
// wait on the stack (offers, answers, reset, the engine's start) run on the
// WebRTC thread and their reply comes back through a runtime channel, so
// the interface thread's loop never blocks, while the quick ones (send,
// drain, status, amounts, adopt) run in place; otherwise it calls
// the page's helper (`window.WebrtcPeer`, the asset "webrtc-peer.js") by
// evaluating one script expression in the web view, whose value comes back
// as text or as an error text.
//
// Every operation is a task of the interface runtime; script evaluations
// start on the interface thread, where the document lives. Texts reach
// scripts only through `escape_js_string`, between apostrophes; bundle texts
// pass through unparsed.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "ui_runtime/task.hpp"
#include "webrtc_core/eval_result.hpp"

namespace quarn_client::webrtc_js {

using support::Json;
using webrtc_core::eval_result::decode_eval_payload;
using webrtc_core::eval_result::decode_eval_result;
using webrtc_core::eval_result::EvalOutcome;

// Success, or the error text the caller shows or logs.
using Done = std::expected<void, std::string>;
using TextReply = std::expected<std::string, std::string>;

inline constexpr std::uint32_t kEvalTimeoutMs = 20000;
inline constexpr std::string_view kEvalTimeoutText = "timed out waiting for WebrtcPeer (ICE gathering or JS helper)";
inline constexpr std::string_view kNoMediaText = "voice/video needs a webview with RTCPeerConnection";
// How often the readiness script looks for the helper, and how much longer
// than its own deadline the host waits for its answer.
inline constexpr std::uint32_t kReadinessPollMs = 50;
inline constexpr std::uint32_t kReadinessGraceMs = 1000;

// What the readiness wait found.
class WebrtcPeerReady {
 public:
  enum Value : std::uint8_t { Ready, NoHelper, NoRtc };
  constexpr WebrtcPeerReady(Value v) : value_(v) {}  // NOLINT: used as the enum
  constexpr operator Value() const { return value_; }
  // Trimmed of Unicode white space: exactly "ok" is Ready, exactly "no-rtc"
  // is NoRtc, anything else NoHelper.
  static WebrtcPeerReady from_js_token(std::string_view token);
  std::string_view name() const;

 private:
  Value value_;
};

// ---- the bridge ----

// Whether the native engine was switched on (then for good).
bool using_native();
// For the inside of a single-quoted script string: backslash, apostrophe,
// line feed and carriage return escaped, in that order; nothing else.
std::string escape_js_string(std::string_view text);
// The script evaluated for an expression: awaits it and sends back "" for
// null or undefined, else String(value), or "__ERR__:" and the thrown
// value's message. The page keeps the script's channel at least as long as
// the host waits (`timeout_ms`).
std::string wrapped_script(std::string_view expression, std::uint32_t timeout_ms);
// The readiness probe with its deadline.
std::string readiness_script(std::uint32_t timeout_ms);

ui_runtime::Task<EvalOutcome> js_eval_timed(std::string expression, std::uint32_t timeout_ms);
ui_runtime::Task<EvalOutcome> js_eval_string(std::string expression);

// Waits up to `timeout_ms` for the page's helper; when it is not there (or
// the page has no WebRTC) starts the native engine instead, which makes the
// answer Ready. Never fails.
ui_runtime::Task<WebrtcPeerReady> wait_for_webrtc_status(std::uint32_t timeout_ms);

// The boolean members of a status object; false for anything else.
bool js_has_session(const Json& status);
bool js_session_open(const Json& status);

// Tells the page which peer carries git-over-peer requests (empty: none).
// The page function is optional; the outcome is not used.
std::string proxy_peer_expression(std::string_view peer_id);
ui_runtime::Task<void> set_proxy_peer(std::string peer_id);

// One or more ASCII digits, optionally after one "+", fitting 64 bits; any
// other text reads as 0.
std::uint64_t read_unsigned_decimal(std::string_view text);

// The helper expressions, in the argument order the helper serves.
namespace expression {
std::string create_offer(std::string_view peer_id);
std::string accept_offer(std::string_view offer_json, std::string_view peer_id);
std::string accept_answer(std::string_view answer_json, std::string_view peer_id);
std::string set_peer_ice(std::string_view peer_id, std::string_view stun_url, bool force_stun);
std::string peer_status(std::string_view peer_id);
std::string dc_send(std::string_view text, std::string_view peer_id);
std::string take_all_messages();
std::string buffered_amount(std::string_view peer_id);
std::string wait_buffered_amount_low(std::string_view peer_id, std::uint64_t threshold);
std::string reset_peer(std::string_view peer_id);
std::string adopt_session(std::string_view old_id, std::string_view new_id);
std::string start_mic_cam(std::string_view peer_id, bool video);
std::string stop_media(std::string_view peer_id);
std::string attach_video(std::string_view element_id, std::string_view stream, std::string_view peer_id);
}  // namespace expression

// ---- negotiation ----

ui_runtime::Task<TextReply> create_offer(std::string peer_id);
ui_runtime::Task<TextReply> accept_offer(std::string peer_id, std::string offer_json);
ui_runtime::Task<Done> accept_answer(std::string peer_id, std::string answer_json);
// Only the helper takes a peer's STUN settings; on the native engine this
// succeeds at once.
ui_runtime::Task<Done> set_peer_ice(std::string peer_id, std::string stun_url, bool force_stun);

// ---- status, channel and media ----

// Nothing when there is no engine, or the helper's answer is not JSON.
ui_runtime::Task<std::optional<Json>> peer_status(std::string peer_id);
ui_runtime::Task<bool> peer_open(std::string peer_id);
ui_runtime::Task<Done> dc_send(std::string peer_id, std::string text);
// {peer id: [texts, oldest first]}; an empty object when nothing could be read.
ui_runtime::Task<Json> take_all_messages();
ui_runtime::Task<std::uint64_t> buffered_amount(std::string peer_id);
// The amount once it fell to `threshold`, or the last reading when the wait
// ended (on the native engine 40 pauses of 50 ms).
ui_runtime::Task<std::uint64_t> wait_buffered_amount_low(std::string peer_id, std::uint64_t threshold);
ui_runtime::Task<void> reset_peer(std::string peer_id);
ui_runtime::Task<Done> adopt_session(std::string old_id, std::string new_id);
ui_runtime::Task<Done> start_mic_cam(std::string peer_id, bool video);
ui_runtime::Task<Done> stop_media(std::string peer_id);
ui_runtime::Task<Done> attach_video(std::string element_id, std::string stream, std::string peer_id);

}  // namespace quarn_client::webrtc_js
