// The stored JSON forms of the private key records and the published form of
// the bundle.
#include <utility>

#include "pqxdh_core/types.hpp"

namespace pqxdh_core {

using support::Json;

// The private key is written out as it is, so the resulting Json is as secret as the record.
// Unlike the record, nothing here wipes it. The field names must match those that read_value asks
// for.
Json to_json(const EcKeyPair& record) {
  return Json::object({{"public_key", Json::byte_array(record.public_key)},
                       {"private_key", Json::byte_array(record.private_key)}});
}

// Only the X25519 pair is stored. The signing form of the identity is left out because
// IdentityKeyPair::public_ derives it from this pair.
Json to_json(const IdentityKeyPair& record) { return Json::object({{"dh", to_json(record.dh)}}); }

// The pair is nested under "key_pair" through the EcKeyPair form above, so a change to that form
// also changes this record, the one-time record and the identity.
Json to_json(const SignedPreKey& record) {
  return Json::object({{"id", record.id},
                       {"key_pair", to_json(record.key_pair)},
                       {"signature", Json::byte_array(record.signature)}});
}

// Has the layout of a signed prekey without the signature, since generate_otpk makes none.
Json to_json(const OneTimePreKey& record) {
  return Json::object({{"id", record.id}, {"key_pair", to_json(record.key_pair)}});
}

// These words are the stored spelling and must stay equal to the ones the PqPreKeyKind reader
// accepts, or saved records could no longer be loaded.
Json to_json(PqPreKeyKind kind) {
  return Json(kind == PqPreKeyKind::OneTime ? "OneTime" : "LastResort");
}

// Unlike SignedPreKey, both key halves sit directly in the record and not under "key_pair",
// because PqPreKey holds them as fields of its own.
Json to_json(const PqPreKey& record) {
  return Json::object({{"id", record.id},
                       {"kind", to_json(record.kind)},
                       {"public_key", Json::byte_array(record.public_key)},
                       {"private_key", Json::byte_array(record.private_key)},
                       {"signature", Json::byte_array(record.signature)}});
}

// The published form uses camel-case names, while the stored private records use underscores. Keys
// and signatures are already base64 text by now, so they go in as strings and not as byte arrays.
Json to_json(const PqxdhBundleWire& wire) {
  Json json = Json::object();
  json.push("identityDhPublic", wire.identity_dh_public);
  json.push("identitySignPublic", wire.identity_sign_public);
  json.push("signedPrekeyId", wire.signed_prekey_id);
  json.push("signedPrekeyPublic", wire.signed_prekey_public);
  json.push("signedPrekeySignature", wire.signed_prekey_signature);
  json.push("pqPrekeyId", wire.pq_prekey_id);
  json.push("pqPrekeyKind", wire.pq_prekey_kind);
  json.push("pqPrekeyPublic", wire.pq_prekey_public);
  json.push("pqPrekeySignature", wire.pq_prekey_signature);
  // An absent value is written as null and its name stays in the object: id 41 gives 41, no id
  // gives null. The id and the key are tested separately, so a bundle that holds just one of them
  // is written that way.
  json.push("oneTimePrekeyId", wire.one_time_prekey_id ? Json(*wire.one_time_prekey_id) : Json());
  json.push("oneTimePrekeyPublic",
            wire.one_time_prekey_public ? Json(*wire.one_time_prekey_public) : Json());
  return json;
}

// Each reader fills a fresh record and hands it over only when all of it read,
// so a failed read leaves the caller's record as it was.

support::ReadResult read_value(const Json& json, EcKeyPair& out) {
  EcKeyPair record;
  // Asks for both halves, but this reader does not check their lengths; the code that uses a key
  // does that, for example session_from_handshake.
  auto r = support::read_record(json, "struct EcKeyPair",
                                {support::required("public_key", record.public_key),
                                 support::required("private_key", record.private_key)});
  // On this return the half-filled record is destroyed, and its destructor wipes any private bytes
  // already read.
  if (!r) return r;
  // The move assignment wipes the key that `out` held before it takes the new one.
  out = std::move(record);
  return {};
}

// Mirrors the single "dh" entry written by to_json; no signing key is expected.
support::ReadResult read_value(const Json& json, IdentityKeyPair& out) {
  IdentityKeyPair record;
  auto r = support::read_record(json, "struct IdentityKeyPair",
                                {support::required("dh", record.dh)});
  if (!r) return r;
  out = std::move(record);
  return {};
}

// Loading does not verify the signature against the public key. The record is taken as stored, and
// a reader of the published bundle finds a mismatch through verify_signed_prekey.
support::ReadResult read_value(const Json& json, SignedPreKey& out) {
  SignedPreKey record;
  auto r = support::read_record(json, "struct SignedPreKey",
                                {support::required("id", record.id),
                                 support::required("key_pair", record.key_pair),
                                 support::required("signature", record.signature)});
  if (!r) return r;
  out = std::move(record);
  return {};
}

// Needs an id and a pair, and a failure in either leaves `out` with its old key.
support::ReadResult read_value(const Json& json, OneTimePreKey& out) {
  OneTimePreKey record;
  auto r = support::read_record(json, "struct OneTimePreKey",
                                {support::required("id", record.id),
                                 support::required("key_pair", record.key_pair)});
  if (!r) return r;
  out = std::move(record);
  return {};
}

// Matches the stored spelling exactly, capitals included, and treats any other text as an error.
// `out` is assigned only in the two matching branches, so a failed read does not change it.
support::ReadResult read_value(const Json& json, PqPreKeyKind& out) {
  // The type is tested before as_string is called, so a number or null is reported as a wrong type
  // and never reaches the comparison of names.
  if (!json.is_string()) return std::unexpected(support::at(support::invalid_type(json, "enum PqPreKeyKind"), json));
  const std::string& name = json.as_string();
  if (name == "LastResort") {
    out = PqPreKeyKind::LastResort;
  } else if (name == "OneTime") {
    out = PqPreKeyKind::OneTime;
  } else {
    // The message quotes the name that was found: the wire spelling gives "unknown variant
    // `oneTime`, expected `LastResort` or `OneTime`".
    return std::unexpected(support::at(
        support::JsonError{"unknown variant `" + name + "`, expected `LastResort` or `OneTime`"},
        json));
  }
  return {};
}

// All five fields are required, in the flat layout that to_json writes. The public and private
// halves are read separately and are not compared with each other here.
support::ReadResult read_value(const Json& json, PqPreKey& out) {
  PqPreKey record;
  auto r = support::read_record(json, "struct PqPreKey",
                                {support::required("id", record.id),
                                 support::required("kind", record.kind),
                                 support::required("public_key", record.public_key),
                                 support::required("private_key", record.private_key),
                                 support::required("signature", record.signature)});
  if (!r) return r;
  out = std::move(record);
  return {};
}

// Reads text and numbers only: base64 is not decoded and the kind stays a string until
// pqxdh_bundle_from_wire turns this into a PrekeyBundle. The two one-time fields are optional and
// independent, while the other nine are required.
support::ReadResult read_value(const Json& json, PqxdhBundleWire& out) {
  PqxdhBundleWire wire;
  auto r = support::read_record(
      json, "struct PqxdhBundleWire",
      {support::required("identityDhPublic", wire.identity_dh_public),
       support::required("identitySignPublic", wire.identity_sign_public),
       support::required("signedPrekeyId", wire.signed_prekey_id),
       support::required("signedPrekeyPublic", wire.signed_prekey_public),
       support::required("signedPrekeySignature", wire.signed_prekey_signature),
       support::required("pqPrekeyId", wire.pq_prekey_id),
       support::required("pqPrekeyKind", wire.pq_prekey_kind),
       support::required("pqPrekeyPublic", wire.pq_prekey_public),
       support::required("pqPrekeySignature", wire.pq_prekey_signature),
       support::optional("oneTimePrekeyId", wire.one_time_prekey_id),
       support::optional("oneTimePrekeyPublic", wire.one_time_prekey_public)});
  if (!r) return r;
  out = std::move(wire);
  return {};
}

}  // namespace pqxdh_core
