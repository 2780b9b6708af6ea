// Proxy frames arrive from peers: the readers must never crash, and what
// they accept as a response must survive being written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quarn_client/proxy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  (void)quarn_client::proxy::parse_request(frame);
  if (auto r = quarn_client::proxy::parse_response(frame)) {
    auto again = quarn_client::proxy::parse_response(quarn_client::proxy::encode_response(*r));
    if (!again || !(*again == *r)) std::abort();
  }
  (void)quarn_client::proxy::allow_git_url(frame, {"git.example.org", "h:8080"});
  (void)quarn_client::proxy::allow_onion(frame, {"onion:abc.onion"});
  return 0;
}
