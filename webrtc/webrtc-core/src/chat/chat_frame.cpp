/*
 * Turns chat frames into JSON text and back. Writing starts from the variant a frame holds: its
 * index picks the name for "kind", and a visitor appends that variant's fields to one growing
 * string. Reading parses the text, finds "kind", maps the name back to the same index and lets
 * read_variant collect the fields through a key lookup that reports absent, repeated or mistyped
 * values. The first error ends the read and is handed up as a JSON error. The name tables serve
 * both directions, so their order ties the text to the C++ types.
 */
#include <array>
#include <charconv>
#include <optional>

#include "support/json.hpp"
#include "webrtc_core/chat.hpp"

namespace webrtc_core::chat {

using support::Json;

namespace {

// The position of a name is the index of its type in the frame's variant and the case number in
// read_variant. "receipt" is at 3, so a Receipt must be alternative 3 and is read by case 3.
// Adding or moving a name means changing all three together.
constexpr std::array<std::string_view, 17> kKinds = {
    "hello",      "chat",      "typing",   "receipt",      "callInvite", "callAccept",
    "callReject", "callHangup", "callSdp",  "callShare",    "fileOffer",  "fileChunk",
    "fileAck",    "fileComplete", "fileCancel", "fileResume", "sessionRotate"};

// In this table and the two below, the position of a name is the numeric value of its enumerator:
// the writer indexes by the enum and enumeration() casts the index back. Reordering either side
// alone would swap meanings without an error.
constexpr std::array<std::string_view, 2> kMedia = {"voice", "video"};
constexpr std::array<std::string_view, 2> kStatus = {"delivered", "read"};
constexpr std::array<std::string_view, 4> kStage = {"request", "accept", "reject", "done"};

// ------------------------------------------------------------------ writing

void put_string(std::string& out, std::string_view s) {
  // Copies unescaped stretches in one go and breaks them only at a byte that needs escaping. `run`
  // is where the stretch not yet copied begins.
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Taken as unsigned so that UTF-8 bytes from 0x80 up compare as large values and pass through
    // unchanged; as a signed char they would look like control characters.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  // The tail after the last escape, or the whole string if nothing was escaped.
  out.append(s.substr(run));
  out.push_back('"');
}

template <typename N>
void put_number(std::string& out, N n) {
  // The longest values, 18446744073709551615 and -9223372036854775808, take 20 characters, so the
  // conversion always fits and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Builds one frame object from left to right. The constructor writes "kind" first, so key() can
// put a comma before each later key without tracking whether it is the first.
struct Writer {
  std::string out;
  explicit Writer(std::string_view kind) {
    out.reserve(64);
    out += "{\"kind\":";
    put_string(out, kind);
  }
  void key(std::string_view k) {
    out.push_back(',');
    put_string(out, k);
    out.push_back(':');
  }
  void text(std::string_view k, std::string_view v) { key(k), put_string(out, v); }
  void u64(std::string_view k, std::uint64_t v) { key(k), put_number(out, v); }
  void i64(std::string_view k, std::int64_t v) { key(k), put_number(out, v); }
  void boolean(std::string_view k, bool v) { key(k), out += v ? "true" : "false"; }
  // Appends the value as it stands, with no quoting or escaping, so it must already be valid JSON.
  void raw(std::string_view k, std::string_view json) { key(k), out += json; }
  std::string done() {
    out.push_back('}');
    // Moves the text out, so a Writer is finished after this call.
    return std::move(out);
  }
};

// Writes all eight fields even when they are empty, while read_profile insists on "id" alone.
void put_profile(std::string& out, const HelloProfile& p) {
  // Pointers, so that no profile string is copied just to be written; they are used only while `p`
  // is alive.
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"id", &p.id},           {"displayName", &p.display_name},       {"handle", &p.handle},
      {"publicKey", &p.public_key}, {"protocolBundles", &p.protocol_bundles}, {"deviceId", &p.device_id},
      {"gitMailbox", &p.git_mailbox}, {"onionAddress", &p.onion_address}};
  out.push_back('{');
  bool first = true;
  for (const auto& [k, v] : fields) {
    if (!first) out.push_back(',');
    first = false;
    put_string(out, k);
    out.push_back(':');
    put_string(out, *v);
  }
  out.push_back('}');
}

// ------------------------------------------------------------------ reading

WebrtcError json_error(std::string m) { return WebrtcError::json(std::move(m)); }

// Joins names for error messages, with "or" before the last: the media table gives `voice` or
// `video`, and three names would give `a`, `b` or `c`.
std::string list_of(std::span<const std::string_view> names) {
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) s += i + 1 == names.size() ? " or " : ", ";
    s += '`';
    s += names[i];
    s += '`';
  }
  return s;
}

