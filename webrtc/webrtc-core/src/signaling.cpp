#include "webrtc_core/signaling.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "support/json.hpp"
#include "support/record.hpp"
#include "support/try.hpp"
#include "text.hpp"

namespace webrtc_core::signaling {

using support::Json;
using support::JsonError;

// Found by argument-dependent lookup from the record reader's list reader.
// Objects, the form every writer uses, are read directly under the record
// rules; anything else goes through the shared reader for its texts.
support::ReadResult read_value(const Json& v, IceCandidateJson& out) {
  if (!v.is_object()) {
    return support::read_record(v, "struct IceCandidateJson",
                                {support::required("candidate", out.candidate),
                                 support::optional("sdpMid", out.sdp_mid),
                                 support::optional("sdpMLineIndex", out.sdp_mline_index)});
  }
  bool candidate = false, mid = false, index = false;
  for (const auto& [key, value] : v.members()) {
    bool* seen = key == "candidate" ? &candidate : key == "sdpMid" ? &mid : key == "sdpMLineIndex" ? &index : nullptr;
    if (seen == nullptr) continue;
    if (*seen) return std::unexpected(support::at(support::duplicate_field(key), value));
    *seen = true;
    support::ReadResult r = seen == &candidate ? support::read_value(value, out.candidate)
                            : seen == &mid     ? support::read_value(value, out.sdp_mid)
                                               : support::read_value(value, out.sdp_mline_index);
    if (!r) return std::unexpected(support::at(r.error(), value));
  }
  if (!candidate) return std::unexpected(support::at(support::missing_field("candidate"), v));
  if (!mid) out.sdp_mid.reset();
  if (!index) out.sdp_mline_index.reset();
  return {};
}

namespace {

support::ReadResult read_bundle(const Json& v, SignalingBundle& b) {
  if (!v.is_object()) {
    return support::read_record(v, "struct SignalingBundle",
                                {support::required("type", b.type), support::required("sdp", b.sdp),
                                 support::defaulted("ice", b.ice)});
  }
  bool type = false, sdp = false, ice = false;
  for (const auto& [key, value] : v.members()) {
    bool* seen = key == "type" ? &type : key == "sdp" ? &sdp : key == "ice" ? &ice : nullptr;
    if (seen == nullptr) continue;
    if (*seen) return std::unexpected(support::at(support::duplicate_field(key), value));
    *seen = true;
    support::ReadResult r;
    if (seen == &ice) {
      if (!value.is_array()) {
        r = support::read_value(value, b.ice);  // the shared reader's text for a wrong kind
      } else {
        b.ice.resize(value.items().size());
        for (std::size_t i = 0; i < b.ice.size() && r; ++i) {
          r = read_value(value.items()[i], b.ice[i]);
          if (!r) r = std::unexpected(support::at(r.error(), value.items()[i]));
        }
      }
    } else {
      r = support::read_value(value, seen == &type ? b.type : b.sdp);
    }
    if (!r) return std::unexpected(support::at(r.error(), value));
  }
  if (!type) return std::unexpected(support::at(support::missing_field("type"), v));
  if (!sdp) return std::unexpected(support::at(support::missing_field("sdp"), v));
  return {};
}

}  // namespace

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr auto kUrlValues = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kUrlAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}();

