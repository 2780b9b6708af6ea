// Live file transfer between real API applications over bare-repository
// mailboxes: files arrive byte for byte, survive a cut link and a restart
// of either side, stay apart between contacts, and hostile frames change
// nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "quarn_client/files/overlay.hpp"
#include "quarn_client/ops.hpp"
#include "quarn_client/ui_adapter.hpp"
#include "transfer_world.hpp"

namespace transfer_test {
namespace {

using files::OutgoingFile;
using webrtc_core::transfer::CHUNK_MAX;
using webrtc_core::transfer::TransferPhase;
namespace chat = webrtc_core::chat;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

std::string start(World& w, User& from, User& to, OutgoingFile file) {
  auto id = w.run(files::start_outgoing(from.api, from.t, from.contact_of.at(to.name), from.profile_id, std::move(file)));
  EXPECT_TRUE(id.has_value()) << (id ? "" : id.error());
  return id.value_or("");
}

const Json* find_by(const Json& rows, std::string_view key, std::string_view value) {
  if (!rows.is_array()) return nullptr;
  for (const Json& row : rows.items())
    if (text_of(row, key) == value) return &row;
  return nullptr;
}

Json inbox(World& w, User& u) { return *w.ok(u, "GET", "/messages/inbox").find("messages"); }
Json records(World& w, User& u) { return *w.ok(u, "GET", "/resources/file-transfers").find("items"); }

std::string bytes_of(const Json& row) {
  auto bytes = support::base64_decode_long(text_of(row, "attachmentData"));
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Expects the file to be in `to`'s inbox as sent, and both records complete.
void expect_arrived(World& w, User& from, User& to, const std::string& id, const OutgoingFile& f) {
  const Json rows = inbox(w, to);
  const Json* row = find_by(rows, "outboundMessageId", id);
  ASSERT_NE(row, nullptr) << f.name << " did not arrive";
  EXPECT_EQ(text_of(*row, "attachmentName"), f.name);
  EXPECT_EQ(text_of(*row, "attachmentMime"), f.mime);
  EXPECT_EQ(row->find("attachmentSize")->as_int(), static_cast<std::int64_t>(f.bytes.size()));
  EXPECT_EQ(text_of(*row, "senderId"), from.profile_id);
  EXPECT_TRUE(bytes_of(*row) == f.bytes) << f.name << ": the bytes differ";
  for (User* u : {&from, &to}) {
    const Json recs = records(w, *u);
    const Json* rec = find_by(recs, "id", id);
    ASSERT_NE(rec, nullptr) << u->name << " has no record of " << f.name;
    EXPECT_EQ(text_of(*rec, "phase"), "complete") << u->name << " " << f.name;
    EXPECT_EQ(text_of(*rec, "ciphertext"), "") << "the mailbox keeps no sealed text";
  }
}

std::uint64_t object_count(const fs::path& repo) {
  std::string cmd = "git -C " + people_test::q(repo) + " count-objects -v";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::uint64_t total = 0;
  char line[256];
  while (p && std::fgets(line, sizeof line, p)) {
    unsigned long long n = 0;
    if (std::sscanf(line, "count: %llu", &n) == 1 || std::sscanf(line, "in-pack: %llu", &n) == 1) total += n;
  }
  if (p) ::pclose(p);
  return total;
}

std::size_t largest_chunk(const User& u) {
  std::size_t most = 0;
  for (const std::string& text : u.frames_in) {
    auto f = ChatFrame::from_json(text);
    if (f)
      if (const auto* c = f->get<chat::FileChunk>()) most = std::max(most, c->data.size());
  }
  return most;
}

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = &w_.add_user("alice");
    b_ = &w_.add_user("bob");
    w_.befriend(*a_, *b_);
  }
  World w_;
  User* a_ = nullptr;
  User* b_ = nullptr;
};

TEST_F(Transfer, FilesArriveByteForByte) {
  User& a = *a_;
  User& b = *b_;
  const std::uint64_t objects_a = object_count(a.work), objects_b = object_count(b.work);
  const OutgoingFile big{"random.bin", "application/octet-stream", random_bytes(32 << 20, 1)};
  const std::string id = start(w_, a, b, big);
  w_.pump(a, b);
  ASSERT_TRUE(w_.settle());
  EXPECT_TRUE(b.errors.empty()) << b.errors.front();
  expect_arrived(w_, a, b, id, big);
  EXPECT_EQ(largest_chunk(b), CHUNK_MAX);
  // The sealed text and the progress stayed on the devices: the mailboxes
  // grew by the message and the two records, not by a copy per chunk.
  EXPECT_LT(object_count(a.work) - objects_a, 40u);
  EXPECT_LT(object_count(b.work) - objects_b, 40u);
  // A finished session keeps its progress but no longer its text.
  EXPECT_TRUE(a.t->mux.get(id)->ciphertext().empty());
  EXPECT_TRUE(b.t->mux.get(id)->ciphertext().empty());
  EXPECT_EQ(a.t->mux.get(id)->snapshot().phase, TransferPhase::Complete);

  const std::vector<OutgoingFile> small = {
      {"notes.txt", "text/plain", "Grüße, 世界 — a line\nand another\n"},
      {"empty.dat", "", ""},
      // Bytes that read as a message record are still just bytes.
      {"record.json", "application/json", R"({"v": 1, "body": "only this"})"},
  };
  for (const OutgoingFile& f : small) {
    const std::string sid = start(w_, a, b, f);
    w_.pump(a, b);
    ASSERT_TRUE(w_.settle());
    expect_arrived(w_, a, b, sid, f);
  }
  EXPECT_TRUE(b.errors.empty()) << b.errors.front();
  for (const fs::path& dir : {a.device, b.device})
    EXPECT_TRUE(!fs::exists(dir) || fs::is_empty(dir)) << dir << ": finished transfers leave nothing on the device";
}

TEST_F(Transfer, RefusedBeforeAnythingIsSent) {
  User& a = *a_;
  User& b = *b_;
  auto too_big = w_.run(files::start_outgoing(a.api, a.t, a.contact_of["bob"], a.profile_id,
                                              {"big", "", std::string((32 << 20) + 1, 'x')}));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "file exceeds 33554432 byte limit");
  EXPECT_TRUE(a.t->mux.order().empty());
  auto stranger = w_.run(files::start_outgoing(a.api, a.t, "no-such-contact", a.profile_id, {"f", "", "x"}));
  ASSERT_FALSE(stranger);
  EXPECT_TRUE(stranger.error().starts_with("direct: ")) << stranger.error();
  // Two sends in the same millisecond still get ids of their own.
  const std::string one = start(w_, a, b, {"one.txt", "text/plain", "1"});
  const std::string two = start(w_, a, b, {"two.txt", "text/plain", "2"});
  EXPECT_NE(one, two);
  w_.pump(a, b);
  ASSERT_TRUE(w_.settle());
  expect_arrived(w_, a, b, one, {"one.txt", "text/plain", "1"});
  expect_arrived(w_, a, b, two, {"two.txt", "text/plain", "2"});
}

