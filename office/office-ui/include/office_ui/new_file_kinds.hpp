#pragma once
// The office documents a person can create from the drive, for the
// explorer's new-file dialog: text, Markdown, word, spreadsheet, slides and
// notes, each with its texts, extension, icon and a blank file's bytes.
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

#include "office/blank.hpp"
#include "parlora_ui/explorer/new_file_kind.hpp"

namespace office_ui {

// A new list at every call, blank bytes included. A kind whose blank file
// cannot be made stays in the list with no bytes.
std::vector<parlora_ui::explorer::NewFileKind> office_new_file_kinds();

// The same list with the blank bytes from `blank` (the blank file maker's
// signature), so that a failing maker can be shown.
using BlankMaker = std::function<std::expected<std::vector<std::uint8_t>, office::blank::BlankError>(std::string_view)>;
std::vector<parlora_ui::explorer::NewFileKind> office_new_file_kinds_from(const BlankMaker& blank);

}  // namespace office_ui
