// The frame round over scripted links and real API applications, with the
// desktop notifications going to a recording service on a session bus of
// the test's own (the program runs under dbus-run-session): notifications
// and the focus check, receipts onto the sent cache, key offers,
// rotations with their toasts and their pruning, and the live set's
// write-back.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <api_core/routes.hpp>
#include <crypto_core/rsa.hpp>
#include <support/encoding.hpp>

#include "facade_road.hpp"
#include "loop.hpp"
#include "quarn_live/calls.hpp"
#include "quarn_live/engine.hpp"
#include "scripted_links.hpp"

namespace quarn_live {
namespace {

using quarn_client::road::Client;
using quarn_client::testing::Loop;
using quarn_client::testing::run;
using testing::ScriptedLinks;
namespace road = quarn_client::road;
using parlora_ui::components::ToastController;
using parlora_ui::components::ToastMessage;

// org.freedesktop.Notifications, recording what it is asked to show.
class RecordingBus {
 public:
  // Starts the service thread and blocks until serve() has set one of the two flags, for at most
  // ten seconds, so a notification sent after construction finds the service name already taken.
  // The caller must check ready(), as the constructor itself reports nothing.
  RecordingBus() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [this] { return owned_ || failed_; });
  }
  // Quitting the loop lets serve() leave g_main_loop_run and release its GLib objects. The join
  // must end before the members go, because the thread uses the mutex, the condition variable and
  // the list.
  ~RecordingBus() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ready() const { return owned_; }
  // Returns a copy made under the lock, since the service thread may append to the list while the
  // test reads it.
  std::vector<std::pair<std::string, std::string>> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  // Waits until `n` have come (they travel through the bus daemon).
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    // `n` is the total since construction, not the number since the last wait: a test that waited
    // for 2 and expects one more waits for 3. False means ten seconds passed first.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return shown_.size() >= n; });
  }

 private:
  // The argument types must agree with the format string in on_call, "susssasa{sv}i" in, and with
  // the "(u)" it answers. GDBus checks incoming calls against this description, so a method not
  // declared here is refused before on_call sees it.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
      "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
      "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
      "</method></interface></node>";

  // A plain C callback, so the object comes back through `self`, the pointer given at
  // registration. It runs on the service thread, which is why the list is touched only under the
  // lock.
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* bus = static_cast<RecordingBus*>(self);
    if (std::string_view(method) == "Notify") {
      const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      // The "&s" items borrow their text from `params` and must not be freed; emplace_back copies
      // the two that are kept. A null target skips its item, here the actions, the hints and the
      // timeout.
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                    nullptr);
      {
        std::lock_guard lock(bus->mutex_);
        bus->shown_.emplace_back(summary, body);
      }
      // Wakes wait_for after the lock is released, so the waiter can take the mutex at once and
      // count again.
      bus->cv_.notify_all();
    }
    // Each call needs its answer, or a caller that waits for one would hang until its timeout. The
    // value must be a tuple, hence "(u)"; the notification id is 1 for each, as the tests don't
    // look at ids.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  }

  void serve() {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers an object's calls to the context that is the thread's default when the object
    // is registered. Without this push they would go to the global default context, which this
    // thread's loop does not run.
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus the failure is announced under the lock, so the constructor returns at
    // once instead of waiting out its ten seconds, and ready() is false.
    if (conn == nullptr) {
      std::lock_guard lock(mutex_);
      failed_ = true;
      cv_.notify_all();
      return;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that finds the name also
    // finds something to answer at this path.
    g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    {
      // Exactly one of the flags becomes true here, under the lock the constructor's wait uses to
      // check them.
      std::lock_guard lock(mutex_);
      owned_ = reply != nullptr;
      failed_ = reply == nullptr;
    }
    if (reply != nullptr) g_variant_unref(reply);
    cv_.notify_all();
    // Blocks here for the life of the object, dispatching Notify calls to on_call; the releases
    // below run only after the destructor quits the loop.
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(info);
    g_object_unref(conn);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Both are false while serve() is still starting; the constructor waits for either to change.
  bool owned_ = false, failed_ = false;
  // Pairs of summary and body, in the order the calls arrived.
  std::vector<std::pair<std::string, std::string>> shown_;
};

// The two clients last for the whole suite, while links and engines are replaced before each test.
// Alice's display name holds angle brackets so that the notification test can see them escaped.
// The clock is given to Bob's engine only.
struct Sides {
  Client alice = road::user("alice", "Alice <Liddell>"), bob = road::user("bob");
  std::shared_ptr<ScriptedLinks> al = std::make_shared<ScriptedLinks>(), bl = std::make_shared<ScriptedLinks>();
  std::unique_ptr<LiveEngine> a, b;
  std::int64_t clock = 1'700'000'000'000;
};

// Clients, their stored messages and the clock are shared by the tests, so what one test stores is
// still in the inbox for the next. New tests need message ids and bodies of their own, and must
// not rely on the clock's starting value.
class FrameRound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The home comes first because both clients start on its folder, and both must be started
    // before either can add the other as a contact.
    home_ = new people_test::HermeticHome();
    s_ = new Sides();
    road::start(s_->alice, home_->root());
    road::start(s_->bob, home_->root());
    road::add(s_->alice, s_->bob);
    road::add(s_->bob, s_->alice);
  }
  static void TearDownTestSuite() {
    // The clients go before the home whose folder they were started on.
    delete s_;
    delete home_;
  }
  void SetUp() override {
    Sides& s = *s_;
    // New links and engines give each test empty queues, no pending frames and no remembered
    // calls; only what the API applications stored survives.
    s.al = std::make_shared<ScriptedLinks>();
    s.bl = std::make_shared<ScriptedLinks>();
    s.a = std::make_unique<LiveEngine>(s.al, quarn_client::files::make_transfers());
    s.b = std::make_unique<LiveEngine>(s.bl, quarn_client::files::make_transfers());
    // The engine asks for the time through the shared field, so a test moves Bob's time by
    // assigning s_->clock, with no real waiting.
    s.b->set_clock([] { return s_->clock; });
    s.b->set_notifier(desktop_notifier());
    s.al->open = {ab()};
    s.bl->open = {ba()};
    // `peer` is a raw pointer, and Sides owns both ends; replacing one side's links alone would
    // leave the other pointing at the old ones.
    s.al->peer = s.bl.get();
    // Each side knows the link by its own contact id for the other, so a frame Alice sends to ab()
    // has to arrive at Bob under ba(), and the reverse.
    s.al->peer_key[ab()] = ba();
    s.bl->peer = s.al.get();
    s.bl->peer_key[ba()] = ab();
  }
  static std::string ab() { return s_->alice.contact_of.at("bob"); }
  static std::string ba() { return s_->bob.contact_of.at("alice"); }

  // Bob's live state, made in the test's component scope.
  struct Held {
    // A new Held is made for each with_ctx call, so signals, toast and refresh count start empty
    // there. What the engine itself remembers, such as pending frames, carries on from one call to
    // the next within a test.
    LiveCtx ctx;
    ui_runtime::Signal<std::optional<ToastMessage>> toast;
    std::vector<std::string> toasts;
    int refreshes = 0;
  };
  // Runs `body` with Bob's context inside one executor.
  void with_ctx(const std::function<ui_runtime::Task<void>(Held&)>& body) {
    // Declared before the loop, so it is destroyed after it: the running tasks hold pointers to
    // both `held` and `done`.
    Held held;
    bool done = false;
    Loop loop([&]() -> ui_runtime::Task<void> {
      held.toast = ui_runtime::create_signal(std::optional<ToastMessage>{});
      LiveCtx& c = held.ctx;
      c.api = ui_runtime::create_signal(s_->bob.api);
      c.session_active = ui_runtime::create_signal(true);
      c.keys_ready = ui_runtime::create_signal(true);
      c.live_contacts = ui_runtime::create_signal(IdSet{});
      c.offering = ui_runtime::create_signal(IdSet{});
      c.connecting = ui_runtime::create_signal(IdSet{});
      c.failed = ui_runtime::create_signal(IdSet{});
      c.live_lists = ui_runtime::create_signal(TriedDevices{});
      c.live_map = ui_runtime::create_signal(AppliedSignaling{});
      c.pair_phase = ui_runtime::create_signal(std::string());
      c.add_contact_open = ui_runtime::create_signal(false);
      c.add_contact_mode = ui_runtime::create_signal(false);
      c.optional_text = ui_runtime::create_signal(std::optional<std::string>{});
      c.device_pair_frame = ui_runtime::create_signal(std::string());
      c.key_offer = ui_runtime::create_signal(std::optional<PendingKeyOffer>{});
      c.rotations = ui_runtime::create_signal(std::map<std::string, RotatePending>{});
      c.sent_cache = ui_runtime::create_signal(std::vector<SentMessageCache>{});
      c.pending_outbound = ui_runtime::create_signal(std::set<std::string>{});
      const auto state = road::snapshot(s_->bob);
      // Maps the chat id the interface uses to the contact id the links use. Alice is the only
      // entry, so a call frame under another key belongs to nobody until a test adds that key.
      c.contact_ids = ui_runtime::create_signal(
          std::map<std::uint64_t, std::string>{{quarn_client::ui_adapter::contact_chat_id(ba()), ba()}});
      c.group_ids = ui_runtime::create_signal(std::map<std::uint64_t, std::string>{});
      c.state = ui_runtime::create_signal(state);
      c.calls = ui_runtime::create_signal(parlora_ui::call_state::CallController{});
      c.toast = ToastController(held.toast, ui_runtime::create_signal(std::uint32_t{0}));
      c.refresh = [&held] { ++held.refreshes; };
      // The pointers are parameters, not captures: a coroutine copies its parameters into its own
      // frame, whereas captures stay in the lambda object, which is gone once this expression
      // ends. What they point at lives in with_ctx, which waits for the task.
      return [](const std::function<ui_runtime::Task<void>(Held&)>* b, Held* h, bool* d) -> ui_runtime::Task<void> {
        auto running = (*b)(*h);
        co_await std::move(running);
        *d = true;
      }(&body, &held, &done);
    });
    // Blocks until the body has finished, so bodies may capture the test's locals by reference. A
    // timeout is a fatal failure but returns only from with_ctx; the test goes on with its next
    // line.
    ASSERT_TRUE(loop.run_until([&] { return done; }, std::chrono::seconds(60)));
  }
  // Alice sends one live text to Bob.
  static void alice_sends(const std::string& id, const std::string& body) {
    // Stores the text in Alice's API first, under the same id the live frame then carries, so that
    // a receipt naming the id refers to a message she has.
    road::ok(s_->alice, "POST", "/messages/direct", Json::object({{"toContactId", ab()}, {"body", body}, {"id", id}}));
    ASSERT_TRUE(run(s_->a->send_live_text(s_->alice.api, ab(), "", id, body, 1)).has_value());
  }

  static inline people_test::HermeticHome* home_ = nullptr;
  static inline Sides* s_ = nullptr;
};

