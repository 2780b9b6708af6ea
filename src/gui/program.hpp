#pragma once
// The program's entry, shared by `main` and by the launchers that set a
// process-wide seam in code (a private Tor network, say) before the program runs.

namespace quarn_app::gui {

// One window titled "Quarn" without a menu bar, the root component in it;
// returns only by ending the process.
[[noreturn]] void run_program();

}  // namespace quarn_app::gui
