// The chat screens in the real web view under the test's own X server, fed
// by the component runtime through the host: the chats section with an
// unread badge beside a thread with ticks, a picture, a transfer under way
// and an assistant's Markdown answer, in the light and the dark theme; and
// a message typed and sent with real key events. Screenshots are kept under
// build/parlora-ui/screenshots/.
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <support/encoding.hpp>
#include <ui_runtime/virtual_dom.hpp>

#include "kit.hpp"
#include "host_window.hpp"
#include "main_loop.hpp"
#include "parlora_ui/components/chats.hpp"
#include "snapshot.hpp"
#include "webview_host/app.hpp"
#include "webview_host/runtime_bridge.hpp"

namespace fs = std::filesystem;
using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::data::models::Chat;
using parlora_ui::data::models::Contact;
using parlora_ui::data::models::DeliveryStatus;
using parlora_ui::data::models::FileTransferView;
using parlora_ui::data::models::Message;
using parlora_ui::data::models::MessageAttachment;
using parlora_ui::data::models::MessageAuthor;
using parlora_ui::data::models::TransferPhase;
using parlora_ui::nav::NavTarget;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

bool run_until(const std::function<bool()>& done, int timeout_ms = 20000) {
  return webview_host_test::run_until(done, timeout_ms);
}

using webview_host_test::run_child;

Message message(std::uint64_t id, MessageAuthor author, std::string text, std::string time,
                DeliveryStatus d = DeliveryStatus::Sent, std::string day = "Today") {
  Message m;
  m.id = id;
  m.author = author;
  m.text = std::move(text);
  m.time_label = std::move(time);
  m.day_label = std::move(day);
  m.seq = static_cast<std::int64_t>(id);
  m.delivery = d;
  return m;
}

// A 16 by 16 picture with a diagonal, encoded by the toolkit.
std::string picture_url() {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 48, 48);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) {
      guchar* p = px + y * stride + x * 3;
      p[0] = static_cast<guchar>(40 + x * 4);
      p[1] = static_cast<guchar>(120 + y * 2);
      p[2] = static_cast<guchar>(x == y ? 255 : 160);
    }
  gchar* buf = nullptr;
  gsize len = 0;
  gdk_pixbuf_save_to_buffer(pb, &buf, &len, "png", nullptr, nullptr);
  g_object_unref(pb);
  std::vector<std::uint8_t> bytes(buf, buf + len);
  g_free(buf);
  return "data:image/png;base64," + support::base64_encode(bytes);
}