// Frames that do not open are tried again by passes the rounds start beside
// themselves when a retry is due, and dropped after their last; a text
// afterwards is read and told.
TEST_F(FrameRound, FramesThatDoNotOpenAreTriedBesideTheRoundsThenDropped) {
  // Five frames under Alice's key with ids u0 to u4, whose body is no ciphertext, so each attempt
  // to open them fails.
  for (int i = 0; i < 5; ++i) {
    s_->bl->deliver(ba(), webrtc_core::ChatFrame::chat("u" + std::to_string(i), "x", "not a ciphertext", 1)
                              .to_json()
                              .value());
  }
  int rounds = 0;
  with_ctx([&](Held& h) -> ui_runtime::Task<void> {
    auto first = s_->b->frame_round(h.ctx);
    co_await std::move(first);
    // The first round keeps all five for later instead of dropping them at the first failure.
    EXPECT_EQ(s_->b->pending_unseals().size(), 5u);
    // Hang guard: the retries take a handful of rounds; a hundred times as
    // many at most.
    for (; rounds < 500 && !s_->b->pending_unseals().empty(); ++rounds) {
      // Jumps Bob's clock to the next due time, so retries need no real delay; the max keeps the
      // clock from running backwards when that time has already passed.
      if (const auto due = s_->b->next_unseal_due()) s_->clock = std::max(s_->clock, *due);
      auto round = s_->b->frame_round(h.ctx);
      co_await std::move(round);
      // The retry passes are tasks of their own beside the round, and this pause gives them a
      // chance to run before the next look at the pending set.
      co_await ui_runtime::sleep_ms(2);
    }
    EXPECT_TRUE(s_->b->pending_unseals().empty());
  });
  std::printf("dropped after %d rounds\n", rounds);
  alice_sends("u-good", "after the closed ones");
  with_ctx([&](Held& h) -> ui_runtime::Task<void> {
    auto round = s_->b->frame_round(h.ctx);
    co_await std::move(round);
    // The count is 1 because this with_ctx has a new Held; the rounds above counted in another
    // one.
    EXPECT_EQ(h.refreshes, 1);
  });
  int stored = 0;
  const Json inbox = road::ok(s_->bob, "GET", "/messages/inbox");
  // Counts by body, adding 0 or 1 per row, since the inbox also holds what other tests of the
  // suite stored.
  for (const Json& row : inbox.find("messages")->items()) stored += road::text_of(row, "body") == "after the closed ones";
  EXPECT_EQ(stored, 1);
}