const char* type_name(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return "a boolean";
    case Json::Kind::UInt:
    case Json::Kind::Int: return "an integer";
    case Json::Kind::Float: return "a floating point number";
    case Json::Kind::String: return "a string";
    case Json::Kind::Array: return "a sequence";
    case Json::Kind::Object: return "a map";
  }
  return "a value";
}

// The members of one object, read by key: every key asked for must occur at
// most once, and keys nobody asks for are skipped.
class Fields {
 public:
  // Keeps a reference, not a copy, so the parsed document must outlive this object.
  explicit Fields(const std::vector<Json::Member>& members) : members_(members) {}

  // Has three outcomes: an error for a repeated key, a null pointer for an absent key, or the
  // value. A JSON null counts as present. The scan runs on after a match because a second one must
  // be noticed.
  Result<const Json*> find(std::string_view key) const {
    const Json* found = nullptr;
    for (const auto& [k, v] : members_) {
      if (k != key) continue;
      if (found) return std::unexpected(json_error(std::string("duplicate field `") + std::string(key) + "`"));
      found = &v;
    }
    return found;
  }

  Result<const Json*> need(std::string_view key) const {
    auto v = find(key);
    // Only a successful lookup that found nothing becomes "missing field"; a duplicate error from
    // find() has no value and passes through unchanged.
    if (v && !*v) return std::unexpected(json_error(std::string("missing field `") + std::string(key) + "`"));
    return v;
  }

  static WebrtcError invalid(std::string_view key, const Json& v, std::string_view expected) {
    return json_error(std::string("invalid type: ") + type_name(v) + ", expected " + std::string(expected) +
                      " for `" + std::string(key) + "`");
  }

