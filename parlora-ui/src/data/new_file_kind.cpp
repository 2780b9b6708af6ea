#include "parlora_ui/explorer/new_file_kind.hpp"

namespace parlora_ui::explorer {

NewFileKind NewFileKind::make(std::string key, std::string label, std::string description, std::string extension,
                              IconKind icon, std::vector<std::uint8_t> template_bytes) {
  return NewFileKind{std::move(key), std::move(label), std::move(description), std::move(extension), icon,
                     std::move(template_bytes)};
}

}  // namespace parlora_ui::explorer
