// The stored and published JSON forms of this library's records.
#include "signal_protocol_core/double_ratchet.hpp"
#include "signal_protocol_core/keys.hpp"
#include "signal_protocol_core/x3dh.hpp"

namespace signal_protocol_core {

namespace {

// Templated so that a secret key is written from where it is, never through
// a plain copy.
template <typename ByteString>
support::Json optional_bytes(const std::optional<ByteString>& value) {
  return value ? support::Json::byte_array(*value) : support::Json();
}

}  // namespace

support::Json to_json(const KeyPair& key_pair) {
  return support::Json::object({{"public_key", support::Json::byte_array(key_pair.public_key)},
                                {"private_key", support::Json::byte_array(key_pair.private_key)}});
}

support::ReadResult read_value(const support::Json& json, KeyPair& out) {
  KeyPair pair;
  auto r = support::read_record(json, "struct KeyPair",
                                {support::required("public_key", pair.public_key),
                                 support::required("private_key", pair.private_key)});
  if (!r) return r;
  out = std::move(pair);
  return {};
}

support::Json to_json(const SignalPublicWire& wire) {
  support::Json json = support::Json::object();
  json.push("identityPublic", wire.identity_public);
  json.push("identitySignPublic", wire.identity_sign_public);
  json.push("signedPrekeyPublic", wire.signed_prekey_public);
  json.push("signedPrekeyId", wire.signed_prekey_id);
  json.push("signedPrekeySignature", wire.signed_prekey_signature);
  if (wire.one_time_prekey_id) json.push("oneTimePrekeyId", *wire.one_time_prekey_id);
  json.push("oneTimePrekeyPublic", wire.one_time_prekey_public);
  return json;
}

support::ReadResult read_value(const support::Json& json, SignalPublicWire& out) {
  SignalPublicWire wire;
  auto r = support::read_record(
      json, "struct SignalPublicWire",
      {support::required("identityPublic", wire.identity_public),
       support::defaulted("identitySignPublic", wire.identity_sign_public),
       support::required("signedPrekeyPublic", wire.signed_prekey_public),
       support::defaulted("signedPrekeyId", wire.signed_prekey_id),
       support::defaulted("signedPrekeySignature", wire.signed_prekey_signature),
       support::optional("oneTimePrekeyId", wire.one_time_prekey_id),
       support::required("oneTimePrekeyPublic", wire.one_time_prekey_public)});
  if (!r) return r;
  out = std::move(wire);
  return {};
}

support::Json to_json(const DoubleRatchetState& state) {
  support::Json skipped = support::Json::object();
  // std::map keeps the ids in ascending byte order, the order they are written in.
  for (const auto& [id, key] : state.skipped_message_keys)
    skipped.push(id, support::Json::byte_array(key));
  support::Json order = support::Json::array();
  for (const auto& id : state.skipped_key_order) order.push_back(id);

  support::Json json = support::Json::object();
  json.push("root_key", support::Json::byte_array(state.root_key));
  json.push("sending_chain_key", optional_bytes(state.sending_chain_key));
  json.push("receiving_chain_key", optional_bytes(state.receiving_chain_key));
  json.push("sending_dh_keypair",
            state.sending_dh_keypair ? to_json(*state.sending_dh_keypair) : support::Json());
  json.push("receiving_dh_public_key", optional_bytes(state.receiving_dh_public_key));
  json.push("sending_message_number", state.sending_message_number);
  json.push("receiving_message_number", state.receiving_message_number);
  json.push("previous_chain_length", state.previous_chain_length);
  json.push("skipped_message_keys", std::move(skipped));
  json.push("skipped_key_order", std::move(order));
  json.push("associated_data", support::Json::byte_array(state.associated_data));
  return json;
}

support::ReadResult read_value(const support::Json& json, DoubleRatchetState& out) {
  DoubleRatchetState state;
  auto r = support::read_record(
      json, "struct DoubleRatchetState",
      {support::required("root_key", state.root_key),
       support::optional("sending_chain_key", state.sending_chain_key),
       support::optional("receiving_chain_key", state.receiving_chain_key),
       support::optional("sending_dh_keypair", state.sending_dh_keypair),
       support::optional("receiving_dh_public_key", state.receiving_dh_public_key),
       support::required("sending_message_number", state.sending_message_number),
       support::required("receiving_message_number", state.receiving_message_number),
       support::required("previous_chain_length", state.previous_chain_length),
       support::required("skipped_message_keys", state.skipped_message_keys),
       support::required("skipped_key_order", state.skipped_key_order),
       support::required("associated_data", state.associated_data)});
  if (!r) return r;
  out = std::move(state);
  return {};
}

}  // namespace signal_protocol_core
