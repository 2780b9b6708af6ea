#pragma once
// The bar above an office app that shows an opened file: its name, the
// read-only and unsaved badges, and the Save button of a writable file.
#include <functional>
#include <string>

#include <ui_runtime/element.hpp>

namespace office_ui::chrome::document_bar {

ui_runtime::Element DocumentBar(const std::string& file_name, bool read_only, bool dirty, std::function<void()> on_save);

}  // namespace office_ui::chrome::document_bar
