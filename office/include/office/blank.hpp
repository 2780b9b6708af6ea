#pragma once
// Ready-made content of the office suite, built in memory from constants:
// the bytes of a new empty file of each kind, the blank deck and notes
// workspace behind them. (The sample handbook is `Document::sample_handbook`
// and `Editor::sample`; the demo archive is `archive::sample_demo_zip`.)
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "office/notes/model.hpp"
#include "office/slides/deck.hpp"

namespace office::blank {

struct BlankError {
  std::string message;
  const std::string& text() const { return message; }
  friend bool operator==(const BlankError&, const BlankError&) = default;
};

// The kind keys, compared exactly: "text" (no bytes), "markdown", "word",
// "sheet", "slides", "notes"; any other is "unknown blank kind: " and the
// key. A failing exporter's text is the error.
std::expected<std::vector<std::uint8_t>, BlankError> blank_file_bytes(std::string_view kind);

// "Untitled", the default theme, 960 x 540, one empty slide "slide-1".
slides::Deck blank_deck();
// One notebook "nb-1" with one section "sec-1" holding one blank page
// "page-1", open and active.
notes::model::NotesWorkspace blank_notes_workspace();

}  // namespace office::blank