  // With `optional` set, an absent key leaves `out` as it was, so the caller's initial value acts
  // as the default. A key that is present must still hold a string; null is refused.
  Result<void> text(std::string_view key, std::string& out, bool optional = false) const {
    auto v = optional ? find(key) : need(key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return {};
    if (!(*v)->is_string()) return std::unexpected(invalid(key, **v, "a string"));
    out = (*v)->as_string();
    return {};
  }

  Result<void> u64(std::string_view key, std::uint64_t& out) const {
    auto v = need(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_uint()) return std::unexpected(invalid(key, **v, "an unsigned 64-bit integer"));
    out = (*v)->as_uint();
    return {};
  }

  Result<void> i64(std::string_view key, std::int64_t& out, bool optional = false) const {
    auto v = optional ? find(key) : need(key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return {};
    const Json& j = **v;
    // A number held as unsigned is accepted if it fits the signed range: 9223372036854775807
    // passes, and 9223372036854775808 falls through to the type error.
    if (j.is_int() || (j.is_uint() && j.as_uint() <= static_cast<std::uint64_t>(INT64_MAX))) {
      out = j.as_int();
      return {};
    }
    return std::unexpected(invalid(key, j, "a signed 64-bit integer"));
  }

  Result<void> boolean(std::string_view key, bool& out) const {
    auto v = need(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_bool()) return std::unexpected(invalid(key, **v, "a boolean"));
    out = (*v)->as_bool();
    return {};
  }

  // Matches the name exactly, including case, and casts its position to the enum: "read" is at 1
  // in kStatus, so `out` becomes the enumerator with value 1. On failure `out` is untouched.
  template <typename E, std::size_t N>
  Result<void> enumeration(std::string_view key, const std::array<std::string_view, N>& names, E& out) const {
    auto v = need(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(invalid(key, **v, "one of " + list_of(names)));
    const std::string& s = (*v)->as_string();
    for (std::size_t i = 0; i < N; ++i) {
      if (s == names[i]) {
        out = static_cast<E>(i);
        return {};
      }
    }
    return std::unexpected(
        json_error("unknown variant `" + s + "`, expected one of " + list_of(names) + " for `" + std::string(key) + "`"));
  }

 private:
  const std::vector<Json::Member>& members_;
};

// Leaves the enclosing function with the error if `expr` failed; `expr` is evaluated once. The
// do/while makes the macro one statement, so it also works under an if without braces.
#define FRAME_TRY(expr)                                   \
  do {                                                    \
    if (auto _r = (expr); !_r) return std::unexpected(_r.error()); \
  } while (0)

Result<HelloProfile> read_profile(const Json& v) {
  if (!v.is_object()) return std::unexpected(json_error(std::string("invalid type: ") + type_name(v) +
                                                        ", expected struct HelloProfile"));
  Fields f(v.members());
  HelloProfile p;
  FRAME_TRY(f.text("id", p.id));
  FRAME_TRY(f.text("displayName", p.display_name, true));
  FRAME_TRY(f.text("handle", p.handle, true));
  FRAME_TRY(f.text("publicKey", p.public_key, true));
  FRAME_TRY(f.text("protocolBundles", p.protocol_bundles, true));
  FRAME_TRY(f.text("deviceId", p.device_id, true));
  FRAME_TRY(f.text("gitMailbox", p.git_mailbox, true));
  FRAME_TRY(f.text("onionAddress", p.onion_address, true));
  return p;
}

// Inside a call frame the bundle is taken by its keys and types alone; what
// the SDP says is judged where the call is set up.
Result<SignalingBundle> read_bundle(const Json& v) {
  // Also checks each ICE entry. An absent "ice" gives an empty list, but a null one is an error
  // because it is not an array.
  if (!v.is_object())
    return std::unexpected(json_error(std::string("invalid type: ") + type_name(v) + ", expected struct SignalingBundle"));
  Fields f(v.members());
  SignalingBundle b;
  FRAME_TRY(f.text("type", b.type));
  FRAME_TRY(f.text("sdp", b.sdp));
  auto ice = f.find("ice");
  if (!ice) return std::unexpected(ice.error());
  if (*ice) {
    if (!(*ice)->is_array()) return std::unexpected(Fields::invalid("ice", **ice, "a sequence"));
    for (const Json& item : (*ice)->items()) {
      if (!item.is_object())
        return std::unexpected(json_error(std::string("invalid type: ") + type_name(item) + ", expected struct IceCandidateJson"));
      Fields c(item.members());
      IceCandidateJson cand;
      FRAME_TRY(c.text("candidate", cand.candidate));
      // Looked up by hand rather than with text(), because here null means the same as absent: the
      // optional stays unset.
      auto mid = c.find("sdpMid");
      if (!mid) return std::unexpected(mid.error());
      if (*mid && !(*mid)->is_null()) {
        if (!(*mid)->is_string()) return std::unexpected(Fields::invalid("sdpMid", **mid, "a string"));
        cand.sdp_mid = (*mid)->as_string();
      }
      auto index = c.find("sdpMLineIndex");
      if (!index) return std::unexpected(index.error());
      if (*index && !(*index)->is_null()) {
        // The range is checked before the narrowing cast; without it 65536 would wrap to 0 and
        // name the first media line.
        if (!(*index)->is_uint() || (*index)->as_uint() > 65535)
          return std::unexpected(Fields::invalid("sdpMLineIndex", **index, "u16"));
        cand.sdp_mline_index = static_cast<std::uint16_t>((*index)->as_uint());
      }
      b.ice.push_back(std::move(cand));
    }
  }
  return b;
}

// `kind` must be an index into kKinds. Each case fills a fresh value and returns at the first bad
// field, so a half-read frame never reaches the caller.
Result<FrameVariant> read_variant(std::size_t kind, const Fields& f) {
  switch (kind) {
    case 0: {
      Hello h;
      auto p = f.need("profile");
      if (!p) return std::unexpected(p.error());
      auto profile = read_profile(**p);
      if (!profile) return std::unexpected(profile.error());
      h.profile = std::move(*profile);
      FRAME_TRY(f.i64("now", h.now, true));
      FRAME_TRY(f.text("challenge", h.challenge, true));
      FRAME_TRY(f.text("proof", h.proof, true));
      return h;
    }
    case 1: {
      Chat c;
      FRAME_TRY(f.text("id", c.id));
      FRAME_TRY(f.text("senderId", c.sender_id));
      FRAME_TRY(f.text("body", c.body));
      FRAME_TRY(f.i64("createdAt", c.created_at));
      return c;
    }
    case 2: {
      Typing t;
      FRAME_TRY(f.boolean("on", t.on));
      return t;
    }
    case 3: {
      Receipt r;
      FRAME_TRY(f.text("id", r.id));
      FRAME_TRY(f.enumeration("status", kStatus, r.status));
      return r;
    }
    case 4: {
      CallInvite c;
      FRAME_TRY(f.u64("session", c.session));
      FRAME_TRY(f.enumeration("media", kMedia, c.media));
      return c;
    }
    // Three frames of the same shape share one read; only the type returned differs.
    case 5: case 6: case 7: {
      std::uint64_t session = 0;
      FRAME_TRY(f.u64("session", session));
      if (kind == 5) return CallAccept{session};
      if (kind == 6) return CallReject{session};
      return CallHangup{session};
    }
    case 8: {
      CallSdp c;
      FRAME_TRY(f.u64("session", c.session));
      auto b = f.need("bundle");
      if (!b) return std::unexpected(b.error());
      auto bundle = read_bundle(**b);
      if (!bundle) return std::unexpected(bundle.error());
      c.bundle = std::move(*bundle);
      return c;
    }
    case 9: {
      CallShare c;
      FRAME_TRY(f.u64("session", c.session));
      FRAME_TRY(f.boolean("on", c.on));
      return c;
    }
    case 10: {
      FileOffer o;
      FRAME_TRY(f.text("id", o.id));
      FRAME_TRY(f.text("senderId", o.sender_id));
      FRAME_TRY(f.text("name", o.name));
      FRAME_TRY(f.text("mime", o.mime, true));
      FRAME_TRY(f.u64("size", o.size));
      FRAME_TRY(f.u64("ciphertextLen", o.ciphertext_len));
      FRAME_TRY(f.i64("createdAt", o.created_at));
      FRAME_TRY(f.text("preview", o.preview, true));
      return o;
    }
    case 11: {
      FileChunk c;
      FRAME_TRY(f.text("id", c.id));
      FRAME_TRY(f.u64("offset", c.offset));
      FRAME_TRY(f.text("data", c.data));
      return c;
    }
    // Acknowledging and resuming carry the same two fields, so they are read together and told
    // apart by `kind`.
    case 12: case 15: {
      std::string id;
      std::uint64_t bytes = 0;
      FRAME_TRY(f.text("id", id));
      FRAME_TRY(f.u64("bytesReceived", bytes));
      if (kind == 12) return FileAck{std::move(id), bytes};
      return FileResume{std::move(id), bytes};
    }
    case 13: {
      FileComplete c;
      FRAME_TRY(f.text("id", c.id));
      return c;
    }
    case 14: {
      FileCancel c;
      FRAME_TRY(f.text("id", c.id));
      FRAME_TRY(f.text("reason", c.reason, true));
      return c;
    }
    // Index 16, "sessionRotate". Having it as the default also gives every path a return, but a
    // name added to kKinds without its own case would be read as a rotation.
    default: {
      SessionRotate s;
      FRAME_TRY(f.text("id", s.id));
      FRAME_TRY(f.enumeration("stage", kStage, s.stage));
      return s;
    }
  }
}

}  // namespace

// Computes the length put_string would produce, quotes included, without building the text. An
// `a`, a newline and a 0x01 byte give 2 + 1 + 2 + 6 = 11. The two must change together.
std::size_t json_string_length(std::string_view s) {
  std::size_t n = 2;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Tested before the general control range, since five of these bytes also lie below 0x20 and
    // would otherwise count as 6.
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') n += 2;
    else if (c < 0x20) n += 6;
    else n += 1;
  }
  return n;
}

std::string HelloProfile::to_json() const {
  std::string out;
  put_profile(out, *this);
  return out;
}

Result<HelloProfile> HelloProfile::from_value(const Json& value) { return read_profile(value); }

Result<HelloProfile> HelloProfile::from_json(std::string_view text) {
  auto doc = support::parse_json(text);
  // Parser failures are rewrapped so that callers see one kind of error for bad syntax and bad
  // fields.
  if (!doc) return std::unexpected(json_error(doc.error().text()));
  return read_profile(*doc);
}

// Relies on the variant's alternatives being in the order of kKinds.
std::string_view ChatFrame::kind() const { return kKinds[value.index()]; }

Result<std::string> ChatFrame::to_json() const {
  Writer w(kind());
  // The branches are chosen at compile time, so each one may name fields that only its own type
  // has.
  std::visit(
      [&](const auto& f) {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, Hello>) {
          w.key("profile");
          put_profile(w.out, f.profile);
          w.i64("now", f.now);
          // Empty challenge and proof are left out; the reader accepts their absence, so they come
          // back empty.
          if (!f.challenge.empty()) w.text("challenge", f.challenge);
          if (!f.proof.empty()) w.text("proof", f.proof);
        } else if constexpr (std::is_same_v<T, Chat>) {
          w.text("id", f.id), w.text("senderId", f.sender_id), w.text("body", f.body);
          w.i64("createdAt", f.created_at);
        } else if constexpr (std::is_same_v<T, Typing>) {
          w.boolean("on", f.on);
        } else if constexpr (std::is_same_v<T, Receipt>) {
          w.text("id", f.id), w.text("status", kStatus[static_cast<std::size_t>(f.status)]);
        } else if constexpr (std::is_same_v<T, CallInvite>) {
          w.u64("session", f.session), w.text("media", kMedia[static_cast<std::size_t>(f.media)]);
        } else if constexpr (std::is_same_v<T, CallAccept> || std::is_same_v<T, CallReject> ||
                             std::is_same_v<T, CallHangup>) {
          w.u64("session", f.session);
        } else if constexpr (std::is_same_v<T, CallSdp>) {
          w.u64("session", f.session);
          // The bundle's own writer, so a call frame carries the same object a
          // mailbox row would.
          w.key("bundle");
          w.out += "{\"type\":";
          put_string(w.out, f.bundle.type);
          w.out += ",\"sdp\":";
          put_string(w.out, f.bundle.sdp);
          w.out += ",\"ice\":[";
          for (std::size_t i = 0; i < f.bundle.ice.size(); ++i) {
            const auto& c = f.bundle.ice[i];
            if (i) w.out.push_back(',');
            w.out += "{\"candidate\":";
            put_string(w.out, c.candidate);
            // The comma operator keeps both appends under the one condition, so an unset field
            // writes neither key nor value.
            if (c.sdp_mid) w.out += ",\"sdpMid\":", put_string(w.out, *c.sdp_mid);
            if (c.sdp_mline_index) w.out += ",\"sdpMLineIndex\":", put_number(w.out, *c.sdp_mline_index);
            w.out.push_back('}');
          }
          w.out += "]}";
        } else if constexpr (std::is_same_v<T, CallShare>) {
          w.u64("session", f.session), w.boolean("on", f.on);
        } else if constexpr (std::is_same_v<T, FileOffer>) {
          // An empty `mime` is still written, unlike an empty `preview`, which is dropped below.
          w.text("id", f.id), w.text("senderId", f.sender_id), w.text("name", f.name), w.text("mime", f.mime);
          w.u64("size", f.size), w.u64("ciphertextLen", f.ciphertext_len), w.i64("createdAt", f.created_at);
          if (!f.preview.empty()) w.text("preview", f.preview);
        } else if constexpr (std::is_same_v<T, FileChunk>) {
          // Makes room for the payload up front so that appending a large chunk does not regrow
          // the string; 64 covers keys and punctuation. Escapes in the data can still make it
          // grow.
          w.out.reserve(f.data.size() + f.id.size() + 64);
          w.text("id", f.id), w.u64("offset", f.offset), w.text("data", f.data);
        } else if constexpr (std::is_same_v<T, FileAck> || std::is_same_v<T, FileResume>) {
          w.text("id", f.id), w.u64("bytesReceived", f.bytes_received);
        } else if constexpr (std::is_same_v<T, FileComplete>) {
          w.text("id", f.id);
        } else if constexpr (std::is_same_v<T, FileCancel>) {
          w.text("id", f.id), w.text("reason", f.reason);
        } else {
          // Reached by SessionRotate. A new variant type without a branch would also land here,
          // and compile only if it has `id` and a `stage`.
          w.text("id", f.id), w.text("stage", kStage[static_cast<std::size_t>(f.stage)]);
        }
      },
      value);
  return w.done();
}