TEST_F(FrameRound, NewChatsAreAnnouncedOnceEachWhileTheWindowHasNoFocus) {
  // Must exist before the round that notifies, as a notification sent while nobody owns the name
  // would not be recorded.
  RecordingBus bus;
  ASSERT_TRUE(bus.ready()) << "no session bus: run under dbus-run-session";
  alice_sends("n1", "first <b>bold</b>");
  alice_sends("n2", "second");
  s_->bl->focus = "false";
  with_ctx([&](Held& h) -> ui_runtime::Task<void> {
    auto round = s_->b->frame_round(h.ctx);
    co_await std::move(round);
    // One refresh for the round, although it read two texts.
    EXPECT_EQ(h.refreshes, 1);
    EXPECT_TRUE(h.ctx.live_contacts.peek().contains(ba()));
  });
  ASSERT_TRUE(bus.wait_for(2));
  const auto shown = bus.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].first, "Alice &lt;Liddell&gt;") << "names and texts reach the service as escaped markup";
  EXPECT_EQ(shown[0].second, "first &lt;b&gt;bold&lt;/b&gt;");
  EXPECT_EQ(shown[1].second, "second");

  // Focused: nothing; a focus answer other than exactly "true": shown; a
  // duplicate: nothing.
  alice_sends("n3", "while focused");
  s_->bl->focus = "true";
  with_ctx([&](Held& h) -> ui_runtime::Task<void> {
    auto round = s_->b->frame_round(h.ctx);
    co_await std::move(round);
  });
  // Taken while the last frame Alice sent is still that of n3, which Bob has already read; after
  // the next send, back() would be n4. Delivering it again makes the duplicate.
  const std::string again = s_->al->sent_to(ab()).back();
  alice_sends("n4", "unknown focus");
  s_->bl->deliver(ba(), again);
  s_->bl->focus = "";
  with_ctx([&](Held& h) -> ui_runtime::Task<void> {
    auto round = s_->b->frame_round(h.ctx);
    co_await std::move(round);
  });
  ASSERT_TRUE(bus.wait_for(3));
  // A notification too many would also travel through the daemon and could arrive after the third.
  // The pause gives it time to show up, so that the exact count below means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto later = bus.shown();
  ASSERT_EQ(later.size(), 3u);
  // The third one is n4, which shows that neither n3 under focus nor its replay was announced.
  EXPECT_EQ(later[2].second, "unknown focus");
}

