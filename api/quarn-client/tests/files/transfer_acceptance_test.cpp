// Live file transfer between real API applications over bare-repository
// mailboxes: files arrive byte for byte, survive a cut link and a restart
// of either side, stay apart between contacts, and hostile frames change
// nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

// Runs the links until the receiver holds more than `share` of the send's
// sealed text (0: any of it), the moment a test cuts, cancels or restarts.
bool run_until_received(World& w, const User& to, const std::string& id, double share) {
  return w.run_until([&] {
    const auto* s = to.t->mux.get(id);
    return s && s->snapshot().bytes_done > s->meta().ciphertext_len * share;
  });
}

// How many messages of `u`'s inbox carry the file of `id`.
int stored_copies(World& w, User& u, const std::string& id) {
  const Json rows = inbox(w, u);
  int copies = 0;
  for (const Json& row : rows.items()) copies += text_of(row, "outboundMessageId") == id;
  return copies;
}

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = &w_.add_user("alice");
    b_ = &w_.add_user("bob");
    w_.befriend(*a_, *b_);
  }
  // With half the send received the link goes, `who` restarts (a new
  // interface thread's stores and API application on the same mailbox) and
  // the link comes back with a greeting.
  void restart_mid_file(User& who, const std::string& id) {
    User& a = *a_;
    User& b = *b_;
    ASSERT_TRUE(run_until_received(w_, b, id, 0.5));
    w_.pipe(a, b).cut();
    ASSERT_TRUE(w_.settle());
    w_.open(who);
    w_.pipe(a, b).restore();
    w_.greet(a, b);
    ASSERT_TRUE(w_.settle());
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
  // Finished transfers leave their small records on the device, nothing else.
  for (const fs::path& dir : {a.device, b.device})
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().extension(), ".json") << e.path() << ": finished transfers keep no text on the device";
}

// What a bare mailbox holds: its commits, the bytes of its folder, and the
// paths its history ever gave transfer records.
struct BareMailbox {
  std::uint64_t commits = 0;
  std::uint64_t bytes = 0;
  std::uint64_t record_objects = 0;
};

std::string shell_output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  return out;
}

BareMailbox bare_mailbox(const fs::path& bare) {
  BareMailbox m;
  const std::string git = "git -C " + people_test::q(bare) + " ";
  m.commits = std::strtoull(shell_output(git + "rev-list --all --count 2>/dev/null").c_str(), nullptr, 10);
  for (const auto& e : fs::recursive_directory_iterator(bare))
    if (e.is_regular_file()) m.bytes += e.file_size();
  m.record_objects = std::strtoull(
      shell_output(git + "rev-list --all --objects | grep -c ' file-transfers/'").c_str(), nullptr, 10);
  return m;
}

// The paths the commits of `bare` after `commits` of them touched.
std::string touched_since(const fs::path& bare, std::uint64_t commits) {
  const std::string git = "git -C " + people_test::q(bare) + " ";
  const std::uint64_t now = bare_mailbox(bare).commits;
  if (now <= commits) return "";
  return shell_output(git + "log --format=%s --name-only -n " + std::to_string(now - commits) + " HEAD");
}

