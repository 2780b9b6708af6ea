// Two users on the chat screens, talking through the client facade and
// their mailboxes (bare repositories on the local disk): each screen's
// interface state is made by the snapshot adapter and carried over with
// retain_session after every poll, as the application does. The screens'
// send and attach handlers do what the application's mailbox way does:
// show the message at once from the sent cache, send it through the facade,
// then refresh.
#include <gtest/gtest.h>
#include <chrono>
#include <thread>

#include <array>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>

#include <support/encoding.hpp>

#include "facade_road.hpp"
#include "kit.hpp"
#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/markdown_view.hpp"

namespace {

using namespace quarn_client::road;
using namespace parlora_ui::components;
using parlora_ui::nav::NavTarget;
using parlora_ui::data::models::DeliveryStatus;
using parlora_ui::data::models::MessageAttachment;
using parlora_ui::test::Page;
using people_test::HermeticHome;
using ui_runtime::component;
using ui_runtime::Element;
namespace ops = quarn_client::ops;
namespace ui_adapter = quarn_client::ui_adapter;

// --- A 64 by 64 picture, encoded here (stored deflate blocks) -------------

std::uint32_t crc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(out, crc32(body.data(), body.size()));
}

std::vector<std::uint8_t> png_64() {
  std::vector<std::uint8_t> raw;
  for (int y = 0; y < 64; ++y) {
    raw.push_back(0);
    for (int x = 0; x < 64; ++x) {
      raw.push_back(static_cast<std::uint8_t>(x * 4));
      raw.push_back(static_cast<std::uint8_t>(y * 4));
      raw.push_back(200);
    }
  }
  std::vector<std::uint8_t> z = {0x78, 0x01};
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (std::size_t off = 0; off < raw.size(); off += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - off);
    z.push_back(off + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(off), raw.begin() + static_cast<std::ptrdiff_t>(off + n));
  }
  put32(z, (b << 16) | a);
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<std::uint8_t> ihdr;
  put32(ihdr, 64);
  put32(ihdr, 64);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", {});
  return out;
}

// --- One user's screen ------------------------------------------------------

struct Pending {
  std::string text;
  std::optional<PickedFile> file;
};

struct Screen {
  Client* client = nullptr;
  std::shared_ptr<parlora_ui::test::Env> env;
  std::unique_ptr<Page> page;
  std::uint64_t open_chat = 0;
  std::uint64_t seq = 1;
  std::deque<std::pair<std::string, Pending>> pending;  // client id -> what to send
  std::optional<std::string> next_pick;                  // the dialog's answer
  std::vector<parlora_ui::state::SharedFileRow> saved;

  ui_runtime::testing::TestApp& app() { return page->app(); }
  const parlora_ui::state::AppState& state() { return env->app.peek(); }
};

// The optimistic entry of the sent cache, shown at once.
void queue_send(Screen& s, std::uint64_t chat_id, Pending what) {
  const std::string client_id = "c" + std::to_string(s.seq++);
  SentMessageCache e;
  e.client_id = client_id;
  e.chat_id = chat_id;
  e.created_ms = ui_adapter::now_millis();
  for (const auto& [name, row] : s.client->contact_of) {
    if (ui_adapter::contact_chat_id(row) == chat_id) e.to_contact_id = row;
  }
  if (what.file) {
    const PickedFile& f = *what.file;
    e.body = "(file) " + f.name;
    e.attachment = MessageAttachment{f.name, f.mime, "data:" + f.mime + ";base64," + support::base64_encode(f.content),
                                     f.content.size()};
  } else {
    e.body = what.text;
  }
  s.client->cache.push_back(e);
  s.env->app.with_mut([&](parlora_ui::state::AppState& st) { ui_adapter::merge_sent_cache_into_state(st, s.client->cache, {}); });
  s.pending.emplace_back(client_id, std::move(what));
}

// A new snapshot, with the session carried over.
void refresh(Screen& s) {
  AppState fresh = snapshot(*s.client);
  fresh.retain_session(s.state());
  s.env->app.set(std::move(fresh));
  s.page->settle();
}

