#include <string>
#include <vector>

#include "ai_host.hpp"

using namespace parlora_ui;
using namespace parlora_ui::components;
using parlora_ui::data::models::kLocalAiId;
using parlora_ui::test::AiHost;
using parlora_ui::test::AiHostProps;
using parlora_ui::test::env_with;
using parlora_ui::test::Host;
using parlora_ui::test::Mailbox;
using parlora_ui::test::Page;
using ui_runtime::Callback;
using ui_runtime::component;
using ui_runtime::Element;

namespace parlora_ui::test {

namespace {

// Takes what the worker reported into the interface signals.
ui_runtime::Task<void> poll(std::shared_ptr<Host> host, AppStateSignal app) {
  for (;;) {
    co_await ui_runtime::sleep_ms(50);
    auto& c = host->ctx;
    std::optional<std::pair<std::uint8_t, std::string>> progress;
    std::optional<std::expected<void, std::string>> done;
    std::vector<std::string> pieces;
    bool reply_done = false;
    {
      std::lock_guard lock(host->mail->m);
      progress = std::exchange(host->mail->progress, std::nullopt);
      done = std::exchange(host->mail->load_done, std::nullopt);
      pieces.assign(host->mail->pieces.begin(), host->mail->pieces.end());
      host->mail->pieces.clear();
      reply_done = std::exchange(host->mail->reply_done, false);
    }
    if (progress) c.progress.set(progress);
    if (done) {
      c.busy.set(false);
      c.progress.set(std::nullopt);
      if (*done) {
        const std::string id = c.selected.peek();
        c.loaded.set(id);
        c.cached.with_mut([&](std::set<std::string>& s) { s.insert(id); });
        c.load_open.set(false);
      } else {
        c.error.set(done->error());
      }
    }
    if (!pieces.empty() && c.generating.peek()) {
      app.with_mut([&](state::AppState& s) {
        auto* chat = s.chat(kLocalAiId);
        if (!chat || chat->messages.empty()) return;
        for (const auto& piece : pieces) chat->messages.back().text += piece;
      });
    }
    if (reply_done && c.generating.peek()) {
      c.generating.set(false);
      app.with_mut([](state::AppState& s) { s.typing_chat.reset(); });
    }
  }
}

}  // namespace

void add_message(state::AppState& s, data::models::MessageAuthor author, std::string text) {
  auto* chat = s.chat(kLocalAiId);
  if (!chat) return;
  data::models::Message m;
  m.id = s.next_message_id++;
  m.author = author;
  m.text = std::move(text);
  chat->messages.push_back(std::move(m));
}

Element AiHost(const AiHostProps& p) {
  const auto host = p.host;
  const auto app = ui_runtime::use_context<AppStateSignal>();
  auto& c = host->ctx;
  c.load_open = ui_runtime::use_signal(true);
  c.selected = ui_runtime::use_signal_with([host] { return host->catalog.front().id; });
  c.busy = ui_runtime::use_signal(false);
  c.progress = ui_runtime::use_signal(std::optional<std::pair<std::uint8_t, std::string>>());
  c.error = ui_runtime::use_signal(std::string());
  c.cached = ui_runtime::use_signal(std::set<std::string>());
  c.loaded = ui_runtime::use_signal(std::optional<std::string>());
  c.generating = ui_runtime::use_signal(false);
  c.pending_removal = ui_runtime::use_signal(std::optional<std::string>());
  ui_runtime::use_future([host, app] { return poll(host, app); });

  const auto start = ui_runtime::use_callback<void()>([host] {
    auto& c = host->ctx;
    const std::string id = c.selected.peek();
    if (c.loaded.peek() == id) {
      c.load_open.set(false);
      return;
    }
    c.busy.set(true);
    c.error.set(std::string());
    c.progress.set(std::nullopt);
    auto session = host->session;
    auto mail = host->mail;
    host->worker->post([session, mail, id] {
      auto result = session->pull_and_load(id, [mail](std::uint8_t pct, std::string status) {
        mail->post([&](Mailbox& m) { m.progress = std::pair{pct, std::move(status)}; });
      });
      mail->post([&](Mailbox& m) { m.load_done = std::move(result); });
    });
  });
  const auto send = ui_runtime::use_callback<void(std::string)>([host, app](std::string text) {
    auto& c = host->ctx;
    app.with_mut([&](state::AppState& s) {
      add_message(s, data::models::MessageAuthor::own(), text);
      add_message(s, data::models::MessageAuthor::contact(kLocalAiId), "");
      s.typing_chat = kLocalAiId;
    });
    c.generating.set(true);
    {
      std::lock_guard lock(host->mail->m);
      host->mail->stop = false;
    }
    auto session = host->session;
    auto mail = host->mail;
    host->worker->post([session, mail, text] {
      session->generate_user(text);
      for (;;) {
        {
          std::lock_guard lock(mail->m);
          if (mail->stop) break;
        }
        auto piece = session->next_token();
        if (!piece) break;
        mail->post([&](Mailbox& m) { m.pieces.push_back(std::move(*piece)); });
      }
      mail->post([](Mailbox& m) { m.reply_done = true; });
    });
  });
  const auto stop = ui_runtime::use_callback<void()>([host, app] {
    {
      std::lock_guard lock(host->mail->m);
      host->mail->stop = true;
    }
    host->ctx.generating.set(false);
    app.with_mut([](state::AppState& s) { s.typing_chat.reset(); });
  });
  const auto close = ui_runtime::use_callback<void(ui_runtime::Event&)>(
      [host](ui_runtime::Event&) { host->ctx.load_open.set(false); });
  const auto select =
      ui_runtime::use_callback<void(std::string)>([host](std::string id) { host->ctx.selected.set(std::move(id)); });
  const auto clear = ui_runtime::use_callback<void(std::string)>(
      [host](std::string id) { host->ctx.pending_removal.set(std::move(id)); });
  const auto confirm_clear = ui_runtime::use_callback<void(std::string)>([host](std::string id) {
    auto& c = host->ctx;
    c.cached.with_mut([&](std::set<std::string>& s) { s.erase(id); });
    if (c.loaded.peek() == id) c.loaded.set(std::nullopt);
    c.pending_removal.set(std::nullopt);
  });
  const auto cancel_clear = ui_runtime::use_callback<void()>([host] { host->ctx.pending_removal.set(std::nullopt); });

  const auto loaded = c.loaded.read();
  std::string model_name;
  std::vector<AiModelRow> rows;
  for (const auto& m : host->catalog) {
    if (loaded == m.id) model_name = m.label;
    const AiModelCacheState st = loaded == m.id                ? AiModelCacheState::Loaded
                                 : c.cached.read().contains(m.id) ? AiModelCacheState::Cached
                                                                  : AiModelCacheState::NotCached;
    rows.push_back({m.id, m.label, "12 MB", st});
  }
  const bool busy = c.busy.read();
  const bool generating = c.generating.read();
  return ui_runtime::fragment(
      {component(AiChatPage, AiChatPageProps{model_name, std::nullopt, send, busy || !loaded, std::nullopt, generating,
                                             stop}),
       component(AiLoadDialog,
                 AiLoadDialogProps{c.load_open.read(), host->catalog, c.selected.read(), busy, c.progress.read(),
                                   c.error.read(), "", loaded == c.selected.read(), close, select, start}),
       ui_runtime::h("div").attr("id", "storage").child(component(
           AiModelManagePanel, AiModelManagePanelProps{loaded, "", std::move(rows), c.pending_removal.read(), clear,
                                                       confirm_clear, cancel_clear, std::nullopt}))});
}

}  // namespace parlora_ui::test

