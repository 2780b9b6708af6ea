#include "people/devices.hpp"

#include <algorithm>
#include <limits>

#include "api_core/session.hpp"
#include "support/text.hpp"

namespace api_core::people {
namespace {

bool read_int(const support::Json& v, std::int64_t& out) {
  if (v.is_int()) {
    out = v.as_int();
    return true;
  }
  if (v.is_uint() && v.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.as_uint());
    return true;
  }
  return false;
}

// Field order of the record, shared by both input forms.
bool read_field(std::size_t index, const support::Json& v, PeerDevice& d) {
  std::string* texts[] = {&d.id, &d.label, &d.platform, &d.onion_address, nullptr, nullptr, &d.retired_profile_id};
  if (index == 4) return read_int(v, d.created_at);
  if (index == 5) return read_int(v, d.last_seen_at);
  if (!v.is_string()) return false;
  *texts[index] = v.as_string();
  return true;
}

constexpr std::string_view kKeys[] = {"id", "label", "platform", "onionAddress",
                                      "createdAt", "lastSeenAt", "retiredProfileId"};

std::optional<PeerDevice> read_strict(const support::Json& v) {
  PeerDevice d;
  if (v.is_array()) {
    const auto& items = v.items();
    if (items.empty() || items.size() > std::size(kKeys)) return std::nullopt;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!read_field(i, items[i], d)) return std::nullopt;
    }
    return d;
  }
  if (!v.is_object()) return std::nullopt;
  bool seen[std::size(kKeys)] = {};
  for (const auto& [key, value] : v.members()) {
    const auto it = std::find(std::begin(kKeys), std::end(kKeys), key);
    if (it == std::end(kKeys)) continue;
    const auto i = static_cast<std::size_t>(it - std::begin(kKeys));
    if (seen[i] || !read_field(i, value, d)) return std::nullopt;
    seen[i] = true;
  }
  if (!seen[0]) return std::nullopt;
  return d;
}

}  // namespace

std::vector<PeerDevice> parse_peer_devices(std::string_view text) {
  const std::string t = trim_text(text);
  if (t.empty()) return {};
  auto json = support::parse_json(t);
  if (!json || !json->is_array()) return {};
  std::vector<PeerDevice> out;
  for (const auto& item : json->items()) {
    auto d = read_strict(item);
    if (!d) return {};
    out.push_back(std::move(*d));
  }
  return out;
}

std::optional<PeerDevice> device_from_json(const support::Json& v) {
  if (!v.is_object()) return std::nullopt;
  const support::Json* id = v.find("id");
  if (id == nullptr || !id->is_string() || id->as_string().empty()) return std::nullopt;
  PeerDevice d;
  d.id = id->as_string();
  auto text = [&](std::string_view key) {
    const support::Json* m = v.find(key);
    return m != nullptr && m->is_string() ? m->as_string() : std::string();
  };
  auto time = [&](std::string_view key) {
    std::int64_t out = 0;
    const support::Json* m = v.find(key);
    if (m == nullptr || !read_int(*m, out)) return std::int64_t{0};
    return out;
  };
  d.label = text("label");
  d.platform = text("platform");
  d.onion_address = text("onionAddress");
  d.retired_profile_id = text("retiredProfileId");
  d.created_at = time("createdAt");
  d.last_seen_at = time("lastSeenAt");
  return d;
}

bool last_seen_moves(std::int64_t stored, std::int64_t fresh) {
  return fresh > stored && (stored <= 0 || fresh - stored >= kLastSeenStepMs);
}

namespace {
// An onion address as written anywhere: "onion://", a ".onion" end, any case.
std::string onion_name(std::string_view text) {
  std::string t = support::ascii_lower(trim_text(text));
  std::string_view v = t;
  while (v.starts_with("onion://")) v.remove_prefix(8);
  while (v.starts_with("onion:")) v.remove_prefix(6);
  if (v.ends_with(".onion")) v.remove_suffix(6);
  return std::string(v);
}
}  // namespace

void merge_peer_device(std::vector<PeerDevice>& list, PeerDevice device) {
  if (trim_text(device.id).empty()) return;
  if (const std::string onion = onion_name(device.onion_address);
      !device.id.starts_with(kStandInPrefix) && !onion.empty()) {
    std::erase_if(list, [&](const PeerDevice& e) {
      return e.id.starts_with(kStandInPrefix) && onion_name(e.onion_address) == onion;
    });
  }
  auto it = std::find_if(list.begin(), list.end(), [&](const PeerDevice& e) { return e.id == device.id; });
  if (it != list.end()) {
    auto keep = [](std::string& stored, std::string& fresh) {
      if (!fresh.empty()) stored = std::move(fresh);
    };
    keep(it->label, device.label);
    keep(it->platform, device.platform);
    keep(it->onion_address, device.onion_address);
    keep(it->retired_profile_id, device.retired_profile_id);
    if (it->created_at == 0 && device.created_at > 0) it->created_at = device.created_at;
    if (last_seen_moves(it->last_seen_at, device.last_seen_at)) it->last_seen_at = device.last_seen_at;
  } else {
    list.push_back(std::move(device));
  }
  std::stable_sort(list.begin(), list.end(), [](const PeerDevice& a, const PeerDevice& b) { return a.id < b.id; });
}

support::Json peer_device_to_json(const PeerDevice& d) {
  return support::Json::object({{"id", d.id},
                                {"label", d.label},
                                {"platform", d.platform},
                                {"onionAddress", d.onion_address},
                                {"createdAt", static_cast<long long>(d.created_at)},
                                {"lastSeenAt", static_cast<long long>(d.last_seen_at)},
                                {"retiredProfileId", d.retired_profile_id}});
}

std::string peer_devices_json(const std::vector<PeerDevice>& list) {
  std::vector<support::Json> items;
  items.reserve(list.size());
  for (const auto& d : list) items.push_back(peer_device_to_json(d));
  return support::Json::array(std::move(items)).dump();
}

}  // namespace api_core::people
