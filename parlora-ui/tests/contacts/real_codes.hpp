#pragma once
// Pairing codes as the live links make them: a WebRTC offer's compact
// "kq1:" code and an onion invite's "on1:" code.
#include <string>

#include "webrtc_core/onion_pair.hpp"
#include "webrtc_core/signaling.hpp"

namespace parlora_ui::test {

inline std::string real_kq1_code() {
  webrtc_core::SignalingBundle offer;
  offer.type = "offer";
  offer.sdp =
      "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
      "a=extmap-allow-mixed\r\na=msid-semantic: WMS\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
      "c=IN IP4 0.0.0.0\r\na=ice-ufrag:Qx7v\r\na=ice-pwd:9Zq1Y6cJtqzJw3kQm8Hn0bRf\r\na=ice-options:trickle\r\n"
      "a=fingerprint:sha-256 6B:8B:5D:EA:59:04:20:23:29:C8:87:1C:CB:B5:B0:7E:3E:2C:88:9A:5E:1E:2D:2B:7A:51:41:"
      "05:33:19:BF:18\r\na=setup:actpass\r\na=mid:0\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
  offer.ice = {{"candidate:1 1 udp 2122260223 127.0.0.1 51234 typ host generation 0", "0", 0},
               {"candidate:2 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active generation 0", "0", 0}};
  return offer.to_qr_payload().value();
}

inline std::string real_on1_code() {
  const webrtc_core::chat::HelloProfile profile{"prof-4f2a",
                                                "Ann \u00c5berg",
                                                "ann",
                                                "MCowBQYDK2VwAyEAq3x0mJk0a1w3kq9bJ9c1H6d2l7p5r4s3t2u1v0w9x8y=",
                                                "{\"mls\":\"x\"}",
                                                "dev-laptop",
                                                "https://git.example/ann/mailbox.git",
                                                "vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion"};
  return webrtc_core::OnionPairBundle::invite("vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion", profile)
      .to_qr_payload()
      .value();
}

}  // namespace parlora_ui::test
