// The bridge's pure pieces: escaping for single-quoted script strings, the
// readiness tokens, the status flags, the reading of decimal amounts, and
// the helper expressions with their argument order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn_client/webrtc_js.hpp"

namespace quarn_client::webrtc_js {
namespace {

TEST(EscapeJsString, OnlyTheFourCharactersChange) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {"a'b\\c", "a\\'b\\\\c"},
      {"line\nbreak", "line\\nbreak"},
      {"cr\rlf\r\n", "cr\\rlf\\r\\n"},
      {"\\'", "\\\\\\'"},
      {"\\n", "\\\\n"},  // a backslash and an n stay two characters
      {"\"double\"", "\"double\""},
      {"tab\there", "tab\there"},
      {std::string("nul\0in", 6), std::string("nul\0in", 6)},
      {"sep\u2028par\u2029", "sep\u2028par\u2029"},
      {"gr\u00fc\u00df \U0001F600", "gr\u00fc\u00df \U0001F600"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_js_string(in), out) << in;
}

TEST(WebrtcPeerReadyToken, TrimmedAndExact) {
  const std::vector<std::pair<std::string, WebrtcPeerReady::Value>> cases = {
      {"ok", WebrtcPeerReady::Ready},
      {"  ok \t", WebrtcPeerReady::Ready},
      {"\u00a0ok\u2003", WebrtcPeerReady::Ready},
      {"OK", WebrtcPeerReady::NoHelper},
      {"ok.", WebrtcPeerReady::NoHelper},
      {"no-rtc", WebrtcPeerReady::NoRtc},
      {"no-rtc\n", WebrtcPeerReady::NoRtc},
      {"No-Rtc", WebrtcPeerReady::NoHelper},
      {"no-helper", WebrtcPeerReady::NoHelper},
      {"", WebrtcPeerReady::NoHelper},
      {"   ", WebrtcPeerReady::NoHelper},
      {"o k", WebrtcPeerReady::NoHelper},
  };
  for (const auto& [token, want] : cases) {
    EXPECT_EQ(WebrtcPeerReady::from_js_token(token), want) << "'" << token << "'";
  }
  EXPECT_EQ(WebrtcPeerReady(WebrtcPeerReady::NoRtc).name(), "NoRtc");
}

TEST(StatusFlags, OnlyBooleanMembersOfAnObjectCount) {
  struct Case {
    std::string json;
    bool has_session, open;
  };
  const std::vector<Case> cases = {
      {R"({"hasSession":true,"open":true})", true, true},
      {R"({"hasSession":true,"open":false})", true, false},
      {R"({"hasSession":"true","open":"true"})", false, false},
      {R"({"hasSession":1,"open":1})", false, false},
      {R"({"hasSession":null})", false, false},
      {R"({})", false, false},
      {R"([true,true])", false, false},
      {R"(null)", false, false},
      {R"("open")", false, false},
      {R"({"open":{"open":true}})", false, false},
  };
  for (const auto& c : cases) {
    auto v = support::parse_json(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(js_has_session(*v), c.has_session) << c.json;
    EXPECT_EQ(js_session_open(*v), c.open) << c.json;
  }
}

TEST(UnsignedDecimal, DigitsWithAnOptionalPlusOnly) {
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"1024", 1024},
      {"+7", 7},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
      {"99999999999999999999", 0},
      {"-1", 0},
      {"12.5", 0},
      {"1e3", 0},
      {"abc", 0},
      {"", 0},
      {"+", 0},
      {"++1", 0},
      {" 12", 0},
      {"12 ", 0},
      {"\u0661", 0},  // a digit of another script
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_unsigned_decimal(text), want) << "'" << text << "'";
}

TEST(HelperExpressions, ArgumentsInTheHelpersOrderAndEscaped) {
  const std::string k = "it's";  // escaped: it\'s
  const std::string t = "a\\b\nc";
  namespace e = expression;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {e::create_offer(k), "window.WebrtcPeer.createOffer('it\\'s')"},
      {e::accept_offer("{\"sdp\":\"v\"}", k), "window.WebrtcPeer.acceptOffer('{\"sdp\":\"v\"}', 'it\\'s')"},
      {e::accept_answer("{}", k), "window.WebrtcPeer.acceptAnswer('{}', 'it\\'s').then(()=>'ok')"},
      {e::set_peer_ice(k, "", true), "window.WebrtcPeer.setPeerIce('it\\'s', '', true)"},
      {e::set_peer_ice(k, "stun:h:1", false), "window.WebrtcPeer.setPeerIce('it\\'s', 'stun:h:1', false)"},
      {e::peer_status(k), "window.WebrtcPeer.status('it\\'s')"},
      {e::dc_send(t, k), "(() => { window.WebrtcPeer.send('a\\\\b\\nc', 'it\\'s'); return 'ok'; })()"},
      {e::take_all_messages(), "window.WebrtcPeer.takeAllMessages()"},
      {e::buffered_amount(k), "String(window.WebrtcPeer.bufferedAmount('it\\'s'))"},
      {e::wait_buffered_amount_low(k, 16384), "window.WebrtcPeer.waitBufferedAmountLow('it\\'s', 16384).then(String)"},
      {e::reset_peer(k), "(() => { window.WebrtcPeer.reset('it\\'s'); return 'ok'; })()"},
      {e::adopt_session("__pair__", k), "(() => { return window.WebrtcPeer.adoptSession('__pair__', 'it\\'s'); })()"},
      {e::start_mic_cam(k, true), "window.WebrtcPeer.startMicCam({ audio: true, video: true }, 'it\\'s')"},
      {e::start_mic_cam(k, false), "window.WebrtcPeer.startMicCam({ audio: true, video: false }, 'it\\'s')"},
      {e::stop_media(k), "window.WebrtcPeer.stopMedia('it\\'s')"},
      {e::attach_video("quarn-self-video", "local", k),
       "window.WebrtcPeer.attach('quarn-self-video', 'local', 'it\\'s')"},
      {proxy_peer_expression(k), "window.quarnSetProxyPeer ? window.quarnSetProxyPeer('it\\'s') : ''"},
      {proxy_peer_expression(""), "window.quarnSetProxyPeer ? window.quarnSetProxyPeer('') : ''"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace quarn_client::webrtc_js