state::AppState chat_state() {
  state::AppState s = state::AppState::empty();
  auto person = [](std::uint64_t id, std::string name, std::string avatar, std::uint64_t seed, std::string status) {
    Contact c;
    c.id = id;
    c.display_name = std::move(name);
    c.avatar = std::move(avatar);
    c.color_seed = seed;
    c.status = std::move(status);
    return c;
  };
  s.contacts = {person(1, "Ann Lee", "\U0001F98A", 1, "live"), person(2, "Bob Stone", "\U0001F43B", 6, "away"),
                person(3, "Cleo", "\U0001F431", 8, "")};
  Chat ann;
  ann.id = 1;
  ann.kind = data::models::DirectChat{1};
  ann.messages = {message(1, MessageAuthor::contact(1), "Did the photos from the trip come through?", "09:12",
                          DeliveryStatus::Sent, "Yesterday"),
                  message(2, MessageAuthor::own(), "Sending them now \U0001F4F8", "09:14", DeliveryStatus::Read,
                          "Yesterday"),
                  message(3, MessageAuthor::own(), "", "10:02", DeliveryStatus::Delivered)};
  ann.messages[2].attachment = MessageAttachment{"lake.png", "image/png", picture_url(), 2400};
  Message transfer = message(4, MessageAuthor::own(), "", "10:03", DeliveryStatus::Sent);
  transfer.transfer = FileTransferView{"t1", "trip-video.mp4", "video/mp4", 1572864, 3145728, TransferPhase::Sending,
                                       262144, 6};
  ann.messages.push_back(transfer);
  ann.messages.push_back(message(5, MessageAuthor::contact(1), "Lovely! <b>not bold</b> **not markdown**", "10:04"));
  Chat bob;
  bob.id = 2;
  bob.kind = data::models::DirectChat{2};
  bob.messages = {message(6, MessageAuthor::contact(2), "Lunch tomorrow?", "11:30")};
  bob.unread = 3;
  Chat team;
  team.id = 7;
  team.kind = data::models::GroupChat{"Weekend hikers", "\u26F0\uFE0F", {1, 2, 3}};
  team.messages = {message(7, MessageAuthor::contact(3), "Trail map attached", "08:00", DeliveryStatus::Sent, "Monday")};
  team.pinned = 1;
  s.chats = {ann, bob, team};
  s.ensure_local_ai_chat();
  s.chat(data::models::kLocalAiId)
      ->messages.push_back(message(8, MessageAuthor::own(), "Compare the two options and show code", "12:00"));
  s.chat(data::models::kLocalAiId)
      ->messages.push_back(message(
          9, MessageAuthor::contact(data::models::kLocalAiId),
          "## Options\n\n| Option | Cost | Speed |\n|:--|:-:|--:|\n| A | low | 3 |\n| B | high | 9 |\n\n"
          "- **A** is cheaper\n  - but slower\n- ~~C~~ dropped\n\n```rust\nfn main() {\n    let total: u32 = 3 + 9; // sum\n"
          "    println!(\"{}\", total);\n}\n```\n\nSee [the docs](https://example.org/docs) or "
          "[this](javascript:alert(1)). <script>alert(2)</script>",
          "12:01"));
  return s;
}

class ChatWindow : public ::testing::Test {
 protected:
  // A home of the suite's own, with the download folder the web view saves
  // into; nothing lands in the user's.
  static void SetUpTestSuite() {
    char templ[] = "/tmp/parlora-chat-window-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    home() = templ;
    fs::create_directories(home() / "Downloads");
    fs::create_directories(home() / ".config");
    std::ofstream(home() / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    setenv("HOME", home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home() / ".config").c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() { fs::remove_all(home()); }
  static fs::path& home() {
    static fs::path path;
    return path;
  }

  void start(std::function<Element(int)> body, bool dark, int width = 1200, state::AppState state = chat_state()) {
    env_ = test::env_with(std::move(body), std::move(state));
    env_->with_toasts = true;
    webview_host::install_event_converter();
    auto dom = std::make_unique<ui_runtime::VirtualDom>(test::TestRoot, test::RootProps{env_});
    auto tree = std::make_shared<webview_host::VirtualDomTree>(std::move(dom), webview_host::framework_page_scripts());
    webview_host::Config config;
    config.window.inner_size = std::make_pair(width, 760);
    config.custom_head =
        std::string("<link rel=\"stylesheet\" href=\"/assets/parlora-ui.css\">") +
        (dark ? "<script>document.documentElement.classList.add('dark')</script>" : "") +
        "<style>html,body,#main{height:100%;margin:0}#main>*{height:100%}</style>";
    app_ = std::make_unique<webview_host::HostApp>(tree, std::move(config));
    app_->set_exit_handler([this](int code) { exit_code_ = code; });
    app_->handle_start_cause_init();
    ASSERT_NE(app_->main_window(), nullptr);
    ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(GTK_WIDGET(app_->main_window()->window())); }));
  }
  void TearDown() override {
    webview_host_test::close_host(app_, exit_code_);
    ui_runtime::set_event_converter(nullptr);
  }
  WebKitWebView* view() { return app_->main_window()->view(); }

  support::Json value(const std::string& expression) {
    auto ev = app_->main_window()->document()->eval("return " + expression + ";");
    std::optional<std::expected<support::Json, webview_host::EvalError>> out;
    run_until([&] {
      auto r = ev->poll_join([] {});
      if (r) out = std::move(*r);
      return out.has_value();
    });
    return out && *out ? **out : support::Json();
  }
  bool shows(const std::string& selector) {
    return run_until([&] { return value("document.querySelector(" + ui_runtime::js_string_literal(selector) + ") !== null") == true; });
  }

  // The visible window as a PNG under the build folder; answers its path.
  fs::path shoot(const std::string& name) {
    run_until([] { return false; }, 400);  // pictures decode, layout settles
    const fs::path png = fs::path(QUARN_BINARY_DIR) / "parlora-ui" / "screenshots" / (name + ".png");
    EXPECT_TRUE(webview_host_test::save_snapshot(view(), png));
    return png;
  }

  std::pair<int, int> screen_point(const std::string& selector) {
    auto r = value("(() => { const r = document.querySelector(" + ui_runtime::js_string_literal(selector) +
                   ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    GtkWidget* w = GTK_WIDGET(view());
    GtkWidget* top = gtk_widget_get_toplevel(w);
    gint wx = 0, wy = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(w, top, 0, 0, &wx, &wy);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    if (!r.is_array()) return {0, 0};
    return {ox + wx + static_cast<int>(r.items()[0].as_float()), oy + wy + static_cast<int>(r.items()[1].as_float())};
  }

  std::shared_ptr<test::Env> env_;
  std::unique_ptr<webview_host::HostApp> app_;
  std::optional<int> exit_code_;
};