// Sends what the screen queued through the facade's mailbox way.
void deliver(Screen& s) {
  while (!s.pending.empty()) {
    auto [client_id, what] = std::move(s.pending.front());
    s.pending.pop_front();
    SentMessageCache* entry = nullptr;
    for (auto& e : s.client->cache)
      if (e.client_id == client_id) entry = &e;
    ASSERT_NE(entry, nullptr);
    ops::SendRequest req{entry->to_contact_id, entry->body, client_id, std::nullopt, std::nullopt, false};
    if (entry->attachment)
      req.attachment = ops::SendAttachment{entry->attachment->name, entry->attachment->mime,
                                           static_cast<std::int64_t>(entry->attachment->size), *entry->attachment->data_url};
    auto sent = run(ops::send_text(s.client->api, req));
    ASSERT_TRUE(sent.has_value()) << sent.error();
    std::string server = text_of(*sent, "outboundMessageId");
    if (server.empty()) server = text_of(*sent, "id");
    entry->api_id = server.empty() ? client_id : server;
    entry->accepted = true;
  }
  refresh(s);
}

void poll(Screen& s) {
  ok(*s.client, "POST", "/messages/poll");
  refresh(s);
}

ui_runtime::Task<std::optional<std::string>> picked_now(std::optional<std::string> path) { co_return path; }

// Clicks "Attach file" and settles until the picked file is queued or
// refused: it is read on a worker thread. Five seconds are a hang guard.
void attach_pick(Screen& s, std::string path, const std::string& refusal = {}) {
  s.next_pick = std::move(path);
  const std::size_t before = s.pending.size();
  s.app().click("//button[@title='Attach file']");
  for (int i = 0; i < 500; ++i) {
    s.app().settle();
    if (s.pending.size() > before) return;
    if (!refusal.empty() && s.page->html().find(refusal) != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the pick of " << *s.next_pick << " never settled";
}

std::unique_ptr<Screen> screen(Client& c) {
  auto s = std::make_unique<Screen>();
  s->client = &c;
  Screen* self = s.get();
  s->env = parlora_ui::test::env_with(
      [self](int step) {
        ui_runtime::provide_context(FileDialog{[self](std::string) { return picked_now(self->next_pick); }});
        const auto on_send = ui_runtime::use_callback<void(std::string)>(
            [self](std::string t) { queue_send(*self, self->open_chat, Pending{std::move(t), std::nullopt}); });
        const auto on_attach = ui_runtime::use_callback<void(PickedFile)>(
            [self](PickedFile f) { queue_send(*self, self->open_chat, Pending{{}, std::move(f)}); });
        const auto on_save = ui_runtime::use_callback<void(parlora_ui::state::SharedFileRow)>(
            [self](parlora_ui::state::SharedFileRow r) { self->saved.push_back(std::move(r)); });
        ChatsLayoutProps layout;
        if (step == 0) {
          layout.active = NavTarget::Chats();
          layout.children = component(Chats, ChatsProps{});
        } else if (step == 1) {
          layout.active = NavTarget::Chat(self->open_chat);
          ChatThreadProps p;
          p.chat_id = self->open_chat;
          p.on_send = on_send;
          p.on_attach = on_attach;
          layout.children = component(ChatThread, p);
        } else {
          layout.active = NavTarget::ChatFiles(self->open_chat);
          AttachmentsPageProps p;
          p.chat_id = self->open_chat;
          p.on_save = on_save;
          layout.children = component(AttachmentsPage, p);
        }
        return component(ChatsLayout, layout);
      },
      snapshot(c));
  s->env->with_toasts = true;
  s->page = std::make_unique<Page>(s->env);
  return s;
}

void show(Screen& s, int step, std::uint64_t chat) {
  s.open_chat = chat;
  s.env->step.set(step);
  s.page->settle();
}

class ChatRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new HermeticHome();
    for (const char* name : {"alice", "bob"}) {
      auto c = std::make_unique<Client>();
      c->name = name;
      start(*c, home_->root());
      clients_[name] = std::move(c);
    }
    add(*clients_["alice"], *clients_["bob"]);
    add(*clients_["bob"], *clients_["alice"]);
  }
  static void TearDownTestSuite() {
    clients_.clear();
    delete home_;
  }
  static inline HermeticHome* home_ = nullptr;
  static inline std::map<std::string, std::unique_ptr<Client>> clients_;
};

const char* kField = "//textarea";
const char* kBubbles = "//div[contains(@class,'justify-end')]/div[contains(@class,'max-w-[85%]')]";