std::string base64url_encode(const unsigned char* data, std::size_t size) {
  std::string out;
  out.resize((size / 3) * 4 + (size % 3 == 0 ? 0 : size % 3 + 1));
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    *o++ = kUrlAlphabet[(v >> 18) & 63];
    *o++ = kUrlAlphabet[(v >> 12) & 63];
    *o++ = kUrlAlphabet[(v >> 6) & 63];
    *o++ = kUrlAlphabet[v & 63];
  }
  if (size - i == 1) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16;
    *o++ = kUrlAlphabet[(v >> 18) & 63];
    *o++ = kUrlAlphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    *o++ = kUrlAlphabet[(v >> 18) & 63];
    *o++ = kUrlAlphabet[(v >> 12) & 63];
    *o++ = kUrlAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string describe_char(unsigned char c) {
  if (c >= 0x21 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  static const char* hex = "0123456789abcdef";
  return std::string("byte 0x") + hex[c >> 4] + hex[c & 15];
}

std::string last_char_error(std::string_view text, std::size_t at) {
  return "invalid last character " + describe_char(static_cast<unsigned char>(text[at])) + " at offset " +
         std::to_string(at) + ": unused bits are not zero";
}

// Strict URL-safe base64 without padding: the only text the encoder writes.
Result<std::string> base64url_decode(std::string_view text) {
  auto fail = [](std::string why) { return std::unexpected(WebrtcError::signaling("qr decode: " + why)); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kUrlValues[static_cast<unsigned char>(text[i])] < 0) {
      return fail("invalid character " + describe_char(static_cast<unsigned char>(text[i])) + " at offset " + std::to_string(i));
    }
  }
  if (text.size() % 4 == 1) return fail("invalid length " + std::to_string(text.size()));
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::size_t i = 0;
  const auto val = [&](std::size_t k) { return static_cast<std::uint32_t>(kUrlValues[static_cast<unsigned char>(text[k])]); };
  for (; i + 4 <= text.size(); i += 4) {
    const std::uint32_t v = (val(i) << 18) | (val(i + 1) << 12) | (val(i + 2) << 6) | val(i + 3);
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
  }
  const std::size_t rest = text.size() - i;
  if (rest == 2) {
    if ((val(i + 1) & 0x0F) != 0) {
      return fail(last_char_error(text, i + 1));
    }
    out.push_back(static_cast<char>((val(i) << 2) | (val(i + 1) >> 4)));
  } else if (rest == 3) {
    if ((val(i + 2) & 0x03) != 0) {
      return fail(last_char_error(text, i + 2));
    }
    const std::uint32_t v = (val(i) << 18) | (val(i + 1) << 12) | (val(i + 2) << 6);
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  return out;
}

Result<std::string> raw_inflate(std::string_view bytes) {
  auto fail = [](std::string why) { return std::unexpected(WebrtcError::signaling("qr inflate: " + why)); };
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return fail("decompressor could not start");
  std::string out;
  // Inflated straight into the result, which grows as needed up to the bound.
  out.resize(std::min<std::size_t>(kMaxInflatedText, std::max<std::size_t>(4096, bytes.size() * 4)));
  std::size_t used = 0;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  std::string why;
  while (true) {
    if (used == out.size()) {
      if (out.size() >= kMaxInflatedText) {
        // Full at the bound: only the end of the stream may follow.
        char probe = 0;
        zs.next_out = reinterpret_cast<Bytef*>(&probe);
        zs.avail_out = 1;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END && zs.avail_out == 1) break;
        why = rc == Z_DATA_ERROR ? "corrupt deflate stream"
                                 : "inflated text exceeds the limit of " + std::to_string(kMaxInflatedText) + " bytes";
        break;
      }
      out.resize(std::min(kMaxInflatedText, out.size() * 2));
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    zs.avail_out = static_cast<uInt>(out.size() - used);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t got = out.size() - used - zs.avail_out;
    used += got;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
      why = "corrupt deflate stream";
      break;
    }
    if (rc == Z_MEM_ERROR) {
      why = "out of memory";
      break;
    }
    if (rc == Z_BUF_ERROR || (zs.avail_in == 0 && got == 0 && used < out.size())) {
      why = "truncated deflate stream";
      break;
    }
  }
  const bool trailing = zs.avail_in != 0;
  inflateEnd(&zs);
  if (!why.empty()) return fail(why);
  if (trailing) return fail("bytes after the end of the deflate stream");
  out.resize(used);
  if (!detail::valid_utf8(out)) return fail("stream did not contain valid UTF-8");
  return out;
}

bool starts_with_iascii(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequal(text.substr(0, prefix.size()), prefix);
}

// The SDP's "a=candidate:" lines, counted until one past `limit`.
std::size_t sdp_candidate_lines(std::string_view sdp, std::size_t limit) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (count <= limit && (pos = sdp.find("a=candidate:", pos)) != std::string_view::npos) {
    if (pos == 0 || sdp[pos - 1] == '\n' || sdp[pos - 1] == '\r') ++count;
    pos += 12;
  }
  return count;
}

}  // namespace

