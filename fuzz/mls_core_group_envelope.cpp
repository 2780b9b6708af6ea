// A group envelope arrives from a contact inside the outer cascade, so its
// bytes are outside input. Reading it must never crash, what reads must
// write back to the same envelope, and opening it against a member's group
// session either succeeds or leaves the secrets and the session as they were.
// The same bytes are also tried as a stored group session and group export.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string_view>

#include "mls_core/group.hpp"
#include "mls_core/group_session.hpp"
#include "mls_core/identity.hpp"
#include "support/encoding.hpp"

namespace {

struct Member {
  mls_core::MlsSecrets secrets;
  mls_core::GroupSession session;
};

Member make_member(std::uint8_t seed) {
  Member m;
  auto id = mls_core::generate_identity(support::to_bytes(mls_core::peer_mls_label(mls_core::Bytes(32, seed))));
  if (!id) std::abort();
  m.secrets.mls_key_package = *mls_core::generate_key_package(*id);
  m.secrets.mls_identity = mls_core::export_identity(*id);
  return m;
}

// Bob, who has joined Alice's group.
const Member& bob() {
  static const Member member = [] {
    Member alice = make_member(0), b = make_member(1);
    const mls_core::GroupMember to_bob{"bob", mls_core::Bytes(32, 1), b.secrets.mls_key_package};
    auto out = mls_core::encrypt_group_payloads("g", support::to_bytes("hi"), alice.secrets,
                                                std::span(&to_bob, 1), alice.session);
    if (!out || !mls_core::decrypt_group_payload((*out)[0].second, b.secrets, b.session)) std::abort();
    return b;
  }();
  return member;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const bool looks = mls_core::GroupMlsEnvelope::is_envelope(bytes);
  if (auto env = mls_core::GroupMlsEnvelope::from_bytes(bytes)) {
    if (!looks) std::abort();
    auto written = env->to_bytes();
    if (!written) std::abort();
    auto again = mls_core::GroupMlsEnvelope::from_bytes(*written);
    if (!again || !(*again == *env)) std::abort();

    Member m = bob();
    auto opened = mls_core::decrypt_group_payload(bytes, m.secrets, m.session);
    if (!opened && (!(m.secrets == bob().secrets) || !(m.session == bob().session))) std::abort();
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto session = mls_core::GroupSession::from_json(text)) {
    auto json = session->to_json();
    if (json && !(*mls_core::GroupSession::from_json(*json) == *session)) std::abort();
  }
  if (auto exported = mls_core::GroupExport::from_bytes(bytes)) {
    auto again = mls_core::GroupExport::from_bytes(exported->to_bytes());
    if (!again || again->group_id != exported->group_id || again->snapshot != exported->snapshot ||
        again->epochs != exported->epochs)
      std::abort();
  }
  return 0;
}
