#pragma once
// Copying a text to the system clipboard without the web view: the toolkit's
// clipboard, then the clipboard programs of Wayland and X11, then the
// terminal's escape sequence when standard output is a terminal.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace parlora_ui::native_clipboard {

// How long a clipboard program may take to read the text and end before it
// is killed, so that a hung program cannot freeze the interface.
inline constexpr std::chrono::milliseconds kProgramLimit{5000};

// True when some native way reported success; false for the empty text.
bool copy_text_native(std::string_view text);

// Runs `program` (found through the search path) with `args`, writes the
// text to its standard input and waits for it: true only when the whole
// text was written and the program exited with code 0.
bool copy_via_stdin(const std::string& program, const std::vector<std::string>& args, std::string_view text,
                    std::chrono::milliseconds limit = kProgramLimit);

// The OSC 52 sequence for the text: ESC "]52;c;" base64 BEL.
std::string osc52_sequence(std::string_view text);

}  // namespace parlora_ui::native_clipboard
