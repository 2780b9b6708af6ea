// The program Quarn: its window and everything in it are the application
// library's (gui/program.hpp).
#include "gui/program.hpp"

int main() { quarn_app::gui::run_program(); }