TEST_F(Transfer, ATransferCommitsOnlyItsMessageToEachMailbox) {
  User& a = *a_;
  User& b = *b_;
  const std::size_t size = 512 << 10;
  // The contacts' first message settles their sessions and keys (the
  // sessions' steps their seals wrote to the working tree ride with the next
  // commit, made here); what a transfer writes is measured on the next one.
  ASSERT_FALSE(start(w_, a, b, {"first.txt", "text/plain", "hello"}).empty());
  w_.pump(a, b);
  ASSERT_TRUE(w_.settle());
  for (User* u : {&a, &b}) {
    EXPECT_EQ(w_.call(*u, "POST", "/sync", Json::object()).status, 200);
    w_.run(quarn_client::ops::pushes_done(u->api));
  }
  const BareMailbox a0 = bare_mailbox(a.bare), b0 = bare_mailbox(b.bare);
  const OutgoingFile f{"kept.bin", "application/octet-stream", random_bytes(size, 31)};
  const std::string id = start(w_, a, b, f);
  const std::uint64_t sealed = a.t->mux.get(id)->meta().ciphertext_len;
  w_.pump(a, b);
  ASSERT_TRUE(w_.settle());
  for (User* u : {&a, &b}) w_.run(quarn_client::ops::pushes_done(u->api));
  expect_arrived(w_, a, b, id, f);
  const BareMailbox a1 = bare_mailbox(a.bare), b1 = bare_mailbox(b.bare);
  // One commit each: the sender's record of the message, the receiver's
  // stored message; neither the sealed text nor any progress.
  EXPECT_EQ(a1.commits - a0.commits, 1u) << touched_since(a.bare, a0.commits);
  EXPECT_EQ(b1.commits - b0.commits, 1u) << touched_since(b.bare, b0.commits);
  EXPECT_EQ(a1.record_objects, 0u);
  EXPECT_EQ(b1.record_objects, 0u);
  // The message once, and no more than its sealed size.
  EXPECT_LE(a1.bytes - a0.bytes, sealed) << "sealed " << sealed;
  EXPECT_LE(b1.bytes - b0.bytes, sealed) << "sealed " << sealed;
  EXPECT_GT(a1.bytes - a0.bytes, size / 2) << "the file itself is in the message";
  EXPECT_GT(b1.bytes - b0.bytes, size / 2);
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
  ASSERT_TRUE(run_until_received(w_, b, id, 1.0 / 3));
  w_.pipe(a, b).cut();
  ASSERT_TRUE(w_.settle());
  EXPECT_EQ(a.t->mux.get(id)->phase(), TransferPhase::Transferring) << "the send waits for the link";
  w_.pipe(a, b).restore();
  w_.greet(a, b);
  ASSERT_TRUE(w_.settle());
  expect_arrived(w_, a, b, id, f);
}

TEST_F(Transfer, AnOfferLostToACutIsSentAgain) {
  User& a = *a_;
  User& b = *b_;
  const OutgoingFile f{"late.txt", "text/plain", "offered twice\n"};
  w_.pipe(a, b).cut();
  auto failed = w_.run(files::start_outgoing(a.api, a.t, a.contact_of["bob"], a.profile_id, f));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("channel: ")) << failed.error();
  ASSERT_EQ(a.t->mux.order().size(), 1u) << "the session stays";
  const std::string id = a.t->mux.order().front();
  w_.pipe(a, b).restore();
  w_.greet(a, b);
  ASSERT_TRUE(w_.settle());
  expect_arrived(w_, a, b, id, f);
}

TEST_F(Transfer, CancellingEndsBothSides) {
  User& a = *a_;
  User& b = *b_;
  const OutgoingFile f{"stop.bin", "", random_bytes(2 << 20, 12)};
  // Bob cancels one, Alice the other, each mid-file.
  const std::string by_a = start(w_, a, b, f);
  w_.pump(a, b);
  ASSERT_TRUE(run_until_received(w_, b, by_a, 0));
  w_.run(files::cancel(a.api, a.t, a.contact_of["bob"], by_a));
  ASSERT_TRUE(w_.settle());
  const std::string by_b = start(w_, a, b, {"stop2.bin", "", f.bytes});
  w_.pump(a, b);
  ASSERT_TRUE(run_until_received(w_, b, by_b, 0));
  w_.run(files::cancel(b.api, b.t, b.contact_of["alice"], by_b));
  ASSERT_TRUE(w_.settle());
  for (const std::string& id : {by_a, by_b}) {
    for (User* u : {&a, &b}) {
      EXPECT_EQ(u->t->mux.get(id)->phase(), TransferPhase::Cancelled) << u->name;
      EXPECT_EQ(text_of(*find_by(records(w_, *u), "id", id), "phase"), "cancelled") << u->name;
    }
    EXPECT_EQ(find_by(inbox(w_, b), "outboundMessageId", id), nullptr);
  }
  // A cancelled send does not come back after a restart; cancelling what is
  // not held sends and writes nothing.
  const std::size_t frames = b.frames_in.size();
  w_.open(a);
  w_.run(files::cancel(a.api, a.t, a.contact_of["bob"], by_a));
  w_.greet(a, b);
  ASSERT_TRUE(w_.settle());
  EXPECT_TRUE(a.t->mux.order().empty());
  EXPECT_EQ(b.frames_in.size(), frames);
}

TEST_F(Transfer, TheSenderRestartsMidFile) {
  User& a = *a_;
  User& b = *b_;
  const OutgoingFile f{"restart.bin", "application/octet-stream", random_bytes(3 << 20, 3)};
  const std::string id = start(w_, a, b, f);
  w_.pump(a, b);
  ASSERT_NO_FATAL_FAILURE(restart_mid_file(a, id));
  expect_arrived(w_, a, b, id, f);
  ASSERT_NE(a.t->mux.get(id), nullptr) << "the send was taken up from the device store";
}