TEST_F(ChatRoad, TextsAndFilesTravelBetweenTwoScreens) {
  Client& alice_c = *clients_["alice"];
  Client& bob_c = *clients_["bob"];
  const std::uint64_t alice_chat = ui_adapter::contact_chat_id(alice_c.contact_of["bob"]);
  const std::uint64_t bob_chat = ui_adapter::contact_chat_id(bob_c.contact_of["alice"]);
  auto alice = screen(alice_c);
  auto bob = screen(bob_c);

  // Alice types with input events and presses Enter.
  show(*alice, 1, alice_chat);
  alice->app().input(kField, "Hello Bo");
  alice->app().input(kField, "Hello Bob");
  EXPECT_TRUE(alice->app().key_down(kField, "Enter"));
  EXPECT_EQ(*alice->app().dom().property(alice->app().find_one(kField), "value"), "");
  {
    // At once: her bubble at the right with one grey tick.
    const std::string row = "//div[contains(@class,'justify-end')][.//p[text()='Hello Bob']]";
    ASSERT_EQ(alice->app().find(row).size(), 1u) << alice->page->html();
    EXPECT_EQ(alice->app().find(row + "//*[local-name()='svg'][@data-ticks='sent']").size(), 1u);
  }
  deliver(*alice);
  EXPECT_EQ(alice->app().text("(//a[contains(@class,'gap-3 px-3 py-3')])[1]//span[@class='truncate']"), "You: Hello Bob");

  // Bob polls: Alice's row has the time and a badge of 1.
  poll(*bob);
  const std::string alice_row = "//a[contains(@class,'gap-3 px-3 py-3')][.//span[text()='alice']]";
  ASSERT_EQ(bob->app().find(alice_row).size(), 1u) << bob->page->html();
  EXPECT_EQ(bob->app().text(alice_row + "/div[2]/div[2]/span"), "1");
  EXPECT_FALSE(bob->app().text(alice_row + "/div[2]/div[1]/span[2]").empty());
  bob->app().click(alice_row);
  EXPECT_EQ(bob->env->went.back(), NavTarget::Chat(bob_chat));
  show(*bob, 1, bob_chat);
  EXPECT_EQ(bob->app().find("//div[contains(@class,'justify-start')][.//p[text()='Hello Bob']]").size(), 1u);
  EXPECT_EQ(bob->state().chat(bob_chat)->unread, 0u);
  EXPECT_TRUE(bob->app().find(alice_row + "/div[2]/div[2]/span").empty());
  // A refresh keeps it read.
  refresh(*bob);
  EXPECT_TRUE(bob->app().find(alice_row + "/div[2]/div[2]/span").empty());

  // Hostile text shows literally, as one text node.
  const std::string hostile = "<img src=x onerror=alert(1)> **x**";
  alice->app().input(kField, hostile);
  alice->app().key_down(kField, "Enter");
  deliver(*alice);
  poll(*bob);
  {
    const auto p = bob->app().find_one("//p[contains(@class,'whitespace-pre-wrap')][contains(.,'onerror')]");
    EXPECT_EQ(bob->app().dom().text_content(p), hostile);
    EXPECT_EQ(bob->app().dom().serialize(p).find("<img"), std::string::npos);
    EXPECT_EQ(bob->app().find("//img").size(), 0u);
    EXPECT_EQ(bob->app().find("//strong").size(), 0u);
  }

  // Alice attaches a picture and a PDF through the dialog, and sends a link.
  const auto dir = home_->root() / "picks";
  fs::create_directories(dir);
  const std::vector<std::uint8_t> png = png_64();
  std::ofstream(dir / "square.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const std::string pdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
  std::ofstream(dir / "notes.pdf", std::ios::binary) << pdf;
  attach_pick(*alice, (dir / "square.png").string());
  attach_pick(*alice, (dir / "notes.pdf").string());
  alice->app().input(kField, "see https://example.org/x");
  alice->app().key_down(kField, "Enter");
  deliver(*alice);
  // A refused pick: too large, told in an error toast, nothing queued.
  const auto big = dir / "big.iso";
  std::ofstream(big).close();
  fs::resize_file(big, kMaxAttachmentBytes + 1);
  attach_pick(*alice, big.string(), "file exceeds 33554432 byte limit");
  EXPECT_TRUE(alice->pending.empty());
  EXPECT_NE(alice->page->html().find("file exceeds 33554432 byte limit"), std::string::npos);

  poll(*bob);
  {
    const auto img = bob->app().find_one("//button[@title='View image']/img");
    const std::string src = *bob->app().dom().attribute(img, "src");
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(src.starts_with(prefix)) << src.substr(0, 80);
    auto bytes = support::base64_decode(src.substr(prefix.size()));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, png);
    bob->app().click("//button[@title='View image']");
    ASSERT_EQ(bob->app().find("//div[@role='dialog']").size(), 1u);
    bob->app().key_down("//div[@role='dialog']", "Escape");
    EXPECT_TRUE(bob->app().find("//div[@role='dialog']").empty());
    const auto link = bob->app().find_one("//a[@download='notes.pdf']");
    const std::string href = *bob->app().dom().attribute(link, "href");
    ASSERT_TRUE(href.starts_with("data:application/pdf;base64,"));
    auto pdf_bytes = support::base64_decode(href.substr(28));
    ASSERT_TRUE(pdf_bytes.has_value());
    EXPECT_EQ(std::string(pdf_bytes->begin(), pdf_bytes->end()), pdf);
  }

  // Bob's attachments page: the picture under Media, the PDF under Docs,
  // the link under Links.
  show(*bob, 2, bob_chat);
  EXPECT_EQ(bob->app().find("//div[contains(@class,'grid-cols-3')]/button[@title='square.png']/img").size(), 1u);
  bob->app().click("//button[text()='Docs']");
  EXPECT_EQ(bob->app().text("//ul/li//p[1]"), "notes.pdf");
  bob->app().click("//button[text()='Save to Drive']");
  ASSERT_EQ(bob->saved.size(), 1u);
  EXPECT_EQ(bob->saved[0].name, "notes.pdf");
  bob->app().click("//button[text()='Links']");
  const auto a = bob->app().find_one("//ul/li/a");
  EXPECT_EQ(*bob->app().dom().attribute(a, "href"), "https://example.org/x");
  EXPECT_EQ(bob->app().text("//ul/li/a//p[1]"), "example.org");

  // Alice's own side: the picture sharp at the right, the PDF as a link,
  // every own bubble with its ticks.
  EXPECT_EQ(alice->app().find("//div[contains(@class,'justify-end')]//button[@title='View image']").size(), 1u);
  EXPECT_EQ(alice->app().find("//div[contains(@class,'justify-end')]//a[@download='notes.pdf']").size(), 1u);
  EXPECT_EQ(alice->app().find(std::string(kBubbles) + "//*[local-name()='svg'][@viewBox='0 0 16 15']").size(),
            alice->app().find("//div[contains(@class,'justify-end')]/div[contains(@class,'max-w-[85%]')]").size());
}

