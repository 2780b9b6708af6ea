// Frames that attribute an accepted onion link come from anyone who reaches
// this device's service, and contact rows carry device lists as JSON text:
// reading them must never crash, and a hello's signed text must read back to
// itself once its signature member is added.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quarn_client/tor.hpp"
#include "quarn_client/tor_native.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace tor = quarn_client::tor;
  (void)tor::read_signed_hello(text, "me.onion");
  (void)tor::parse_onion_url(text);
  (void)tor::nickname_from_contact_id(text);
  const std::string with = tor::hello_json_with_local_onion(text, "me.onion");
  auto signing = tor::hello_signing_text(with);
  // Texts that read back to themselves (numbers that do not, such as huge
  // floats, only make the receiver's check fail) keep their signed text.
  const bool stable = signing && [&] {
    auto parsed = support::parse_json(signing->text);
    return parsed && parsed->sorted().dump() == signing->text;
  }();
  if (stable) {
    auto again = tor::hello_signing_text(tor::hello_with_signature(signing->text, "U0lH"));
    if (!again || again->text != signing->text || again->now != signing->now) std::abort();
  }
  quarn_client::tor_native::TorRuntime runtime;
  runtime.local_onion = "me.onion";
  runtime.contact_by_profile["p"] = "c";
  runtime.key_by_contact["c"] = "AAAA";
  (void)quarn_client::tor_native::contact_for_frame(runtime, text);
  if (support::is_valid_utf8(text)) {
    auto row = support::Json::object({{"gitUrl", std::string(text)}, {"peerDevices", std::string(text)}});
    for (const auto& address : quarn_client::tor_native::contact_onions(row))
      if (address.empty()) std::abort();
  }
  return 0;
}
