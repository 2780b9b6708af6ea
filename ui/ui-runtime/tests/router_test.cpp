// A three-level route table with a catch-all: layouts stay mounted, and back
// and forward run the updater.
#include <charconv>
#include <string>
#include <vector>

#include "kit.hpp"
#include "ui_runtime/router.hpp"
#include "ui_runtime/virtual_dom.hpp"

namespace ui_runtime {
namespace {

using testing::TestApp;

struct ShellProps {
  friend bool operator==(const ShellProps&, const ShellProps&) = default;
};
struct ChatsLayoutProps {
  friend bool operator==(const ChatsLayoutProps&, const ChatsLayoutProps&) = default;
};
struct ChatListProps {
  friend bool operator==(const ChatListProps&, const ChatListProps&) = default;
};
struct ChatViewProps {
  int id;
  friend bool operator==(const ChatViewProps&, const ChatViewProps&) = default;
};
struct NotFoundProps {
  std::string path;
  friend bool operator==(const NotFoundProps&, const NotFoundProps&) = default;
};

// Shell has no props that depend on the route, and the part that changes sits behind outlet().
// That is why the test can expect a single render of it across all the navigation.
Element Shell(const ShellProps&) {
  auto nav = use_navigator();
  return h("div").id("shell").children({
      h("button").id("chats").on("click", [nav](Event&) { nav.push("/chats"); }),
      h("button").id("seven").on("click", [nav](Event&) { nav.push("/chats/7"); }),
      h("button").id("eight").on("click", [nav](Event&) { nav.push("/chats/8"); }),
      h("button").id("lost").on("click", [nav](Event&) { nav.push("/no/such/page"); }),
      h("main").child(outlet()),
  });
}
// The section is the node whose identity the test follows, to show that moving between chats does
// not build the layout again.
Element ChatsLayout(const ChatsLayoutProps&) { return h("section").id("chats-layout").child(outlet()); }
Element ChatList(const ChatListProps&) { return h("ul").child(text("all chats")); }
Element ChatView(const ChatViewProps& p) {
  auto opened = use_signal(0);  // state that survives a change of chat
  // The handler adds to the count with peek(), while the text uses read(), so a click renders the
  // component again with the new number.
  return h("article").on("click", [opened](Event&) { opened.set(opened.peek() + 1); })
      .child(text("chat " + std::to_string(p.id) + " clicks " + std::to_string(opened.read())));
}
Element NotFound(const NotFoundProps& p) { return h("p").child(text("not found: " + p.path)); }

// The kind tells which of the other fields matters. parse leaves the unused ones at 0 or empty, so
// the defaulted comparison sees two paths to the same page as equal: "/chats/7" and "/chats/07"
// both become chat 7.
struct Route {
  enum class Kind { Home, Chats, Chat, NotFound } kind = Kind::Home;
  int chat = 0;
  std::string path;

