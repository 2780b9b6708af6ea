#pragma once
// The one error of the WebRTC core: the peer engine, signaling bundles, peer
// frames, transfer sessions and pairing bundles. Its text is a fixed prefix
// for the kind followed by the message, and that text is what travels up to
// the interface.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace webrtc_core::error {

enum class WebrtcErrorKind : std::uint8_t { Signaling, Channel, Rpc, Api, Json, Transfer };

struct WebrtcError {
  WebrtcErrorKind kind = WebrtcErrorKind::Signaling;
  std::string message;

  static WebrtcError signaling(std::string m) { return {WebrtcErrorKind::Signaling, std::move(m)}; }
  static WebrtcError channel(std::string m) { return {WebrtcErrorKind::Channel, std::move(m)}; }
  static WebrtcError rpc(std::string m) { return {WebrtcErrorKind::Rpc, std::move(m)}; }
  static WebrtcError api(std::string m) { return {WebrtcErrorKind::Api, std::move(m)}; }
  // The JSON kind carries the reader's or writer's own message.
  static WebrtcError json(std::string m) { return {WebrtcErrorKind::Json, std::move(m)}; }
  static WebrtcError transfer(std::string m) { return {WebrtcErrorKind::Transfer, std::move(m)}; }

  // "signaling: ", "channel: ", "rpc: ", "api: ", "json: ", "transfer: ".
  static std::string_view prefix(WebrtcErrorKind kind) noexcept {
    switch (kind) {
      case WebrtcErrorKind::Signaling: return "signaling: ";
      case WebrtcErrorKind::Channel: return "channel: ";
      case WebrtcErrorKind::Rpc: return "rpc: ";
      case WebrtcErrorKind::Api: return "api: ";
      case WebrtcErrorKind::Json: return "json: ";
      case WebrtcErrorKind::Transfer: return "transfer: ";
    }
    return "";
  }

  std::string text() const { return std::string(prefix(kind)) + message; }
  friend bool operator==(const WebrtcError&, const WebrtcError&) = default;
};

template <typename T>
using Result = std::expected<T, WebrtcError>;

}  // namespace webrtc_core::error

namespace webrtc_core {
using error::WebrtcError;
using error::WebrtcErrorKind;
}  // namespace webrtc_core
