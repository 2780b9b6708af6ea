#include "messaging/wire.hpp"

#include <string_view>

#include "support/json.hpp"

namespace api_core::messaging {

using support::Json;

bool is_utf8(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    std::size_t n = 0;
    std::uint32_t cp = 0;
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
    if (i + n >= b.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

std::string encode_wire_plain(const WirePlain& plain) {
  if (!plain.group && !plain.attachment && !plain.drive_share) return plain.body;
  Json obj = Json::object();
  // Pushed in ascending key order; the writer keeps member order.
  if (plain.attachment) {
    obj.push("attachmentData", plain.attachment->data);
    obj.push("attachmentMime", plain.attachment->mime);
    obj.push("attachmentName", plain.attachment->name);
    obj.push("attachmentSize", static_cast<long long>(plain.attachment->size));
  }
  obj.push("body", plain.body);
  if (plain.drive_share) {
    obj.push("drivePath", plain.drive_share->path);
    obj.push("driveScopeKind", plain.drive_share->scope_kind);
    obj.push("driveShare", true);
  }
  if (plain.group) {
    obj.push("groupId", plain.group->group_id);
    std::vector<Json> ids;
    ids.reserve(plain.group->group_member_ids.size());
    for (const std::string& id : plain.group->group_member_ids) ids.emplace_back(id);
    obj.push("groupMemberIds", Json::array(std::move(ids)));
    obj.push("groupTitle", plain.group->group_title);
  }
  obj.push("v", 1);
  return obj.dump();
}

namespace {

std::string text_or_empty(const Json& obj, std::string_view key) {
  const Json* v = obj.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

std::vector<std::string> string_items(const Json& array) {
  std::vector<std::string> out;
  for (const Json& item : array.items()) {
    if (item.is_string()) out.push_back(item.as_string());
  }
  return out;
}

std::vector<std::string> member_ids(const Json& obj) {
  const Json* v = obj.find("groupMemberIds");
  if (v == nullptr) return {};
  if (v->is_array()) return string_items(*v);
  if (v->is_string()) {
    auto parsed = support::parse_json(v->as_string());
    if (!parsed || !parsed->is_array()) return {};
    for (const Json& item : parsed->items()) {
      if (!item.is_string()) return {};
    }
    return string_items(*parsed);
  }
  return {};
}

}  // namespace

WirePlain decode_wire_plain(std::span<const std::uint8_t> bytes) {
  WirePlain out;
  if (!is_utf8(bytes)) return out;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  out.body = std::string(text);
  auto parsed = support::parse_json(text);
  if (!parsed || !parsed->is_object()) return out;
  const Json& obj = *parsed;
  const Json* v = obj.find("v");
  if (v == nullptr || !v->is_uint() || v->as_uint() != 1 || obj.find("body") == nullptr) return out;

  out.body = text_or_empty(obj, "body");
  if (std::string gid = text_or_empty(obj, "groupId"); !gid.empty()) {
    out.group = WireGroup{std::move(gid), text_or_empty(obj, "groupTitle"), member_ids(obj)};
  }
  if (std::string name = text_or_empty(obj, "attachmentName"); !name.empty()) {
    WireAttachment a;
    a.name = std::move(name);
    const Json* mime = obj.find("attachmentMime");
    a.mime = mime != nullptr && mime->is_string() ? mime->as_string() : "application/octet-stream";
    const Json* size = obj.find("attachmentSize");
    if (size != nullptr && size->is_int()) {
      a.size = size->as_int();
    } else if (size != nullptr && size->is_uint() &&
               size->as_uint() <= static_cast<std::uint64_t>(INT64_MAX)) {
      a.size = static_cast<std::int64_t>(size->as_uint());
    }
    a.data = text_or_empty(obj, "attachmentData");
    out.attachment = std::move(a);
  }
  if (const Json* share = obj.find("driveShare"); share != nullptr && share->is_bool() && share->as_bool()) {
    WireDriveShare d;
    d.path = text_or_empty(obj, "drivePath");
    const Json* kind = obj.find("driveScopeKind");
    d.scope_kind = kind != nullptr && kind->is_string() ? kind->as_string() : "contact";
    out.drive_share = std::move(d);
  }
  return out;
}

}  // namespace api_core::messaging