TEST_F(Transfer, ACutLinkResumesAfterTheGreeting) {
  User& a = *a_;
  User& b = *b_;
  const OutgoingFile f{"cut.bin", "application/octet-stream", random_bytes(3 << 20, 2)};
  const std::string id = start(w_, a, b, f);
  w_.pump(a, b);
  ASSERT_TRUE(w_.run_until([&] {
    const auto* s = b.t->mux.get(id);
    return s && s->snapshot().bytes_done > s->meta().ciphertext_len / 3;
  }));
  w_.pipe(a, b).cut();
  ASSERT_TRUE(w_.settle());
  EXPECT_EQ(a.t->mux.get(id)->phase(), TransferPhase::Transferring) << "the send waits for the link";
  w_.pipe(a, b).restore();
  w_.greet(a, b);
  ASSERT_TRUE(w_.settle());
  expect_arrived(w_, a, b, id, f);
}

TEST_F(Transfer, TheSenderRestartsMidFile) {
  User& a = *a_;
  User& b = *b_;
  const OutgoingFile f{"restart.bin", "application/octet-stream", random_bytes(3 << 20, 3)};
  const std::string id = start(w_, a, b, f);
  w_.pump(a, b);
  ASSERT_TRUE(w_.run_until([&] {
    const auto* s = b.t->mux.get(id);
    return s && s->snapshot().bytes_done > s->meta().ciphertext_len / 2;
  }));
  w_.pipe(a, b).cut();
  ASSERT_TRUE(w_.settle());
  // A new interface thread's stores and API application on the same mailbox.
  w_.open(a);
  w_.pipe(a, b).restore();
  w_.greet(a, b);
  ASSERT_TRUE(w_.settle());
  expect_arrived(w_, a, b, id, f);
  ASSERT_NE(a.t->mux.get(id), nullptr) << "the send was taken up from the device store";
}

