// Components, props equality, callbacks, effects and tasks on a demo tree.
#include <optional>
#include <string>
#include <vector>

#include "kit.hpp"
#include "ui_runtime/task.hpp"
#include "ui_runtime/virtual_dom.hpp"

namespace ui_runtime {
namespace {

using testing::TestApp;

// ---- an anchor under a parent that renders again ----

struct AnchorProps {
  std::string href;
  friend bool operator==(const AnchorProps&, const AnchorProps&) = default;
};

Element Anchor(const AnchorProps& p) { return h("a").attr("href", p.href).child(text("link")); }

struct CounterChildProps {
  Callback<void(int)> on_press;
  friend bool operator==(const CounterChildProps&, const CounterChildProps&) = default;
};

Element CounterChild(const CounterChildProps& p) {
  auto count = use_signal(0);
  return h("button").id("child").on("click", [count, cb = p.on_press](Event&) {
    count.set(count.peek() + 1);
    cb(count.peek());
  }).child(text("child " + std::to_string(count.read())));
}

struct DemoProps {
  std::vector<std::string>* log;
  friend bool operator==(const DemoProps&, const DemoProps&) = default;
};

Element Demo(const DemoProps& p) {
  auto generation = use_signal(0);
  int gen = generation.read();
  auto* log = p.log;
  return h("div").children({
      h("button").id("parent").on("click", [generation](Event&) { generation.set(generation.peek() + 1); })
          .child(text("parent " + std::to_string(gen))),
      component(Anchor, AnchorProps{"https://example.org/"}),
      component(CounterChild, CounterChildProps{Callback<void(int)>([log, gen](int c) {
                  log->push_back("gen " + std::to_string(gen) + " count " + std::to_string(c));
                })}),
  });
}

TEST(Components, EqualPropsSkipRenderAndCallbacksReachTheNewestClosure) {
  std::vector<std::string> log;
  TestApp app(Demo, DemoProps{&log});
  EXPECT_EQ(app.renders("Anchor"), 1u);
  app.click("//button[@id='child']");
  EXPECT_EQ(app.text("//button[@id='child']"), "child 1");
  app.click("//button[@id='parent']");
  app.click("//button[@id='parent']");
  EXPECT_EQ(app.renders("Demo"), 3u);
  // Equal props: neither the anchor nor the child rendered again.
  EXPECT_EQ(app.renders("Anchor"), 1u);
  EXPECT_EQ(app.renders("CounterChild"), 2u);  // its first render and its own click
  app.click("//button[@id='child']");
  EXPECT_EQ(app.text("//button[@id='child']"), "child 2");
  EXPECT_EQ(log, (std::vector<std::string>{"gen 0 count 1", "gen 2 count 2"}));
}

// ---- a composer: Enter sends, Shift+Enter does not; its reply steps are timed ----

struct Message {
  std::string text;
  int delivery = 0;
  bool mine = true;
  friend bool operator==(const Message&, const Message&) = default;
};
struct Chat {
  std::vector<Message> messages;
  bool typing = false;
};
using ChatState = Signal<Chat>;

Task<void> reply_sequence(ChatState state, std::size_t index) {
  co_await sleep_ms(600);
  state.with_mut([&](Chat& c) { c.messages[index].delivery = 1; });
  co_await sleep_ms(600);
  state.with_mut([](Chat& c) { c.typing = true; });
  co_await sleep_ms(1800);
  state.with_mut([&](Chat& c) {
    c.typing = false;
    c.messages[index].delivery = 2;
    c.messages.push_back(Message{"canned reply", 0, false});
  });
}

struct ComposerProps {
  friend bool operator==(const ComposerProps&, const ComposerProps&) = default;
};

Element Composer(const ComposerProps&) {
  auto state = use_context<ChatState>();
  auto draft = use_signal(std::string());
  auto send = [state, draft] {
    std::string t = draft.peek();
    if (t.find_first_not_of(' ') == std::string::npos) return;
    std::size_t index = 0;
    state.with_mut([&](Chat& c) {
      index = c.messages.size();
      c.messages.push_back(Message{t});
    });
    draft.set("");
    spawn(reply_sequence(state, index));
  };
  return h("textarea")
      .value(draft.read())
      .on("input", [draft](Event& e) { draft.set(e.form().value); })
      .on("keydown", [send](Event& e) {
        auto k = e.keyboard();
        if (k.key == "Enter" && !k.modifiers.shift) {
          e.prevent_default();
          send();
        }
      });
}

struct ChatPageProps {
  friend bool operator==(const ChatPageProps&, const ChatPageProps&) = default;
};

Element ChatPage(const ChatPageProps&) {
  auto state = provide_context(create_signal(Chat{}));
  auto show = use_signal(true);
  std::vector<Element> rows;
  for (const auto& m : state.read().messages) {
    rows.push_back(h("li").attr("data-delivery", std::to_string(m.delivery)).child(text(m.text)));
  }
  return h("div").children({
      h("ul").children(std::move(rows)),
      state.read().typing ? h("p").id("typing").child(text("typing")) : empty(),
      show.read() ? component(Composer, ComposerProps{}) : empty(),
      h("button").id("close").on("click", [show](Event&) { show.set(false); }),
  });
}

// One placement keyed twice: each key gets a copy that shares the placement,
// the copies outlive the handle they came from (a copy of a copy too), the
// original stays unkeyed, and equal props skip the rows' renders.
struct TwiceKeyedProps {
  Signal<int>* tick;
  friend bool operator==(const TwiceKeyedProps&, const TwiceKeyedProps&) = default;
};

Element TwiceKeyed(const TwiceKeyedProps& p) {
  auto tick = use_signal(0);
  *p.tick = tick;
  (void)tick.read();
  std::vector<Element> rows;
  {
    Element card = component(Anchor, AnchorProps{"https://example.org/"});
    Element first = Element(card).key("a");
    Element second = Element(first).key("b");
    EXPECT_EQ(card.key(), nullptr);
    EXPECT_EQ(*first.key(), "a");
    EXPECT_EQ(first.component_base(), card.component_base());
    EXPECT_EQ(second.component_base(), card.component_base());
    rows.push_back(std::move(first));
    rows.push_back(std::move(second));
  }
  return h("div").children(std::move(rows));
}

TEST(Components, APlacementKeyedTwiceSharesItsPropsAndOutlivesItsHandle) {
  Signal<int> tick;
  TestApp app(TwiceKeyed, TwiceKeyedProps{&tick});
  EXPECT_EQ(app.html(),
            "<div><a href=\"https://example.org/\">link</a><a href=\"https://example.org/\">link</a></div>");
  EXPECT_EQ(app.renders("Anchor"), 2u);
  tick.set(1);
  app.settle();
  EXPECT_EQ(app.renders("TwiceKeyed"), 2u);
  EXPECT_EQ(app.renders("Anchor"), 2u);
}

TEST(Components, ComposerSendsOnEnterAndItsStepsFollowTheClock) {
  TestApp app(ChatPage, ChatPageProps{});
  app.input("//textarea", "hello");
  EXPECT_EQ(app.dom().property(app.find_one("//textarea"), "value"), "hello");
  EXPECT_FALSE(app.key_down("//textarea", "Enter", /*shift=*/true));
  EXPECT_TRUE(app.find("//li").empty());
  EXPECT_TRUE(app.key_down("//textarea", "Enter"));
  EXPECT_EQ(app.text("//li"), "hello");
  EXPECT_EQ(app.dom().property(app.find_one("//textarea"), "value"), "");
  app.advance(599);
  EXPECT_EQ(app.dom().attribute(app.find_one("//li"), "data-delivery"), "0");
  app.advance(1);
  EXPECT_EQ(app.dom().attribute(app.find_one("//li"), "data-delivery"), "1");
  EXPECT_TRUE(app.find("//p[@id='typing']").empty());
  app.advance(600);
  EXPECT_EQ(app.find("//p[@id='typing']").size(), 1u);
  app.advance(1799);
  EXPECT_EQ(app.find("//li").size(), 1u);
  app.advance(1);
  EXPECT_EQ(app.find("//li").size(), 2u);
  EXPECT_TRUE(app.find("//p[@id='typing']").empty());
  EXPECT_EQ(app.dom().attribute(app.find("//li")[0], "data-delivery"), "2");
  // Enter on blanks prevents the line break and sends nothing.
  app.input("//textarea", "   ");
  EXPECT_TRUE(app.key_down("//textarea", "Enter"));
  EXPECT_EQ(app.find("//li").size(), 2u);
}

TEST(Components, UnmountingTheComposerStopsItsSteps) {
  TestApp app(ChatPage, ChatPageProps{});
  app.input("//textarea", "hi");
  app.key_down("//textarea", "Enter");
  app.advance(2000);
  EXPECT_EQ(app.find("//p[@id='typing']").size(), 1u);
  app.click("//button[@id='close']");
  EXPECT_TRUE(app.find("//textarea").empty());
  app.advance(5000);
  EXPECT_EQ(app.find("//li").size(), 1u);  // no reply
  EXPECT_EQ(app.find("//p[@id='typing']").size(), 1u);  // the step that would clear it never ran
  EXPECT_FALSE(app.vdom().next_timer_in_ms().has_value());
}

// ---- a toast: dismissed 4000 ms after it is shown, a replacement keeps the count ----

struct ToastProps {
  std::string text;
  Callback<void()> on_dismiss;
  friend bool operator==(const ToastProps&, const ToastProps&) = default;
};

Element Toast(const ToastProps& p) {
  auto dismiss = p.on_dismiss;
  use_effect([dismiss] {
    spawn([](Callback<void()> d) -> Task<void> {
      co_await sleep_ms(4000);
      d();
    }(dismiss));
  });
  return h("div").cls("toast").child(text(p.text));
}

struct ToastHostProps {
  friend bool operator==(const ToastHostProps&, const ToastHostProps&) = default;
};

Element ToastHost(const ToastHostProps&) {
  auto current = use_signal(std::optional<std::string>());
  auto shown = use_signal(0);
  const auto& c = current.read();
  return h("div").children({
      h("button").id("show").on("click", [current, shown](Event&) {
        shown.set(shown.peek() + 1);
        current.set("toast " + std::to_string(shown.peek()));
      }),
      c ? component(Toast, ToastProps{*c, Callback<void()>([current] { current.set(std::nullopt); })}) : empty(),
  });
}

TEST(Components, ToastLeavesAfterFourSecondsAndAReplacementKeepsTheCount) {
  TestApp app(ToastHost, ToastHostProps{});
  app.click("//button[@id='show']");
  EXPECT_EQ(app.text("//div[@class='toast']"), "toast 1");
  app.advance(1000);
  app.click("//button[@id='show']");
  EXPECT_EQ(app.text("//div[@class='toast']"), "toast 2");
  EXPECT_EQ(app.renders("Toast"), 2u);
  app.advance(2999);
  EXPECT_EQ(app.find("//div[@class='toast']").size(), 1u);
  app.advance(1);
  EXPECT_TRUE(app.find("//div[@class='toast']").empty());
  // A later toast mounts afresh with its own count.
  app.advance(500);
  app.click("//button[@id='show']");
  app.advance(3999);
  EXPECT_EQ(app.find("//div[@class='toast']").size(), 1u);
  app.advance(1);
  EXPECT_TRUE(app.find("//div[@class='toast']").empty());
}

// ---- a thread's effects: keyed, signal-driven, one run for several changes ----

struct AppState {
  int unread = 0;
  int version = 0;
};

struct ThreadProps {
  int chat_id;
  int* keyed_runs;
  int* read_runs;
  friend bool operator==(const ThreadProps&, const ThreadProps&) = default;
};

Element Thread(const ThreadProps& p) {
  auto state = use_context<Signal<AppState>>();
  int* keyed = p.keyed_runs;
  int* reads = p.read_runs;
  use_effect(p.chat_id, [keyed] { ++*keyed; });
  use_effect([state, reads] {
    ++*reads;
    if (state.read().unread != 0) state.with_mut([](AppState& s) { s.unread = 0; });
  });
  return h("section").child(text("chat " + std::to_string(p.chat_id)));
}

struct ThreadHostProps {
  int* keyed_runs;
  int* read_runs;
  friend bool operator==(const ThreadHostProps&, const ThreadHostProps&) = default;
};

Element ThreadHost(const ThreadHostProps& p) {
  auto state = provide_context(create_signal(AppState{}));
  auto chat = use_signal(1);
  return h("div").children({
      h("button").id("next").on("click", [chat](Event&) { chat.set(chat.peek() + 1); }),
      h("button").id("bump").on("click", [state](Event&) {
        state.with_mut([](AppState& s) { s.version++; });
        state.with_mut([](AppState& s) { s.version++; });
      }),
      h("button").id("unread").on("click", [state](Event&) { state.with_mut([](AppState& s) { s.unread = 3; }); }),
      component(Thread, ThreadProps{chat.read(), p.keyed_runs, p.read_runs}),
  });
}

TEST(Components, EffectsRunAfterRendersAndOnSignalOrKeyChanges) {
  int keyed = 0, reads = 0;
  TestApp app(ThreadHost, ThreadHostProps{&keyed, &reads});
  app.start();
  EXPECT_EQ(keyed, 1);
  EXPECT_EQ(reads, 1);
  app.click("//button[@id='next']");  // chat id alone: only the keyed effect
  EXPECT_EQ(app.text("//section"), "chat 2");
  EXPECT_EQ(keyed, 2);
  EXPECT_EQ(reads, 1);
  app.click("//button[@id='bump']");  // two writes, one run
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(keyed, 2);
  app.click("//button[@id='unread']");  // runs, clears, and runs once more
  EXPECT_EQ(reads, 4);
}

// ---- effect cleanups and drops ----

struct LifeProps {
  std::vector<std::string>* log;
  friend bool operator==(const LifeProps&, const LifeProps&) = default;
};

Element Life(const LifeProps& p) {
  auto n = use_signal(0);
  auto* log = p.log;
  use_effect([n, log] {
    int v = n.read();
    log->push_back("run " + std::to_string(v));
    return [log, v] { log->push_back("cleanup " + std::to_string(v)); };
  });
  use_drop([log] { log->push_back("drop"); });
  return h("button").id("life").on("click", [n](Event&) { n.set(n.peek() + 1); });
}

Element LifeHost(const LifeProps& p) {
  auto on = use_signal(true);
  return h("div").children({
      h("button").id("off").on("click", [on](Event&) { on.set(false); }),
      on.read() ? component(Life, p) : empty(),
  });
}

TEST(Components, CleanupRunsBeforeTheNextRunAndOnUnmount) {
  std::vector<std::string> log;
  TestApp app(LifeHost, LifeProps{&log});
  app.click("//button[@id='life']");
  app.click("//button[@id='off']");
  EXPECT_EQ(log, (std::vector<std::string>{"run 0", "cleanup 0", "run 1", "drop", "cleanup 1"}));
}

}  // namespace
}  // namespace ui_runtime
