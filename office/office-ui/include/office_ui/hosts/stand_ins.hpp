#pragma once
// The props of the word and notes hosts, with a stand-in for each
// that names the file and says the app is not built yet, until the app's
// own screen takes its place behind the same props.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

namespace office_ui::hosts {

// The stand-in's markup: the file name (or "Untitled") and the notice.
ui_runtime::Element app_stand_in(const std::optional<std::string>& file_name);

}  // namespace office_ui::hosts

namespace office_ui::hosts::notes {

struct NotePadAppHostProps {
  std::optional<std::vector<std::uint8_t>> initial_bytes;
  std::optional<std::string> file_name;
  ui_runtime::Callback<void(std::vector<std::uint8_t>)> on_save;
  ui_runtime::Callback<void(bool)> on_dirty;
  bool read_only = false;
  friend bool operator==(const NotePadAppHostProps&, const NotePadAppHostProps&) = default;
};
ui_runtime::Element NotePadAppHost(const NotePadAppHostProps& props);

}  // namespace office_ui::hosts::notes