Result<ChatFrame> ChatFrame::from_json(std::string_view text) {
  auto doc = support::parse_json(text);
  if (!doc) return std::unexpected(json_error(doc.error().text()));
  if (!doc->is_object())
    return std::unexpected(
        json_error(std::string("invalid type: ") + type_name(*doc) + ", expected internally tagged enum ChatFrame"));
  // Points into `doc`, which stays alive until the frame has been built.
  Fields f(doc->members());
  // Found by key, so "kind" may stand anywhere in the object, not just first as the writer puts
  // it.
  auto kind = f.find("kind");
  if (!kind) return std::unexpected(kind.error());
  if (!*kind) return std::unexpected(json_error("missing field `kind`"));
  if (!(*kind)->is_string()) return std::unexpected(Fields::invalid("kind", **kind, "a variant identifier"));
  const std::string& name = (*kind)->as_string();
  std::optional<std::size_t> index;
  for (std::size_t i = 0; i < kKinds.size(); ++i) {
    // No break is needed: the names are distinct, so at most one matches.
    if (name == kKinds[i]) index = i;
  }
  if (!index) return std::unexpected(json_error("unknown variant `" + name + "`, expected one of " + list_of(kKinds)));
  auto v = read_variant(*index, f);
  if (!v) return std::unexpected(v.error());
  return ChatFrame{std::move(*v)};
}

// Builds the frame without checking its values. `sender_id` comes by value so a caller can move it
// in.
ChatFrame ChatFrame::chat(std::string_view id, std::string sender_id, std::string_view body, std::int64_t created_at) {
  return ChatFrame{Chat{std::string(id), std::move(sender_id), std::string(body), created_at}};
}

ChatFrame ChatFrame::file_offer(std::string_view id, std::string_view sender_id, std::string_view name,
                                std::string_view mime, std::uint64_t size, std::uint64_t ciphertext_len,
                                std::int64_t created_at) {
  // The last, empty member is `preview`, so to_json leaves that key out.
  return ChatFrame{FileOffer{std::string(id), std::string(sender_id), std::string(name), std::string(mime), size,
                             ciphertext_len, created_at, {}}};
}

ChatFrame ChatFrame::file_cancel(std::string_view id, std::string_view reason) {
  return ChatFrame{FileCancel{std::string(id), std::string(reason)}};
}

}  // namespace webrtc_core::chat
