/*
 * Offers one coroutine interface to WebRTC peers over two back ends, scripts evaluated in the page
 * and the native engine. The peer operations ask using_native() when they are called. On the page
 * path an expression builder makes the JavaScript, wrapped_script makes it send one reply, and
 * js_eval_timed races that reply against a timer. On the native path quick calls run in place,
 * while negotiation and reset go through start_native and finish_native. wait_for_webrtc_status
 * belongs before the rest: it asks the page first and starts the native engine only when the page
 * is not ready, which switches later calls to the native side.
 */
#include "quarn_client/webrtc_js.hpp"

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "parlora_ui/data/text.hpp"
#include "quarn_client/webrtc_native.hpp"
#include "ui_runtime/document.hpp"

namespace quarn_client::webrtc_js {

namespace native = quarn_client::webrtc_native;
using ui_runtime::Task;

// ---- readiness token ----

WebrtcPeerReady WebrtcPeerReady::from_js_token(std::string_view token) {
  // Unknown or empty tokens fall through to NoHelper, so a garbled reply never reads as ready.
  // Trimming lets a reply such as " ok " still count as Ready.
  const std::string_view t = parlora_ui::data::text::trim(token);
  if (t == "ok") return Ready;
  if (t == "no-rtc") return NoRtc;
  return NoHelper;
}

std::string_view WebrtcPeerReady::name() const {
  switch (value_) {
    case Ready: return "Ready";
    case NoHelper: return "NoHelper";
    case NoRtc: return "NoRtc";
  }
  // Reached only if value_ holds none of the listed values; the fallback matches the one in
  // from_js_token.
  return "NoHelper";
}

// ---- the bridge ----

bool using_native() { return native::is_active(); }

// Makes text fit for a single-quoted JavaScript literal, without adding the quotes itself. The
// backslash must be escaped along with the quote, or text ending in a backslash would escape the
// closing quote. For example it's becomes it\'s, and a line feed becomes the two characters \n,
// since a raw one would end the literal with a syntax error.
std::string escape_js_string(std::string_view text) {
  std::string out;
  // Leaves room for about one escape in eight characters: 80 bytes of text reserve 80 + 10 + 2 =
  // 92. More escapes only cost a reallocation.
  out.reserve(text.size() + text.size() / 8 + 2);
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Builds a script that answers exactly once through uihost.send, with the awaited value or with an
// '__ERR__:' message. Because the expression is awaited, plain values and promises both work.
std::string wrapped_script(std::string_view expression, std::uint32_t timeout_ms) {
  std::string s;
  s.reserve(expression.size() + 320);
  // The timer holds the page's channel object until the host stops waiting:
  // a script awaiting a promise nothing else holds would otherwise be
  // collected, and its channel dropped, before the time-out.
  s += "(async () => {\n  const hold = setTimeout(() => uihost, ";
  // The sum is made in 64 bits, as a time-out near 4294967295 would wrap in 32 bits and release
  // the hold almost at once. The grace makes the hold outlast the host's own timer, which
  // js_eval_timed sets to timeout_ms alone.
  s += std::to_string(std::uint64_t{timeout_ms} + kReadinessGraceMs);
  s += ");\n  try {\n    const v = await (";
  s += expression;
  // The line break before the closing parenthesis keeps an expression that ends in a line comment
  // from swallowing it. Null and undefined are sent as an empty string, so they differ from the
  // text 'null'.
  s += "\n);\n    uihost.send(v == null ? '' : String(v));\n  } catch (e) {\n"
       "    uihost.send('__ERR__:' + (e && e.message ? String(e.message) : String(e)));\n"
       "  } finally {\n    clearTimeout(hold);\n  }\n})();\n";
  return s;
}

// Polls until the page's helper offers createOffer or the deadline passes, then sends one token
// that from_js_token understands. At the deadline the token tells a page without the helper from a
// browser without RTCPeerConnection. A helper that is present still gives 'no-rtc' when the
// browser lacks that class.
std::string readiness_script(std::uint32_t timeout_ms) {
  return "(async () => {\n"
         "  const deadline = Date.now() + " +
         std::to_string(timeout_ms) +
         ";\n"
         "  while (typeof window.WebrtcPeer?.createOffer !== 'function') {\n"
         "    if (Date.now() > deadline) {\n"
         "      uihost.send(typeof RTCPeerConnection === 'function' ? "
         "'no-helper' : 'no-rtc');\n"
         "      return;\n"
         "    }\n"
         "    await new Promise((resolve) => setTimeout(resolve, " +
         std::to_string(kReadinessPollMs) +
         "));\n"
         "  }\n"
         "  uihost.send(typeof RTCPeerConnection === 'function' ? 'ok' : "
         "'no-rtc');\n"
         "})().catch(() => uihost.send('no-helper'));\n";
}

namespace {

// The first of a script's next value and a timer: none when the timer won.
using Received = std::optional<ui_runtime::EvalResult<Json>>;

Task<void> forward_value(ui_runtime::Evaluator ev, ui_runtime::Sender<Received> tx) {
  // The evaluator lives in this coroutine's frame, so the script's channel stays held for as long
  // as the task waits.
  auto got = co_await ev.recv();
  tx.send(Received(std::move(got)));
}

Task<void> forward_timer(std::int64_t ms, ui_runtime::Sender<Received> tx) {
  co_await ui_runtime::sleep_ms(ms);
  tx.send(Received());
}

// A script's first value raced against a timer. The racers are started by a
// plain function and the receiver shared, since GCC 12 miscompiles
// structured bindings and capturing lambdas inside coroutines.
struct Race {
  // Shared so that Race can be copied and passed by value into the coroutine while there is still
  // one receiver.
  std::shared_ptr<ui_runtime::Receiver<Received>> first;
  ui_runtime::TaskHandle value, timer;
};

// Both racers get a sender of the same channel, and only the first value to arrive is read. The
// tasks run on their own from here, so the result has to go to race_first_value, which cancels
// them.
Race start_race(ui_runtime::Evaluator ev, std::int64_t ms) {
  auto ch = ui_runtime::channel<Received>();
  Race race;
  race.first = std::make_shared<ui_runtime::Receiver<Received>>(std::move(ch.second));
  race.value = ui_runtime::spawn(forward_value(std::move(ev), ch.first));
  race.timer = ui_runtime::spawn(forward_timer(ms, ch.first));
  return race;
}

// Both racers end with the race, however it ends.
class RaceEnd {
 public:
  explicit RaceEnd(const Race& race) : value_(race.value), timer_(race.timer) {}
  // A copy would cancel both tasks when it died, while the race was still being waited for.
  RaceEnd(const RaceEnd&) = delete;
  RaceEnd& operator=(const RaceEnd&) = delete;
  ~RaceEnd() {
    value_.cancel();
    timer_.cancel();
  }

 private:
  ui_runtime::TaskHandle value_, timer_;
};

Task<Received> race_first_value(Race race) {
  // Built before the wait, so the racers are cancelled also when this coroutine is destroyed while
  // suspended, not only when it returns.
  RaceEnd end(race);
  std::optional<Received> got = co_await race.first->recv();
  // A channel that ends without a value is treated as if the timer had won.
  if (!got) co_return Received();
  co_return std::move(*got);
}

// The work's reply, got on the WebRTC thread; the caller's task waits for it
// on a channel that wakes its executor. Posting is a plain function so the
// work is copied into the queue before any coroutine frame holds it.
template <typename R>
struct NativeCall {
  // One of the two members is filled by start_native: ready when the answer is known at once,
  // reply when it has to be waited for. finish_native relies on this and reads reply whenever
  // ready is empty.
  std::optional<R> ready;
  std::optional<ui_runtime::Receiver<R>> reply;
};

// Runs the work on the WebRTC thread and turns a runtime that cannot start, or a throwing task,
// into a failed reply of type R. R must be a real value type, since it is stored in an optional
// and sent over a channel.
template <typename F>
NativeCall<std::invoke_result_t<F &>> start_native(F work) {
  using R = std::invoke_result_t<F &>;
  NativeCall<R> call;
  auto rt = native::runtime();
  if (!rt) {
    call.ready.emplace(native::detail::failed_reply<R>(rt.error()));
    return call;
  }
  // Already on the WebRTC thread, so the work runs here and no queue or channel is needed.
  if ((*rt)->on_thread()) {
    call.ready.emplace(work());
    return call;
  }
  auto ch = ui_runtime::channel<R>();
  call.reply.emplace(std::move(ch.second));
  (*rt)->post([work = std::move(work), tx = std::move(ch.first)]() mutable {
    // Exceptions are caught inside the task, because one that escaped would unwind into the GLib
    // loop that runs the queue, and the waiting caller would get no reply.
    try {
      tx.send(work());
    } catch (const std::exception &e) {
      tx.send(native::detail::failed_reply<R>(std::string("webrtc task: ") + e.what()));
    } catch (...) {
      tx.send(native::detail::failed_reply<R>("webrtc task: the task ended without a reply"));
    }
  });
  return call;
}

template <typename R>
Task<R> finish_native(NativeCall<R> call) {
  if (call.ready) co_return std::move(*call.ready);
  auto got = co_await call.reply->recv();
  // The channel ended without a value, so the caller gets an error rather than an empty result.
  if (!got) co_return native::detail::failed_reply<R>("webrtc task: the task ended without a reply");
  co_return std::move(*got);
}

// Each native call is started by a plain function: lambdas made inside a
// coroutine that capture its parameters are miscompiled by GCC 12.
NativeCall<native::Reply<void>> native_ensure() {
  return start_native([] { return native::ensure_engine(); });
}
NativeCall<native::Reply<std::string>> native_create_offer(std::string peer_id) {
  return start_native([peer_id = std::move(peer_id)] { return native::create_offer(peer_id); });
}
NativeCall<native::Reply<std::string>> native_accept_offer(std::string peer_id, std::string offer) {
  return start_native(
      [peer_id = std::move(peer_id), offer = std::move(offer)] { return native::accept_offer(peer_id, offer); });
}
NativeCall<native::Reply<void>> native_accept_answer(std::string peer_id, std::string answer) {
  return start_native(
      [peer_id = std::move(peer_id), answer = std::move(answer)] { return native::accept_answer(peer_id, answer); });
}
// Returns true only because start_native needs a value to carry back; it says nothing about
// whether a session existed.
NativeCall<bool> native_reset(std::string peer_id) {
  return start_native([peer_id = std::move(peer_id)] {
    native::reset(peer_id);
    return true;
  });
}

// The quick operations run in place on the caller's thread (the native
// facade's "here" calls); what waits on the stack (negotiation, reset) goes
// to the WebRTC thread. An adoption only moves a session between keys.
native::Reply<void> adopt_in_place(const std::string& old_id, const std::string& new_id) {
  auto e = native::engine();
  if (!e) return std::unexpected(e.error());
  (*e)->adopt_session(old_id, new_id);
  return {};
}

// Keeps only success or the error text; whatever the script returned on success is dropped.
Done done_of(const EvalOutcome &r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// A failed evaluation and a reply that is not JSON both give nullopt, so callers cannot tell the
// two apart.
std::optional<Json> json_of(const EvalOutcome &r) {
  if (!r) return std::nullopt;
  auto parsed = support::parse_json(*r);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Strict on purpose of type: a status that is no object, a missing key or a non-boolean such as 1
// or "true" all give false.
bool bool_member(const Json &status, std::string_view key) {
  if (!status.is_object()) return false;
  const Json *v = status.find(key);
  return v != nullptr && v->is_bool() && v->as_bool();
}

// Text placed in an expression as a string argument goes through here, so quotes and line breaks
// in a peer id or a session description stay inside the literal.
std::string quoted(std::string_view text) { return "'" + escape_js_string(text) + "'"; }

}  // namespace

// The two layers of the result are checked in order: an empty Received means the timer won, an
// error inside it means the evaluation itself failed. Only then is there a payload to decode,
// which may still carry the script's own '__ERR__:' message. Parameters are taken by value because
// the coroutine frame must own them across suspension.
Task<EvalOutcome> js_eval_timed(std::string expression, std::uint32_t timeout_ms) {
  ui_runtime::Evaluator ev = ui_runtime::eval(wrapped_script(expression, timeout_ms));
  Received got = co_await race_first_value(start_race(std::move(ev), timeout_ms));
  if (!got) co_return std::unexpected(std::string(kEvalTimeoutText));
  if (!*got) co_return std::unexpected("evaluation failed: " + got->error().message);
  co_return decode_eval_payload(**got);
}

Task<EvalOutcome> js_eval_string(std::string expression) {
  co_return co_await js_eval_timed(std::move(expression), kEvalTimeoutMs);
}

// The page has the first say. If it is not ready, the native engine is tried, and its success also
// gives Ready, so Ready alone does not tell which side will serve; using_native() does. When both
// fail, the page's own verdict is returned and the native error is dropped.
Task<WebrtcPeerReady> wait_for_webrtc_status(std::uint32_t timeout_ms) {
  ui_runtime::Evaluator ev = ui_runtime::eval(readiness_script(timeout_ms));
  // The host waits longer than the script's deadline, so that the script's 'no-helper' or 'no-rtc'
  // can still arrive instead of being cut off by the timer.
  Received got = co_await race_first_value(start_race(std::move(ev), std::int64_t{timeout_ms} + kReadinessGraceMs));
  WebrtcPeerReady found = WebrtcPeerReady::NoHelper;
  if (got && *got && (**got).is_string()) found = WebrtcPeerReady::from_js_token((**got).as_string());
  if (found == WebrtcPeerReady::Ready) co_return found;
  auto started = co_await finish_native(native_ensure());
  if (started) co_return WebrtcPeerReady::Ready;
  co_return found;
}

bool js_has_session(const Json &status) { return bool_member(status, "hasSession"); }
bool js_session_open(const Json &status) { return bool_member(status, "open"); }

// A page that does not define quarnSetProxyPeer yields an empty string instead of an error.
std::string proxy_peer_expression(std::string_view peer_id) {
  return "window.quarnSetProxyPeer ? window.quarnSetProxyPeer('" + escape_js_string(peer_id) + "') : ''";
}

// Best effort: a failed or timed-out script is ignored.
Task<void> set_proxy_peer(std::string peer_id) { (void)co_await js_eval_string(proxy_peer_expression(peer_id)); }

// Gives 0 for whatever is not a plain unsigned number: "+42" reads as 42, while "", "-1", "12.5"
// and "undefined" read as 0. Callers therefore cannot tell a real 0 from unreadable text.
std::uint64_t read_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value never wraps. With 1844674407370955161 read so far, a
    // next digit of 5 just fits and gives UINT64_MAX, while a 6 makes the limit
    // 1844674407370955160 and the result 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

namespace expression {

std::string create_offer(std::string_view peer_id) { return "window.WebrtcPeer.createOffer(" + quoted(peer_id) + ")"; }
// The page helper takes the payload first and the peer id second, the reverse of the coroutine
// functions below. Both are strings, so the compiler will not notice a swap.
std::string accept_offer(std::string_view offer_json, std::string_view peer_id) {
  return "window.WebrtcPeer.acceptOffer(" + quoted(offer_json) + ", " + quoted(peer_id) + ")";
}
std::string accept_answer(std::string_view answer_json, std::string_view peer_id) {
  // Replaces whatever the promise resolves to with 'ok'; a rejection still reaches the wrapper's
  // catch and comes back as an error.
  return "window.WebrtcPeer.acceptAnswer(" + quoted(answer_json) + ", " + quoted(peer_id) + ").then(()=>'ok')";
}
std::string set_peer_ice(std::string_view peer_id, std::string_view stun_url, bool force_stun) {
  return "window.WebrtcPeer.setPeerIce(" + quoted(peer_id) + ", " + quoted(stun_url) + ", " +
         (force_stun ? "true" : "false") + ")";
}
std::string peer_status(std::string_view peer_id) { return "window.WebrtcPeer.status(" + quoted(peer_id) + ")"; }
std::string dc_send(std::string_view text, std::string_view peer_id) {
  // Wrapped in a function because send is a statement here; an exception it throws still reaches
  // the wrapper's catch.
  return "(() => { window.WebrtcPeer.send(" + quoted(text) + ", " + quoted(peer_id) + "); return 'ok'; })()";
}
std::string take_all_messages() { return "window.WebrtcPeer.takeAllMessages()"; }
std::string buffered_amount(std::string_view peer_id) {
  return "String(window.WebrtcPeer.bufferedAmount(" + quoted(peer_id) + "))";
}
std::string wait_buffered_amount_low(std::string_view peer_id, std::uint64_t threshold) {
  return "window.WebrtcPeer.waitBufferedAmountLow(" + quoted(peer_id) + ", " + std::to_string(threshold) +
         ").then(String)";
}
std::string reset_peer(std::string_view peer_id) {
  return "(() => { window.WebrtcPeer.reset(" + quoted(peer_id) + "); return 'ok'; })()";
}
std::string adopt_session(std::string_view old_id, std::string_view new_id) {
  return "(() => { return window.WebrtcPeer.adoptSession(" + quoted(old_id) + ", " + quoted(new_id) + "); })()";
}
std::string start_mic_cam(std::string_view peer_id, bool video) {
  return std::string("window.WebrtcPeer.startMicCam({ audio: true, video: ") + (video ? "true" : "false") + " }, " +
         quoted(peer_id) + ")";
}
std::string stop_media(std::string_view peer_id) { return "window.WebrtcPeer.stopMedia(" + quoted(peer_id) + ")"; }
std::string attach_video(std::string_view element_id, std::string_view stream, std::string_view peer_id) {
  return "window.WebrtcPeer.attach(" + quoted(element_id) + ", " + quoted(stream) + ", " + quoted(peer_id) + ")";
}

}  // namespace expression

// ---- negotiation ----

Task<TextReply> create_offer(std::string peer_id) {
  if (using_native()) co_return co_await finish_native(native_create_offer(peer_id));
  co_return co_await js_eval_string(expression::create_offer(peer_id));
}

Task<TextReply> accept_offer(std::string peer_id, std::string offer_json) {
  if (using_native()) {
    co_return co_await finish_native(native_accept_offer(peer_id, offer_json));
  }
  co_return co_await js_eval_string(expression::accept_offer(offer_json, peer_id));
}

Task<Done> accept_answer(std::string peer_id, std::string answer_json) {
  if (using_native()) {
    co_return co_await finish_native(native_accept_answer(peer_id, answer_json));
  }
  co_return done_of(co_await js_eval_string(expression::accept_answer(answer_json, peer_id)));
}

Task<Done> set_peer_ice(std::string peer_id, std::string stun_url, bool force_stun) {
  // Nothing is forwarded to the native engine, and the call counts as done.
  if (using_native()) co_return Done{};
  co_return done_of(co_await js_eval_string(expression::set_peer_ice(peer_id, stun_url, force_stun)));
}

// ---- status, channel and media ----

Task<std::optional<Json>> peer_status(std::string peer_id) {
  if (using_native()) co_return native::status_here(peer_id);
  co_return json_of(co_await js_eval_string(expression::peer_status(peer_id)));
}

Task<bool> peer_open(std::string peer_id) {
  const std::optional<Json> status = co_await peer_status(std::move(peer_id));
  co_return status &&js_session_open(*status);
}

Task<Done> dc_send(std::string peer_id, std::string text) {
  if (using_native()) co_return native::send_here(peer_id, text);
  co_return done_of(co_await js_eval_string(expression::dc_send(text, peer_id)));
}

Task<Json> take_all_messages() {
  if (using_native()) co_return native::take_all_messages_here();
  std::optional<Json> got = json_of(co_await js_eval_string(expression::take_all_messages()));
  // Failure gives an empty object, the same answer the native side gives without an engine, so
  // callers can walk the result without a check.
  co_return got ? std::move(*got) : Json::object();
}

Task<std::uint64_t> buffered_amount(std::string peer_id) {
  if (using_native()) co_return native::buffered_amount_here(peer_id);
  const EvalOutcome r = co_await js_eval_string(expression::buffered_amount(peer_id));
  co_return r ? read_unsigned_decimal(*r) : 0;
}

// Returns the amount last seen, which may still be above the threshold when the wait runs out, so
// callers must compare it themselves.
Task<std::uint64_t> wait_buffered_amount_low(std::string peer_id, std::uint64_t threshold) {
  if (using_native()) {
    // The pauses are the interface runtime's own, so the WebRTC thread keeps
    // serving every other peer while this one drains.
    constexpr int kRounds = 40;
    // Reads before each pause, so a drained buffer returns without waiting. After 40 pauses of 50
    // ms, about two seconds, a 41st reading is returned whatever it is.
    for (int round = 1;; ++round) {
      const std::uint64_t amount = co_await buffered_amount(peer_id);
      if (amount <= threshold) co_return amount;
      co_await ui_runtime::sleep_ms(50);
      if (round >= kRounds) co_return co_await buffered_amount(peer_id);
    }
  }
  const EvalOutcome r = co_await js_eval_string(expression::wait_buffered_amount_low(peer_id, threshold));
  if (r) co_return read_unsigned_decimal(*r);
  // The page's wait failed or timed out, so the current amount is asked for instead.
  co_return co_await buffered_amount(std::move(peer_id));
}

Task<void> reset_peer(std::string peer_id) {
  if (using_native()) {
    (void)co_await finish_native(native_reset(peer_id));
    co_return;
  }
  (void)co_await js_eval_string(expression::reset_peer(peer_id));
}

Task<Done> adopt_session(std::string old_id, std::string new_id) {
  if (using_native()) co_return adopt_in_place(old_id, new_id);
  co_return done_of(co_await js_eval_string(expression::adopt_session(old_id, new_id)));
}

Task<Done> start_mic_cam(std::string peer_id, bool video) {
  // The native path has no media, so starting it is an error the user can be shown, while
  // stop_media succeeds because nothing is running.
  if (using_native()) co_return std::unexpected(std::string(kNoMediaText));
  co_return done_of(co_await js_eval_string(expression::start_mic_cam(peer_id, video)));
}

Task<Done> stop_media(std::string peer_id) {
  if (using_native()) co_return Done{};
  co_return done_of(co_await js_eval_string(expression::stop_media(peer_id)));
}

Task<Done> attach_video(std::string element_id, std::string stream, std::string peer_id) {
  if (using_native()) co_return std::unexpected(std::string(kNoMediaText));
  co_return done_of(co_await js_eval_string(expression::attach_video(element_id, stream, peer_id)));
}

}  // namespace quarn_client::webrtc_js
