#pragma once
// Proxy frames: a peer's request that this device make a git HTTP request or
// an onion delivery for it, and the answers. Frames come from peers, so every
// reader here refuses what it does not fully understand.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarn_client::proxy {

using Header = std::pair<std::string, std::string>;

struct GitHttp {
  std::string id;
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::string body_b64;
  bool operator==(const GitHttp&) const = default;
};

struct OnionSend {
  std::string id;
  std::string contact_id;
  std::string frame;
  bool operator==(const OnionSend&) const = default;
};

using ProxyRequest = std::variant<GitHttp, OnionSend>;

struct ProxyResponse {
  std::string id;
  bool ok = false;
  std::uint16_t status = 0;
  std::vector<Header> headers;
  std::string body_b64;
  std::string error;
  bool operator==(const ProxyResponse&) const = default;
};

// Frames longer than this are not read at all.
inline constexpr std::size_t kMaxFrameBytes = 4 * 1024 * 1024;

std::optional<ProxyRequest> parse_request(std::string_view frame);
std::optional<ProxyResponse> parse_response(std::string_view frame);
std::string encode_response(const ProxyResponse& response);
bool allow_git_url(std::string_view url, const std::vector<std::string>& allow);
bool allow_onion(std::string_view target, const std::vector<std::string>& allow);

}  // namespace quarn_client::proxy
