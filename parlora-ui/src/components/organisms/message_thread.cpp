#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <ui_runtime/mounted.hpp>
#include <ui_runtime/task.hpp>

#include "parlora_ui/components/ai.hpp"
#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/layout.hpp"
#include "parlora_ui/data/text.hpp"
#include "parlora_ui/time_util.hpp"

namespace parlora_ui::components {

using data::models::Chat;
using data::models::Message;
using data::models::MessageAuthor;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::MountedElement;

namespace {

// The chat, its own and other messages, and the length of the last text
// while a reply is being typed, as the last render's effect saw them.
using Seen = std::tuple<std::uint64_t, std::size_t, std::size_t, std::size_t>;

// Whether the thread is at its end, and the messages that arrived since it
// was left; `scrolling` counts the scrolls to the end under way, while which
// the end's leaving the view is the new rows' doing, not the user's.
struct Following {
  ui_runtime::Signal<bool> at_end;
  ui_runtime::Signal<std::size_t> unseen;
  std::shared_ptr<int> scrolling;
};

ui_runtime::Task<void> scroll_to_end(ui_runtime::Signal<std::optional<MountedElement>> anchor, Following follow,
                                     ui_runtime::ScrollBehavior how = ui_runtime::ScrollBehavior::Instant) {
  // Counted while the task lives, also when it is dropped half way.
  struct Under {
    std::shared_ptr<int> count;
    explicit Under(std::shared_ptr<int> c) : count(std::move(c)) { ++*count; }
    ~Under() { --*count; }
  } const under(follow.scrolling);
  co_await time_util::sleep_ms(50);
  const std::optional<MountedElement> el = anchor.alive() ? anchor.peek() : std::nullopt;
  if (el) (void)co_await el->scroll_to(how);
  // The view reports the end again once it has drawn the scroll.
  co_await time_util::sleep_ms(100);
}

std::string quoted_text(const Message& m) {
  if (!m.text.empty()) return m.text;
  if (m.attachment) return "\U0001F4CE " + m.attachment->name;
  if (!m.transfer) return {};
  return "\U0001F4CE " + m.transfer->file_name;
}

bool same_contact(const MessageAuthor& a, const MessageAuthor& b) {
  return a.is_contact() && b.is_contact() && a.contact_id == b.contact_id;
}

// Messages render in runs of this many, each run a component of its own,
// so that appending a message or typing a key renders one run again and
// compares the others by a single number.
constexpr std::size_t kRunLength = 32;

constexpr std::uint64_t kOdd1 = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kOdd2 = 0xc2b2ae3d27d4eb4fULL;
constexpr std::uint64_t kOdd3 = 0x165667b19e3779f9ULL;

constexpr std::uint64_t rotl(std::uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }

// A text's part of the stamp. A text kept on the heap counts by where its
// characters are kept and how many there are. A short text kept inside the
// string itself counts by its characters: those move with the message when
// the list of messages grows (which must not look like a change of every
// row), and a write of another short text of the same length keeps them in
// the same place.
// The bytes of a short text's first and second eight characters that
// belong to a text of each length below 16.
constexpr auto kShortMasks = [] {
  std::array<std::array<std::uint64_t, 2>, 16> m{};
  for (std::size_t n = 0; n < 16; ++n) {
    for (std::size_t b = 0; b < n; ++b) m[n][b / 8] |= std::uint64_t{0xff} << (8 * (b % 8));
  }
  return m;
}();

[[gnu::always_inline]] inline std::uint64_t text_word(const std::string& t) {
  const char* chars = t.data();
  const std::uintptr_t inside = reinterpret_cast<std::uintptr_t>(chars) - reinterpret_cast<std::uintptr_t>(&t);
  const std::size_t n = t.size();
  if (inside >= sizeof(std::string)) return reinterpret_cast<std::uintptr_t>(chars) ^ (n * kOdd1);
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  if (n < 16 && inside + 16 <= sizeof(std::string)) {
    // The characters past the length may be left over from a longer text.
    std::memcpy(&lo, chars, 8);
    std::memcpy(&hi, chars + 8, 8);
    lo &= kShortMasks[n][0];
    hi &= kShortMasks[n][1];
  } else {
    for (std::size_t k = 0; k < n; ++k) lo = rotl(lo, 8) ^ static_cast<unsigned char>(chars[k]) ^ (k * kOdd3);
  }
  return (lo * kOdd2) ^ rotl(hi * kOdd3, 29) ^ (n * kOdd1);
}

// A change stamp of what a bubble shows: the numbers of the message and
// each of its texts' parts. Every write of the state that changes a text on
// the heap either gives it new storage or changes its length; a refreshed
// state brings new storage throughout. The terms are independent of each
// other so that they compute side by side.
[[gnu::always_inline]] inline std::uint64_t message_word(const Message& m) {
  std::uint64_t v = m.id * kOdd1 + static_cast<std::uint64_t>(m.seq) * kOdd2 +
                    (m.author.contact_id ^ (static_cast<std::uint64_t>(m.author.kind) << 56) ^
                     (static_cast<std::uint64_t>(m.delivery) << 60)) * kOdd3 +
                    rotl(text_word(m.text), 7) + rotl(text_word(m.time_label), 19) + rotl(text_word(m.day_label), 31);
  if (m.attachment) {
    const auto& a = *m.attachment;
    v += rotl(text_word(a.name), 11) ^ rotl(text_word(a.mime), 23) ^ (a.size * kOdd2) ^
         (a.data_url ? rotl(text_word(*a.data_url), 37) : kOdd3);
  }
  if (m.transfer) {
    const auto& t = *m.transfer;
    v += rotl(text_word(t.transfer_id), 13) ^ rotl(text_word(t.file_name), 29) ^
         (t.mime ? rotl(text_word(*t.mime), 41) : kOdd1) ^ (t.bytes_done * kOdd1) ^ (t.bytes_total * kOdd2) ^
         (static_cast<std::uint64_t>(t.phase) * kOdd3) ^ rotl(t.speed_bps.value_or(~0ULL), 17) ^
         rotl(t.eta_secs.value_or(~0ULL), 43);
  }
  if (m.reply) v += rotl(text_word(m.reply->author), 3) ^ rotl(text_word(m.reply->text), 47);
  return v;
}

std::uint64_t message_stamp(std::uint64_t h, const Message& m) { return rotl(h, 5) ^ message_word(m); }

// Where one run starts and what it follows; the thread fills these in one
// pass over its messages.
struct RunSpan {
  std::uint64_t stamp = 0;
  // Positions in the chat's messages: [begin, end) while no search filters
  // them, else the listed ones.
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::vector<std::uint32_t> indices;
  std::size_t first_listed = 0;  // listed position of the first one
  std::string prev_day;
  std::optional<MessageAuthor> prev_author;
  friend bool operator==(const RunSpan&, const RunSpan&) = default;
};

struct ThreadRunProps {
  std::size_t chat_id = 0;
  RunSpan span;
  bool is_group = false;
  bool local_ai = false;
  std::optional<ui_runtime::Callback<void(std::string)>> on_cancel_transfer;
  ui_runtime::Callback<void(Message)> on_reply;
  friend bool operator==(const ThreadRunProps&, const ThreadRunProps&) = default;
};

// One run of the thread's rows. It reads the state without following it:
// its stamp, from the thread, says when its messages changed.
Element ThreadRun(const ThreadRunProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const Chat* chat = app.peek().chat(p.chat_id);
  std::vector<Element> rows;
  if (!chat) return ui_runtime::fragment(std::move(rows));
  const RunSpan& span = p.span;
  std::string last_day = span.prev_day;
  std::optional<MessageAuthor> prev = span.prev_author;
  std::size_t i = span.first_listed;
  const std::size_t count = span.indices.empty() ? span.end - span.begin : span.indices.size();
  rows.reserve(count + 2);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t index = span.indices.empty() ? span.begin + k : span.indices[k];
    if (index >= chat->messages.size()) break;
    const Message& m = chat->messages[index];
    if (m.day_label != last_day) {
      last_day = m.day_label;
      rows.push_back(component(DateSeparator, DateSeparatorProps{last_day}).key("day-" + last_day + "-" + std::to_string(i)));
    }
    const bool contact = m.author.is_contact();
    const bool show_author = contact && (!prev || !same_contact(*prev, m.author));
    rows.push_back(component(MessageBubble, MessageBubbleProps{m, p.is_group, show_author, contact && p.local_ai,
                                                               p.on_cancel_transfer, p.on_reply})
                       .key(std::to_string(m.id)));
    prev = m.author;
    ++i;
  }
  return ui_runtime::fragment(std::move(rows));
}

std::size_t span_size(const RunSpan& s) { return s.indices.empty() ? s.end - s.begin : s.indices.size(); }

// Runs are placed in blocks of this many, so that the thread itself places
// and compares a few blocks, and only the block holding a change places and
// compares its runs.
constexpr std::size_t kBlockRuns = 16;

struct ThreadBlockProps {
  std::size_t chat_id = 0;
  std::size_t first_run = 0;  // number of the block's first run in the thread
  std::vector<RunSpan> runs;
  bool is_group = false;
  bool local_ai = false;
  std::optional<ui_runtime::Callback<void(std::string)>> on_cancel_transfer;
  ui_runtime::Callback<void(Message)> on_reply;
  friend bool operator==(const ThreadBlockProps&, const ThreadBlockProps&) = default;
};

Element ThreadBlock(const ThreadBlockProps& p) {
  std::vector<Element> runs;
  runs.reserve(p.runs.size());
  ThreadRunProps run;
  run.chat_id = p.chat_id;
  run.is_group = p.is_group;
  run.local_ai = p.local_ai;
  run.on_cancel_transfer = p.on_cancel_transfer;
  run.on_reply = p.on_reply;
  for (std::size_t k = 0; k < p.runs.size(); ++k) {
    run.span = p.runs[k];
    runs.push_back(component(ThreadRun, run).key("run-" + std::to_string(p.first_run + k)));
  }
  return ui_runtime::fragment(std::move(runs));
}

// The thread places only its last kWindow listed messages, so that opening
// a chat costs what opening a short one does; scrolling up to the window's
// top edge brings kGrow more above it each time.
constexpr std::size_t kWindow = 120;
constexpr std::size_t kGrow = 120;

// Where the window begins (a position among the listed messages), for one
// chat and one search: a window the user has grown, or one kept in place
// while the thread is away from its end so that what arrives does not move
// its top.
struct WindowPin {
  std::uint64_t chat = 0;
  std::string query;
  std::size_t from = 0;
  friend bool operator==(const WindowPin&, const WindowPin&) = default;
};

struct ThreadWindow {
  ui_runtime::Signal<std::optional<WindowPin>> pin;
  std::shared_ptr<WindowPin> shown;  // the window the last render placed
  void keep() const {
    if (!pin.peek()) pin.set(*shown);
  }
  void reset() const {
    if (pin.peek()) pin.set(std::nullopt);
  }
};

}  // namespace

