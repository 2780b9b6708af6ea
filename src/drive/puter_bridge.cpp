/*
 * Serves the storage requests that embedded web apps post as messages, mapping them to files on
 * the drive volume below "Apps/" and the app's id: "fs" holds the app's files, "kv" its key-value
 * entries as JSON files. A script in the page tags a message with a sequence number and the app
 * its frame's address names, then forwards it to a coroutine loop. The loop runs handle_request
 * off the UI through spawn_blocking; that checks the app and the paths before it picks a handler
 * by name. Handlers return a value or an error text, which goes back to the frame by the same
 * route.
 */
#include "drive/puter_bridge.hpp"

#include <algorithm>
#include <chrono>

#include <parlora_ui/components/explorer.hpp>
#include <ui_runtime/document.hpp>

#include "support/encoding.hpp"
#include "support/text.hpp"

namespace quarn_app::drive::puter_bridge {

namespace {

// A clock set before 1970 gives a negative count, which is answered as 0.
std::int64_t now_seconds() {
  const auto s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// Null for a missing key and for anything that is not an object, so callers can look into
// unchecked JSON. The pointer leads into `obj` and is good only while that value lives and is
// unchanged.
const Json* member(const Json& obj, std::string_view key) { return obj.is_object() ? obj.find(key) : nullptr; }

// A missing member and one of another type look the same to the caller: no text.
std::optional<std::string> text_arg(const Json& args, std::string_view key) {
  const Json* v = member(args, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// Only a real JSON boolean counts; the text "true" or the number 1 gives the fallback.
bool bool_arg(const Json& args, std::string_view key, bool fallback) {
  const Json* v = member(args, key);
  return v != nullptr && v->is_bool() ? v->as_bool() : fallback;
}

// An absent path is an error, but "" and "/" are not: both become "", which stands for the app's
// "fs" folder itself.
Op<std::string> path_arg(const Json& args) {
  auto p = text_arg(args, "path");
  if (!p) return std::unexpected(std::string("missing path"));
  return norm(*p);
}

Op<std::string> key_arg(const Json& args) {
  auto k = text_arg(args, "key");
  if (!k) return std::unexpected(std::string("missing key"));
  return std::move(*k);
}

std::string last_segment(std::string_view p) {
  const auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// No value means the bytes are not JSON, which differs from a stored JSON null; kv_get and kv_list
// answer null for both.
std::optional<Json> parse_value(const vol::Bytes& bytes) {
  auto v = support::parse_json(support::to_string(bytes));
  if (!v) return std::nullopt;
  return std::move(*v);
}

// An app id names one folder below "Apps": no separator, no way up.
bool valid_app(std::string_view app) {
  // "." and ".." hold no separator, so the character search below would let them through.
  if (app.empty() || app == "." || app == "..") return false;
  // The length 3 is given because the set contains a NUL, where a plain C string would end.
  return app.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

using R = Op<Json>;

// Whether an app-relative path keeps inside the app's area: no "." or ".."
// segment and no NUL, whatever the volume would make of them.
bool inside_area(std::string_view p) {
  while (true) {
    const auto slash = p.find('/');
    // Without a slash, `slash` is npos and substr takes the rest as the last segment. For
    // "docs/../x" the first turn sees "docs", the second sees ".." and refuses. Empty segments, as
    // in "a//b", pass.
    const std::string_view seg = p.substr(0, slash);
    if (seg == "." || seg == ".." || seg.find('\0') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) return true;
    p.remove_prefix(slash + 1);
  }
}

R fs_read(const vol::VolumeBackend& v, std::string_view app, const Json& args) {
  auto p = path_arg(args);
  if (!p) return std::unexpected(p.error());
  auto bytes = v.read(fs_drive_path(app, *p));
  if (!bytes) return std::unexpected(bytes.error().text());
  // The size reported is that of the raw bytes, not of the longer base64 text: 3 bytes travel as 4
  // characters.
  const auto size = static_cast<unsigned long long>(bytes->size());
  // Members pushed one by one: a list of them would copy the file's text.
  Json out = Json::object();
  out.push("b64", support::base64_encode(*bytes));
  out.push("type", "application/octet-stream");
  out.push("size", size);
  return out;
}

R fs_stat(const vol::VolumeBackend& v, std::string_view app, const Json& args) {
  const Json* raw = member(args, "path");
  // An object in place of the path text asks by uid. The uids in file_item are made up from the
  // path and kept nowhere, so there is nothing to look one up in.
  if (raw != nullptr && raw->is_object()) return std::unexpected(std::string("uid stat unsupported over Drive bridge"));
  auto p = path_arg(args);
  if (!p) return std::unexpected(p.error());
  const std::string at = fs_drive_path(app, *p);
  // What can be read is a file; what cannot be read but can be listed is a folder. When both fail,
  // the listing's error is the one reported.
  if (auto bytes = v.read(at)) return file_item(*p, bytes->size(), false);
  auto listed = v.list(at);
  if (!listed) return std::unexpected(listed.error().text());
  return file_item(*p, std::nullopt, true);
}

R fs_readdir(const vol::VolumeBackend& v, std::string_view app, const Json& args) {
  // Unlike reading or writing, listing needs no path: a missing one means the app's top folder.
  const std::string p = norm(text_arg(args, "path").value_or(""));
  auto listed = v.list(fs_drive_path(app, p));
  if (!listed) return std::unexpected(listed.error().text());
  std::vector<Json> out;
  out.reserve(listed->size());
  for (const vol::DirEntry& e : *listed) {
    // Entries carry paths relative to the app's area, so an app can pass them straight back in a
    // later request. At the top folder the name alone is the path, without a leading slash.
    out.push_back(file_item(p.empty() ? e.name : p + "/" + e.name, e.size, e.is_dir));
  }
  return Json::array(std::move(out));
}

R fs_mkdir(const vol::VolumeBackend& v, std::string_view app, const Json& args) {
  const std::string p = norm(text_arg(args, "path").value_or(""));
  if (auto made = ensure_dir(v, fs_drive_path(app, p)); !made) return std::unexpected(made.error());
  return file_item(p, std::nullopt, true);
}

R fs_write(const vol::VolumeBackend& v, std::string_view app, const Json& args) {
  auto p = path_arg(args);
  if (!p) return std::unexpected(p.error());
  // A file's text is megabytes: read where it lies.
  const Json* b64 = member(args, "b64");
  if (b64 == nullptr || !b64->is_string()) return std::unexpected(std::string("missing b64"));
  const bool overwrite = bool_arg(args, "overwrite", true);
  const bool dedupe = bool_arg(args, "dedupeName", false);
  // Decoded before any folder is made, so a request with broken base64 leaves nothing behind on
  // the volume.
  auto bytes = decode_b64(b64->as_string());
  if (!bytes) return std::unexpected(bytes.error());
  // The app's roots and the file's folder, with one walk of the app's area.
  std::vector<std::string> parent;
  // For "a/b/c.txt" this adds the folder "a/b". A file at the top has no slash and needs only the
  // roots. With createMissingParents off, the roots are still made but the parent is left to the
  // volume's own answer.
  if (const auto slash = p->rfind('/');
      bool_arg(args, "createMissingParents", true) && slash != std::string::npos && slash > 0)
    parent.push_back(fs_drive_path(app, p->substr(0, slash)));
  if (auto roots = ensure_app_roots(v, app, parent); !roots) return std::unexpected(roots.error());
  std::string target = *p;
  // A wish for a free name goes before `overwrite`, which is then not looked at.
  if (dedupe) {
    const auto dot = p->rfind('.');
    const std::string stem = dot == std::string::npos ? *p : p->substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : p->substr(dot);
    // Tries names until a read fails: with "notes.txt" and "notes (1).txt" taken, the file becomes
    // "notes (2).txt". The number goes before the last dot, so the extension is kept.
    for (int n = 1; v.read(fs_drive_path(app, target)).has_value(); ++n) {
      target = stem + " (" + std::to_string(n) + ")" + ext;
    }
  } else if (!overwrite) {
    if (v.read(fs_drive_path(app, *p))) return std::unexpected(std::string("A file with that name already exists"));
  }
  if (auto w = v.write(fs_drive_path(app, target), *bytes); !w) return std::unexpected(w.error().text());
  // Answers with `target`, not the path asked for, since this is how the app learns a deduplicated
  // name.
  return file_item(target, bytes->size(), false);
}

R fs_delete(const vol::VolumeBackend& v, std::string_view app, const Json& args) {
  auto p = path_arg(args);
  if (!p) return std::unexpected(p.error());
  // `recursive` is off unless the app asks for it.
  if (auto r = v.remove(fs_drive_path(app, *p), bool_arg(args, "recursive", false)); !r) {
    return std::unexpected(r.error().text());
  }
  return Json(true);
}

R fs_rename(const vol::VolumeBackend& v, std::string_view app, const Json& args) {
  auto p = path_arg(args);
  if (!p) return std::unexpected(p.error());
  auto new_name = text_arg(args, "newName");
  if (!new_name) return std::unexpected(std::string("missing newName"));
  const auto slash = p->rfind('/');
  // The new name replaces the last segment only: "a/b.txt" renamed to "c.txt" gives "a/c.txt".
  // handle_request has already refused a new name with a slash, so a rename cannot move an item to
  // another folder.
  const std::string moved = slash == std::string::npos ? *new_name : p->substr(0, slash) + "/" + *new_name;
  if (auto r = v.rename(fs_drive_path(app, *p), fs_drive_path(app, moved)); !r) return std::unexpected(r.error().text());
  // The volume's rename does not say what was moved, so a read of the new place tells a file from
  // a folder, as in fs_stat.
  if (auto bytes = v.read(fs_drive_path(app, moved))) return file_item(moved, bytes->size(), false);
  return file_item(moved, std::nullopt, true);
}

R kv_get(const vol::VolumeBackend& v, std::string_view app, const Json& args) {
  auto k = key_arg(args);
  if (!k) return std::unexpected(k.error());
  auto bytes = v.read(kv_drive_path(app, *k));
  // A key that cannot be read is answered as null and not as an error; the same goes for a file
  // that does not parse.
  if (!bytes) return Json();
  return parse_value(*bytes).value_or(Json());
}

// Stores the value as JSON text, which parse_value reads back. A null is written as a file too, so
// such a key still shows up in kv_list.
Op<void> kv_write(const vol::VolumeBackend& v, std::string_view app, std::string_view key, const Json& value) {
  if (auto w = v.write(kv_drive_path(app, key), support::to_bytes(value.dump())); !w) {
    return std::unexpected(w.error().text());
  }
  return {};
}

R kv_set(const vol::VolumeBackend& v, std::string_view app, const Json& args) {
  const Json* entries = member(args, "entries");
  // An `entries` array makes this a batch, and a "key" beside it is ignored. Entries are written
  // in order and the first failure ends the batch, with the earlier ones already stored.
  if (entries != nullptr && entries->is_array()) {
    for (const Json& e : entries->items()) {
      auto k = text_arg(e, "key");
      if (!k) return std::unexpected(std::string("missing entry.key"));
      const Json* value = member(e, "value");
      // A missing value is stored as null, as in the single form below.
      if (auto w = kv_write(v, app, *k, value != nullptr ? *value : Json()); !w) return std::unexpected(w.error());
    }
    return Json(true);
  }
  auto k = key_arg(args);
  if (!k) return std::unexpected(k.error());
  const Json* value = member(args, "value");
  if (auto w = kv_write(v, app, *k, value != nullptr ? *value : Json()); !w) return std::unexpected(w.error());
  return Json(true);
}

R kv_del(const vol::VolumeBackend& v, std::string_view app, const Json& args) {
  auto k = key_arg(args);
  if (!k) return std::unexpected(k.error());
  (void)v.remove(kv_drive_path(app, *k), false);
  return Json(true);
}

R kv_list(const vol::VolumeBackend& v, std::string_view app, const Json& args) {
  // Only stars at the end act as wildcards: "user:*" becomes the prefix "user:", while a star
  // further in is compared as a plain character. No pattern, or "*", leaves an empty prefix that
  // matches every key.
  std::string prefix = text_arg(args, "pattern").value_or("*");
  while (!prefix.empty() && prefix.back() == '*') prefix.pop_back();
  const bool values = bool_arg(args, "values", false);
  auto listed = v.list("Apps/" + std::string(app) + "/kv");
  if (!listed) return std::unexpected(listed.error().text());
  std::vector<std::string> keys;
  for (const vol::DirEntry& e : *listed) {
    if (e.is_dir) continue;
    std::string_view name = e.name;
    while (name.ends_with(".json")) name.remove_suffix(5);
    // The prefix is compared with the decoded key, since the file's name holds "user%3A1" where
    // the app wrote "user:1".
    std::string key = urldecode_key(name);
    if (key.starts_with(prefix)) keys.push_back(std::move(key));
  }
  // Gives the app a byte order of keys that does not depend on how the volume lists its entries.
  std::sort(keys.begin(), keys.end());
  std::vector<Json> out;
  out.reserve(keys.size());
  for (std::string& k : keys) {
    // Without `values` the answer is a plain array of key texts, and no entry's file is read.
    if (!values) {
      out.emplace_back(std::move(k));
      continue;
    }
    Json value;
    // A file that cannot be read or parsed leaves null for its key instead of failing the whole
    // list. The read must come before the line below, which moves the key away.
    if (auto bytes = v.read(kv_drive_path(app, k))) value = parse_value(*bytes).value_or(Json());
    out.push_back(Json::object({{"key", std::move(k)}, {"value", std::move(value)}}));
  }
  return Json::array(std::move(out));
}

// The answer's shape for the frame: `ok` tells whether `result` or `error` is present, never both.
// The app's own id is handed back unchanged so that it can match the answer to its request.
Json reply(const Json& id, R result) {
  // Pushed, not listed: a list's members are copied, and a result can be a
  // file's text.
  Json out = Json::object();
  out.push("type", "puter-drive-reply");
  out.push("id", id);
  out.push("ok", result.has_value());
  if (result) out.push("result", std::move(*result));
  else out.push("error", std::move(result.error()));
  return out;
}

}  // namespace

// Strips slashes at both ends only: "/a//b/" becomes "a//b". Inner segments are left alone, so
// this is no check on ".."; inside_area does that.
std::string norm(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// An empty path gives the "fs" folder itself, without a trailing slash.
std::string fs_drive_path(std::string_view app, std::string_view rel) {
  const std::string r = norm(rel);
  std::string out = "Apps/" + std::string(app) + "/fs";
  if (!r.empty()) out += "/" + r;
  return out;
}

std::string encode_key(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : key) {
    // A char may be signed; without the cast, a byte above 127 would give a negative index into
    // kHex below.
    const auto c = static_cast<unsigned char>(ch);
    // Everything outside this set is written as % and two hex digits, so "a/b" becomes "a%2Fb" and
    // a key stays one file name instead of opening a subfolder.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // An empty key still needs a name, or its file would be called just ".json".
  return out.empty() ? std::string("_empty") : out;
}

std::string kv_drive_path(std::string_view app, std::string_view key) {
  return "Apps/" + std::string(app) + "/kv/" + encode_key(key) + ".json";
}

// The way back from encode_key for kv_list: "%3A" gives 3 * 16 + 10 = 58, the colon. A % without
// two hex digits after it is kept as it stands.
std::string urldecode_key(std::string_view name) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Both digits must lie inside the name, so a % among the last two characters is copied as
    // plain text.
    if (name[i] == '%' && i + 2 < name.size()) {
      const int hi = hex(name[i + 1]);
      const int lo = hex(name[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += name[i];
  }
  // Names on the volume can decode to any bytes, while a key goes out as JSON text, so the result
  // passes through lossy_utf8. This comes after the loop because one character may span several
  // escapes.
  return support::lossy_utf8(out);
}

Op<std::vector<std::uint8_t>> decode_b64(std::string_view text) {
  auto bytes = support::base64_decode_long(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::move(*bytes);
}

// Describes a file or folder to the app, with `path` relative to its area. No size becomes null,
// which the handlers use for folders. Both times are the moment of the answer, not read from the
// volume, and the uid follows the path, so a rename changes it.
Json file_item(std::string_view path, std::optional<std::uint64_t> size, bool is_dir) {
  const std::string p(path);
  Json sz = size ? Json(static_cast<unsigned long long>(*size)) : Json();
  const long long modified = now_seconds();
  const long long created = now_seconds();
  return Json::object({{"path", p},
                       {"name", last_segment(p)},
                       {"is_dir", is_dir},
                       {"size", std::move(sz)},
                       {"modified", modified},
                       {"created", created},
                       {"uid", "uid-" + p}});
}

Op<void> ensure_dir(const vol::VolumeBackend& volume, std::string_view path) {
  const std::string p = norm(path);
  if (p.empty()) return {};
  // Mostly the folder is there already (apps make sure of their areas on
  // every request): one listing of its parent says so, where creating each
  // folder along the way would ask the volume once per folder.
  const auto last = p.rfind('/');
  const std::string parent = last == std::string::npos ? std::string() : p.substr(0, last);
  const std::string leaf = last == std::string::npos ? p : p.substr(last + 1);
  // A listing that fails is no error here: the parent may not exist yet, and the loop below
  // creates it.
  if (auto listed = volume.list(parent)) {
    for (const vol::DirEntry& e : *listed)
      if (e.is_dir && e.name == leaf) return {};
  }
  std::size_t from = 0;
  for (;;) {
    const auto slash = p.find('/', from);
    // For "Apps/x/fs" the turns create "Apps", "Apps/x" and "Apps/x/fs". On the last turn `slash`
    // is npos, and substr then takes the whole path.
    const std::string prefix = p.substr(0, slash);
    // A folder that is there already is what was asked for (the drive
    // answers so itself; other volumes say it exists).
    if (auto made = volume.create_dir(prefix); !made && made.error().kind != vol::VolumeErrorKind::AlreadyExists) {
      return std::unexpected(made.error().text());
    }
    if (slash == std::string::npos) return {};
    from = slash + 1;
  }
}

Op<void> ensure_app_roots(const vol::VolumeBackend& volume, std::string_view app,
                          const std::vector<std::string>& more) {
  // Paths are compared as whole texts below, so the wanted and the present ones must have the same
  // normalized form.
  std::vector<std::string> wanted{"Apps/" + std::string(app) + "/fs", "Apps/" + std::string(app) + "/kv"};
  for (const std::string& m : more) wanted.push_back(norm(m));
  // Every request of an app makes sure of its folders: one walk of the app's
  // area answers for all of them (the drive answers a walk from one listing
  // of the scope, where a listing per folder would read the scope each time).
  std::vector<std::string> present;
  // When the walk fails, `present` stays empty and each wanted folder goes through ensure_dir,
  // which costs more calls but gives the same result.
  if (auto tree = volume.list_tree("Apps/" + std::string(app))) {
    for (const std::string& t : *tree) present.push_back(norm(t));
  }
  for (const std::string& w : wanted) {
    if (std::find(present.begin(), present.end(), w) != present.end()) continue;
    if (auto r = ensure_dir(volume, w); !r) return r;
  }
  return {};
}

// Answers one request and reports failures as replies, not to the caller. The order matters: the
// app is checked first, then the paths, and only then is the volume touched. `frame_app` is the
// app named by the sending frame's address; without it, that comparison is skipped.
Json handle_request(const vol::VolumeBackend& volume, const Json& request, const std::optional<std::string>& frame_app) {
  const Json* raw_id = member(request, "id");
  // Taken before any check, so that refusals carry the id too; a request without one is answered
  // with null.
  const Json id = raw_id != nullptr ? *raw_id : Json();
  const std::string op = text_arg(request, "op").value_or("");
  const std::string app(support::trim_ascii_space(text_arg(request, "driveApp").value_or("")));
  // A ping touches no storage, so it needs no app.
  if (op != "ping") {
    if (app.empty()) return reply(id, std::unexpected(std::string("missing driveApp")));
    if (!valid_app(app)) return reply(id, std::unexpected(std::string("invalid driveApp")));
    // The frame's own address names its app; a request cannot speak for another.
    if (frame_app && *frame_app != app) return reply(id, std::unexpected(std::string("driveApp is not this frame's app")));
  }
  const Json* raw_args = member(request, "args");
  static const Json kNoArgs = Json::object();
  const Json& args = raw_args != nullptr && raw_args->is_object() ? *raw_args : kNoArgs;
  // Checked here for every op, before norm and the handlers see the path. A path that is not text
  // passes by, and the handlers then treat it as missing or refuse it.
  if (auto p = text_arg(args, "path"); p && !inside_area(*p)) return reply(id, std::unexpected(std::string("invalid path")));
  // A new name must be a single segment, so a slash is refused as well as "." and "..".
  if (auto n = text_arg(args, "newName"); n && (n->find('/') != std::string::npos || !inside_area(*n))) {
    return reply(id, std::unexpected(std::string("invalid path")));
  }
  using Fn = R (*)(const vol::VolumeBackend&, std::string_view, const Json&);
  struct Entry {
    std::string_view name;
    Fn fn;
    // Set where a new app's first request should find its folders: fs_readdir and kv_list then
    // list an empty folder instead of failing, and kv_set has a folder to write into.
    bool roots_first;
  };
  // "fs_write" makes sure of its folders itself, once its bytes have decoded.
  static constexpr Entry kOps[] = {
      {"fs_read", fs_read, false},   {"fs_stat", fs_stat, false},     {"fs_readdir", fs_readdir, true},
      {"fs_mkdir", fs_mkdir, true},  {"fs_write", fs_write, false},    {"fs_delete", fs_delete, false},
      {"fs_rename", fs_rename, false}, {"kv_get", kv_get, true},      {"kv_set", kv_set, true},
      {"kv_del", kv_del, false},     {"kv_list", kv_list, true},
  };
  if (op == "ping") return reply(id, Json("pong"));
  for (const Entry& e : kOps) {
    if (e.name != op) continue;
    if (e.roots_first) {
      if (auto roots = ensure_app_roots(volume, app); !roots) return reply(id, std::unexpected(roots.error()));
    }
    return reply(id, e.fn(volume, app, args));
  }
  return reply(id, std::unexpected("unknown op: " + op));
}

// The page's half of the bridge. A new run first removes the handler of an earlier one, so
// messages are not handled twice. Two frames may use the same id, so requests are tracked by a
// sequence number of the script's own, which maps to the window awaiting the answer. The app comes
// from the frame's address and not from the message, which is what gives handle_request something
// to check against.
std::string listener_script() {
  return R"JS(
const APPS = "uihost://puter-apps";
if (window.__puterDriveHandler) window.removeEventListener("message", window.__puterDriveHandler);
const waiting = new Map();
let next = 0;
// The app of the frame whose window sent the message: only frames of the
// apps' host, by the "driveApp" of their own address.
const frameApp = (source) => {
  for (const f of document.querySelectorAll("iframe")) {
    if (f.contentWindow !== source) continue;
    const src = f.getAttribute("src") || "";
    if (!src.startsWith(APPS + "/")) return null;
    const q = src.indexOf("?");
    if (q < 0) return null;
    for (const part of src.slice(q + 1).split("&")) {
      const eq = part.indexOf("=");
      if (eq > 0 && part.slice(0, eq) === "driveApp") {
        try { return decodeURIComponent(part.slice(eq + 1)) || null; } catch (e) { return null; }
      }
    }
    return null;
  }
  return null;
};
const handler = (event) => {
  const data = event.data;
  if (event.origin !== APPS || !event.source) return;
  if (!data || typeof data !== "object" || data.type !== "puter-drive" || data.id === null || data.id === undefined) return;
  const app = frameApp(event.source);
  if (app === null) return;
  const seq = ++next;
  waiting.set(seq, event.source);
  try {
    uihost.send({ seq, app, request: data });
  } catch (e) {
    waiting.delete(seq);
    try {
      event.source.postMessage({ type: "puter-drive-reply", id: data.id, ok: false,
                                 error: (e && e.message) ? e.message : String(e) }, APPS);
    } catch (_) {}
  }
};
window.__puterDriveHandler = handler;
window.addEventListener("message", handler);
uihost.send({ installed: true });
for (;;) {
  let v;
  try { v = await uihost.recv(); } catch (e) { break; }
  if (!v || typeof v !== "object" || typeof v.seq !== "number") continue;
  const source = waiting.get(v.seq);
  waiting.delete(v.seq);
  if (source && typeof source.postMessage === "function") {
    try { source.postMessage(v.reply, APPS); } catch (e) {}
  }
}
)JS";
}

ui_runtime::Task<void> spawn_bridge_loop(ui_runtime::Signal<vol::Volume> volume) {
  ui_runtime::Evaluator ev = ui_runtime::eval(listener_script());
  auto installed_task = ev.recv();
  auto installed = co_await std::move(installed_task);
  // The script's first message only says that its handler is in place; if it does not arrive,
  // there is nothing to serve.
  if (!installed) co_return;
  for (;;) {
    auto next_task = ev.recv();
    auto value = co_await std::move(next_task);
    if (!value) co_return;
    const Json* seq = member(*value, "seq");
    // Not const, unlike its neighbours, because the request is moved out of `value` further down.
    Json* request = value->is_object() ? value->find("request") : nullptr;
    const Json* app = member(*value, "app");
    // A message of another shape is dropped without an answer.
    if (seq == nullptr || request == nullptr || app == nullptr || !app->is_string()) continue;
    // Looked up anew for each request, so a change of volume holds from the next request on. peek
    // reads the signal without subscribing to it.
    vol::Volume current = volume.peek();
    Json answer;
    if (!current) {
      answer = reply(member(*request, "id") != nullptr ? *member(*request, "id") : Json(),
                     std::unexpected(std::string("no drive volume")));
    } else {
      // Moved, not copied: a file's request is megabytes.
      auto served = ui_runtime::spawn_blocking([current, req = std::move(*request), frame = app->as_string()] {
        return handle_request(*current, req, frame);
      });
      answer = co_await std::move(served);
    }
    Json out = Json::object();
    // `seq` still points into `value`, of which only the request was moved away. The script uses
    // this number to find the window that asked.
    out.push("seq", *seq);
    out.push("reply", std::move(answer));
    if (!ev.send(out)) co_return;
  }
}

}  // namespace quarn_app::drive::puter_bridge
