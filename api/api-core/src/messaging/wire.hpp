#pragma once
// The message plaintext: the one text that is sealed for every recipient.
// A bare body travels as itself; anything more travels as a version 1 object.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace api_core::messaging {

struct WireGroup {
  std::string group_id;
  std::string group_title;
  std::vector<std::string> group_member_ids;
  bool operator==(const WireGroup&) const = default;
};

struct WireAttachment {
  std::string name;
  std::string mime;
  std::int64_t size = 0;
  std::string data;
  bool operator==(const WireAttachment&) const = default;
};

struct WireDriveShare {
  std::string path;
  std::string scope_kind = "contact";
  bool operator==(const WireDriveShare&) const = default;
};

struct WirePlain {
  std::string body;
  std::optional<WireGroup> group;
  std::optional<WireAttachment> attachment;
  std::optional<WireDriveShare> drive_share;
  bool operator==(const WirePlain&) const = default;
};

std::string encode_wire_plain(const WirePlain& plain);
// Never fails: what cannot be read as the object form is shown as text.
WirePlain decode_wire_plain(std::span<const std::uint8_t> bytes);

// True when the bytes are well-formed UTF-8.
bool is_utf8(std::span<const std::uint8_t> bytes);

}  // namespace api_core::messaging
