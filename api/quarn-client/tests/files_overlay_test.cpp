// The transfer view laid over the interface model, and the manager's small
// pieces that need no API: which sessions a contact's pump may send, and
// the device store.
#include <gtest/gtest.h>

#include <filesystem>

#include "quarn_client/files/overlay.hpp"
#include "task_runner.hpp"

namespace {

using namespace quarn_client::files;
namespace models = parlora_ui::data::models;
using parlora_ui::state::AppState;
using webrtc_core::transfer::FileOfferMeta;
using webrtc_core::transfer::TransferSession;

constexpr std::int64_t kNow = 1'700'000'100'000;

TransferSession receiving(std::string id, std::string name, std::string mime, std::uint64_t len, std::int64_t at) {
  return *TransferSession::receiver_from_offer(FileOfferMeta{id, "", name, mime, "", 10, len, at});
}
TransferSession sending(std::string id, std::string name, std::size_t len, std::int64_t at) {
  return *TransferSession::sender(FileOfferMeta{id, "", name, "text/plain", "", 10, len, at}, std::string(len, 'A'));
}

models::Message message(std::uint64_t id, std::int64_t seq, models::MessageAuthor author = models::MessageAuthor::own()) {
  models::Message m;
  m.id = id;
  m.seq = seq;
  m.author = author;
  m.text = "m" + std::to_string(id);
  return m;
}

models::Chat chat(std::uint64_t id, std::vector<models::Message> messages) {
  models::Chat c;
  c.id = id;
  c.kind = models::DirectChat{id};
  c.messages = std::move(messages);
  return c;
}

int views_of(const AppState& s, const std::string& id) {
  int n = 0;
  for (const auto& c : s.chats)
    for (const auto& m : c.messages) n += m.transfer && m.transfer->transfer_id == id;
  return n;
}

TEST(TransferOverlay, ViewsAndAttachments) {
  struct Case {
    const char* what;
    TransferSession session;
    models::FileTransferView view;
    models::MessageAttachment attachment;
  };
  const std::vector<Case> cases = {
      {"receiving, no type, empty text", receiving("r", "a.bin", "", 0, 1),
       {"r", "a.bin", std::nullopt, 0, 1, models::TransferPhase::Receiving, std::nullopt, std::nullopt},
       {"a.bin", "application/octet-stream", std::nullopt, 10}},
      {"sending", sending("s", "b.txt", 500, 1),
       {"s", "b.txt", "text/plain", 0, 500, models::TransferPhase::Sending, std::nullopt, std::nullopt},
       {"b.txt", "text/plain", std::nullopt, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view_from_session(c.session), c.view) << c.what;
    EXPECT_EQ(attachment_from_snap(c.session.snapshot()), c.attachment) << c.what;
  }
  auto done = sending("d", "c", 10, 1);
  (void)done.cancel("user");
  EXPECT_EQ(view_from_session(done).phase, models::TransferPhase::Cancelled);
  done.fail();
  EXPECT_EQ(view_from_session(done).phase, models::TransferPhase::Failed);
}

TEST(TransferOverlay, ProvisionalMessageOnceInItsChat) {
  auto t = make_transfers();
  t->mux.insert(receiving("file-7", "photo.png", "image/png", 100, 1'700'000'000'500));
  t->remember_contact("file-7", "contact-b");
  AppState s;
  s.chats = {chat(2, {message(1, 1'700'000'000'000), message(2, 5, models::MessageAuthor::system()),
                      message(3, 1'700'000'001'000)}),
             chat(3, {message(4, 1)})};
  const std::map<std::uint64_t, std::string> chats{{2, "contact-b"}};
  overlay_file_transfers(s, *t, chats, kNow);
  overlay_file_transfers(s, *t, chats, kNow);
  EXPECT_EQ(views_of(s, "file-7"), 1);
  const auto& msgs = s.chat(2)->messages;
  ASSERT_EQ(msgs.size(), 3u) << "the system message went, the provisional one came";
  EXPECT_EQ(msgs[1].transfer->transfer_id, "file-7") << "placed by its creation time";
  EXPECT_EQ(msgs[1].author, models::MessageAuthor::contact(2));
  EXPECT_EQ(msgs[1].seq, 1'700'000'000'500);
  EXPECT_EQ(msgs[1].attachment->name, "photo.png");
  EXPECT_EQ(s.chat(3)->messages.size(), 1u);

  // Progress refreshes the same message.
  (void)t->mux.get("file-7")->on_chunk(0, std::string(40, 'A'));
  overlay_file_transfers(s, *t, chats, kNow);
  EXPECT_EQ(views_of(s, "file-7"), 1);
  EXPECT_EQ(s.chat(2)->messages[1].transfer->bytes_done, 40u);
}

TEST(TransferOverlay, ChoosesTheRightMessage) {
  struct Case {
    const char* what;
    bool in_map;
    std::map<std::uint64_t, std::string> chats;
    bool stored_same_name;   // chat 3 holds a stored message of the file's name
    int expect_views;        // views of the transfer after the overlay
    bool stored_got_view;    // that stored message carries it
  };
  const std::vector<Case> cases = {
      {"no contact", false, {{2, "contact-b"}}, false, 0, false},
      {"contact without chat", true, {{9, "contact-b"}}, false, 0, false},
      {"chat named, same name elsewhere", true, {{2, "contact-b"}}, true, 1, false},
      {"no chat named, same name anywhere", true, {}, true, 1, true},
  };
  for (const Case& c : cases) {
    auto t = make_transfers();
    t->mux.insert(sending("file-1", "report.pdf", 100, 10));
    if (c.in_map) t->remember_contact("file-1", "contact-b");
    AppState s;
    models::Message stored = message(1, 5);
    stored.attachment =
        models::MessageAttachment{c.stored_same_name ? "report.pdf" : "other.pdf", "application/pdf", std::nullopt, 10};
    s.chats = {chat(2, {message(2, 1)}), chat(3, {stored})};
    const AppState before = s;
    overlay_file_transfers(s, *t, c.chats, kNow);
    EXPECT_EQ(views_of(s, "file-1"), c.expect_views) << c.what;
    EXPECT_EQ(s.chat(3)->messages.front().transfer.has_value(), c.stored_got_view) << c.what;
    if (c.expect_views == 0) {
      EXPECT_EQ(s.chats, before.chats) << c.what << ": nothing changes";
    }
  }
}

TEST(TransferOverlay, AFinishedViewIsNotTakenForANewTransfer) {
  auto t = make_transfers();
  t->mux.insert(sending("file-2", "a.txt", 50, 20));
  t->remember_contact("file-2", "contact-b");
  AppState s;
  models::Message old = message(1, 5);
  old.attachment = models::MessageAttachment{"a.txt", "text/plain", std::nullopt, 3};
  old.transfer = models::FileTransferView{"file-1", "a.txt", "text/plain", 9, 9, models::TransferPhase::Complete,
                                          std::nullopt, std::nullopt};
  s.chats = {chat(2, {old})};
  overlay_file_transfers(s, *t, {{2, "contact-b"}}, kNow);
  ASSERT_EQ(s.chat(2)->messages.size(), 2u);
  EXPECT_EQ(s.chat(2)->messages[0].transfer->transfer_id, "file-1");
  EXPECT_EQ(s.chat(2)->messages[1].transfer->transfer_id, "file-2");
  EXPECT_TRUE(s.chat(2)->messages[1].author.is_own());
}

TEST(TransferManager, APumpSeesOnlyItsContactsSessions) {
  auto t = make_transfers();
  t->mux.insert(sending("to-b", "x", 100, 1));
  t->mux.insert(sending("to-c", "y", 100, 1));
  t->remember_contact("to-b", "b");
  t->remember_contact("to-c", "c");
  EXPECT_EQ(send_pump_state(*t, "b"), (SendPumpState{false, false, true}));
  ASSERT_TRUE(t->mux.next_chunk_among(t->ids_of("b"), 1, 0));
  EXPECT_EQ(send_pump_state(*t, "b"), (SendPumpState{true, false, false}));
  EXPECT_EQ(send_pump_state(*t, "c"), (SendPumpState{false, false, true})) << "c's send is untouched";
  t->mux.get("to-b")->on_ack(100, 2);
  EXPECT_EQ(send_pump_state(*t, "b"), (SendPumpState{false, true, false}));
  EXPECT_EQ(send_pump_state(*t, "nobody"), SendPumpState{});
  EXPECT_EQ(t->session_of("to-b", "c"), nullptr) << "a session is reached only through its own contact";
}

// A link whose buffer holds what the test says, recording the marks the
// pump waited for and the frames it sent.
struct ScriptedLink : FrameLink {
  std::vector<std::uint64_t> buffered;  // answers of the waits, in order; then 0
  std::vector<std::uint64_t> marks;
  std::vector<std::string> sent;
  webrtc_core::error::Result<void> dc_send(std::string_view, std::string_view text) override {
    sent.emplace_back(text);
    return {};
  }
  std::uint64_t wait_buffered_amount_low(std::string_view, std::uint64_t threshold) override {
    marks.push_back(threshold);
    if (marks.size() > buffered.size()) return 0;
    return std::min(buffered[marks.size() - 1], threshold);
  }
  std::int64_t now_ms() override { return 1000; }
};

TEST(TransferManager, APumpWaitsForRoomThenEndsWhileItsChunkIsUnanswered) {
  auto t = make_transfers();
  ScriptedLink link;
  link.buffered = {9000};  // more than twice the smallest chunk: no chunk fits yet
  t->set_link("b", &link);
  auto s = sending("to-b", "x", 100000, 1);
  s.set_chunk_size(webrtc_core::transfer::CHUNK_MIN);
  t->mux.insert(std::move(s));
  t->remember_contact("to-b", "b");
  quarn_client::testing::run(pump_sends(nullptr, t, "b"));
  // Once its chunk is out, nothing can go until the acknowledgement: the
  // pump ends without waiting for the chunk to drain.
  EXPECT_EQ(link.marks, (std::vector<std::uint64_t>{16384, 8192}));
  ASSERT_EQ(link.sent.size(), 1u) << "one chunk, then the pump waits for its acknowledgement no more";
  EXPECT_NE(link.sent[0].find("\"fileChunk\""), std::string::npos);
  EXPECT_TRUE(t->mux.get("to-b")->in_flight());
  // A send that fails rewinds to what the peer confirmed.
  struct Refusing : ScriptedLink {
    webrtc_core::error::Result<void> dc_send(std::string_view, std::string_view) override {
      return std::unexpected(webrtc_core::WebrtcError::channel("closed"));
    }
  } refusing;
  t->set_link("b", &refusing);
  t->mux.get("to-b")->on_ack(4096, 1100);
  quarn_client::testing::run(pump_sends(nullptr, t, "b"));
  EXPECT_FALSE(t->mux.get("to-b")->in_flight());
  EXPECT_EQ(t->mux.get("to-b")->sent(), 4096u);
}

TEST(TransferManager, DeviceStoreKeepsTextsAndRecords) {
  const auto dir = std::filesystem::temp_directory_path() / ("quarn-device-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  DeviceStore store(dir);
  // Ids are the peer's choice: any text names one file pair.
  for (const std::string& id : {std::string("../../etc/passwd"), std::string(300, 'x'), std::string("b")}) {
    ASSERT_TRUE(store.write_text(id, "sealed " + id));
    ASSERT_TRUE(store.write_record(id, support::Json::object({{"id", id}})));
    EXPECT_EQ(store.read_text(id).value_or(""), "sealed " + id);
  }
  EXPECT_EQ(store.records().size(), 3u);
  EXPECT_EQ(store.records().front().find("id")->as_string(), "../../etc/passwd") << "in the order of their ids";
  store.remove("b");
  EXPECT_FALSE(store.read_text("b"));
  EXPECT_EQ(store.records().size(), 2u);
  // An ended transfer keeps its new record alone: no text, no opened file.
  const std::string ended(300, 'x');
  ASSERT_TRUE(store.write_opened(ended, "b64"));
  ASSERT_TRUE(store.write_ended(ended, support::Json::object({{"id", ended}, {"phase", "complete"}})));
  EXPECT_FALSE(store.read_text(ended));
  EXPECT_FALSE(store.read_opened(ended));
  ASSERT_EQ(store.records().size(), 2u);
  EXPECT_EQ(store.records().back().find("phase")->as_string(), "complete");
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().parent_path(), dir) << "nothing outside the folder";
  std::filesystem::remove_all(dir);
}

// A running transfer's progress reaches the device at most once an interval;
// a transfer's first record, its end and anyone waiting for the writes
// never wait for the interval.
TEST(TransferManager, ProgressWaitsForItsIntervalButFirstRecordsEndsAndWaitersDoNot) {
  const auto dir = std::filesystem::temp_directory_path() / ("quarn-progress-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto t = make_transfers();
  t->set_device_store(dir);
  t->set_progress_interval(std::chrono::hours(1));
  auto record = [](const std::string& id, long long done) {
    return support::Json::object({{"id", id}, {"bytesDone", done}});
  };
  auto on_device = [&](const std::string& id) -> long long {
    for (const support::Json& r : t->device_store()->records())
      if (r.find("id")->as_string() == id) {
        const support::Json* phase = r.find("phase");
        return phase != nullptr ? -2 : r.find("bytesDone")->as_int();
      }
    return -1;
  };
  quarn_client::testing::run([&]() -> ui_runtime::Task<void> {
    // Until everything queued is on the device (a hang guard only), or a
    // few turns of the loop where something is meant to wait.
    auto settle = [&]() -> ui_runtime::Task<void> {
      for (int i = 0; i < 30000 && !t->store_idle(); ++i) co_await ui_runtime::sleep_ms(1);
    };
    auto a_few_turns = [&]() -> ui_runtime::Task<void> {
      for (int i = 0; i < 20; ++i) co_await ui_runtime::sleep_ms(1);
    };
    t->queue_record("a", record("a", 1));
    co_await settle();
    EXPECT_EQ(on_device("a"), 1) << "a transfer's first record goes at once";
    EXPECT_TRUE(t->store_idle());
    t->queue_record("a", record("a", 2));
    t->queue_record("a", record("a", 3));
    co_await a_few_turns();
    EXPECT_EQ(on_device("a"), 1) << "progress waits for its interval";
    EXPECT_FALSE(t->store_idle());
    t->queue_record("b", record("b", 1));
    co_await settle();
    EXPECT_EQ(on_device("b"), 1) << "another transfer's first record does not wait";
    EXPECT_EQ(on_device("a"), 3) << "and takes the newest progress waiting with it";
    EXPECT_TRUE(t->store_idle());
    t->queue_record("a", record("a", 4));
    auto written = Transfers::store_written(t, "a");
    EXPECT_TRUE(co_await std::move(written));
    EXPECT_EQ(on_device("a"), 4) << "progress someone waits for goes at once";
    t->queue_record("a", record("a", 5));
    t->queue_ended("a", support::Json::object({{"id", "a"}, {"phase", "complete"}}));
    co_await settle();
    EXPECT_EQ(on_device("a"), -2) << "an end replaces the waiting progress and goes at once";
    EXPECT_TRUE(t->store_idle());
    t->set_progress_interval(std::chrono::milliseconds(0));
    t->queue_record("b", record("b", 2));
    co_await settle();
    EXPECT_EQ(on_device("b"), 2) << "without an interval every progress goes";
  }());
  std::filesystem::remove_all(dir);
}

}  // namespace