  // Every path gives a route: whatever matches no known form becomes NotFound instead of an error.
  static Route parse(std::string_view path) {
    if (path == "/") return {Kind::Home, 0, ""};
    if (path == "/chats") return {Kind::Chats, 0, ""};
    if (path.starts_with("/chats/")) {
      // Seven is the length of "/chats/", so "/chats/42" leaves "42".
      auto rest = path.substr(7);
      int id = 0;
      auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
      // Both checks are needed. The error code rejects "", "abc" and numbers too large for an int,
      // while the end pointer rejects "7x", where from_chars stops after the 7 and reports
      // success.
      if (ec == std::errc() && p == rest.data() + rest.size()) return {Kind::Chat, id, ""};
    }
    // The path is kept whole so that the page can show it and to_path() can give it back
    // unchanged.
    return {Kind::NotFound, 0, std::string(path)};
  }
  std::string to_path() const {
    switch (kind) {
      case Kind::Home: return "/";
      case Kind::Chats: return "/chats";
      case Kind::Chat: return "/chats/" + std::to_string(chat);
      case Kind::NotFound: return path;
    }
    // Each Kind returns inside the switch; this line is reached only by a value outside the enum.
    return "/";
  }
  // Outermost level first, each one shown in the outlet of the one before. Chats and Chat share
  // their first two levels with equal props, so a move between them changes only the third.
  std::vector<Element> levels() const {
    Element shell = component(Shell, ShellProps{});
    switch (kind) {
      case Kind::Home: return {shell, text("home")};
      case Kind::Chats: return {shell, component(ChatsLayout, ChatsLayoutProps{}), component(ChatList, ChatListProps{})};
      case Kind::Chat: return {shell, component(ChatsLayout, ChatsLayoutProps{}), component(ChatView, ChatViewProps{chat})};
      case Kind::NotFound: return {shell, component(NotFound, NotFoundProps{path})};
    }
    return {shell};
  }
  friend bool operator==(const Route&, const Route&) = default;
};

// Passes each call on to a MemoryHistory and counts how often the updater runs, which the test
// could not see from the page alone.
class CountingHistory final : public History {
 public:
  std::string current_route() const override { return inner.current_route(); }
  bool can_go_back() const override { return inner.can_go_back(); }
  void go_back() override { inner.go_back(); }
  bool can_go_forward() const override { return inner.can_go_forward(); }
  void go_forward() override { inner.go_forward(); }
  void push(std::string r) override { inner.push(std::move(r)); }
  void replace(std::string r) override { inner.replace(std::move(r)); }
  void set_updater(std::function<void()> u) override {
    // The wrapper holds this, so the object must stay where it is while inner can call it. The
    // updater itself is captured by copy and runs after the count goes up.
    inner.set_updater([this, u] {
      ++updates;
      u();
    });
  }
  MemoryHistory inner;
  int updates = 0;
};

TEST(Router, LayoutsStayMountedAndBackAndForwardRunTheUpdater) {
  auto history = std::make_shared<CountingHistory>();
  TestApp app(Router<Route>, RouterProps<Route>{});
  // The explicit conversion provides the context under the base type History rather than the
  // test's own class. The local pointer shares the object, so the test can still drive it.
  app.provide_root_context(std::shared_ptr<History>(history));
  EXPECT_EQ(app.text("//main"), "home");
  app.click("//button[@id='chats']");
  EXPECT_EQ(app.text("//main"), "all chats");
  app.click("//button[@id='seven']");
  EXPECT_EQ(app.text("//main"), "chat 7 clicks 0");
  // Remembered here and compared after the move to chat 8: the same node means the layout was not
  // rebuilt.
  auto layout = app.find_one("//section[@id='chats-layout']");
  app.click("//article");
  app.click("//button[@id='eight']");
  // The same component with new props renders in place: its state stays.
  EXPECT_EQ(app.text("//main"), "chat 8 clicks 1");
  EXPECT_EQ(app.find_one("//section[@id='chats-layout']"), layout);
  EXPECT_EQ(app.renders("Shell"), 1u);
  EXPECT_EQ(app.renders("ChatsLayout"), 1u);

  app.click("//button[@id='lost']");
  EXPECT_EQ(app.text("//main"), "not found: /no/such/page");
  // NotFound sits directly under the shell, so the chats layout and the ChatView in it are
  // unmounted, and the click count goes with them.
  EXPECT_TRUE(app.find("//section").empty());

  // Four pushes have happened by now and none of them ran the updater.
  EXPECT_EQ(history->updates, 0);
  app.vdom().handle_event("click", nullptr, 0, false);  // nothing at the root
  // Back twice, forward once, as the page's own buttons would.
  history->go_back();
  app.settle();
  // The entries are "/", "/chats", "/chats/7", "/chats/8" and the lost page, so one step back is
  // chat 8. Its count starts again at 0 because the view was mounted anew.
  EXPECT_EQ(app.text("//main"), "chat 8 clicks 0");
  history->go_back();
  app.settle();
  EXPECT_EQ(app.text("//main"), "chat 7 clicks 0");
  history->go_forward();
  app.settle();
  EXPECT_EQ(app.text("//main"), "chat 8 clicks 0");
  // Two steps back and one forward, one update each.
  EXPECT_EQ(history->updates, 3);
  EXPECT_EQ(app.renders("Shell"), 1u);
  EXPECT_EQ(history->current_route(), "/chats/8");
}

}  // namespace
}  // namespace ui_runtime
