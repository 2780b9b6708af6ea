#include "parlora_ui/components/contacts.hpp"
#include "parlora_ui/gui_clipboard.hpp"

#include <ui_runtime/document.hpp>

namespace parlora_ui::components {

namespace {

ui_runtime::Task<std::expected<std::string, std::string>> evaluate_in_page(std::string script) {
  // The copy script is an expression; the evaluation runs a function body.
  // The handle is a named local: g++ 12 may destroy a temporary of a
  // co_await expression twice, which would drop a reference it never took.
  const ui_runtime::Evaluator ev = ui_runtime::eval("return await " + script + ";");
  auto result = co_await ev.join();
  if (!result) co_return std::unexpected(result.error().message);
  co_return result->dump();
}

ui_runtime::Task<void> copy_then(std::string text, std::function<void(bool)> done) {
  const bool ok = co_await copy_text(std::move(text));
  done(ok);
}

}  // namespace

ui_runtime::Task<bool> copy_text(std::string text) {
  co_return co_await gui_clipboard::copy_text(std::move(text), evaluate_in_page);
}

void spawn_copy(std::string text, std::function<void(bool)> done) {
  ui_runtime::spawn(copy_then(std::move(text), std::move(done)));
}

}  // namespace parlora_ui::components