Element chats_with_thread(int) {
  ChatsLayoutProps p;
  p.active = NavTarget::Chat(1);
  ChatThreadProps t;
  t.chat_id = 1;
  p.children = component(ChatThread, t);
  return component(ChatsLayout, p);
}

Element assistant_thread(int) {
  MessageThreadProps p;
  p.chat_id = data::models::kLocalAiId;
  p.on_send = [](std::string) {};
  return h("div").cls("flex h-full min-h-0 flex-col bg-zv-panel dark:bg-zv-panel-dark").child(component(MessageThread, p));
}

TEST_F(ChatWindow, ChatsSectionAndThreadInBothThemes) {
  for (const bool dark : {false, true}) {
    start(chats_with_thread, dark);
    ASSERT_TRUE(shows("textarea"));
    // The badge, the ticks, the picture and the transfer are on the page.
    EXPECT_EQ(value("[...document.querySelectorAll('span')].some((s) => s.textContent === '3' && "
                    "s.className.includes('bg-zv-green'))"),
              true);
    EXPECT_EQ(value("document.querySelectorAll('svg[viewBox=\"0 0 16 15\"]').length >= 3"), true);
    EXPECT_EQ(value("(() => { const i = document.querySelector('button[title=\"View image\"] img'); "
                    "return i !== null && i.complete && i.naturalWidth === 48; })()"),
              true);
    EXPECT_EQ(value("document.body.textContent.includes('Sending\u2026 \u00b7 1.5 MB \u00b7 3.0 MB')"), true);
    // A contact's markup stays text.
    EXPECT_EQ(value("document.querySelectorAll('b').length"), support::Json(0));
    // The list pane and the thread side by side at this width.
    EXPECT_EQ(value("getComputedStyle(document.querySelector('.list-split-pane')).display !== 'none'"), true);
    const fs::path png = shoot(dark ? "chats-dark" : "chats-light");
    GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    ASSERT_NE(image, nullptr);
    // The list pane's empty area is light or dark with the theme.
    const guchar* p = gdk_pixbuf_get_pixels(image) + 600 * gdk_pixbuf_get_rowstride(image) + 150 * gdk_pixbuf_get_n_channels(image);
    const int brightness = p[0] + p[1] + p[2];
    if (dark) {
      EXPECT_LT(brightness, 200);
    } else {
      EXPECT_GT(brightness, 700);
    }
    g_object_unref(image);
    TearDown();
  }
}