// A sender killed mid-file comes back with the sessions its mailbox kept.
// Whatever it seals first after the restart (a reconnect's signalling, a
// message) reaches the receiver before the rest of the file: it must not
// take the keys the file's text was sealed with, or the whole text arrives
// and cannot be opened.
TEST_F(Transfer, TheSenderRestartsAndSealsBeforeTheFileEnds) {
  User& a = *a_;
  User& b = *b_;
  const auto seal_and_open = [&](const std::string& body) {
    const Json sealed =
        w_.ok(a, "POST", "/messages/seal", Json::object({{"toContactId", a.contact_of["bob"]}, {"body", body}}));
    const Json opened = w_.ok(b, "POST", "/messages/unseal",
                              Json::object({{"fromContactId", b.contact_of["alice"]},
                                            {"ciphertext", text_of(sealed, "ciphertext")}}));
    EXPECT_EQ(text_of(opened, "body"), body);
  };
  // The session is running, as the live link's signalling leaves it.
  seal_and_open("hello");
  const OutgoingFile f{"killed.bin", "application/octet-stream", random_bytes(3 << 20, 7)};
  const std::string id = start(w_, a, b, f);
  w_.pump(a, b);
  ASSERT_TRUE(run_until_received(w_, b, id, 0.5));
  w_.pipe(a, b).cut();
  ASSERT_TRUE(w_.settle());
  w_.open(a);
  seal_and_open("back again");
  w_.pipe(a, b).restore();
  w_.greet(a, b);
  ASSERT_TRUE(w_.settle());
  EXPECT_TRUE(b.errors.empty()) << b.errors.front();
  expect_arrived(w_, a, b, id, f);
}

// A receiver keeps no part of a text over a restart: the sender, which
// still holds all of it, offers it again from its start, and the file
// arrives once. So too when the receiver had stored the file and went
// before its last acknowledgement left.
TEST_F(Transfer, TheReceiverRestartsMidFile) {
  User& a = *a_;
  User& b = *b_;
  const OutgoingFile f{"lost.bin", "application/octet-stream", random_bytes(3 << 20, 4)};
  const std::string id = start(w_, a, b, f);
  w_.pump(a, b);
  ASSERT_NO_FATAL_FAILURE(restart_mid_file(b, id));
  // The restarted receiver's one word on the send: it does not hold it.
  for (const std::string& e : b.errors) EXPECT_EQ(e, files::kUnknownTransfer);
  expect_arrived(w_, a, b, id, f);
  EXPECT_EQ(stored_copies(w_, b, id), 1);
  EXPECT_EQ(a.t->failure(id), std::nullopt);
  EXPECT_EQ(a.t->offered_again[id], 1);

  const OutgoingFile g{"stored.bin", "application/octet-stream", random_bytes(1 << 20, 14)};
  const std::string late = start(w_, a, b, g);
  w_.pump(a, b);
  ASSERT_TRUE(w_.run_until([&] {
    const auto* s = b.t->mux.get(late);
    return s != nullptr && s->phase() == TransferPhase::Complete;
  }));
  // Whatever of the last acknowledgement is still on its way is lost.
  w_.pipe(a, b).cut();
  ASSERT_TRUE(w_.settle());
  w_.open(b);
  w_.pipe(a, b).restore();
  w_.greet(a, b);
  ASSERT_TRUE(w_.settle());
  expect_arrived(w_, a, b, late, g);
  EXPECT_EQ(stored_copies(w_, b, late), 1);
  EXPECT_EQ(a.t->offered_again[late], 1) << "the last acknowledgement was lost";
}