TEST_F(Transfer, TheReceiverRestartsMidFile) {
  User& a = *a_;
  User& b = *b_;
  const OutgoingFile f{"lost.bin", "application/octet-stream", random_bytes(3 << 20, 4)};
  const std::string id = start(w_, a, b, f);
  w_.pump(a, b);
  ASSERT_TRUE(w_.run_until([&] {
    const auto* s = b.t->mux.get(id);
    return s && s->snapshot().bytes_done > s->meta().ciphertext_len / 2;
  }));
  w_.pipe(a, b).cut();
  ASSERT_TRUE(w_.settle());
  w_.open(b);
  w_.pipe(a, b).restore();
  w_.greet(a, b);
  ASSERT_TRUE(w_.settle());
  // The receiver no longer knows it: the send ends failed, saying why...
  EXPECT_EQ(a.t->mux.get(id)->phase(), TransferPhase::Failed);
  EXPECT_EQ(a.t->failure(id).value_or(""), files::kReceiverLostTransfer);
  EXPECT_EQ(text_of(*find_by(records(w_, a), "id", id), "phase"), "failed");
  // ...and does not come back after a restart, while the file can be sent again.
  w_.open(a);
  w_.greet(a, b);
  ASSERT_TRUE(w_.settle());
  EXPECT_EQ(a.t->mux.get(id), nullptr);
  const std::string again = start(w_, a, b, f);
  w_.pump(a, b);
  ASSERT_TRUE(w_.settle());
  expect_arrived(w_, a, b, again, f);
}

TEST_F(Transfer, ContactsKeepTheirOwnTransfers) {
  User& a = *a_;
  User& b = *b_;
  User& c = w_.add_user("carol");
  w_.befriend(a, c);
  const OutgoingFile to_b{"for-bob.bin", "", random_bytes(1 << 20, 5)};
  const OutgoingFile to_c{"for-carol.bin", "", random_bytes(1 << 20, 6)};
  const OutgoingFile from_c{"from-carol.bin", "", random_bytes(1 << 20, 7)};
  const std::string ab = start(w_, a, b, to_b);
  const std::string ac = start(w_, a, c, to_c);
  const std::string ca = start(w_, c, a, from_c);
  // Carol offers under the id of Alice's send to Bob: it is refused and the
  // send goes on.
  ChatFrame spoof = ChatFrame::file_offer(ab, "x", "spoof", "", 10, 5000, 1);
  w_.inject(a, c, *spoof.to_json());
  w_.pump(a, b);
  w_.pump(a, c);
  w_.pump(c, a);
  ASSERT_TRUE(w_.settle());
  ASSERT_FALSE(a.errors.empty());
  EXPECT_EQ(a.errors.front(), "transfer: transfer id already in use");
  expect_arrived(w_, a, b, ab, to_b);
  expect_arrived(w_, a, c, ac, to_c);
  expect_arrived(w_, c, a, ca, from_c);
  for (const std::string& text : b.frames_in) {
    auto f = ChatFrame::from_json(text);
    ASSERT_TRUE(f);
    if (const auto* ch = f->get<chat::FileChunk>()) {
      EXPECT_EQ(ch->id, ab) << "a chunk of another contact reached bob";
    }
  }
}