Element thread_with_attach(int) {
  ChatsLayoutProps p;
  p.active = NavTarget::Chat(1);
  ChatThreadProps t;
  t.chat_id = 1;
  t.on_send = [](std::string) {};
  t.on_attach = ui_runtime::Callback<void(PickedFile)>([](PickedFile) {});
  p.children = component(ChatThread, t);
  return component(ChatsLayout, p);
}

// The composer's "Attach file" opens the desktop's chooser beside a window
// that goes on answering; cancelled, the composer still sends.
TEST_F(ChatWindow, TheAttachChooserLeavesTheWindowAnswering) {
  start(thread_with_attach, false);
  ASSERT_TRUE(shows("button[title='Attach file']"));
  const auto chooser_shown = [] {
    return run_child({"xdotool", "search", "--onlyvisible", "--name", "^Attach file$"}) == 0;
  };
  auto [x, y] = screen_point("button[title='Attach file']");
  ASSERT_EQ(run_child({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
  ASSERT_TRUE(run_until(chooser_shown, 60000)) << "no chooser";
  // Ten seconds are a hang guard: the answer takes milliseconds.
  auto ev = app_->main_window()->document()->eval("return 6 * 7;");
  std::optional<std::expected<support::Json, webview_host::EvalError>> answer;
  EXPECT_TRUE(run_until(
      [&] {
        if (auto r = ev->poll_join([] {})) answer = std::move(*r);
        return answer.has_value();
      },
      10000));
  EXPECT_TRUE(answer && *answer && **answer == support::Json(42));
  shoot("attach-chooser-open");
  for (int i = 0; i < 20 && chooser_shown(); ++i) {
    run_child({"xdotool", "search", "--onlyvisible", "--name", "^Attach file$", "windowfocus", "--sync", "key", "Escape"});
    run_until([] { return false; }, 300);
  }
  ASSERT_FALSE(chooser_shown()) << "the chooser stayed open";
  // The composer sends with real keys afterwards.
  const auto focused = [&] { return value("document.activeElement === document.querySelector('textarea')") == true; };
  for (int attempt = 0; attempt < 5 && !focused(); ++attempt) {
    auto [tx, ty] = screen_point("textarea");
    ASSERT_EQ(run_child({"xdotool", "mousemove", std::to_string(tx), std::to_string(ty), "click", "1"}), 0);
    run_until(focused, 2000);
  }
  ASSERT_TRUE(focused());
  ASSERT_EQ(run_child({"xdotool", "type", "--delay", "40", "After the chooser"}), 0);
  ASSERT_TRUE(run_until([&] { return value("document.querySelector('textarea').value") == "After the chooser"; }));
  ASSERT_EQ(run_child({"xdotool", "key", "Return"}), 0);
  EXPECT_TRUE(run_until([&] { return value("document.querySelector('textarea').value") == ""; }));
}

TEST_F(ChatWindow, AssistantAnswerInBothThemes) {
  for (const bool dark : {false, true}) {
    start(assistant_thread, dark, 900);
    ASSERT_TRUE(shows("table"));
    EXPECT_EQ(value("document.querySelectorAll('#main script').length === 0"), true);
    EXPECT_EQ(value("[...document.querySelectorAll('a')].some((a) => a.href.startsWith('javascript'))"), false);
    EXPECT_EQ(value("document.querySelectorAll('code span[class^=\"hl-\"]').length > 3"), true);
    EXPECT_EQ(value("getComputedStyle(document.querySelector('td.text-right, th.text-right')).textAlign"), "right");
    shoot(dark ? "assistant-dark" : "assistant-light");
    TearDown();
  }
}

TEST_F(ChatWindow, AMessageTypedAndSentWithRealKeys) {
  start(chats_with_thread, false);
  ASSERT_TRUE(shows("textarea"));
  run_until([] { return false; }, 300);
  // On a loaded machine the first click can come before the window takes
  // input; keys typed then would go nowhere, so the click is repeated until
  // the field has the focus, and Enter waits for the whole text to arrive.
  const auto focused = [&] { return value("document.activeElement === document.querySelector('textarea')") == true; };
  for (int attempt = 0; attempt < 5 && !focused(); ++attempt) {
    auto [x, y] = screen_point("textarea");
    ASSERT_EQ(run_child({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    run_until(focused, 2000);
  }
  ASSERT_TRUE(focused());
  ASSERT_EQ(run_child({"xdotool", "type", "--delay", "40", "See you at noon"}), 0);
  ASSERT_TRUE(run_until([&] { return value("document.querySelector('textarea').value") == "See you at noon"; }))
      << value("document.querySelector('textarea').value").dump();
  ASSERT_EQ(run_child({"xdotool", "key", "--delay", "40", "Return"}), 0);
  ASSERT_TRUE(run_until([&] {
    const auto* chat = env_->app.peek().chat(1);
    return chat && chat->messages.back().text == "See you at noon";
  }));
  EXPECT_TRUE(run_until([&] { return value("document.querySelector('textarea').value") == ""; }));
  EXPECT_TRUE(run_until([&] {
    return value("[...document.querySelectorAll('.justify-end p')].some((p) => p.textContent === 'See you at noon')") == true;
  }));
  EXPECT_EQ(env_->app.peek().chat(1)->messages.back().author, MessageAuthor::own());
  shoot("typed-and-sent");
}

// A contact's document attachment, its name holding a line feed, saved with
// a real click: it lands in the download folder under a safe name.
TEST_F(ChatWindow, ADocumentAttachmentDownloadsWithARealClick) {
  state::AppState s = chat_state();
  Message doc = message(20, MessageAuthor::contact(1), "", "10:05");
  const std::string pdf = "%PDF-1.4\n%\xe2\xe3\n";
  doc.attachment = MessageAttachment{"notes\nfinal.pdf", "application/pdf",
                                     "data:application/pdf;base64," + support::base64_encode(support::as_bytes(pdf)),
                                     pdf.size()};
  s.chat(1)->messages.push_back(doc);
  start(chats_with_thread, false, 1200, std::move(s));
  ASSERT_TRUE(shows("a[download]"));
  run_until([] { return false; }, 300);
  const fs::path landed = home() / "Downloads" / "notes_final.pdf";
  // A click before the window takes input is dropped: it is tried again
  // until the file comes, and exactly one must. A download the page took
  // lands within a second; each try waits twenty for it, so that a busy
  // machine's slow download is never taken for a dropped click.
  for (int attempt = 0; attempt < 5 && !fs::exists(landed); ++attempt) {
    auto [x, y] = screen_point("a[download]");
    ASSERT_EQ(run_child({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
    run_until([&] { return fs::exists(landed) && fs::file_size(landed) == pdf.size(); }, 20000);
  }
  ASSERT_TRUE(run_until([&] { return fs::exists(landed) && fs::file_size(landed) == pdf.size(); }, 30000));
  std::ifstream in(landed, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), pdf);
  run_until([] { return false; }, 500);
  std::size_t saved = 0;
  for (const auto& e : fs::directory_iterator(home() / "Downloads")) saved += e.path().filename().string().starts_with("notes") ? 1 : 0;
  EXPECT_EQ(saved, 1u);
  // The page stays where it was and goes on answering.
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view())), "uihost://index.html/");
  EXPECT_EQ(value("6 * 7"), support::Json(42));
}

}  // namespace

// A chat of 2 000 messages in the real view: it opens at its end with a
// window of its last messages only; scrolled up to the window's top, more
// come above while the row the user reads stays where it was; away from the
// end what arrives is offered by the jump, which brings the end back.
TEST_F(ChatWindow, ALongThreadGrowsAboveTheRowInViewAndJumpsBackToItsEnd) {
  state::AppState s = chat_state();
  Chat& ann = *s.chat(1);
  ann.messages = {};
  for (std::uint64_t id = 1; id <= 2000; ++id) {
    ann.messages.push_back(message(id, id % 3 == 0 ? MessageAuthor::own() : MessageAuthor::contact(1),
                                   "Message " + std::to_string(id) + " of a long talk", "10:00"));
  }
  start(chats_with_thread, false, 1200, s);
  ASSERT_TRUE(shows("textarea"));
  const std::string scroller = "document.querySelector('[data-scroll-anchor]').parentElement";
  const std::string bubbles = "document.querySelectorAll('[data-scroll-anchor] p.whitespace-pre-wrap')";
  const auto at_end = [&] {
    return value("(() => { const s = " + scroller + "; return s.scrollTop + s.clientHeight >= s.scrollHeight - 2; })()") ==
           true;
  };
  ASSERT_TRUE(run_until(at_end)) << "the thread did not open at its end";
  EXPECT_EQ(value(bubbles + ".length"), support::Json(120));
  EXPECT_EQ(value(bubbles + "[119].textContent"), "Message 2000 of a long talk");
  run_until([] { return false; }, 400);  // the opening's scroll settles

  // Up to the window's top: 120 more above, the row in view kept in place.
  const auto grow = [&](int to) {
    const support::Json before = value("(() => { const s = " + scroller + "; s.scrollTop = 0; const r = " + bubbles +
                                       "[0]; return [r.textContent, r.getBoundingClientRect().top]; })()");
    EXPECT_TRUE(run_until([&] { return value(bubbles + ".length") == support::Json(to); }))
        << value(bubbles + ".length").dump();
    ASSERT_TRUE(before.is_array());
    const std::string text = before.items()[0].as_string();
    const support::Json now = value("(() => { const p = [..." + bubbles + "].find((p) => p.textContent === " +
                                    ui_runtime::js_string_literal(text) + "); return p ? p.getBoundingClientRect().top : null; })()");
    ASSERT_TRUE(now.is_number()) << text << " is gone";
    EXPECT_NEAR(now.as_float(), before.items()[1].as_float(), 2.0) << text << " moved";
    EXPECT_GT(value(scroller + ".scrollTop").as_float(), 1000.0);
  };
  grow(240);
  grow(360);
  EXPECT_EQ(value(bubbles + "[0].textContent"), "Message 1641 of a long talk");
  shoot("long-thread-grown");

  // Away from the end, what arrives is offered by the jump.
  env_->app.with_mut([](state::AppState& st) {
    st.chat(1)->messages.push_back(message(2001, MessageAuthor::contact(1), "Are you still there?", "10:05"));
  });
  const std::string jump = "[...document.querySelectorAll('button')].find((b) => b.textContent.includes('new message'))";
  ASSERT_TRUE(run_until([&] { return value(jump + " !== undefined") == true; }));
  EXPECT_EQ(value(bubbles + ".length"), support::Json(361));
  EXPECT_FALSE(at_end());
  value("(" + jump + ").click(), true");
  EXPECT_TRUE(run_until([&] { return at_end() && value(bubbles + ".length") == support::Json(120); }))
      << value(bubbles + ".length").dump();
  EXPECT_EQ(value(bubbles + "[119].textContent"), "Are you still there?");
  // At the end, what arrives is followed.
  env_->app.with_mut([](state::AppState& st) {
    st.chat(1)->messages.push_back(message(2002, MessageAuthor::contact(1), "Good.", "10:06"));
  });
  EXPECT_TRUE(run_until([&] { return value(bubbles + "[119].textContent") == "Good." && at_end(); }));
  shoot("long-thread-back-at-end");
}