// A receiver that loses the send every time it is offered again: after the
// last offer allowed the send ends failed, saying why, does not come back
// after a restart, and the file can be sent again.
TEST_F(Transfer, TheReceiverRestartsUntilTheSendEnds) {
  User& a = *a_;
  User& b = *b_;
  const OutgoingFile f{"lost.bin", "application/octet-stream", random_bytes(1 << 20, 15)};
  const std::string id = start(w_, a, b, f);
  w_.pump(a, b);
  // Each time the receiver holds half of it again, the link goes and the
  // receiver restarts.
  for (int lost = 0; lost <= files::kMaxOffersAgain; ++lost) {
    ASSERT_NE(a.t->mux.get(id)->phase(), TransferPhase::Failed) << "after " << lost << " losses";
    ASSERT_TRUE(run_until_received(w_, b, id, 0.5)) << "loss " << lost;
    w_.pipe(a, b).cut();
    ASSERT_TRUE(w_.settle());
    w_.open(b);
    w_.pipe(a, b).restore();
    w_.greet(a, b);
  }
  ASSERT_TRUE(w_.settle());
  EXPECT_EQ(a.t->offered_again[id], files::kMaxOffersAgain);
  EXPECT_EQ(a.t->mux.get(id)->phase(), TransferPhase::Failed);
  EXPECT_EQ(a.t->failure(id).value_or(""), files::kReceiverLostTransfer);
  EXPECT_EQ(text_of(*find_by(records(w_, a), "id", id), "phase"), "failed");
  EXPECT_EQ(stored_copies(w_, b, id), 0);
  w_.open(a);
  w_.greet(a, b);
  ASSERT_TRUE(w_.settle());
  EXPECT_EQ(a.t->mux.get(id), nullptr);
  const std::string again = start(w_, a, b, f);
  w_.pump(a, b);
  ASSERT_TRUE(w_.settle());
  expect_arrived(w_, a, b, again, f);
}

TEST_F(Transfer, AFileIsNotLostWhenStoringFails) {
  User& a = *a_;
  User& b = *b_;
  const OutgoingFile f{"kept.txt", "text/plain", "stored at a later try\n"};
  // Bob's mailbox cannot commit while a stale lock is in the way.
  const fs::path lock = b.work / ".git" / "index.lock";
  std::ofstream(lock).put('\n');
  const std::string id = start(w_, a, b, f);
  w_.pump(a, b);
  ASSERT_TRUE(w_.settle());
  ASSERT_FALSE(b.errors.empty());
  EXPECT_TRUE(b.errors.front().starts_with("direct-receive: ")) << b.errors.front();
  EXPECT_EQ(a.t->mux.get(id)->phase(), TransferPhase::Complete) << "the sender is done";
  // The lock goes; at the contact's next greeting what could not be written is.
  fs::remove(lock);
  w_.greet(a, b);
  ASSERT_TRUE(w_.settle());
  expect_arrived(w_, a, b, id, f);
  EXPECT_EQ(stored_copies(w_, b, id), 1) << "stored once";
  // A restart of the program still finds it.
  w_.open(b);
  EXPECT_EQ(stored_copies(w_, b, id), 1) << "kept in the mailbox";
}

