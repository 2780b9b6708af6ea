#pragma once
// The shared files of one chat or one contact, each of which can be saved
// into the own drive or into the drive shared with that contact or group.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <parlora_ui/state/app_state.hpp>
#include <ui_runtime/element.hpp>

namespace quarn_app::drive {

// The bytes of a data URL's Base64 part (between its first and second ","),
// or nothing.
std::optional<std::vector<std::uint8_t>> decode_data_url(std::string_view url);

struct ScopeOption {
  std::string kind;  // "contact" or "group"
  std::string id;    // the API id
  std::string label;  // "This contact", "This chat", "This group"
  friend bool operator==(const ScopeOption&, const ScopeOption&) = default;
};
std::optional<ScopeOption> scope_option(const parlora_ui::state::AppState& state,
                                        const std::map<std::uint64_t, std::string>& contact_api_ids,
                                        const std::map<std::uint64_t, std::string>& group_api_ids,
                                        std::optional<std::uint64_t> chat_id, std::optional<std::uint64_t> contact_id);

ui_runtime::Element save_to_drive_page(std::optional<std::uint64_t> chat_id, std::optional<std::uint64_t> contact_id);

}  // namespace quarn_app::drive
