// Remote SDP and candidates reach the stack only through these checks, so
// they must take any bytes; a passing candidate never carries a line break
// into the SDP, and the setup rewrite always leaves exactly its role.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "webrtc_core/native_peer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace webrtc_core::native_peer;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)check_sdp(text);
  if (check_candidate(text)) {
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) std::abort();
  }
  const std::string rewritten = sdp_set_setup(text, "active");
  if (sdp_setup_role(rewritten) != "active") std::abort();
  if (sdp_set_setup(rewritten, "active") != rewritten) std::abort();
  return 0;
}