// A sealed text opens only once: what it gave is kept on the device, so that
// a store that failed before a restart still stores the file.
TEST_F(Transfer, AFileIsNotLostWhenStoringFailsAndTheReceiverRestarts) {
  User& a = *a_;
  User& b = *b_;
  const OutgoingFile f{"survives.bin", "application/octet-stream", random_bytes(300000, 13)};
  const fs::path lock = b.work / ".git" / "index.lock";
  std::ofstream(lock).put('\n');
  const std::string id = start(w_, a, b, f);
  w_.pump(a, b);
  // Alice is done once bob has confirmed the whole text; her fileComplete
  // is lost with the link, so the store is not tried again before the restart.
  ASSERT_TRUE(w_.run_until([&] { return a.t->mux.get(id)->phase() == TransferPhase::Complete; }));
  w_.pipe(a, b).cut();
  ASSERT_TRUE(w_.settle());
  ASSERT_EQ(b.errors.size(), 1u);
  EXPECT_TRUE(b.errors.front().starts_with("direct-receive: ")) << b.errors.front();
  // The opened file waits on bob's device, readable by him alone.
  std::vector<fs::path> opened;
  for (const auto& e : fs::directory_iterator(b.device))
    if (e.path().extension() == ".opened") opened.push_back(e.path());
  EXPECT_EQ(opened.size(), 1u);
  for (const fs::path& p : opened)
    EXPECT_EQ(fs::status(p).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Nothing of that write pass reached the disk (as when the disk refused
  // it, its journal included): the restarted mailbox is as its last commit
  // left it, so the text opens once more and then no more.
  fs::remove(lock);
  ASSERT_EQ(people_test::sh("git -C " + people_test::q(b.work) + " reset -q --hard && git -C " +
                            people_test::q(b.work) + " clean -fdq"),
            0);
  fs::remove(b.work / ".git" / "quarn-flush-journal");
  w_.open(b);
  ASSERT_EQ(find_by(inbox(w_, b), "outboundMessageId", id), nullptr);
  const auto text = files::DeviceStore(b.device).read_text(id);
  ASSERT_TRUE(text.has_value());
  const Json unseal = Json::object({{"fromContactId", b.contact_of["alice"]}, {"ciphertext", *text}, {"raw", true}});
  const auto first_unseal = w_.call(b, "POST", "/messages/unseal", unseal);
  ASSERT_EQ(first_unseal.status, 200) << first_unseal.body.dump();
  ASSERT_NE(w_.call(b, "POST", "/messages/unseal", unseal).status, 200);

  w_.pipe(a, b).restore();
  w_.greet(a, b);
  ASSERT_TRUE(w_.settle());
  expect_arrived(w_, a, b, id, f);
  EXPECT_EQ(stored_copies(w_, b, id), 1) << "stored once";
  for (const auto& e : fs::directory_iterator(b.device))
    EXPECT_EQ(e.path().extension(), ".json") << e.path() << ": the ended transfer keeps only its record";
}

// What a restart takes up again from the device store, record by record.
TEST_F(Transfer, ResumeTakesUpOnlyUnfinishedSendsOfTheContact) {
  User& a = *a_;
  const std::string bob = a.contact_of["bob"];
  files::DeviceStore store(a.device);
  const std::string text(5000, 'A');
  struct Case {
    const char* id;
    Json record;
    bool text;
    bool resumed;
    std::uint64_t acked;
  };
  auto rec = [&](const char* id, const char* phase, const char* direction, long long done,
                 std::string contact = "") {
    return Json::object({{"id", id}, {"contactId", contact.empty() ? bob : contact}, {"direction", direction},
                         {"name", std::string(id) + ".bin"}, {"mime", ""}, {"size", 10}, {"bytesDone", done},
                         {"phase", phase}, {"createdAt", 5}});
  };
  const std::vector<Case> cases = {
      {"r-ok", rec("r-ok", "transferring", "send", 1000), true, true, 1000},
      {"r-negative", rec("r-negative", "transferring", "send", -5), true, true, 0},
      {"r-past", rec("r-past", "transferring", "send", 5001), true, false, 0},
      {"r-other", rec("r-other", "transferring", "send", 0, "someone-else"), true, false, 0},
      {"r-complete", rec("r-complete", "complete", "send", 0), true, false, 0},
      {"r-failed", rec("r-failed", "failed", "send", 0), true, false, 0},
      {"r-cancelled", rec("r-cancelled", "cancelled", "send", 0), true, false, 0},
      {"r-notext", rec("r-notext", "transferring", "send", 0), false, false, 0},
      {"r-end", rec("r-end", "transferring", "send", 5000), true, true, 5000},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store.write_record(c.id, c.record));
    if (c.text) {
      ASSERT_TRUE(store.write_text(c.id, text));
    }
  }
  w_.pipe(a, *b_).cut();  // nothing is to be sent here
  w_.run(files::resume_incomplete(a.api, a.t, bob));
  for (const Case& c : cases) {
    const auto* s = a.t->mux.get(c.id);
    EXPECT_EQ(s != nullptr, c.resumed) << c.id;
    if (s == nullptr) continue;
    EXPECT_EQ(s->acked(), c.acked) << c.id;
    EXPECT_EQ(s->phase(), c.acked == text.size() ? TransferPhase::Complete : TransferPhase::Transferring) << c.id;
  }
  // The one that had every byte confirmed has ended: its record is written
  // and the device keeps nothing of it.
  EXPECT_EQ(text_of(*find_by(records(w_, a), "id", "r-end"), "phase"), "complete");
  ASSERT_TRUE(w_.settle());
  EXPECT_FALSE(store.read_text("r-end"));
}

// Records an older version kept in the mailbox, sealed text and all: a
// send among them goes on from this device and its record leaves the
// mailbox; an ended one, or one the device has a newer word on, stays put.
TEST_F(Transfer, ASendAnOlderVersionKeptInTheMailboxGoesOnFromTheDevice) {
  User& a = *a_;
  User& b = *b_;
  const std::string bob = a.contact_of["bob"];
  const OutgoingFile f{"older.bin", "application/octet-stream", random_bytes(200000, 41)};
  const std::string b64 = support::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(f.bytes.data()), f.bytes.size()));
  const std::string text = text_of(w_.ok(a, "POST", "/messages/seal", Json::object({{"toContactId", bob}, {"dataB64", b64}})),
                                   "ciphertext");
  auto legacy = [&](const std::string& id, const char* phase) {
    return Json::object({{"id", id}, {"contactId", bob}, {"direction", "send"}, {"name", id + ".bin"},
                         {"mime", f.mime}, {"size", static_cast<long long>(f.bytes.size())}, {"bytesDone", 0},
                         {"phase", phase}, {"createdAt", 7}, {"ciphertext", text}});
  };
  w_.ok(a, "POST", "/resources/file-transfers", legacy("older", "transferring"));
  w_.ok(a, "POST", "/resources/file-transfers", legacy("older-done", "complete"));
  w_.ok(a, "POST", "/resources/file-transfers", legacy("older-ended-here", "transferring"));
  ASSERT_TRUE(files::DeviceStore(a.device).write_record(
      "older-ended-here", Json::object({{"id", "older-ended-here"}, {"contactId", bob}, {"direction", "send"},
                                        {"name", "x.bin"}, {"phase", "cancelled"}})));
  w_.ok(a, "POST", "/push");

  w_.open(a);  // the new version starts
  w_.greet(a, b);
  ASSERT_TRUE(w_.settle());
  EXPECT_TRUE(b.errors.empty()) << b.errors.front();
  EXPECT_EQ(a.t->mux.get("older-done"), nullptr);
  EXPECT_EQ(a.t->mux.get("older-ended-here"), nullptr) << "the device's record is the newer word";
  ASSERT_NE(a.t->mux.get("older"), nullptr);
  EXPECT_EQ(a.t->mux.get("older")->phase(), TransferPhase::Complete);
  const Json rows = inbox(w_, b);
  const Json* row = find_by(rows, "outboundMessageId", "older");
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(bytes_of(*row) == f.bytes);
  EXPECT_EQ(text_of(*find_by(records(w_, a), "id", "older"), "phase"), "complete");
  const Json kept = mailbox_records(w_, a);
  EXPECT_EQ(find_by(kept, "id", "older"), nullptr) << "the taken-up record left the mailbox";
  EXPECT_NE(find_by(kept, "id", "older-done"), nullptr);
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

  // Frames naming a transfer of the other direction: bob's chunk or
  // fileComplete under the id of alice's own send, alice's acknowledgement
  // or resume under the id of bob's receive. Neither session moves and
  // nothing is answered (a cancel would end the other side's session).
  struct Crossed {
    const char* what;
    User* to;
    User* from;
    std::string text;
    const char* error;  // none: handled without effect
  };
  const std::vector<Crossed> crossed = {
      {"chunk for a send", &a, &b, chunk(0, "abc"), "unknown transfer"},
      {"complete for a send", &a, &b, *ChatFrame{chat::FileComplete{id}}.to_json(), "unknown transfer"},
      {"ack for a receive", &b, &a, *ChatFrame{chat::FileAck{id, len}}.to_json(), nullptr},
      {"resume for a receive", &b, &a, *ChatFrame{chat::FileResume{id, len}}.to_json(), nullptr},
  };
  const auto sends = a.t->mux.snapshots();
  const auto receives = b.t->mux.snapshots();
  for (const Crossed& k : crossed) {
    a.errors.clear();
    b.errors.clear();
    const std::size_t to_a = a.frames_in.size() + (k.to == &a), to_b = b.frames_in.size() + (k.to == &b);
    w_.inject(*k.to, *k.from, k.text);
    ASSERT_TRUE(w_.settle()) << k.what;
    if (k.error != nullptr) {
      ASSERT_EQ(k.to->errors.size(), 1u) << k.what;
      EXPECT_EQ(k.to->errors[0], k.error) << k.what;
    } else {
      EXPECT_TRUE(k.to->errors.empty()) << k.what << ": " << k.to->errors.front();
    }
    EXPECT_EQ(a.t->mux.snapshots(), sends) << k.what;
    EXPECT_EQ(b.t->mux.snapshots(), receives) << k.what;
    EXPECT_EQ(a.frames_in.size(), to_a) << k.what << ": nothing goes back";
    EXPECT_EQ(b.frames_in.size(), to_b) << k.what << ": nothing goes back";
  }
  // Frames of other kinds are not the manager's.
  auto other = w_.run(files::handle_frame(ChatFrame::chat("m1", "x", "hi", 1), b.api, b.t, b.contact_of["alice"]));
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(*other);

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