bool use_window_has_focus() {
  const auto focus = ui_runtime::use_hook([] { return ui_runtime::try_use_context<WindowFocus>(); });
  return !focus || focus->focused.read();
}

Element MessageThread(const MessageThreadProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const auto query = ui_runtime::use_signal(std::string());
  const auto loaded_chat = ui_runtime::use_signal(std::optional<std::uint64_t>());
  const auto anchor = ui_runtime::use_signal(std::optional<MountedElement>());
  const auto seen = ui_runtime::use_signal(std::optional<Seen>());
  const Following follow{ui_runtime::use_signal(true), ui_runtime::use_signal(std::size_t{0}),
                         ui_runtime::use_hook([] { return std::make_shared<int>(0); })};
  const ThreadWindow window{ui_runtime::use_signal(std::optional<WindowPin>()),
                            ui_runtime::use_hook([] { return std::make_shared<WindowPin>(); })};
  const std::uint64_t chat_id = p.chat_id;

  ui_runtime::use_effect(chat_id, [app, query, loaded_chat, chat_id, window] {
    if (loaded_chat.peek() == chat_id) return;
    // Another chat opens with its last messages, and so does this one when
    // the user comes back to it.
    window.reset();
    const auto& searches = app.peek().thread_texts;
    const auto it = searches.find(chat_id);
    query.set(it == searches.end() ? std::string() : it->second);
    loaded_chat.set(chat_id);
  });
  const auto focus = ui_runtime::use_hook([] { return ui_runtime::try_use_context<WindowFocus>(); });
  ui_runtime::use_effect([app, chat_id, focus] {
    const Chat* chat = app.read().chat(chat_id);
    // A window without the user's attention reads nothing.
    if (focus && !focus->focused.read()) return;
    if (!chat || chat->unread == 0) return;
    app.with_mut([&](state::AppState& s) {
      Chat* c = s.chat(chat_id);
      if (!c) return;
      std::uint32_t n = 0;
      for (const Message& m : std::as_const(c->messages)) n += m.author.is_contact() ? 1 : 0;
      s.read_cursors[chat_id] = n;
      c->unread = 0;
    });
  });
  // What the render pass counted of the state it rendered; the effect runs
  // after that render, or again on its own write with the state unchanged.
  struct Counted {
    const void* state = nullptr;
    std::size_t size = 0;
    std::uint64_t chat = 0;
    std::size_t own = 0;
  };
  auto& counted = ui_runtime::use_hook([] { return std::make_shared<Counted>(); });
  // The run stamps of the last render without a search, with the list they
  // were taken of: a run whose messages no change of the list has touched
  // since keeps its stamp without reading them again.
  struct Stamped {
    std::uint64_t list = 0;
    std::uint64_t writes = 0;
    std::size_t size = 0;
    std::vector<std::uint64_t> stamps;
    std::vector<std::uint32_t> owns;  // the user's own messages in each run
  };
  auto& stamped = ui_runtime::use_hook([] { return std::make_shared<Stamped>(); });
  // The blocks the last render placed, by their number in the whole thread
  // (those out of the window hold nothing). A block whose props are the
  // same again is placed as the same element: the diff passes it by without
  // comparing its runs, and the render builds no new props for it.
  struct Placed {
    ThreadBlockProps props;
    std::optional<Element> element;
  };
  auto& placed = ui_runtime::use_hook([] { return std::make_shared<std::vector<Placed>>(); });
  // The thread follows what is added at its end: the user's own messages
  // and a reply being typed always, what others send while the thread is
  // at its end; otherwise those are counted for the "new messages" jump.
  ui_runtime::use_effect([app, seen, anchor, chat_id, counted, follow, window] {
    const state::AppState& s = app.read();
    const bool typing = s.typing_chat == chat_id;
    std::size_t own = 0;
    std::size_t all = 0;
    std::size_t last_len = 0;
    if (const Chat* chat = s.chat(chat_id)) {
      all = chat->messages.size();
      if (counted->state == static_cast<const void*>(chat->messages.data()) &&
          counted->size == chat->messages.size() && counted->chat == chat_id) {
        own = counted->own;
      } else {
        for (const Message& m : chat->messages) own += m.author.is_own() ? 1 : 0;
      }
      if (typing && !chat->messages.empty()) last_len = chat->messages.back().text.size();
    }
    const std::size_t others = all - own;
    const std::optional<Seen> before = seen.read();
    bool scroll = true;
    std::size_t arrived = 0;
    if (before && std::get<0>(*before) == chat_id && own <= std::get<1>(*before)) {
      scroll = typing && last_len != std::get<3>(*before);
      arrived = others > std::get<2>(*before) ? others - std::get<2>(*before) : 0;
    }
    const Seen now{chat_id, own, others, last_len};
    if (before != now) seen.set(now);
    if (!scroll && arrived > 0) {
      if (follow.at_end.peek()) {
        scroll = true;
      } else {
        follow.unseen.set(follow.unseen.peek() + arrived);
      }
    }
    if (scroll) {
      // At its end again, the thread holds its last messages only.
      window.reset();
      if (!follow.at_end.peek()) follow.at_end.set(true);
      if (follow.unseen.peek() != 0) follow.unseen.set(0);
      ui_runtime::spawn(scroll_to_end(anchor, follow));
    }
  });
  // The end of the thread in view or out of it; leaving it by the new rows'
  // height while a scroll to it is under way does not count.
  // Leaving it keeps the window's top where it is.
  const auto on_end_visible = ui_runtime::use_callback<void(Event&)>([follow, window](Event& e) {
    if (e.visible().is_intersecting) {
      if (!follow.at_end.peek()) follow.at_end.set(true);
      if (follow.unseen.peek() != 0) follow.unseen.set(0);
    } else if (*follow.scrolling == 0 && follow.at_end.peek()) {
      window.keep();
      follow.at_end.set(false);
    }
  });
  // The window's top edge in view: kGrow more messages above it. Not while
  // the thread scrolls to its end (its opening shows the window's top for
  // a moment first).
  const auto on_more_visible = ui_runtime::use_callback<void(Event&)>([follow, window](Event& e) {
    if (!e.visible().is_intersecting || *follow.scrolling != 0) return;
    WindowPin grown = *window.shown;
    if (grown.from == 0) return;
    grown.from = grown.from > kGrow ? grown.from - kGrow : 0;
    window.pin.set(std::move(grown));
  });
  const auto on_jump = ui_runtime::use_callback<void(Event&)>([anchor, follow, window](Event&) {
    window.reset();
    follow.unseen.set(0);
    ui_runtime::spawn(scroll_to_end(anchor, follow, ui_runtime::ScrollBehavior::Smooth));
  });

  const auto on_reply = ui_runtime::use_callback<void(Message)>([app, chat_id](Message m) {
    const std::string author = app.peek().author_label(m.author);
    app.with_mut([&](state::AppState& st) { st.reply_drafts[chat_id] = data::models::ReplyQuote{author, quoted_text(m)}; });
  });

  const auto on_search = ui_runtime::use_callback<void(std::string)>([app, query, chat_id, window](std::string v) {
    window.reset();
    query.set(v);
    app.with_mut([&](state::AppState& st) {
      if (!data::text::trim(v).empty())
        st.thread_texts[chat_id] = v;
      else
        st.thread_texts.erase(chat_id);
    });
  });
  const state::AppState& s = app.read();
  const Chat* chat = s.chat(chat_id);
  if (!chat) {
    return h("div").cls("flex flex-1 items-center justify-center text-zv-muted").text_child("Chat not found.");
  }
  const bool is_group = chat->group() != nullptr;
  const bool local_ai = chat->is_local_ai();
  const bool typing = s.typing_chat == chat_id;
  const std::string q = query.read();

  // Every run of the listed messages, in order; only those the window holds
  // are placed.
  std::vector<RunSpan> spans;
  std::size_t i = 0;
  {
    const std::size_t runs_expected = chat->messages.size() / kRunLength + 1;
    RunSpan run;
    const bool filtered = !q.empty();
    std::size_t in_run = 0;
    std::uint32_t last_index = 0;
    std::uint32_t index = 0;
    auto close_run = [&] {
      if (in_run == 0) return;
      const Message& last = chat->messages[last_index];
      spans.push_back(run);
      run.first_listed = i;
      run.prev_day = last.day_label;
      run.prev_author = last.author;
      run.stamp = 0;
      run.indices.clear();
      run.begin = run.end;
      in_run = 0;
    };
    std::size_t own = 0;
    if (!filtered) {
      spans.reserve(runs_expected);
      // Every message is listed: each run is the next kRunLength of them.
      const data::models::MessageList& list = chat->messages;
      const Message* const all = list.data();
      const std::size_t n = list.size();
      Stamped& prior = *stamped;
      // The leading messages that are the ones the last render stamped.
      const std::size_t kept =
          prior.list == list.ident() ? std::min({list.changed_from(prior.writes), prior.size, n}) : 0;
      const std::size_t runs = (n + kRunLength - 1) / kRunLength;
      prior.stamps.resize(runs);
      prior.owns.resize(runs);
      for (std::size_t begin = 0, r = 0; begin < n; begin += kRunLength, ++r) {
        const std::size_t end = std::min(n, begin + kRunLength);
        // The same messages as then, not one more or fewer.
        if (end > kept || end != std::min(prior.size, begin + kRunLength)) {
          std::uint64_t stamp = 0;
          std::uint32_t owned = 0;
          for (std::size_t k = begin; k < end; ++k) {
            stamp = message_stamp(stamp, all[k]);
            owned += all[k].author.is_own() ? 1 : 0;
          }
          prior.stamps[r] = stamp;
          prior.owns[r] = owned;
        }
        own += prior.owns[r];
        run.stamp = prior.stamps[r];
        run.end = static_cast<std::uint32_t>(end);
        last_index = static_cast<std::uint32_t>(end - 1);
        in_run = end - begin;
        i = end;
        close_run();
      }
      prior.list = list.ident();
      prior.writes = list.writes();
      prior.size = n;
    } else {
      for (const Message& m : chat->messages) {
        const std::uint32_t at = index++;
        run.end = index;
        own += m.author.is_own() ? 1 : 0;
        if (!state::message_matches_query(m, q)) continue;
        run.indices.push_back(at);
        last_index = at;
        run.stamp = message_stamp(run.stamp, m);
        ++i;
        if (++in_run == kRunLength) close_run();
      }
      close_run();
    }
    *counted = Counted{chat->messages.data(), chat->messages.size(), chat_id, own};
  }
  const std::size_t listed = i;
  const bool nothing_listed = listed == 0;

  // The window: the last kWindow listed messages, or from where the user's
  // scrolling up took it while it is this chat's and this search's.
  std::size_t from = listed > kWindow ? listed - kWindow : 0;
  if (const std::optional<WindowPin>& pin = window.pin.read(); pin && pin->chat == chat_id && pin->query == q) {
    from = std::min(from, pin->from);
  }
  *window.shown = WindowPin{chat_id, q, from};

  std::vector<Element> rows;
  {
    std::vector<Placed>& blocks = *placed;
    const std::size_t block_count = (spans.size() + kBlockRuns - 1) / kBlockRuns;
    blocks.resize(block_count);
    ThreadBlockProps block;
    block.chat_id = chat_id;
    block.is_group = is_group;
    block.local_ai = local_ai;
    block.on_cancel_transfer = p.on_cancel_transfer;
    block.on_reply = on_reply;
    block.runs.reserve(kBlockRuns);
    std::size_t number = 0;
    auto close_block = [&] {
      if (block.runs.empty()) return;
      Placed& at = blocks[number];
      if (!at.element || !(at.props == block)) {
        // Keyed by its place in the whole thread, so that the window's
        // growing leaves the blocks it held where they are.
        at = Placed{block, component(ThreadBlock, block).key("block-" + std::to_string(number))};
      }
      rows.push_back(*at.element);
      block.runs.clear();
    };
    // Where the window begins: the earlier messages wait above it for the
    // user to scroll up to its top edge.
    if (from > 0) {
      rows.push_back(h("div")
                         .cls("h-1")
                         .attr("data-thread-more", "")
                         .attr("data-no-anchor", "")
                         .on("visible", on_more_visible)
                         .key("more-" + std::to_string(from)));
    }
    // The runs the window holds; the first may begin inside a run. Its day
    // and author follow on from the message above it, as in the whole
    // thread: the rows already placed stay as they are when it grows.
    std::size_t r = 0;
    while (r < spans.size() && spans[r].first_listed + span_size(spans[r]) <= from) ++r;
    bool top = true;
    for (; r < spans.size(); ++r) {
      const std::size_t b = r / kBlockRuns;
      if (b != number) {
        close_block();
        number = b;
      }
      if (block.runs.empty()) block.first_run = r;
      RunSpan span = std::move(spans[r]);
      if (top && from > 0) {
        const std::size_t skip = from - span.first_listed;
        if (skip > 0) {
          std::uint32_t above = 0;
          if (span.indices.empty()) {
            span.begin += static_cast<std::uint32_t>(skip);
            above = span.begin - 1;
          } else {
            above = span.indices[skip - 1];
            span.indices.erase(span.indices.begin(), span.indices.begin() + static_cast<std::ptrdiff_t>(skip));
          }
          span.first_listed = from;
          span.prev_day = chat->messages[above].day_label;
          span.prev_author = chat->messages[above].author;
        }
      }
      top = false;
      block.runs.push_back(std::move(span));
    }
    close_block();
    // Blocks out of the window are placed again when they come back in.
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      if (b < from / (kRunLength * kBlockRuns) && blocks[b].element) blocks[b] = Placed{};
    }
  }

  Element list_children = ui_runtime::fragment(std::move(rows));
  std::vector<Element> tail;
  tail.push_back(list_children);
  if (nothing_listed && !data::text::trim(q).empty()) {
    tail.push_back(
        h("p").cls("px-4 py-6 text-center text-sm text-zv-muted dark:text-zv-muted-dark").text_child("No messages match"));
  }
  if (typing) tail.push_back(component(TypingIndicator, TypingIndicatorProps{false}));
  tail.push_back(h("div")
                     .cls("h-1")
                     .attr("data-thread-end", "")
                     .on("mounted", [anchor](Event& e) {
                       if (auto m = e.mounted()) anchor.set(*m);
                     })
                     .on("visible", on_end_visible));

  Element root = h("div");
  root.cls("flex min-h-0 flex-1 flex-col");
  if (p.show_search) {
    root.child(h("div")
                   .cls("shrink-0 border-b border-zv-border px-2 py-2 dark:border-zv-border-dark")
                   .child(component(SearchField, SearchFieldProps{q, "Search this chat", on_search})));
  }
  // The backdrop fills the pane behind the scroller and the rows scroll
  // over it. Rows that had to be at least the pane's height (a percentage of
  // it) would make every layout of the pane, each keystroke in the composer
  // and each change of the pane's size, lay the whole thread out again,
  // several times over. The first row has no backdrop layers before it to be
  // spaced from, so the top padding takes that space.
  Element scroller = h("div").cls("absolute inset-0 overflow-y-auto");
  // The page keeps the row the user reads in place when the window grows
  // above it, and a thread that shows its end at its end as rows come and
  // go (the scroll to it comes later, and the opening's rows would show the
  // window's top until then).
  scroller.child(
      h("div").cls("space-y-1 pb-3 pt-4").attr("data-scroll-anchor", "end").child(ui_runtime::fragment(std::move(tail))));
  // What arrived while the thread was away from its end: a jump to it over
  // the rows' foot (the scroller stays the pane's first child either way).
  std::vector<Element> pane;
  pane.push_back(std::move(scroller));
  if (const std::size_t unseen = follow.unseen.read(); unseen > 0) {
    pane.push_back(h("button")
                       .attr("type", "button")
                       .cls("absolute bottom-3 left-1/2 z-10 -translate-x-1/2 rounded-full bg-zv-teal px-4 py-1.5 "
                            "text-sm font-semibold text-white shadow-lg hover:bg-zv-teal-dark")
                       .on("click", on_jump)
                       .text_child(unseen == 1 ? std::string("1 new message \u2193")
                                               : std::to_string(unseen) + " new messages \u2193"));
  }
  root.child(component(PatternBackground, PatternBackgroundProps{"min-h-0 flex-1 bg-zv-chat dark:bg-zv-chat-dark",
                                                                 ui_runtime::fragment(std::move(pane)),
                                                                 PatternStyle::Leaves}));
  if (p.confirm_summary && !p.confirm_summary->empty()) {
    root.child(component(ToolConfirmBanner,
                         ToolConfirmBannerProps{*p.confirm_summary, p.confirm_detail,
                                                [cb = p.on_confirm_accept] {
                                                  if (cb) (*cb)();
                                                },
                                                [cb = p.on_confirm_reject] {
                                                  if (cb) (*cb)();
                                                }}));
  }
  if (p.clarify_question && !p.clarify_question->empty() && p.on_clarify_answer) {
    root.child(component(AiClarificationCard,
                         AiClarificationCardProps{*p.clarify_question, p.clarify_options, *p.on_clarify_answer}));
  }
  if (p.on_send) {
    LiveComposerProps lp;
    lp.chat_id = chat_id;
    lp.disabled = p.composer_disabled;
    lp.disabled_hint = p.composer_hint;
    lp.hint_action = p.composer_action;
    lp.disabled_placeholder = p.composer_placeholder;
    lp.on_send = *p.on_send;
    lp.on_attach = p.on_attach;
    lp.attach_disabled = p.attach_disabled;
    lp.generating = p.generating;
    lp.on_stop = p.on_stop;
    root.child(component(LiveComposer, lp));
  } else {
    root.child(component(Composer, ComposerProps{chat_id}));
  }
  return root;
}

}  // namespace parlora_ui::components