TEST_F(ChatRoad, AnAssistantAnswerRendersSafely) {
  auto alice = screen(*clients_["alice"]);
  alice->env->app.with_mut([](parlora_ui::state::AppState& s) {
    s.ensure_local_ai_chat();
    s.append_reply(parlora_ui::data::models::kLocalAiId,
                   "| a | b |\n|:--|--:|\n| 1 | 2 |\n\n```rust\nfn main() { let x = 1; }\n```\n\n"
                   "[click](javascript:alert(1)) <script>alert(2)</script>\n\n"
                   "![remote](https://example.org/p.png) ![inline](data:image/png;base64,iVBORw0KGgo=)",
                   parlora_ui::data::models::MessageAuthor::contact(parlora_ui::data::models::kLocalAiId));
  });
  alice->page->settle();
  alice->open_chat = parlora_ui::data::models::kLocalAiId;
  Page page(parlora_ui::test::env_with(
      [](int) {
        MessageThreadProps p;
        p.chat_id = parlora_ui::data::models::kLocalAiId;
        p.on_send = [](std::string) {};
        return component(MessageThread, p);
      },
      alice->state()));
  auto& app = page.app();
  EXPECT_EQ(app.find("//table//th[contains(@class,'text-left')]").size(), 1u) << page.html();
  EXPECT_EQ(app.find("//table//th[contains(@class,'text-right')]").size(), 1u);
  EXPECT_GE(app.find("//code//span[starts-with(@class,'hl-')]").size(), 2u);
  EXPECT_TRUE(app.find("//a[contains(@href,'javascript')]").empty());
  EXPECT_NE(app.text("//div[starts-with(@class,'zv-md ')]").find("click"), std::string::npos);
  EXPECT_TRUE(app.find("//script").empty());
  EXPECT_TRUE(app.find("//img[starts-with(@src,'http')]").empty());
  EXPECT_EQ(app.find("//img[starts-with(@src,'data:image/')]").size(), 1u);
  EXPECT_EQ(app.find("//a[@href='https://example.org/p.png']").size(), 1u);
}

}  // namespace
