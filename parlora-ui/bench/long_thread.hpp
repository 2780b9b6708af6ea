#pragma once
// The messages of the long-conversation benchmarks: 10 000 of a realistic
// length (500 in the test suite's short run), every third one the user's own,
// the first half dated yesterday.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <parlora_ui/data/models.hpp>
#include <ui_runtime/events.hpp>

namespace long_thread {

inline std::size_t big() { return std::getenv("QUARN_BENCH_SMOKE") ? 500 : 10000; }

inline parlora_ui::data::models::Message message(std::uint64_t id) {
  using parlora_ui::data::models::MessageAuthor;
  parlora_ui::data::models::Message m;
  m.id = id;
  m.author = id % 3 == 0 ? MessageAuthor::own() : MessageAuthor::contact(1);
  m.text = "A message of a realistic length in a long conversation, number " + std::to_string(id);
  m.time_label = "10:00";
  m.day_label = id < 5000 ? "Yesterday" : "Today";
  m.seq = static_cast<std::int64_t>(id);
  return m;
}

// One keystroke per benchmark iteration into the composer `field` of the
// in-memory page `app`: the text grows by a letter (a space every 40th) and
// starts again past 200 characters; each dispatch renders and applies its
// edit batch.
template <class Page, class State>
void type_keystrokes(Page& app, std::uint64_t field, State& st) {
  std::string text;
  for (auto _ : st) {
    text += text.size() % 40 == 39 ? ' ' : 'a';
    if (text.size() > 200) text.clear();
    ui_runtime::FormData d;
    d.value = text;
    app.dispatch_to(field, "input", d);
  }
}

}  // namespace long_thread