// Frames a hostile or broken peer might send: each is refused with its
// text, and nothing else changes.
TEST_F(Transfer, HostileFramesChangeNothing) {
  User& a = *a_;
  User& b = *b_;
  User& c = w_.add_user("carol");
  w_.befriend(b, c);
  const OutgoingFile f{"held.bin", "", random_bytes(200000, 8)};
  const std::string id = start(w_, a, b, f);
  ASSERT_TRUE(w_.settle());  // bob holds the offer, nothing sent yet
  const auto* held = b.t->mux.get(id);
  ASSERT_NE(held, nullptr);
  const std::uint64_t len = held->meta().ciphertext_len;
  auto chunk = [&](std::uint64_t offset, std::string data, std::string tid = "") {
    return *ChatFrame{chat::FileChunk{tid.empty() ? id : tid, offset, std::move(data)}}.to_json();
  };
  struct Case {
    const char* what;
    User* from;
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unknown kind", &a, R"({"kind":"fileTeleport","id":"x"})", "json: "},
      {"wrong type", &a, R"({"kind":"fileAck","id":"x","bytesReceived":"many"})", "json: "},
      {"kind twice", &a, R"({"kind":"fileAck","kind":"fileAck","id":"x","bytesReceived":1})", "json: "},
      {"too large", &a, *ChatFrame::file_offer("file-big", "x", "big", "", 33554433, 100, 1).to_json(),
       "transfer: plaintext 33554433 exceeds 33554432"},
      {"gap", &a, chunk(10, "abc"), "transfer: gap at 10, have 0"},
      {"past the length", &a, chunk(0, std::string(len + 1, 'A')), "transfer: ciphertext overflow"},
      {"unknown chunk", &a, chunk(0, "abc", "file-none"), "unknown transfer"},
      {"unknown complete", &a, *ChatFrame{chat::FileComplete{"file-none"}}.to_json(), "unknown transfer"},
      {"another contact's chunk", &c, chunk(0, "abc"), "unknown transfer"},
      {"another contact's complete", &c, *ChatFrame{chat::FileComplete{id}}.to_json(), "unknown transfer"},
  };
  const auto before = b.t->mux.snapshots();
  const std::size_t rows = inbox(w_, b).items().size();
  for (const Case& k : cases) {
    b.errors.clear();
    w_.inject(b, *k.from, k.text);
    ASSERT_TRUE(w_.settle()) << k.what;
    ASSERT_EQ(b.errors.size(), 1u) << k.what;
    EXPECT_TRUE(b.errors[0].starts_with(k.error)) << k.what << ": " << b.errors[0];
    EXPECT_EQ(b.t->mux.snapshots(), before) << k.what;
  }
  EXPECT_EQ(inbox(w_, b).items().size(), rows);
  EXPECT_EQ(a.t->mux.get(id)->phase(), TransferPhase::Transferring) << "carol's frames did not reach alice's send";

  // A chunk altered on the way: the text does not open, bob's side fails
  // and no message is stored.
  std::string text = a.t->mux.get(id)->ciphertext();
  text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';
  b.errors.clear();
  w_.inject(b, a, chunk(0, text));
  ASSERT_TRUE(w_.settle());
  ASSERT_FALSE(b.errors.empty());
  EXPECT_TRUE(b.errors.front().starts_with("unseal: ")) << b.errors.front();
  EXPECT_EQ(b.t->mux.get(id)->phase(), TransferPhase::Failed);
  EXPECT_EQ(text_of(*find_by(records(w_, b), "id", id), "phase"), "failed");
  EXPECT_EQ(inbox(w_, b).items().size(), rows);
}

TEST_F(Transfer, TheOverlayFollowsTheTransfer) {
  User& a = *a_;
  User& b = *b_;
  std::vector<quarn_client::ui_adapter::SentMessageCache> cache;
  auto state_of = [&](User& u) {
    auto s = w_.run(quarn_client::ops::fetch_snapshot(u.api));
    EXPECT_TRUE(s.has_value());
    return std::move(*s).to_app_state(cache);
  };
  const OutgoingFile f{"photo.png", "image/png", random_bytes(400000, 9)};
  const std::string id = start(w_, a, b, f);
  ASSERT_TRUE(w_.settle());  // offered, no chunk yet
  const std::uint64_t a_chat = quarn_client::ui_adapter::contact_chat_id(b.contact_of["alice"]);
  const std::map<std::uint64_t, std::string> chats{{a_chat, b.contact_of["alice"]}};
  auto state = state_of(b);
  const auto count = [&](const parlora_ui::state::AppState& s) {
    int n = 0;
    for (const auto& chat : s.chats)
      for (const auto& m : chat.messages) n += m.transfer && m.transfer->transfer_id == id;
    return n;
  };
  files::overlay_file_transfers(state, *b.t, chats, quarn_client::ui_adapter::now_millis());
  files::overlay_file_transfers(state, *b.t, chats, quarn_client::ui_adapter::now_millis());
  ASSERT_EQ(count(state), 1) << "one provisional message, however often the overlay runs";
  const auto* chat = state.chat(a_chat);
  ASSERT_NE(chat, nullptr);
  const auto& provisional = chat->messages.back();
  EXPECT_EQ(provisional.author, parlora_ui::data::models::MessageAuthor::contact(a_chat));
  EXPECT_EQ(provisional.transfer->phase, parlora_ui::data::models::TransferPhase::Receiving);
  EXPECT_EQ(provisional.attachment->name, "photo.png");

  w_.pump(a, b);
  ASSERT_TRUE(w_.settle());
  // The stored message now carries the file; the view moves onto it.
  state = state_of(b);
  files::overlay_file_transfers(state, *b.t, chats, quarn_client::ui_adapter::now_millis());
  EXPECT_EQ(count(state), 1);
  for (const auto& m : state.chat(a_chat)->messages)
    if (m.transfer) {
      EXPECT_EQ(m.transfer->phase, parlora_ui::data::models::TransferPhase::Complete);
    }
}

}  // namespace
}  // namespace transfer_test