TEST_F(FrameRound, ReceiptsMarkTheSentCacheAndReadOnesAreAcknowledged) {
  alice_sends("r1", "to be read");
  with_ctx([&](Held& h) -> ui_runtime::Task<void> {
    // Bob's side reads it with the chat open; the receipts go to Alice.
    h.ctx.optional_text.set(ba());
    auto round = s_->b->frame_round(h.ctx);
    co_await std::move(round);
  });
  IdSet live;
  // Alice's engine reads the frames directly, with no live context. One text brought two receipts,
  // and the later one says read.
  const IncomingFrames at_alice = run(s_->a->handle_dc_frames_with(s_->alice.api, live, std::nullopt, {}));
  ASSERT_EQ(at_alice.receipts.size(), 2u);
  EXPECT_EQ(at_alice.receipts[1].state, DeliveryStatus::Read);

  // The same receipts in a frame round at Bob's side for a text Bob sent.
  SentMessageCache entry;
  entry.client_id = "c5";
  entry.to_contact_id = ba();
  entry.body = "mine";
  // The receipts below name this id and not the client id "c5", so the entry is found by its API
  // id.
  entry.api_id = "b1";
  entry.chat_id = quarn_client::ui_adapter::contact_chat_id(ba());
  s_->bl->deliver(ba(), R"({"kind":"receipt","id":"b1","status":"delivered"})");
  // Both receipts are read in the same round: the entry ends at read, and one refresh covers the
  // two.
  s_->bl->deliver(ba(), R"({"kind":"receipt","id":"b1","status":"read"})");
  with_ctx([&](Held& h) -> ui_runtime::Task<void> {
    h.ctx.sent_cache.set({entry});
    auto round = s_->b->frame_round(h.ctx);
    co_await std::move(round);
    EXPECT_EQ(h.ctx.sent_cache.peek().size(), 1u);
    // The body is a coroutine, and the fatal ASSERT macros use a plain return, which a coroutine
    // does not allow. Hence an EXPECT followed by co_return wherever going on would read something
    // absent.
    if (h.ctx.sent_cache.peek().size() != 1u) co_return;
    EXPECT_EQ(h.ctx.sent_cache.peek()[0].receipt, std::optional<DeliveryStatus>(DeliveryStatus::Read));
    EXPECT_EQ(h.refreshes, 1);
  });
}

