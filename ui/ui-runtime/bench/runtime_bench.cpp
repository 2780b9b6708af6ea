// The runtime's costs against their baselines, printed as ratios after the
// normal report:
// - a row whose own signal changed in a 10 000-row keyed list, against the
//   same row rendered and diffed alone (goal <= 3x);
// - a parent rendering again over 10 000 rows with equal props, against
//   10 000 props comparisons (goal <= 3x); inserting, removing or moving one
//   row against that render (goal <= 1.5x), with the edit count it takes;
// - a keystroke in a composer above a 10 000-message thread, from the event
//   to the applied batch (goal <= 16 ms), against one copy of the messages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ui_runtime/testing.hpp"
#include "ui_runtime/virtual_dom.hpp"

namespace ui_runtime {
namespace {

constexpr int kRows = 10000;

// ---- a row with its own signal ----

struct SignalRowProps {
  int key;
  std::vector<Signal<int>>* registry;
  friend bool operator==(const SignalRowProps&, const SignalRowProps&) = default;
};
Element SignalRow(const SignalRowProps& p) {
  auto v = use_signal(0);
  use_hook([&] {
    (*p.registry)[static_cast<std::size_t>(p.key)] = v;
    return 0;
  });
  return h("li").cls("row").child(text("row " + std::to_string(p.key) + " = " + std::to_string(v.read())));
}
struct SignalListProps {
  int rows;
  std::vector<Signal<int>>* registry;
  friend bool operator==(const SignalListProps&, const SignalListProps&) = default;
};
Element SignalList(const SignalListProps& p) {
  std::vector<Element> rows;
  rows.reserve(static_cast<std::size_t>(p.rows));
  for (int i = 0; i < p.rows; ++i) {
    rows.push_back(component(SignalRow, SignalRowProps{i, p.registry}).key(std::to_string(i)));
  }
  return h("ul").children(std::move(rows));
}

void row_signal(benchmark::State& state, int rows) {
  std::vector<Signal<int>> registry(static_cast<std::size_t>(rows));
  VirtualDom dom(SignalList, SignalListProps{rows, &registry});
  EditEncoder enc;
  dom.rebuild(enc);
  (void)enc.take();
  auto& target = registry[static_cast<std::size_t>(rows / 2)];
  int n = 0;
  for (auto _ : state) {
    target.set(++n);
    dom.render_dirty(enc);
    benchmark::DoNotOptimize(enc.take());
  }
}
void BM_RowSignalInList(benchmark::State& state) { row_signal(state, kRows); }
void BM_RowSignalAlone(benchmark::State& state) { row_signal(state, 1); }
BENCHMARK(BM_RowSignalInList);
BENCHMARK(BM_RowSignalAlone);

// ---- a parent over equal rows ----

struct PlainRowProps {
  int key;
  std::string label;
  Callback<void(int)> on_pick;
  friend bool operator==(const PlainRowProps&, const PlainRowProps&) = default;
};
Element PlainRow(const PlainRowProps& p) {
  auto pick = p.on_pick;
  int key = p.key;
  return h("li").on("click", [pick, key](Event&) { pick(key); }).child(text(p.label));
}

struct Rows {
  std::vector<int> keys;
};
struct ParentProps {
  Signal<int>* tick;
  Signal<Rows>* rows;
  friend bool operator==(const ParentProps&, const ParentProps&) = default;
};
Element Parent(const ParentProps& p) {
  auto tick = use_signal(0);
  auto rows = use_signal_with([] {
    Rows r;
    for (int i = 0; i < kRows; ++i) r.keys.push_back(i);
    return r;
  });
  *p.tick = tick;
  *p.rows = rows;
  (void)tick.read();
  Callback<void(int)> pick([](int) {});
  std::vector<Element> list;
  const auto& keys = rows.read().keys;
  list.reserve(keys.size());
  for (int k : keys) {
    list.push_back(component(PlainRow, PlainRowProps{k, "row " + std::to_string(k), pick}).key(std::to_string(k)));
  }
  return h("ul").children(std::move(list));
}

struct ParentFixture {
  Signal<int> tick;
  Signal<Rows> rows;
  VirtualDom dom{Parent, ParentProps{&tick, &rows}};
  EditEncoder enc;
  ParentFixture() {
    dom.rebuild(enc);
    (void)enc.take();
  }
  std::size_t render() {
    dom.render_dirty(enc);
    auto b = enc.take();
    auto edits = decode_batch(b);
    return edits ? edits->size() : 0;
  }
};

void BM_ParentRendersOverEqualRows(benchmark::State& state) {
  ParentFixture f;
  std::size_t edits = 0;
  for (auto _ : state) {
    f.tick.set(f.tick.peek() + 1);
    edits = f.render();
  }
  state.counters["edits"] = static_cast<double>(edits);
}
BENCHMARK(BM_ParentRendersOverEqualRows);

void BM_PropsComparisons(benchmark::State& state) {
  // What the parent's render must do at the least: build each row's props
  // and compare it with the stored one.
  Callback<void(int)> pick = Callback<void(int)>::fresh();
  std::vector<PlainRowProps> stored;
  for (int k = 0; k < kRows; ++k) stored.push_back(PlainRowProps{k, "row " + std::to_string(k), pick});
  for (auto _ : state) {
    std::size_t equal = 0;
    for (int k = 0; k < kRows; ++k) {
      PlainRowProps fresh{k, "row " + std::to_string(k), pick};
      equal += fresh == stored[static_cast<std::size_t>(k)] ? 1 : 0;
    }
    benchmark::DoNotOptimize(equal);
  }
}
BENCHMARK(BM_PropsComparisons);

// The parent's own code outside the runtime: building the 10 000 row
// elements and dropping them.
void BM_BuildingTheRowElements(benchmark::State& state) {
  Callback<void(int)> pick = Callback<void(int)>::fresh();
  std::vector<int> keys;
  for (int i = 0; i < kRows; ++i) keys.push_back(i);
  for (auto _ : state) {
    std::vector<Element> list;
    list.reserve(keys.size());
    for (int k : keys) {
      list.push_back(component(PlainRow, PlainRowProps{k, "row " + std::to_string(k), pick}).key(std::to_string(k)));
    }
    Element ul = h("ul").children(std::move(list));
    benchmark::DoNotOptimize(ul.identity());
  }
}
BENCHMARK(BM_BuildingTheRowElements);

void BM_ParentInsertsOrRemovesOneRow(benchmark::State& state) {
  ParentFixture f;
  bool present = false;
  std::size_t edits = 0;
  for (auto _ : state) {
    f.rows.with_mut([&](Rows& r) {
      if (present) {
        r.keys.erase(r.keys.begin() + kRows / 2);
      } else {
        r.keys.insert(r.keys.begin() + kRows / 2, -1);
      }
    });
    present = !present;
    edits = std::max(edits, f.render());
  }
  state.counters["edits"] = static_cast<double>(edits);
}
BENCHMARK(BM_ParentInsertsOrRemovesOneRow);

void BM_ParentMovesOneRow(benchmark::State& state) {
  ParentFixture f;
  bool moved = false;
  std::size_t edits = 0;
  for (auto _ : state) {
    f.rows.with_mut([&](Rows& r) {
      if (moved) {
        std::rotate(r.keys.begin() + 100, r.keys.begin() + 9000, r.keys.begin() + 9001);
      } else {
        std::rotate(r.keys.begin() + 100, r.keys.begin() + 101, r.keys.begin() + 9001);
      }
    });
    moved = !moved;
    edits = std::max(edits, f.render());
  }
  state.counters["edits"] = static_cast<double>(edits);
}
BENCHMARK(BM_ParentMovesOneRow);

// ---- a keystroke above a long thread ----

struct Message {
  std::uint64_t id;
  std::string author;
  std::string text;
};
struct ThreadState {
  std::vector<Message> messages;
};

struct BubbleProps {
  std::uint64_t id;
  std::string author;
  std::string text;
  friend bool operator==(const BubbleProps&, const BubbleProps&) = default;
};
Element Bubble(const BubbleProps& p) {
  return h("div").cls("bubble").children({h("span").cls("author").child(text(p.author)), h("p").child(text(p.text))});
}
struct ComposerBoxProps {
  friend bool operator==(const ComposerBoxProps&, const ComposerBoxProps&) = default;
};
Element ComposerBox(const ComposerBoxProps&) {
  auto draft = use_signal(std::string());
  return h("footer").children({
      h("textarea").value(draft.read()).on("input", [draft](Event& e) { draft.set(e.form().value); }),
      h("button").attr("title", draft.read().empty() ? "Voice message" : "Send"),
  });
}
struct ThreadViewProps {
  friend bool operator==(const ThreadViewProps&, const ThreadViewProps&) = default;
};
Element ThreadView(const ThreadViewProps&) {
  auto state = use_context<Signal<ThreadState>>();
  std::vector<Element> rows;
  for (const auto& m : state.read().messages) {
    rows.push_back(component(Bubble, BubbleProps{m.id, m.author, m.text}).key(std::to_string(m.id)));
  }
  return h("section").children(std::move(rows));
}
struct ChatProps {
  friend bool operator==(const ChatProps&, const ChatProps&) = default;
};
Element Chat(const ChatProps&) {
  provide_context(use_signal_with([] {
    ThreadState s;
    for (int i = 0; i < kRows; ++i) {
      s.messages.push_back(Message{static_cast<std::uint64_t>(i), "contact " + std::to_string(i % 7),
                                   "message number " + std::to_string(i) + " with a few words of text"});
    }
    return s;
  }));
  return h("main").children({component(ThreadView, ThreadViewProps{}), component(ComposerBox, ComposerBoxProps{})});
}

void BM_KeystrokeAboveLongThread(benchmark::State& state) {
  testing::TestApp app(Chat, ChatProps{});
  app.start();
  auto textarea = app.find_one("//textarea");
  std::string draft;
  for (auto _ : state) {
    draft += 'a';
    if (draft.size() > 200) draft.clear();
    app.vdom().handle_event("input", std::make_shared<const EventPayload>(testing::form_value(draft)), textarea, true);
    EditEncoder enc;
    app.vdom().render_dirty(enc);
    auto applied = app.dom().apply(enc.take());
    benchmark::DoNotOptimize(applied);
  }
}
BENCHMARK(BM_KeystrokeAboveLongThread)->Unit(benchmark::kMicrosecond);

void BM_CopyOfTheMessages(benchmark::State& state) {
  std::vector<Message> messages;
  for (int i = 0; i < kRows; ++i) {
    messages.push_back(Message{static_cast<std::uint64_t>(i), "contact " + std::to_string(i % 7),
                               "message number " + std::to_string(i) + " with a few words of text"});
  }
  for (auto _ : state) {
    auto copy = messages;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CopyOfTheMessages)->Unit(benchmark::kMicrosecond);

// The ratios use each benchmark's processor time per iteration, the median
// of its repetitions (`--benchmark_repetitions=N`): on a machine shared with
// other work the wall time also counts the time spent waiting for a core.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations <= 0) continue;
      const double ns = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      if (run.run_type == Run::RT_Iteration) {
        samples_[run.run_name.str()].push_back(ns);
      } else if (run.aggregate_name == "median") {
        medians_[run.run_name.str()] = ns;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (auto& [name, values] : samples_) {
      std::sort(values.begin(), values.end());
      const std::size_t n = values.size();
      ns_[name] = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
    for (const auto& [name, value] : medians_) ns_[name] = value;
    auto ratio = [&](const char* what, const char* a, const char* b, double goal) {
      if (!ns_.count(a) || !ns_.count(b) || ns_[b] <= 0) return;
      double r = ns_[a] / ns_[b];
      std::printf("  %-62s %7.2fx (goal <= %.1fx) %s\n", what, r, goal, r <= goal ? "met" : "NOT MET");
    };
    std::printf("\nRatios:\n");
    ratio("row signal in 10 000 rows / the row alone", "BM_RowSignalInList", "BM_RowSignalAlone", 3.0);
    ratio("parent over 10 000 equal rows / 10 000 props comparisons", "BM_ParentRendersOverEqualRows",
          "BM_PropsComparisons", 3.0);
    if (ns_.count("BM_ParentRendersOverEqualRows") && ns_.count("BM_BuildingTheRowElements") &&
        ns_.count("BM_PropsComparisons")) {
      double share = ns_["BM_ParentRendersOverEqualRows"] - ns_["BM_BuildingTheRowElements"];
      std::printf("  %-62s %7.2fx\n", "  of which the runtime's share (render minus building the rows)",
                  share / ns_["BM_PropsComparisons"]);
    }
    ratio("insert or remove one row / the parent's render", "BM_ParentInsertsOrRemovesOneRow",
          "BM_ParentRendersOverEqualRows", 1.5);
    ratio("move one row / the parent's render", "BM_ParentMovesOneRow", "BM_ParentRendersOverEqualRows", 1.5);
    if (ns_.count("BM_KeystrokeAboveLongThread")) {
      double ms = ns_["BM_KeystrokeAboveLongThread"] / 1e6;
      std::printf("  %-62s %7.3f ms (goal <= 16 ms) %s\n", "keystroke above 10 000 messages, event to applied batch",
                  ms, ms <= 16 ? "met" : "NOT MET");
      if (ns_.count("BM_CopyOfTheMessages") && ns_["BM_CopyOfTheMessages"] > 0) {
        std::printf("  %-62s %7.4fx\n", "keystroke / one copy of the 10 000 messages",
                    ns_["BM_KeystrokeAboveLongThread"] / ns_["BM_CopyOfTheMessages"]);
      }
    }
  }

 private:
  std::map<std::string, std::vector<double>> samples_;
  std::map<std::string, double> medians_;
  std::map<std::string, double> ns_;
};

}  // namespace
}  // namespace ui_runtime

// Unless the command line says otherwise, every benchmark runs nine times and
// the runs of all benchmarks are shuffled together, so that a ratio's two
// sides see the same machine load instead of one minute each; the ratios
// take the medians.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  auto given = [&](std::string_view flag) {
    return std::any_of(args.begin() + 1, args.end(), [&](const char* a) { return std::string_view(a).starts_with(flag); });
  };
  static char repetitions[] = "--benchmark_repetitions=9";
  static char interleaved[] = "--benchmark_enable_random_interleaving=true";
  if (!given("--benchmark_repetitions")) args.push_back(repetitions);
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleaved);
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ui_runtime::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
