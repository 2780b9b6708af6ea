#include "parlora_ui/components/ai.hpp"
#include "parlora_ui/data/text.hpp"

#include <ui_runtime/events.hpp>

namespace parlora_ui::components {

using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::text;

Element AiClarificationCard(const AiClarificationCardProps& p) {
  const auto typed = ui_runtime::use_signal(std::string());
  const auto on_answer = p.on_answer;
  auto submit = [typed, on_answer] {
    std::string answer(data::text::trim(typed.peek()));
    if (answer.empty()) return;  // a blank answer is dropped and stays in the field
    typed.set(std::string());
    on_answer(std::move(answer));
  };

  Element root = h("div").cls(
      "flex flex-col gap-2 border-t border-sky-500/40 bg-sky-50 px-3 py-2 text-sm text-sky-950 dark:bg-sky-950/40 "
      "dark:text-sky-100");
  root.child(h("p").cls("font-medium").child(text(p.question)));
  if (!p.options.empty()) {
    Element row = h("div").cls("flex flex-wrap gap-1.5");
    for (const std::string& option : p.options) {
      row.child(h("button")
                    .attr("type", "button")
                    .cls("rounded-md border border-sky-600/40 bg-white px-2.5 py-1 text-xs font-medium text-sky-900 "
                         "hover:bg-sky-100 dark:border-sky-400/40 dark:bg-sky-900 dark:text-sky-50 "
                         "dark:hover:bg-sky-800")
                    .on("click", [on_answer, option](Event&) { on_answer(option); })
                    .child(text(option)));
    }
    root.child(std::move(row));
  }
  root.child(h("div")
                 .cls("flex gap-2")
                 .child(h("input")
                            .attr("type", "text")
                            .cls("min-w-0 flex-1 rounded-md border border-sky-600/30 bg-white px-2 py-1 text-xs "
                                 "text-sky-950 outline-none focus:ring-1 focus:ring-sky-500 dark:border-sky-400/30 "
                                 "dark:bg-sky-900 dark:text-sky-50")
                            .attr("placeholder", "Or type an answer\u2026")
                            .value(typed.read())
                            .on("input", [typed](Event& e) { typed.set(e.form().value); })
                            .on("keydown",
                                [submit](Event& e) {
                                  if (e.keyboard().key == "Enter") submit();
                                }))
                 .child(h("button")
                            .attr("type", "button")
                            .cls("shrink-0 rounded-md bg-sky-700 px-3 py-1 text-xs font-semibold text-white "
                                 "hover:bg-sky-800")
                            .on("click", [submit](Event&) { submit(); })
                            .child(text("Submit"))));
  return root;
}

}  // namespace parlora_ui::components
