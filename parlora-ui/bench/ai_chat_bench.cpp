// Streaming a reply into the local assistant's chat: the page's update for
// one piece of a 32-piece reply in a chat of 1 000 messages, against a
// fresh render of that one message's bubble, measured in one run. A page
// that renders the whole thread again at every piece misses the goal.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "parlora_ui/components/ai.hpp"
#include "parlora_ui/components/chats.hpp"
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
  // As while a reply streams: the chat shown typing, so each piece also
  // moves the list to its end once the thread's scroll wait is over.
  holder->initial.typing_chat = kLocalAiId;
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
    app.advance(50);
    ++i;
  }
}

// The streamed message as the thread shows it: the assistant's bubble, its
// text through the Markdown view.
ui_runtime::Element OneBubbleRoot(const RootProps& p) {
  const auto app = ui_runtime::use_signal_with([holder = p.holder] { return holder->initial; });
  ui_runtime::provide_context(app);
  const auto on_reply = ui_runtime::use_callback<void(Message)>([](Message) {});
  Message m = message(1000, false);
  m.text.clear();
  for (const auto& piece : pieces()) m.text += piece;
  return ui_runtime::component(MessageBubble, MessageBubbleProps{m, false, true, true, std::nullopt, on_reply});
}

void BM_FreshMessage(benchmark::State& st) {
  auto holder = std::make_shared<Holder>();
  holder->initial = chat_of(1);
  for (auto _ : st) {
    ui_runtime::testing::TestApp app(OneBubbleRoot, RootProps{holder});
    app.start();
    app.settle();
    benchmark::DoNotOptimize(app.batches_applied());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_StreamPiece", BM_StreamPiece)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_FreshMessage", BM_FreshMessage)->Unit(benchmark::kMicrosecond);
  return parlora_ui_bench::run_with_goals(argc, argv, {
      {"BM_StreamPiece", "BM_FreshMessage", 2.0, 2, 1},
  });
}
