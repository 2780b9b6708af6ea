// The Markdown view against md4c's own HTML renderer on the same 20 KB
// answer, one streamed token appended to a shown answer (rendered again and
// diffed into its edit batch), and the highlighter on twice the code. After
// the table the program prints each ratio with its goal.
#include <benchmark/benchmark.h>
#include <md4c-html.h>
#include <md4c.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <code_highlight/highlight.hpp>
#include <ui_runtime/edits.hpp>
#include <ui_runtime/reactive.hpp>
#include <ui_runtime/testing.hpp>

#include "parlora_ui/components/markdown_view.hpp"

#include "ratio_reporter.hpp"

namespace {

using parlora_ui::components::MarkdownView;
using parlora_ui::components::MarkdownViewProps;
using ui_runtime::Element;

// About one kilobyte of a typical assistant answer.
const char* kSection =
    "## Setting up the build\n\n"
    "First install the **toolchain** and check the *version*; see [the guide](https://example.org/guide) "
    "or run `cargo --version`. The build takes a few minutes on a laptop.\n\n"
    "1. Clone the repository\n2. Run `make` in its folder\n3. Start the program with `./run --verbose`\n\n"
    "- [x] compiler found\n- [ ] tests passing\n  - unit tests\n  - ~~slow~~ integration tests\n\n"
    "> Note: the first build downloads the dependencies, later ones reuse them.\n\n"
    "| option | default | meaning |\n|:--|:-:|--:|\n| `-j` | 4 | parallel jobs |\n| `--release` | off | optimised |\n\n"
    "```rust\nfn main() {\n    let args: Vec<String> = std::env::args().collect();\n"
    "    println!(\"{} arguments\", args.len()); // count\n}\n```\n\n"
    "```python\ndef total(xs):\n    return sum(x * 2 for x in xs)  # doubled\n```\n\n";

std::string answer(std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += kSection;
  return s;
}

// The test suite's short run renders a smaller answer: the paths are the
// same, the seconds are not.
const bool kSmoke = std::getenv("QUARN_BENCH_SMOKE") != nullptr;

const std::string& twenty_kb() {
  static const std::string s = answer(kSmoke ? 2 * 1024 : 20 * 1024);
  return s;
}

void BM_MarkdownBlocks(benchmark::State& state) {
  for (auto _ : state) {
    auto blocks = parlora_ui::components::markdown_view::markdown_blocks(twenty_kb());
    benchmark::DoNotOptimize(blocks.data());
  }
}
BENCHMARK(BM_MarkdownBlocks)->Unit(benchmark::kMicrosecond);

void append_html(const MD_CHAR* text, MD_SIZE size, void* user) {
  static_cast<std::string*>(user)->append(text, size);
}

void BM_MdHtml(benchmark::State& state) {
  // One buffer for all iterations: a fresh one, grown and freed each time,
  // sits at the top of the heap, and the allocator giving that memory back to
  // the system and faulting it in again made the yardstick depend on what ran
  // before it.
  std::string html;
  for (auto _ : state) {
    html.clear();
    md_html(twenty_kb().data(), static_cast<MD_SIZE>(twenty_kb().size()), append_html, &html,
            MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS, 0);
    benchmark::DoNotOptimize(html.data());
  }
}
BENCHMARK(BM_MdHtml)->Unit(benchmark::kMicrosecond);

struct Handles {
  ui_runtime::Signal<std::string> text;
};
struct RootProps {
  std::shared_ptr<Handles> handles;
  friend bool operator==(const RootProps& a, const RootProps& b) { return a.handles == b.handles; }
};
Element Root(const RootProps& p) {
  const auto text = ui_runtime::use_signal_with([] { return twenty_kb(); });
  p.handles->text = text;
  return ui_runtime::component(MarkdownView, MarkdownViewProps{text.read()});
}

// A shown answer gets one more token, as while the assistant streams: the
// view renders again and its changes go into one edit batch.
void BM_StreamedToken(benchmark::State& state) {
  auto handles = std::make_shared<Handles>();
  ui_runtime::testing::TestApp app(Root, RootProps{handles});
  app.start();
  app.settle();
  for (auto _ : state) {
    state.PauseTiming();
    handles->text.set(twenty_kb());
    {
      ui_runtime::EditEncoder reset;
      app.vdom().render_dirty(reset);
    }
    state.ResumeTiming();
    handles->text.with_mut([](std::string& t) { t += " token"; });
    ui_runtime::EditEncoder enc;
    app.vdom().render_dirty(enc);
    benchmark::DoNotOptimize(enc.take());
  }
}
BENCHMARK(BM_StreamedToken)->Unit(benchmark::kMicrosecond);

const char* kCode =
    "use std::collections::HashMap;\n\n#[derive(Debug, Clone)]\npub struct Entry<'a> {\n"
    "    name: &'a str,\n    count: u64, // how often\n}\n\n/* Counts words. */\n"
    "pub fn count(text: &str) -> HashMap<&str, u64> {\n    let mut m = HashMap::new();\n"
    "    for w in text.split_whitespace() {\n        *m.entry(w).or_insert(0) += 1;\n    }\n"
    "    println!(\"{} words, {:.2}\", m.len(), 1.5e3);\n    m\n}\n";

void BM_Highlight(benchmark::State& state) {
  std::string code;
  for (std::int64_t i = 0; i < (kSmoke ? 4 : 64) * state.range(0); ++i) code += kCode;
  // One token list for all iterations, as the Markdown view keeps one: a
  // fresh list of this size comes from the system and goes back each time,
  // and those page faults, not the lexer, made the two sizes differ.
  std::vector<code_highlight::Token> tokens;
  for (auto _ : state) {
    code_highlight::tokenize(code_highlight::Language::Rust, code, tokens);
    benchmark::DoNotOptimize(tokens.data());
  }
}
BENCHMARK(BM_Highlight)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return parlora_ui_bench::run_with_goals(argc, argv, {
      {"BM_MarkdownBlocks", "BM_MdHtml", 3.0},
      {"BM_StreamedToken", "BM_MdHtml", 5.0},
      {"BM_Highlight/2", "BM_Highlight/1", 2.2},
  });
}
