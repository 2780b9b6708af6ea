#pragma once
// One document type the new-file dialog offers.
#include <cstdint>
#include <string>
#include <vector>

#include "parlora_ui/data/icon_kind.hpp"

namespace parlora_ui::explorer {

struct NewFileKind {
  std::string key;
  std::string label;
  std::string description;
  std::string extension;  // with its leading dot, ".txt"
  IconKind icon = IconKind::Description;
  std::vector<std::uint8_t> template_bytes;

  static NewFileKind make(std::string key, std::string label, std::string description, std::string extension,
                          IconKind icon, std::vector<std::uint8_t> template_bytes);
  bool operator==(const NewFileKind&) const = default;
};

}  // namespace parlora_ui::explorer
