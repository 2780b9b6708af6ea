#include "crypto_cascade/wire.hpp"

#include "crypto_core/cascade_json.hpp"
#include "support/encoding.hpp"
#include "texts.hpp"

namespace crypto_cascade::wire {

using crypto_core::error::Error;

namespace {

// JSON text must be UTF-8; a text member that is not cannot be written.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

CascadeWire CascadeWire::from_outer(const crypto_core::cascade::CascadedPayload& payload) {
  CascadeWire w;
  w.final_ciphertext = support::base64_encode(payload.final_ciphertext);
  w.outer_parameters = support::base64_encode(payload.outer_parameters);
  return w;
}

crypto_core::Result<std::string> cascade_to_json(const CascadeWire& wire) {
  if (!valid_utf8(wire.scheme) || !valid_utf8(wire.final_ciphertext) ||
      !valid_utf8(wire.outer_parameters))
    return std::unexpected(Error::CryptoFailure);
  support::Json out = support::Json::object();
  out.push("v", wire.v);
  out.push("scheme", wire.scheme);
  out.push("finalCiphertext", wire.final_ciphertext);
  out.push("outerParameters", wire.outer_parameters);
  if (!wire.layers.empty()) {
    support::Json layers = support::Json::array();
    for (const auto& record : wire.layers) {
      if (!valid_utf8(record.algorithm) || !valid_utf8(record.version))
        return std::unexpected(Error::CryptoFailure);
      layers.push_back(crypto_core::cascade::to_json(record));
    }
    out.push("layers", std::move(layers));
  }
  if (wire.original_size != 0) out.push("originalSize", wire.original_size);
  if (wire.final_size != 0) out.push("finalSize", wire.final_size);
  return out.dump();
}

bool is_cascade_wire(std::string_view text) {
  auto doc = support::parse_json(text);
  return doc && is_cascade_wire_value(*doc);
}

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
  return support::read_record(
      v, "struct CascadeWire",
      {support::required("v", w.v), support::required("scheme", w.scheme),
       support::custom("finalCiphertext", support::Presence::Required, std::move(final_ciphertext)),
       support::custom("outerParameters", support::Presence::Required, std::move(outer_parameters)),
       support::defaulted("layers", w.layers), support::defaulted("originalSize", w.original_size),
       support::defaulted("finalSize", w.final_size)});
}
}  // namespace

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

support::ReadResult read_cascade_texts(const support::Json& v, CascadeTexts& out) {
  wire::CascadeWire w;
  CascadeTexts t;
  auto r = wire::read_wire(v, w, view_into(t.final_ciphertext), view_into(t.outer_parameters));
  if (!r) return r;
  out = t;
  return {};
}

}  // namespace crypto_cascade::texts
