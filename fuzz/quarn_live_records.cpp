// Signaling rows and contact records come from peers' mailboxes: every
// reader answers for any JSON without a crash, and a row it accepts has the
// text id and bundle it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <quarn_live/engine.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  auto parsed = support::parse_json(input);
  (void)quarn_live::device_pair::parse_frame(input);
  if (!parsed) return 0;
  const support::Json& v = *parsed;
  if (auto row = quarn_live::read_signaling_row(v)) {
    const support::Json* id = v.find("contactId");
    if (id == nullptr || !id->is_string() || id->as_string() != row->id) std::abort();
    if (row->fingerprint.empty()) std::abort();
    (void)quarn_live::offers_for_row(*row, "p", "d");
  }
  for (const char* key : {"webrtcEnabled", "torEnabled", "gitEnabled"}) (void)quarn_live::contact_flag_on(v, key);
  (void)quarn_live::contact_flag_off_default(v, "forceStun");
  (void)quarn_live::contact_has_peer_onion(v);
  const support::Json answer = support::Json::object({{"contacts", support::Json::array({v})}});
  const std::string id = quarn_live::text_of(v, "id");
  const std::string target = quarn_live::target_device_of(answer, id, {});
  if (!target.empty() && quarn_live::target_device_of(answer, id, {target}) == target) std::abort();
  (void)quarn_live::contacts_of(v);
  return 0;
}