namespace {

constexpr const char* kFooterPrimary = "//footer//button[2]";
constexpr const char* kSubtitle = "//header/div/p[2]";

struct HostPage {
  std::shared_ptr<Host> host = std::make_shared<Host>();
  Page page{env_with([h = host](int) { return component(AiHost, AiHostProps{h}); })};
  // Lets the worker take `steps` gated steps, waits until it reported
  // `reports` more events, and lets the interface's poll take them.
  void step(int steps, std::uint64_t reports) {
    std::uint64_t before;
    {
      std::lock_guard lock(host->mail->m);
      before = host->mail->events;
    }
    host->session->release(steps);
    host->mail->wait_events(before + reports);
    page.app().advance(50);
  }
};

}  // namespace

TEST(AiChatHost, LoadsAModelFollowingEachStepThenChats) {
  HostPage hp;
  auto& app = hp.page.app();
  auto& c = hp.host->ctx;
  EXPECT_EQ(app.text(kSubtitle), "On-device");
  EXPECT_EQ(app.text(kFooterPrimary), "Download & load");
  app.dispatch("//select", "change", ui_runtime::testing::form_value("small"));
  EXPECT_EQ(c.selected.peek(), "small");
  app.click(kFooterPrimary);
  EXPECT_EQ(app.text(kFooterPrimary), "Working\u2026");
  EXPECT_NE(hp.page.html().find("Preparing the model\u2026"), std::string::npos);

  const std::vector<std::pair<std::string, std::string>> steps = {
      {"width: 25%", "Downloading\u2026 16384 bytes"},
      {"width: 50%", "Downloading\u2026 32768 bytes"},
      {"width: 75%", "Verifying\u2026"},
      {"width: 100%", "Loading\u2026"}};
  for (const auto& [width, status] : steps) {
    hp.step(1, 1);
    const std::string html = hp.page.html();
    EXPECT_NE(html.find(width), std::string::npos) << status;
    EXPECT_NE(html.find(status), std::string::npos);
    // Busy: closing, cancelling, changing the model and starting again do nothing.
    app.click("//button[@title='Close']");
    app.click("//footer//button[1]");
    app.dispatch("//select", "change", ui_runtime::testing::form_value("tiny"));
    app.click(kFooterPrimary);
    EXPECT_TRUE(c.load_open.peek());
    EXPECT_EQ(c.selected.peek(), "small");
  }
  hp.step(1, 1);
  EXPECT_FALSE(c.load_open.peek());
  EXPECT_TRUE(app.find("//h2[text()='Start local AI']").empty());
  EXPECT_EQ(app.text(kSubtitle), "Small <b>chat</b>");
  EXPECT_TRUE(app.find("//b").empty());

  // A reply streams into the thread with the typing line in the header.
  hp.host->session->pieces = {"<img src=x onerror=alert(1)>", " and ", "more"};
  app.input("//textarea", "  hi there ");
  app.click("//button[@title='Send']");
  EXPECT_EQ(app.text(kSubtitle), "typing ");
  EXPECT_EQ(app.find("//header/div/p[2]/span/span").size(), 3u);
  hp.step(1, 1);
  EXPECT_EQ(hp.host->session->prompt(), "hi there");
  // Replies show as Markdown, which drops raw HTML: the tag yields no
  // element and no text, alone or with text after it.
  const auto reply_is_inert = [&] {
    EXPECT_TRUE(app.find("//img").empty());
    EXPECT_TRUE(app.find("//script").empty());
    EXPECT_TRUE(app.find("//*[@onerror]").empty());
    EXPECT_EQ(hp.page.html().find("onerror"), std::string::npos);
  };
  reply_is_inert();
  hp.step(1, 1);
  reply_is_inert();
  EXPECT_EQ(app.text("//div[contains(@class,'zv-md')]"), " and");
  // Stop is pressed while the worker waits for its next piece, not between
  // a piece and its look at the stop flag.
  hp.host->session->wait_until_asked();
  app.click("//button[@title='Stop generating']");
  EXPECT_FALSE(c.generating.peek());
  EXPECT_EQ(app.text(kSubtitle), "Small <b>chat</b>");
  std::uint64_t seen;
  {
    std::lock_guard lock(hp.host->mail->m);
    seen = hp.host->mail->events;
  }
  hp.host->session->open_gate();
  // The piece that was already asked for, then the end of the reply.
  hp.host->mail->wait_events(seen + 2);
  app.advance(100);
  const auto* chat = hp.page.env().app.peek().chat(kLocalAiId);
  ASSERT_NE(chat, nullptr);
  ASSERT_EQ(chat->messages.size(), 2u);
  EXPECT_EQ(chat->messages[0].text, "hi there");
  EXPECT_EQ(chat->messages[1].text, "<img src=x onerror=alert(1)> and ");
}

