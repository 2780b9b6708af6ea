/*
 * Turns the sealed bytes of an outer cascade into a JSON envelope with base64 strings, and reads
 * such an envelope back. Writing has two routes: through a CascadeWire record, which can also
 * carry layer records and sizes, or straight from the payload into one allocation. Reading has two
 * as well, one copying the long texts into the record and one viewing them inside the parsed tree.
 * Both readers go through read_wire, so they accept and refuse the same fields. Neither compares
 * the version or scheme with the expected values; the is_cascade_wire checks do that.
 */
#include "crypto_cascade/wire.hpp"

#include <algorithm>

#include "crypto_core/cascade_json.hpp"
#include "support/encoding.hpp"
#include "texts.hpp"

namespace crypto_cascade::wire {

using crypto_core::error::Error;

// The payload's layer records are not carried over; members other than the two texts keep what a
// fresh CascadeWire holds.
CascadeWire CascadeWire::from_outer(const crypto_core::cascade::CascadedPayload& payload) {
  CascadeWire w;
  w.final_ciphertext = support::base64_encode(payload.final_ciphertext);
  w.outer_parameters = support::base64_encode(payload.outer_parameters);
  return w;
}

crypto_core::Result<std::string> cascade_to_json(const CascadeWire& wire) {
  // The strings are checked before anything is built, because JSON text has to be valid UTF-8.
  if (!support::is_valid_utf8(wire.scheme) || !support::is_valid_utf8(wire.final_ciphertext) ||
      !support::is_valid_utf8(wire.outer_parameters))
    return std::unexpected(Error::CryptoFailure);
  // Written straight out, in the members' order: the ciphertext is megabytes
  // long, and a value tree would copy it twice more.
  std::string out;
  // The extra 256 leaves room for keys, punctuation and numbers. Layer records or escapes can go
  // past it, which costs a reallocation and nothing else.
  out.reserve(wire.final_ciphertext.size() + wire.outer_parameters.size() + wire.scheme.size() + 256);
  out += "{\"v\":";
  out += std::to_string(wire.v);
  out += ",\"scheme\":";
  support::append_json_string(out, wire.scheme);
  out += ",\"finalCiphertext\":";
  support::append_json_string(out, wire.final_ciphertext);
  out += ",\"outerParameters\":";
  support::append_json_string(out, wire.outer_parameters);
  // An empty list is left out altogether, which read_wire accepts because it reads "layers" as a
  // defaulted field.
  if (!wire.layers.empty()) {
    out += ",\"layers\":[";
    bool first = true;
    for (const auto& record : wire.layers) {
      if (!support::is_valid_utf8(record.algorithm) || !support::is_valid_utf8(record.version))
        return std::unexpected(Error::CryptoFailure);
      if (!first) out += ',';
      first = false;
      out += crypto_core::cascade::to_json(record).dump();
    }
    out += ']';
  }
  // Zero means the size is not written; both size keys are optional when read back.
  if (wire.original_size != 0) out += ",\"originalSize\":" + std::to_string(wire.original_size);
  if (wire.final_size != 0) out += ",\"finalSize\":" + std::to_string(wire.final_size);
  out += '}';
  return out;
}

// Base64 contains no character that JSON must escape, so the encoded texts can go directly between
// the quotes. The lengths are worked out first: a 2-byte ciphertext and 1-byte parameters take 4
// characters apiece, padding included.
std::string outer_to_json(const crypto_core::cascade::CascadedPayload& payload) {
  const std::string head = "{\"v\":" + std::to_string(cascade_version) +
                           ",\"scheme\":" + support::quote_json_string(cascade_scheme) + ",\"finalCiphertext\":\"";
  static constexpr std::string_view middle = "\",\"outerParameters\":\"";
  static constexpr std::string_view tail = "\"}";
  const std::size_t ct = support::base64_encoded_size(payload.final_ciphertext.size());
  const std::size_t op = support::base64_encoded_size(payload.outer_parameters.size());
  // Every byte is written below: zeroing the megabytes first would only touch
  // them twice.
  std::string out;
  // Returning n makes the whole buffer the string's content, so the two computed base64 sizes must
  // equal what base64_encode_to writes. A mismatch would leave unwritten characters at the end or
  // run past it.
  out.resize_and_overwrite(head.size() + ct + middle.size() + op + tail.size(), [&](char* o, std::size_t n) {
    o = std::copy(head.begin(), head.end(), o);
    o += support::base64_encode_to(payload.final_ciphertext, o);
    o = std::copy(middle.begin(), middle.end(), o);
    o += support::base64_encode_to(payload.outer_parameters, o);
    std::copy(tail.begin(), tail.end(), o);
    return n;
  });
  return out;
}

bool is_cascade_wire(std::string_view text) {
  auto doc = support::parse_json(text);
  return doc && is_cascade_wire_value(*doc);
}

// A true result speaks for the scheme and version alone. The texts may still be missing or of the
// wrong type, which shows when the record is read.
bool is_cascade_wire_value(const support::Json& doc) {
  if (!doc.is_object()) return false;
  const support::Json* scheme = doc.find("scheme");
  const support::Json* v = doc.find("v");
  return scheme && scheme->is_string() && scheme->as_string() == cascade_scheme && v &&
         v->is_uint() && v->as_uint() == cascade_version;
}

namespace {
// The record's fields, the two long texts read by the caller's readers.
support::ReadResult read_wire(const support::Json& v, CascadeWire& w, texts::TextReader final_ciphertext,
                              texts::TextReader outer_parameters) {
  // The two readers write through references they captured, so the variables behind them must
  // outlive this call.
  return support::read_record(
      v, "struct CascadeWire",
      {support::required("v", w.v), support::required("scheme", w.scheme),
       support::custom("finalCiphertext", support::Presence::Required, std::move(final_ciphertext)),
       support::custom("outerParameters", support::Presence::Required, std::move(outer_parameters)),
       support::defaulted("layers", w.layers), support::defaulted("originalSize", w.original_size),
       support::defaulted("finalSize", w.final_size)});
}
}  // namespace

// Reads into a local record and moves it out at the end, so a failure leaves the caller's value as
// it was. The fresh record's version and scheme are blanked first, so what they hold afterwards
// came from the text.
support::ReadResult read_value(const support::Json& v, CascadeWire& out) {
  CascadeWire w;
  w.v = 0;
  w.scheme.clear();
  auto r = read_wire(
      v, w, [&w](const support::Json& t) { return support::read_value(t, w.final_ciphertext); },
      [&w](const support::Json& t) { return support::read_value(t, w.outer_parameters); });
  if (!r) return r;
  out = std::move(w);
  return {};
}

std::expected<CascadeWire, support::JsonError> read_cascade_wire(std::string_view text) {
  return support::from_json_text<CascadeWire>(text);
}

}  // namespace crypto_cascade::wire

namespace crypto_cascade::texts {

// The local record takes the short fields and is then dropped. The views go out after the whole
// record has read well, and they point into the tree passed in, not into the local record.
support::ReadResult read_cascade_texts(const support::Json& v, CascadeTexts& out) {
  wire::CascadeWire w;
  CascadeTexts t;
  auto r = wire::read_wire(v, w, view_into(t.final_ciphertext), view_into(t.outer_parameters));
  if (!r) return r;
  out = t;
  return {};
}

}  // namespace crypto_cascade::texts
