// Streaming a reply into the local assistant's chat: the page's update for
// one piece of a 32-piece reply in a chat of 1 000 messages, against a
// fresh render of that one message, measured in one run. A page that
// renders the whole thread again at every piece misses the goal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "parlora_ui/components/ai.hpp"
#include "parlora_ui/components/layout.hpp"

#include "ratio_reporter.hpp"

namespace {

using namespace parlora_ui;
using namespace parlora_ui::components;
using data::models::kLocalAiId;
using data::models::Message;
using data::models::MessageAuthor;

struct Holder {
  state::AppState initial;
  AppStateSignal app;
};

struct RootProps {
  std::shared_ptr<Holder> holder;
  friend bool operator==(const RootProps&, const RootProps&) = default;
};

ui_runtime::Element Root(const RootProps& p) {
  auto holder = p.holder;
  const auto app = ui_runtime::use_signal_with([holder] { return holder->initial; });
  ui_runtime::provide_context(app);
  holder->app = app;
  return ui_runtime::component(AiChatPage, AiChatPageProps{"Tiny", std::nullopt, std::nullopt, false, std::nullopt,
                                                           true, std::nullopt});
}

Message message(std::uint64_t id, bool own) {
  Message m;
  m.id = id;
  m.author = own ? MessageAuthor::own() : MessageAuthor::contact(kLocalAiId);
  m.text = "A message of a realistic length in the assistant's chat, number " + std::to_string(id);
  return m;
}

state::AppState chat_of(std::size_t n) {
  state::AppState s = state::AppState::empty();
  s.ensure_local_ai_chat();
  auto* chat = s.chat(kLocalAiId);
  for (std::size_t i = 0; i < n; ++i) chat->messages.push_back(message(i + 1, i % 2 == 0));
  s.next_message_id = n + 1;
  return s;
}

const std::vector<std::string>& pieces() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 32; ++i) v.push_back(" piece" + std::to_string(i));
    return v;
  }();
  return all;
}

void BM_StreamPiece(benchmark::State& st) {
  auto holder = std::make_shared<Holder>();
  holder->initial = chat_of(1000);
  ui_runtime::testing::TestApp app(Root, RootProps{holder});
  app.start();
  app.settle();
  std::size_t i = 0;
  for (auto _ : st) {
    // A new reply every 32 pieces, so the streamed text stays reply-sized.
    const bool fresh_reply = i % 32 == 0;
    const std::string& piece = pieces()[i % 32];
    holder->app.with_mut([&](state::AppState& s) {
      auto& msgs = s.chat(kLocalAiId)->messages;
      if (fresh_reply) {
        msgs.pop_back();
        msgs.push_back(message(1000, false));
        msgs.back().text.clear();
      }
      msgs.back().text += piece;
    });
    app.settle();
    ++i;
  }
}

void BM_FreshMessage(benchmark::State& st) {
  Message m = message(1000, false);
  m.text.clear();
  for (const auto& p : pieces()) m.text += p;
  for (auto _ : st) {
    ui_runtime::testing::TestApp app(AiThreadMessage, AiThreadMessageProps{m});
    app.start();
    app.settle();
    benchmark::DoNotOptimize(app.batches_applied());
  }
}

using parlora_ui_bench::RatioReporter;

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_StreamPiece", BM_StreamPiece)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_FreshMessage", BM_FreshMessage)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto a = reporter.seconds.find("BM_StreamPiece");
  const auto b = reporter.seconds.find("BM_FreshMessage");
  if (a != reporter.seconds.end() && b != reporter.seconds.end() && b->second > 0) {
    const double ratio = a->second / b->second;
    std::printf("BM_StreamPiece / BM_FreshMessage = %.2f (goal at most 2.0): %s\n", ratio,
                ratio <= 2.0 ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}
