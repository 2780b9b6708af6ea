/*
 * Turns per-contact session state and the handshake records into JSON and back, and builds the
 * byte block that carries the inner payload. Key material crosses the wire records as base64 text,
 * with separate functions converting between those records and raw bytes. The readers fill a local
 * value and hand it over only on success, so a failed read leaves the caller's object alone.
 * pack_inner joins an optional handshake block to the payload JSON, writing that JSON by hand; its
 * text must stay in step with to_json(InnerPayload) and the key names in read_inner.
 */
#include "crypto_cascade/session.hpp"

#include <algorithm>

#include "support/encoding.hpp"
#include "texts.hpp"

namespace crypto_cascade {

using crypto_core::error::Error;
namespace sp = signal_protocol_core;

Result<std::string> ContactSession::to_json() const {
  support::Json out = support::Json::object();
  // The first three parts are written even when absent, as an empty Json value, whereas
  // unansweredStart and takenStart are left out altogether.
  out.push("signal", signal ? sp::to_json(*signal) : support::Json());
  out.push("pqxdh", pqxdh ? sp::to_json(*pqxdh) : support::Json());
  out.push("mlsGroupState",
           mls_group_state ? support::Json::byte_array(*mls_group_state) : support::Json());
  out.push("weAreInitiator", we_are_initiator);
  if (unanswered_start) {
    support::Json start = support::Json::object();
    // The namespace has to be spelled out: inside this member function a plain to_json would find
    // ContactSession::to_json and hide the free overloads.
    start.push("signal", crypto_cascade::to_json(unanswered_start->signal));
    start.push("pqxdh", crypto_cascade::to_json(unanswered_start->pqxdh));
    start.push("welcome", support::Json::byte_array(unanswered_start->welcome));
    out.push("unansweredStart", std::move(start));
  }
  if (taken_start) out.push("takenStart", *taken_start);
  return out.dump();
}

// Blank text means no session yet and gives a default ContactSession. Other text must parse to a
// JSON object, or the result is InvalidInput.
Result<ContactSession> ContactSession::from_json(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return ContactSession{};
  auto doc = support::parse_json(text);
  if (!doc || !doc->is_object()) return std::unexpected(Error::InvalidInput);
  ContactSession s;
  auto r = support::read_record(*doc, "struct ContactSession",
                                {support::optional("signal", s.signal),
                                 support::optional("pqxdh", s.pqxdh),
                                 support::optional("mlsGroupState", s.mls_group_state),
                                 support::defaulted("weAreInitiator", s.we_are_initiator),
                                 support::optional("unansweredStart", s.unanswered_start),
                                 support::optional("takenStart", s.taken_start)});
  if (!r) return std::unexpected(Error::InvalidInput);
  return s;
}

// Key names and their order are repeated as literals in pack_inner, so a change here has to be
// made there too.
support::Json to_json(const InnerPayload& record) {
  support::Json out = support::Json::object();
  out.push("ciphertext", record.ciphertext);
  out.push("outerParameters", record.outer_parameters);
  support::Json layers = support::Json::array();
  for (const auto& name : record.layers) layers.push_back(name);
  out.push("layers", std::move(layers));
  return out;
}

support::Json to_json(const SignalHandshakeWire& record) {
  support::Json out = support::Json::object();
  out.push("identityPublic", record.identity_public);
  out.push("ephemeralPublic", record.ephemeral_public);
  // An absent id drops the key here, while the PQXDH record below writes an empty value for it.
  // Both readers declare the field optional.
  if (record.one_time_prekey_id) out.push("oneTimePrekeyId", *record.one_time_prekey_id);
  return out;
}

support::Json to_json(const PqxdhHandshakeWire& record) {
  support::Json out = support::Json::object();
  out.push("identityDhPublic", record.identity_dh_public);
  out.push("identitySignPublic", record.identity_sign_public);
  out.push("ephemeralPublic", record.ephemeral_public);
  out.push("pqCiphertext", record.pq_ciphertext);
  out.push("signedPrekeyId", record.signed_prekey_id);
  out.push("pqPrekeyId", record.pq_prekey_id);
  out.push("oneTimePrekeyId",
           record.one_time_prekey_id ? support::Json(*record.one_time_prekey_id) : support::Json());
  return out;
}

namespace {
// Holds the one list of InnerPayload keys, shared by the reader into owned strings and by
// read_inner_texts. The caller supplies the two text readers, which decide where and in what form
// the long texts are stored; layers is filled directly.
support::ReadResult read_inner(const support::Json& json, texts::TextReader ciphertext,
                               texts::TextReader outer_parameters, std::vector<std::string>& layers) {
  return support::read_record(json, "struct InnerPayload",
                              {support::custom("ciphertext", support::Presence::Required, std::move(ciphertext)),
                               support::custom("outerParameters", support::Presence::Required,
                                               std::move(outer_parameters)),
                               support::required("layers", layers)});
}
}  // namespace

support::ReadResult read_value(const support::Json& json, InnerPayload& out) {
  InnerPayload p;
  // The lambdas hold p by reference, which works because read_inner finishes with them before p is
  // moved from.
  auto r = read_inner(
      json, [&p](const support::Json& t) { return support::read_value(t, p.ciphertext); },
      [&p](const support::Json& t) { return support::read_value(t, p.outer_parameters); }, p.layers);
  if (!r) return r;
  out = std::move(p);
  return {};
}

support::ReadResult read_value(const support::Json& json, SignalHandshakeWire& out) {
  SignalHandshakeWire w;
  auto r = support::read_record(json, "struct SignalHandshakeWire",
                                {support::required("identityPublic", w.identity_public),
                                 support::required("ephemeralPublic", w.ephemeral_public),
                                 support::optional("oneTimePrekeyId", w.one_time_prekey_id)});
  if (!r) return r;
  out = std::move(w);
  return {};
}

// The four key and ciphertext fields stay as base64 text here; pqxdh_handshake_to_msg is where
// they are decoded, so a record can read correctly and still fail there.
support::ReadResult read_value(const support::Json& json, PqxdhHandshakeWire& out) {
  PqxdhHandshakeWire w;
  auto r = support::read_record(json, "struct PqxdhHandshakeWire",
                                {support::required("identityDhPublic", w.identity_dh_public),
                                 support::required("identitySignPublic", w.identity_sign_public),
                                 support::required("ephemeralPublic", w.ephemeral_public),
                                 support::required("pqCiphertext", w.pq_ciphertext),
                                 support::required("signedPrekeyId", w.signed_prekey_id),
                                 support::required("pqPrekeyId", w.pq_prekey_id),
                                 support::optional("oneTimePrekeyId", w.one_time_prekey_id)});
  if (!r) return r;
  out = std::move(w);
  return {};
}

// A start needs both handshakes and the welcome, the same three parts pack_inner demands before it
// writes a handshake block.
support::ReadResult read_value(const support::Json& json, SessionStart& out) {
  SessionStart w;
  auto r = support::read_record(json, "struct SessionStart",
                                {support::required("signal", w.signal), support::required("pqxdh", w.pqxdh),
                                 support::required("welcome", w.welcome)});
  if (!r) return r;
  out = std::move(w);
  return {};
}

SignalHandshakeWire signal_handshake_from_bytes(std::span<const std::uint8_t> identity_public,
                                                std::span<const std::uint8_t> ephemeral_public,
                                                std::optional<std::uint32_t> one_time_prekey_id) {
  return {support::base64_encode(identity_public), support::base64_encode(ephemeral_public),
          one_time_prekey_id};
}

// Returns the identity key first and the ephemeral key second. If either text isn't valid base64
// the whole call fails with InvalidCiphertext, so no half-decoded pair gets out.
Result<std::pair<Bytes, Bytes>> signal_handshake_bytes(const SignalHandshakeWire& wire) {
  auto identity = support::base64_decode(wire.identity_public);
  auto ephemeral = support::base64_decode(wire.ephemeral_public);
  if (!identity || !ephemeral) return std::unexpected(Error::InvalidCiphertext);
  return std::pair{std::move(*identity), std::move(*ephemeral)};
}

// The reverse of pqxdh_handshake_to_msg. The message's kem_ciphertext travels as pq_ciphertext,
// and the ids are copied as numbers without encoding.
PqxdhHandshakeWire pqxdh_handshake_from_msg(const pqxdh_core::InitialMessage& message) {
  PqxdhHandshakeWire w;
  w.identity_dh_public = support::base64_encode(message.identity_dh_public);
  w.identity_sign_public = support::base64_encode(message.identity_sign_public);
  w.ephemeral_public = support::base64_encode(message.ephemeral_public);
  w.pq_ciphertext = support::base64_encode(message.kem_ciphertext);
  w.signed_prekey_id = message.signed_prekey_id;
  w.pq_prekey_id = message.pq_prekey_id;
  w.one_time_prekey_id = message.one_time_prekey_id;
  return w;
}

Result<pqxdh_core::InitialMessage> pqxdh_handshake_to_msg(const PqxdhHandshakeWire& wire) {
  pqxdh_core::InitialMessage m;
  // Each pair joins a source text to its destination field by pointer, so the loop writes straight
  // into m. A new binary field needs a pair here and a line in pqxdh_handshake_from_msg.
  for (auto [text, out] : {std::pair{&wire.identity_dh_public, &m.identity_dh_public},
                           std::pair{&wire.identity_sign_public, &m.identity_sign_public},
                           std::pair{&wire.ephemeral_public, &m.ephemeral_public},
                           std::pair{&wire.pq_ciphertext, &m.kem_ciphertext}}) {
    auto bytes = support::base64_decode(*text);
    if (!bytes) return std::unexpected(Error::InvalidCiphertext);
    *out = std::move(*bytes);
  }
  m.signed_prekey_id = wire.signed_prekey_id;
  m.pq_prekey_id = wire.pq_prekey_id;
  m.one_time_prekey_id = wire.one_time_prekey_id;
  return m;
}

// Result layout: 4-byte length, handshake block, 4-byte length, payload JSON. With no handshake
// the first length is 0 and the JSON's length follows at once, so the payload is still the second
// chunk.
Result<Bytes> pack_inner(const std::optional<SignalHandshakeWire>& signal,
                         const std::optional<PqxdhHandshakeWire>& pqxdh,
                         const std::optional<Bytes>& welcome,
                         const crypto_core::cascade::CascadedPayload& inner) {
  Bytes block;
  // The block is written only when both handshakes are given; with one or neither it stays empty
  // and welcome is ignored. With both, a missing or empty welcome is InvalidInput. The chunk order
  // is Signal, PQXDH, welcome.
  if (signal && pqxdh) {
    const std::string signal_json = to_json(*signal).dump();
    const std::string pqxdh_json = to_json(*pqxdh).dump();
    if (!welcome || welcome->empty()) return std::unexpected(Error::InvalidInput);
    block = crypto_core::cascade::encode_chunks(
        {support::as_bytes(signal_json), support::as_bytes(pqxdh_json), *welcome});
  }
  // The payload's JSON text (the text `to_json(InnerPayload)` writes) goes
  // straight into the second chunk, the ciphertext's base64 with it: the
  // ciphertext is as long as the message.
  std::string names;
  // Builds the inside of the layers array: algorithms a and b give "a","b", and no layers give an
  // empty string. Names go through JSON quoting because they could contain characters that need
  // escaping, which base64 text does not.
  for (const auto& record : inner.layers) {
    if (!names.empty()) names += ',';
    names += support::quote_json_string(record.algorithm);
  }
  static constexpr std::string_view head = "{\"ciphertext\":\"";
  static constexpr std::string_view middle = "\",\"outerParameters\":\"";
  static constexpr std::string_view layers = "\",\"layers\":[";
  static constexpr std::string_view tail = "]}";
  // Has to equal exactly what the put calls below write, because out is allocated once and filled
  // through a raw pointer. For a 3-byte ciphertext, 3-byte parameters and one layer named a: 15 +
  // 4 + 21 + 4 + 12 + 3 + 2 = 61.
  const std::size_t json_size = head.size() + support::base64_encoded_size(inner.final_ciphertext.size()) +
                                middle.size() + support::base64_encoded_size(inner.outer_parameters.size()) +
                                layers.size() + names.size() + tail.size();
  // Each length must fit its 4-byte prefix; without this check put_length would silently drop the
  // higher bits.
  if (block.size() > 0xFFFFFFFFu || json_size > 0xFFFFFFFFu) return std::unexpected(Error::InvalidInput);
  // The 8 covers the two 4-byte lengths, so a 61-byte JSON with no handshake block makes 69 bytes.
  Bytes out(8 + block.size() + json_size);
  auto* o = out.data();
  auto put_length = [&](std::size_t n) {
    // Writes the most significant byte first: 300 becomes 0, 0, 1, 44.
    for (int shift = 24; shift >= 0; shift -= 8) *o++ = static_cast<std::uint8_t>(n >> shift);
  };
  auto put = [&](std::string_view text) { o = std::copy(text.begin(), text.end(), o); };
  put_length(block.size());
  o = std::copy(block.begin(), block.end(), o);
  put_length(json_size);
  put(head);
  // Encodes directly into out, avoiding a temporary string as long as the message. The return
  // value advances o, so it has to match the size counted through base64_encoded_size.
  o += support::base64_encode_to(inner.final_ciphertext, reinterpret_cast<char*>(o));
  put(middle);
  o += support::base64_encode_to(inner.outer_parameters, reinterpret_cast<char*>(o));
  put(layers);
  put(names);
  put(tail);
  return out;
}

}  // namespace crypto_cascade

namespace crypto_cascade::texts {

// Goes through the same read_inner as the InnerPayload reader, so both expect the same keys; only
// the readers for the two long texts differ. As there, out is assigned only after the whole record
// has been read.
support::ReadResult read_inner_texts(const support::Json& json, InnerTexts& out) {
  InnerTexts t;
  auto r = read_inner(json, view_into(t.ciphertext), view_into(t.outer_parameters), t.layers);
  if (!r) return r;
  out = std::move(t);
  return {};
}

}  // namespace crypto_cascade::texts
