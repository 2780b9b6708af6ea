#pragma once
// The program's entry, shared by `main` and by the launchers that set a
// process-wide seam in code (a private Tor network, say) before the program runs.

#include <utility>

namespace quarn_app::gui {

// The window's size the first time it opens, shrunk to smaller screens: it
// shows the whole Connect dialog.
inline constexpr std::pair<int, int> kFirstWindowSize{1100, 820};

// One window titled "Quarn" without a menu bar, the root component in it;
// returns only by ending the process.
[[noreturn]] void run_program();

}  // namespace quarn_app::gui