TEST(AiChatHost, AFailedLoadShowsItsErrorOnlyOnceBusyClears) {
  for (const char* failure : {"fetch failed", "checksum mismatch"}) {
    HostPage hp;
    hp.host->session->fail_with = failure;
    auto& app = hp.page.app();
    app.click(kFooterPrimary);
    hp.step(1, 1);  // the first step
    hp.host->session->release(1);
    hp.host->mail->wait_events(2);
    // Busy until the interface's next poll takes the failure.
    EXPECT_EQ(app.text(kFooterPrimary), "Working\u2026");
    EXPECT_TRUE(app.find("//p[@class='text-sm text-red-700 dark:text-red-300']").empty());
    app.advance(50);
    EXPECT_EQ(app.text("//p[@class='text-sm text-red-700 dark:text-red-300']"), failure);
    EXPECT_EQ(app.text(kFooterPrimary), "Download & load");
    EXPECT_TRUE(hp.host->ctx.load_open.peek());
  }
}

TEST(AiChatHost, StorageClearsAModelOnlyAfterConfirmation) {
  HostPage hp;
  hp.host->session->open_gate();
  auto& app = hp.page.app();
  app.click(kFooterPrimary);
  hp.host->mail->wait_events(5);
  app.advance(50);
  ASSERT_EQ(hp.host->ctx.loaded.peek(), std::optional<std::string>("tiny"));
  EXPECT_EQ(app.text("//*[@id='storage']//li[1]/div[1]/p[2]"), "12 MB · Loaded");
  EXPECT_EQ(app.text("//*[@id='storage']//li[2]/div[1]/p[2]"), "12 MB · Not in cache");
  app.click("//*[@id='storage']//li[1]//button[text()='Clear']");
  EXPECT_TRUE(hp.host->ctx.cached.peek().contains("tiny"));
  app.click("//button[text()='Keep']");
  EXPECT_TRUE(hp.host->ctx.cached.peek().contains("tiny"));
  app.click("//*[@id='storage']//li[1]//button[text()='Clear']");
  app.click("//button[text()='Clear from cache']");
  EXPECT_FALSE(hp.host->ctx.cached.peek().contains("tiny"));
  EXPECT_EQ(app.text("//*[@id='storage']//li[1]/div[1]/p[2]"), "12 MB · Not in cache");
  EXPECT_EQ(app.text(kSubtitle), "On-device");
}

