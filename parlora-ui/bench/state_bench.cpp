// The refresh carry-over and the chat list search against the plain work
// they stand beside, measured in one run: after the table the program
// prints each ratio with its goal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "parlora_ui/data/text.hpp"
#include "parlora_ui/state/app_state.hpp"

#include "ratio_reporter.hpp"

namespace {

using namespace parlora_ui::data::models;
using parlora_ui::state::AppState;
using parlora_ui::state::QuotedSend;

// Builds synthetic app states and times retain_session against a plain copy of a state, and
// visible_chats against a hand-written scan over ready-made strings. Each pair of benchmarks
// shares one const fixture, constructed by whichever of them runs first and before its timing
// loop, so the setup stays out of the figures. The data comes from counters alone, so repeated
// runs work on the same input. main registers the four benchmarks and then passes the two pairs by
// name for the ratios.
Contact make_contact(std::uint64_t id) {
  Contact c;
  c.id = id;
  c.display_name = (id % 7 == 0 ? "Zoë Åkesson " : "Contact number ") + std::to_string(id);
  c.avatar = "\U0001F464";
  c.status = id % 5 == 0 ? "live" : "Active";
  c.git_url = "https://git.example/mailbox-" + std::to_string(id) + ".git";
  return c;
}

// 200 chats of 100 messages: a third own, the rest from the contact, a few
// with quotes.
AppState big_state(std::uint64_t id_shift) {
  std::vector<Contact> contacts;
  std::vector<Chat> chats;
  for (std::uint64_t c = 1; c <= 200; ++c) {
    contacts.push_back(make_contact(c));
    Chat chat;
    chat.id = c;
    chat.kind = DirectChat{c};
    for (std::uint64_t i = 0; i < 100; ++i) {
      Message m;
      // A chat uses 100 of its 1000 numbers, so ids do not collide: chat 3 has 3000 to 3099, or
      // 503000 to 503099 with a shift of 500000. The shift enters nothing else, so states built
      // with different shifts still agree in text, author and seq.
      m.id = c * 1000 + i + id_shift;
      m.author = i % 3 == 0 ? MessageAuthor::own() : MessageAuthor::contact(c);
      m.text = "A message of a realistic length, number " + std::to_string(i) + " in chat " + std::to_string(c);
      m.time_label = "10:00";
      m.day_label = "Today";
      m.seq = static_cast<std::int64_t>(1700000000000 + c * 1000 + i);
      if (i % 25 == 0) m.reply = ReplyQuote{"Contact", "the quoted line " + std::to_string(i)};
      chat.messages.push_back(std::move(m));
    }
    chats.push_back(std::move(chat));
  }
  return AppState::make(std::move(contacts), std::move(chats), {}, Me{});
}

struct RetainFixture {
  AppState previous;
  AppState fresh;
  RetainFixture() : previous(big_state(0)), fresh(big_state(0)) {
    // The previous state holds a few own messages the API has not listed
    // yet and some quotes waiting for their rebuilt message.
    for (Chat& c : previous.chats) {
      previous.send_message(c.id, "still on its way to the mailbox");
      previous.read_cursors[c.id] = 10;
      previous.drafts[c.id] = "half a sentence";
    }
    for (std::uint64_t c = 1; c <= 20; ++c) {
      // The text must equal what big_state writes for i = 99. That message is an own one (99 % 3
      // == 0) and has no quote yet (99 % 25 is 24), so the waiting quote has a counterpart in the
      // rebuilt chat.
      previous.quoted_sends.push_back(QuotedSend{c, "A message of a realistic length, number 99 in chat " +
                                                        std::to_string(c), ReplyQuote{"X", "y"}});
    }
    previous.ensure_local_ai_chat();
    // The rebuilt state's new ids keep the quotes from matching by id.
    fresh = big_state(500000);
  }
};

// Built on the first call, so a run filtered to the list benchmarks does not pay for these states.
const RetainFixture& retain_fixture() {
  static const RetainFixture f;
  return f;
}

void BM_CopyState(benchmark::State& state) {
  const RetainFixture& f = retain_fixture();
  for (auto _ : state) {
    // The copy is also destroyed inside the iteration, so the baseline includes freeing it.
    AppState copy = f.fresh;
    benchmark::DoNotOptimize(copy);
  }
}

void BM_RetainSession(benchmark::State& state) {
  const RetainFixture& f = retain_fixture();
  AppState target;
  for (auto _ : state) {
    state.PauseTiming();
    // retain_session changes its target, so each iteration needs an unmerged one. This assignment,
    // which also replaces the last result, falls in the paused stretch.
    target = f.fresh;
    state.ResumeTiming();
    target.retain_session(f.previous);
    benchmark::DoNotOptimize(target);
  }
}

struct ListFixture {
  AppState s;
  std::vector<std::string> titles;
  std::vector<std::string> previews;
  ListFixture() {
    std::vector<Contact> contacts;
    std::vector<Chat> chats;
    for (std::uint64_t c = 1; c <= 500; ++c) {
      contacts.push_back(make_contact(c));
      Chat chat;
      chat.id = c;
      chat.kind = DirectChat{c};
      for (int i = 0; i < 3; ++i) {
        Message m;
        m.id = c * 10 + static_cast<std::uint64_t>(i);
        m.author = MessageAuthor::contact(c);
        // Every 11th chat, 45 of the 500, contains the searched word.
        m.text = (c % 11 == 0 ? "Grüße und bis morgen " : "See you tomorrow at the station ") + std::to_string(i);
        m.seq = static_cast<std::int64_t>(c * 10) + i;
        chat.messages.push_back(std::move(m));
      }
      chats.push_back(std::move(chat));
    }
    s = AppState::make(std::move(contacts), std::move(chats), {}, Me{});
    // Matches only once trimmed and lower-cased to "morgen".
    s.search = "  MORGEN ";
    for (const Chat& c : s.chats) {
      // Prepared here so that the plain scan is not charged for building titles and previews.
      titles.push_back(s.chat_title(c));
      previews.push_back(s.preview_text(c));
    }
  }
};

const ListFixture& list_fixture() {
  static const ListFixture f;
  return f;
}

void BM_VisibleChats(benchmark::State& state) {
  const ListFixture& f = list_fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.s.visible_chats());
}

void BM_PlainScan(benchmark::State& state) {
  namespace text = parlora_ui::data::text;
  const ListFixture& f = list_fixture();
  for (auto _ : state) {
    const std::string q = text::to_lower(text::trim(f.s.search));
    std::vector<std::size_t> hits;
    for (std::size_t i = 0; i < f.titles.size(); ++i) {
      // The preview is lower-cased only when the title does not match.
      if (text::to_lower(f.titles[i]).find(q) != std::string::npos ||
          text::to_lower(f.previews[i]).find(q) != std::string::npos) {
        hits.push_back(i);
      }
    }
    benchmark::DoNotOptimize(hits);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_CopyState", BM_CopyState)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_RetainSession", BM_RetainSession)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_PlainScan", BM_PlainScan)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_VisibleChats", BM_VisibleChats)->Unit(benchmark::kMicrosecond);
  // The names must equal the registered ones, since a pair with a missing time prints nothing.
  // Times of 3 and 2 ms would print 1.50 against a goal of 2.0, which is met.
  return parlora_ui_bench::run_with_goals(argc, argv, {
      {"BM_RetainSession", "BM_CopyState", 2.0, 2, 1},
      {"BM_VisibleChats", "BM_PlainScan", 2.0, 2, 1},
  });
}
