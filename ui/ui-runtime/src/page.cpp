/*
 * Supplies the page's script text. The core script puts the event table constant ahead of the
 * interpreter, so it is defined first; the others are views of constant arrays, not copies.
 */
#include "ui_runtime/page.hpp"

#include "ui_runtime/events.hpp"

namespace ui_runtime {

namespace detail {
extern const char kInterpreterJs[];
extern const char kNativeJs[];
extern const char kQueryJs[];
}  // namespace detail

std::string page_core_script() {
  std::string s = "const UIHOST_EVENT_TABLE = ";
  s += event_table_json();
  s += ";\n";
  s += detail::kInterpreterJs;
  return s;
}

std::string_view page_native_script() { return detail::kNativeJs; }
std::string_view page_query_script() { return detail::kQueryJs; }

}  // namespace ui_runtime