TEST_F(FrameRound, RotationsToastTheirStagesAndAreForgottenAfterAMinute) {
  const std::string c = ba();
  s_->bl->deliver(c, R"({"kind":"sessionRotate","id":"r1","stage":"request"})");
  // The same request twice under one id must leave one note, as a frame may arrive again.
  s_->bl->deliver(c, R"({"kind":"sessionRotate","id":"r1","stage":"request"})");
  with_ctx([&](Held& h) -> ui_runtime::Task<void> {
    auto round = s_->b->frame_round(h.ctx);
    co_await std::move(round);
    const auto notes = h.ctx.rotations.peek();
    EXPECT_TRUE(notes.contains(c) && h.toast.peek().has_value());
    if (!notes.contains(c) || !h.toast.peek().has_value()) co_return;
    // The note holds the rotation's id, the side that asked, Bob's clock at arrival, and false,
    // where the initiator's note further down has true.
    EXPECT_EQ(notes.at(c), (RotatePending{"r1", "incoming", s_->clock, false}));
    EXPECT_EQ(h.toast.peek()->text, "Peer requested a session key rotate. Open the contact to confirm.");

    // "accept" for a rotation this side did not start does nothing; "done"
    // on the answering side clears the note.
    h.toast.set(std::nullopt);
    // Entries are handed over directly here, without frames, so each stage can be tried against a
    // known note. This note is "incoming", and an accept only completes a rotation that is "mine".
    auto handling = s_->b->handle_rotations(h.ctx.api.peek(), {RotationEntry{c, "r1", "accept"}}, h.ctx.rotations,
                                            h.ctx.toast);
    co_await std::move(handling);
    EXPECT_TRUE(h.ctx.rotations.peek().contains(c));
    EXPECT_FALSE(h.toast.peek().has_value());
    auto done = s_->b->handle_rotations(h.ctx.api.peek(), {RotationEntry{c, "r1", "done"}}, h.ctx.rotations,
                                        h.ctx.toast);
    co_await std::move(done);
    EXPECT_FALSE(h.ctx.rotations.peek().contains(c));
    EXPECT_EQ(h.toast.peek()->text, "Session keys rotated.");

    // An initiator's completion that fails at the reset: the note goes, and
    // the toast says why.
    h.ctx.rotations.set({{"nobody", RotatePending{"r2", "mine", s_->clock, true}}});
    // The id matches the note and the note is "mine", so the accept goes on to reset the session;
    // there is no contact "nobody", and the reset fails. Only the start of the toast is compared,
    // as the rest is the API's own wording.
    auto failing = s_->b->handle_rotations(h.ctx.api.peek(), {RotationEntry{"nobody", "r2", "accept"}},
                                           h.ctx.rotations, h.ctx.toast);
    co_await std::move(failing);
    EXPECT_TRUE(h.ctx.rotations.peek().empty());
    EXPECT_TRUE(h.toast.peek()->text.starts_with("Session rotate failed: reset-session failed: ")) << h.toast.peek()->text;

    // Pruning: a minute old stays, a millisecond more goes; the future stays.
    h.ctx.rotations.set({{"a", RotatePending{"x", "incoming", s_->clock - 60'000, false}},
                         {"b", RotatePending{"y", "incoming", s_->clock - 60'001, false}},
                         {"c", RotatePending{"z", "incoming", s_->clock + 5'000, false}},
                         {"d", RotatePending{"w", "incoming", INT64_MIN, false}}});
    // Pruning runs even with no entries. The ages are 60,000 ms for a, which stays, and 60,001 for
    // b, which goes; c lies 5 seconds ahead and stays. For d, clock minus INT64_MIN does not fit
    // in 64 signed bits, yet it must count as old and go.
    auto pruning = s_->b->handle_rotations(h.ctx.api.peek(), {}, h.ctx.rotations, h.ctx.toast);
    co_await std::move(pruning);
    std::set<std::string> left;
    for (const auto& [k, v] : h.ctx.rotations.peek()) left.insert(k);
    EXPECT_EQ(left, (std::set<std::string>{"a", "c"}));
  });
}

TEST_F(FrameRound, AChangedKeyIsOfferedToTheUserAndTheLiveSetKeepsOtherWriters) {
  auto own = run(hello_from_session(s_->alice.api));
  ASSERT_TRUE(own.has_value());
  // Alice's profile with another key, which the hello shows it holds by
  // answering the challenge of Bob's side of the link.
  auto changed = crypto_core::rsa::generate_key_pair();
  ASSERT_TRUE(changed.has_value());
  // Only the key is replaced; the profile id stays Alice's, so Bob sees a known contact with
  // another key and not a new person.
  own->public_key = support::base64_encode(changed->public_key);
  const std::string message =
      api_core::routes::person::live_hello_message(s_->b->challenge_for(ba()), own->id);
  // Signed with the new private key, so the proof holds for the key the hello names. The message
  // includes the challenge of Bob's present engine for this link, so a proof made for another
  // engine would not fit.
  auto proof = crypto_core::rsa::sign(changed->private_key,
                                      std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
  ASSERT_TRUE(proof.has_value());
  const std::string hello =
      webrtc_core::ChatFrame{webrtc_core::chat::Hello{*own, 1, "", support::base64_encode(*proof)}}.to_json().value();
  // Put straight into Bob's links, since Alice's engine would send her real key.
  s_->bl->deliver(ba(), hello);
  with_ctx([&](Held& h) -> ui_runtime::Task<void> {
    auto round = s_->b->frame_round(h.ctx);
    co_await std::move(round);
    EXPECT_TRUE(h.ctx.key_offer.peek().has_value() && h.toast.peek().has_value());
    if (!h.ctx.key_offer.peek().has_value() || !h.toast.peek().has_value()) co_return;
    EXPECT_EQ(h.ctx.key_offer.peek()->contact_id, ba());
    EXPECT_EQ(h.toast.peek()->text,
              "Safety number changed for " + ba() + ". Open the contact to accept or reject the new key.");
    EXPECT_FALSE(h.ctx.live_contacts.peek().contains(ba())) << "a changed key does not make the link live";

    h.ctx.live_contacts.set({"kept", "gone"});
    // Takes the removals, then the additions, and applies them to the set as it is now. "kept" is
    // in neither list and stays, so an entry another writer added meanwhile is not lost.
    write_live_changes(h.ctx, {"gone"}, {"new"});
    EXPECT_EQ(h.ctx.live_contacts.peek(), (IdSet{"kept", "new"}));
  });
}


namespace calls_round {

using parlora_ui::call_state::CallPhase;
using webrtc_core::ChatFrame;
namespace chat = webrtc_core::chat;

std::string frame_text(chat::FrameVariant v) { return ChatFrame{std::move(v)}.to_json().value(); }
// Carol is no client, only a chat id and a link key; the test delivers her frames by hand and maps
// the two itself.
constexpr std::uint64_t kCarol = 777;
const std::string kCarolKey = "k-carol";

}  // namespace calls_round

// Bob's side of calls: invites ring once, a call going on is kept, and only
// the call's own contact accepts or ends it.
TEST_F(FrameRound, InvitesRingOnceKeepTheCurrentCallAndOnlyItsContactEndsIt) {
  using namespace calls_round;
  // Her link must be open for Bob's refusal to be sent to her.
  s_->bl->open.insert(kCarolKey);
  const std::uint64_t alice_ui = quarn_client::ui_adapter::contact_chat_id(ba());
  with_ctx([&](Held& h) -> ui_runtime::Task<void> {
    h.ctx.contact_ids.with_mut([](auto& ids) { ids[kCarol] = kCarolKey; });
    // A hundred invites in one round, the last with the largest session
    // number a frame can carry, and one of a media no call knows.
    for (std::uint64_t i = 0; i < 99; ++i) s_->bl->deliver(ba(), frame_text(chat::CallInvite{i, chat::CallMediaKind::Voice}));
    // Voice invites 0 to 98 came before this one, making a hundred. It is the only one with video,
    // so the call's video flag below shows that the last valid invite of a round decides.
    s_->bl->deliver(ba(), frame_text(chat::CallInvite{UINT64_MAX, chat::CallMediaKind::Video}));
    s_->bl->deliver(ba(), R"({"type":"callInvite","session":1,"media":"hologram"})");
    auto round = s_->b->frame_round(h.ctx);
    co_await std::move(round);
    const auto& c = h.ctx.calls.peek();
    EXPECT_TRUE(c.current.has_value());
    if (!c.current) co_return;
    EXPECT_EQ(c.current->contact_id, alice_ui);
    EXPECT_EQ(c.current->phase, static_cast<std::uint8_t>(CallPhase::Incoming));
    EXPECT_TRUE(c.current->video);
    // Bob numbers calls himself: the call is 1, not the UINT64_MAX the peer sent, and next_session
    // at 2 shows that a single number was used for a hundred invites.
    EXPECT_EQ(c.current->session, 1u);
    EXPECT_EQ(c.next_session, 2u) << "the round rang once";
    EXPECT_EQ(h.refreshes, 1);
    EXPECT_EQ(s_->bl->count_calls("start_mic_cam"), 0u) << "the camera stays off while the call rings";

    // An invite from a peer nobody maps: nothing but a refresh.
    s_->bl->deliver("k-stranger", frame_text(chat::CallInvite{5, chat::CallMediaKind::Voice}));
    auto second = s_->b->frame_round(h.ctx);
    co_await std::move(second);
    EXPECT_EQ(h.ctx.calls.peek().current->contact_id, alice_ui);
    EXPECT_EQ(h.refreshes, 2);

    // Carol calls meanwhile: Alice's call stays, Carol's is a missed one and
    // Carol hears it was refused.
    s_->bl->deliver(kCarolKey, frame_text(chat::CallInvite{3, chat::CallMediaKind::Voice}));
    auto busy = s_->b->frame_round(h.ctx);
    co_await std::move(busy);
    EXPECT_EQ(h.ctx.calls.peek().current->contact_id, alice_ui);
    const auto& history = h.ctx.state.peek().calls;
    EXPECT_FALSE(history.empty());
    if (!history.empty()) {
      // The newest call stands first in the history, so front() is the one just refused.
      EXPECT_EQ(history.front().contact_id, kCarol);
      EXPECT_EQ(history.front().kind, parlora_ui::data::models::CallKind::Missed);
    }
    const auto to_carol = s_->bl->sent_to(kCarolKey);
    EXPECT_EQ(to_carol.size(), 1u);
    if (!to_carol.empty()) {
      EXPECT_TRUE(ChatFrame::from_json(to_carol[0])->is<chat::CallReject>());
    }

    // Carol's accept and hang-up change nothing (her media stop all the same).
    s_->bl->deliver(kCarolKey, frame_text(chat::CallAccept{1}));
    // Both of Carol's frames carry 1, the very number of Alice's call. The number alone must
    // therefore not be enough; the contact the frame came from decides.
    s_->bl->deliver(kCarolKey, frame_text(chat::CallHangup{1}));
    auto others = s_->b->frame_round(h.ctx);
    co_await std::move(others);
    EXPECT_EQ(h.ctx.calls.peek().current->contact_id, alice_ui);
    EXPECT_EQ(h.ctx.calls.peek().current->phase, static_cast<std::uint8_t>(CallPhase::Incoming));
    EXPECT_EQ(s_->bl->count_calls("start_mic_cam"), 0u);
    EXPECT_EQ(s_->bl->count_calls("stop_media " + kCarolKey), 1u);
    // The count adds up over this context, one for each of the four rounds so far.
    EXPECT_EQ(h.refreshes, 4);

    // Alice gives up before Bob answers: a missed call, ended by the peer,
    // so nothing goes back to her.
    const std::uint64_t session = h.ctx.calls.peek().current->session;
    // The frame says 42 while Bob's call is 1, and the call ends all the same: each side has its
    // own numbers, so they are not compared.
    s_->bl->deliver(ba(), frame_text(chat::CallHangup{42}));
    auto ended = s_->b->frame_round(h.ctx);
    co_await std::move(ended);
    EXPECT_FALSE(h.ctx.calls.peek().current.has_value());
    const auto& after = h.ctx.state.peek().calls;
    EXPECT_FALSE(after.empty());
    if (!after.empty()) {
      EXPECT_EQ(after.front().contact_id, alice_ui);
      EXPECT_EQ(after.front().kind, parlora_ui::data::models::CallKind::Missed);
    }
    // The first question takes the mark away, so the second gets false. The mark tells that the
    // peer ended the call and needs no hang-up in return.
    EXPECT_TRUE(s_->b->take_peer_ended(session));
    EXPECT_FALSE(s_->b->take_peer_ended(session)) << "asked once";
    EXPECT_TRUE(s_->bl->sent_to(ba()).empty());
  });
}

// Bob's placed call connects on Alice's accept, and its media start once
// however often they are asked for; their failure is one toast.
TEST_F(FrameRound, AnAcceptConnectsThePlacedCallAndStartsItsMediaOnce) {
  using namespace calls_round;
  const std::uint64_t alice_ui = quarn_client::ui_adapter::contact_chat_id(ba());
  with_ctx([&](Held& h) -> ui_runtime::Task<void> {
    std::uint64_t session = 0;
    h.ctx.calls.with_mut([&](parlora_ui::call_state::CallController& c) {
      session = c.start_call(alice_ui, parlora_ui::data::models::CallKind::Outgoing, true);
    });
    // Sends the invite and starts the media in one go. The scripted links offer no camera, so the
    // start fails with a toast, while the call itself goes on ringing.
    auto placing = s_->b->place_call(h.ctx.toast, ba(), true);
    co_await std::move(placing);
    const auto invites = s_->bl->sent_to(ba());
    EXPECT_EQ(invites.size(), 1u);
    if (!invites.empty()) {
      const auto* inv = ChatFrame::from_json(invites[0])->get<chat::CallInvite>();
      EXPECT_TRUE(inv != nullptr && inv->session == 1 && inv->media == chat::CallMediaKind::Video);
    }
    EXPECT_EQ(h.ctx.calls.peek().current->phase, static_cast<std::uint8_t>(CallPhase::Calling)) << "rings until accepted";
    EXPECT_TRUE(h.toast.peek().has_value());
    if (h.toast.peek()) {
      EXPECT_EQ(h.toast.peek()->text,
                "Camera or microphone unavailable: voice/video needs a webview with RTCPeerConnection");
    }
    // Cleared so that a second toast for the same failure would be noticed after the accept.
    h.toast.set(std::nullopt);

    s_->bl->deliver(ba(), frame_text(chat::CallAccept{7}));
    auto round = s_->b->frame_round(h.ctx);
    co_await std::move(round);
    // The accept carried 7, yet the call keeps the number start_call gave it.
    EXPECT_EQ(h.ctx.calls.peek().current->session, session);
    EXPECT_EQ(h.ctx.calls.peek().current->phase, static_cast<std::uint8_t>(CallPhase::Connecting));
    EXPECT_EQ(s_->bl->count_calls("start_mic_cam"), 1u) << "the accept joined the placing's start";
    EXPECT_EQ(s_->b->media_starts(), 1u);
    EXPECT_FALSE(h.toast.peek().has_value()) << "its failure was shown once";

    // The peer's hang-up ends the call as this side's own and its media.
    s_->bl->deliver(ba(), frame_text(chat::CallHangup{7}));
    auto ended = s_->b->frame_round(h.ctx);
    co_await std::move(ended);
    EXPECT_FALSE(h.ctx.calls.peek().current.has_value());
    EXPECT_FALSE(h.ctx.state.peek().calls.empty());
    if (!h.ctx.state.peek().calls.empty()) {
      // A placed call stays listed as outgoing when the peer hangs up; it does not become a missed
      // one, unlike the unanswered incoming call in the test before.
      EXPECT_EQ(h.ctx.state.peek().calls.front().kind, parlora_ui::data::models::CallKind::Outgoing);
    }
    auto again = s_->b->start_call_media(ba(), false);
    const auto restarted = co_await std::move(again);
    // `first` tells that this request began a start of its own instead of joining an earlier one;
    // the ended call must have been forgotten for that.
    EXPECT_TRUE(restarted.first) << "the next call starts its media afresh";
    // The key and "voice" in the pattern leave out the earlier start, which was with video, so the
    // count is 1.
    EXPECT_EQ(s_->bl->count_calls("start_mic_cam " + ba() + " voice"), 1u);
  });
}

}  // namespace
}  // namespace quarn_live