TEST(AiChatPage, AddsTheLocalChatOnceAndShowsTypingOnlyForIt) {
  Page page(env_with([](int) {
    return component(AiChatPage, AiChatPageProps{"", std::nullopt, std::nullopt, false, std::nullopt, false,
                                                 std::nullopt});
  }));
  auto& app = page.app();
  const auto count_local = [&] {
    std::size_t n = 0;
    for (const auto& ch : page.env().app.peek().chats) n += ch.id == kLocalAiId;
    return n;
  };
  EXPECT_EQ(count_local(), 1u);
  EXPECT_EQ(app.text("//header/div/p[1]"), "Local AI");
  EXPECT_EQ(app.text(kSubtitle), "On-device");
  page.env().app.with_mut([](state::AppState& s) { s.typing_chat = 7; });
  page.settle();
  EXPECT_EQ(app.text(kSubtitle), "On-device");
  EXPECT_TRUE(app.find("//span[contains(@class,'animate-bounce')]").empty());
  page.env().app.with_mut([](state::AppState& s) { s.typing_chat = kLocalAiId; });
  page.settle();
  EXPECT_EQ(app.text(kSubtitle), "typing ");
  // The inline dots in the header and the incoming bubble in the thread.
  EXPECT_EQ(app.find("//header//span[contains(@class,'h-1.5 w-1.5 animate-bounce')]").size(), 3u);
  EXPECT_EQ(app.find("//div[contains(@class,'bg-zv-incoming')]/span[contains(@class,'animate-bounce')]").size(), 3u);
  EXPECT_EQ(count_local(), 1u);
}