Result<std::string> SignalingBundle::to_json() const {
  // The tree writer copies valid UTF-8 as it stands; a held text that is not
  // UTF-8 would make JSON no reader takes.
  auto check = [](std::string_view s) { return detail::valid_utf8(s); };
  bool ok = check(type) && check(sdp);
  Json ice_items = Json::array();
  for (const IceCandidateJson& c : ice) {
    ok = ok && check(c.candidate) && (!c.sdp_mid || check(*c.sdp_mid));
    Json item = Json::object();
    item.push("candidate", Json(c.candidate));
    if (c.sdp_mid) item.push("sdpMid", Json(*c.sdp_mid));
    if (c.sdp_mline_index) item.push("sdpMLineIndex", Json(static_cast<unsigned>(*c.sdp_mline_index)));
    ice_items.push_back(std::move(item));
  }
  if (!ok) return std::unexpected(WebrtcError::json("string is not valid UTF-8"));
  Json root = Json::object();
  root.push("type", Json(type));
  root.push("sdp", Json(sdp));
  root.push("ice", std::move(ice_items));
  return root.dump();
}

Result<SignalingBundle> SignalingBundle::from_json(std::string_view text) {
  std::string joined;
  // Two plain searches: find_first_of would call memchr once per character.
  if (text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos) {
    joined.reserve(text.size());
    for (char c : text) {
      if (c != '\n' && c != '\r') joined.push_back(c);
    }
    text = joined;
  }
  auto parsed = support::parse_json(text);
  if (!parsed) return std::unexpected(WebrtcError::json(parsed.error().text()));
  SignalingBundle b;
  if (auto read = read_bundle(*parsed, b); !read) return std::unexpected(WebrtcError::json(read.error().text()));
  if (!ascii_iequal(b.type, "offer") && !ascii_iequal(b.type, "answer")) {
    return std::unexpected(WebrtcError::signaling("unknown bundle type " + b.type));
  }
  if (detail::is_blank(b.sdp)) return std::unexpected(WebrtcError::signaling("empty sdp"));
  if (b.ice.size() > kMaxBundleCandidates ||
      sdp_candidate_lines(b.sdp, kMaxBundleCandidates) > kMaxBundleCandidates) {
    return std::unexpected(WebrtcError::signaling("bundle holds more than " + std::to_string(kMaxBundleCandidates) +
                                                  " candidates"));
  }
  return b;
}

bool SignalingBundle::is_offer() const { return ascii_iequal(type, "offer"); }

Result<std::string> SignalingBundle::to_qr_payload() const {
  SUPPORT_TRY_ASSIGN(std::string json, to_json());
  return compact_qr_encode(kBundlePrefix, json);
}

Result<SignalingBundle> SignalingBundle::from_qr_payload(std::string_view text) {
  SUPPORT_TRY_ASSIGN(std::string json, compact_qr_decode(kBundlePrefix, text));
  return from_json(json);
}

Result<std::string> compact_qr_encode(std::string_view prefix, std::string_view text) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(WebrtcError::signaling(std::string("compress: ") + (zs.msg ? zs.msg : "compressor could not start")));
  }
  std::string packed;
  packed.resize(deflateBound(&zs, static_cast<uLong>(text.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(packed.data());
  zs.avail_out = static_cast<uInt>(packed.size());
  const int rc = deflate(&zs, Z_FINISH);
  const std::size_t produced = packed.size() - zs.avail_out;
  std::string why = zs.msg ? zs.msg : "stream did not finish";
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::unexpected(WebrtcError::signaling("compress: " + why));
  std::string out(prefix);
  out += base64url_encode(reinterpret_cast<const unsigned char*>(packed.data()), produced);
  return out;
}

Result<std::string> compact_qr_decode(std::string_view prefix, std::string_view text) {
  const std::string_view trimmed = detail::trim_unicode(text);
  if (!starts_with_iascii(trimmed, prefix)) return std::string(trimmed);
  const std::string_view code = detail::trim_unicode(trimmed.substr(prefix.size()));
  SUPPORT_TRY_ASSIGN(std::string packed, base64url_decode(code));
  // A code with no bytes at all stands for the empty text.
  if (packed.empty()) return std::string();
  return raw_inflate(packed);
}

}  // namespace webrtc_core::signaling
