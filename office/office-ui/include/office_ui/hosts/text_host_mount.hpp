#pragma once
// The text and Markdown editor as the mount gives it a payload: the text,
// the file's name, the two callbacks and the read-only flag.
#include <cstdint>
#include <string>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

namespace office_ui::hosts {

ui_runtime::Element mount_text_host(const std::string& text, const std::string& file_name,
                                    const ui_runtime::Callback<void(std::vector<std::uint8_t>)>& on_save,
                                    const ui_runtime::Callback<void(bool)>& on_dirty, bool read_only);

}  // namespace office_ui::hosts