// What the page hands the thread's composer: sending, the disabled state
// with its hint, and stopping; never a way to attach a file.
TEST(AiChatPage, TheComposerFollowsThePageAndOffersNoAttachment) {
  struct Calls {
    std::vector<std::string> sent;
    int stops = 0;
  };
  struct Case {
    bool disabled;
    std::optional<std::string> hint;
    bool generating;
  };
  for (const Case& c : {Case{false, std::nullopt, false}, Case{true, "Load a model to chat", false},
                        Case{false, std::nullopt, true}}) {
    auto calls = std::make_shared<Calls>();
    Page page(env_with([calls, c](int) {
      return component(AiChatPage,
                       AiChatPageProps{"Tiny", std::nullopt,
                                       Callback<void(std::string)>([calls](std::string t) { calls->sent.push_back(t); }),
                                       c.disabled, c.hint, c.generating,
                                       Callback<void()>([calls] { ++calls->stops; })});
    }));
    auto& app = page.app();
    SCOPED_TRACE(testing::Message() << "disabled " << c.disabled << " generating " << c.generating);
    EXPECT_TRUE(app.find("//input[@type='file']").empty());
    EXPECT_TRUE(app.find("//button[@title='Attach file' or @title='Connect to send files']").empty());
    EXPECT_EQ(app.find("//p[text()='Load a model to chat']").size(), c.hint ? 1u : 0u);
    app.input("//textarea", "  hello ");
    app.key_down("//textarea", "Enter");
    if (c.generating) {
      app.click("//button[@title='Stop generating']");
      EXPECT_EQ(calls->stops, 1);
      EXPECT_TRUE(app.find("//button[@title='Send']").empty());
    } else {
      EXPECT_TRUE(app.find("//button[@title='Stop generating']").empty());
    }
    // Enter sends, trimmed, unless the composer is off or a reply is running.
    EXPECT_EQ(calls->sent, c.disabled || c.generating ? std::vector<std::string>{} : std::vector<std::string>{"hello"});
  }
}

// The thread renders again only the messages that changed; after streaming,
// new messages and a cleared chat the page must equal a fresh one.
TEST(AiChatPage, StreamedAndAppendedMessagesMatchAFreshPage) {
  auto page_of = [](state::AppState s) {
    return Page(env_with(
        [](int) {
          return component(AiChatPage, AiChatPageProps{"Tiny", std::nullopt, std::nullopt, false, std::nullopt, true,
                                                       std::nullopt});
        },
        std::move(s)));
  };
  state::AppState s = state::AppState::empty();
  s.ensure_local_ai_chat();
  for (int i = 0; i < 3; ++i) test::add_message(s, data::models::MessageAuthor::own(), "m" + std::to_string(i));
  Page live = page_of(s);
  live.html();
  for (const char* piece : {"a", "<b>", "c"}) {
    live.env().app.with_mut([&](state::AppState& st) { st.chat(kLocalAiId)->messages.back().text += piece; });
    live.settle();
  }
  live.env().app.with_mut([](state::AppState& st) {
    test::add_message(st, data::models::MessageAuthor::own(), "next");
    test::add_message(st, data::models::MessageAuthor::contact(kLocalAiId), "reply");
  });
  live.settle();
  live.env().app.with_mut([](state::AppState& st) { st.clear_local_ai_messages(); });
  live.settle();
  live.env().app.with_mut([](state::AppState& st) { test::add_message(st, data::models::MessageAuthor::own(), "again"); });
  live.settle();
  Page fresh = page_of(live.env().app.peek());
  EXPECT_EQ(live.html(), fresh.html());
  EXPECT_NE(live.html().find(">again<"), std::string::npos);
}
