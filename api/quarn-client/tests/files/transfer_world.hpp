#pragma once
// Users with real API applications over bare-repository mailboxes, each
// with its own transfer manager, joined by in-memory channels. Every frame
// that arrives is handed to the receiver's frame loop at once, as the
// program's loop does; the channels' clock moves whenever nothing else can.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loop.hpp"
#include "people_fixture.hpp"
#include "quarn_client/files/transfers.hpp"
#include "quarn_client/ops.hpp"
#include "quarn_client/webrtc_native.hpp"
#include "support/encoding.hpp"

namespace transfer_test {

using api_core::Response;
using quarn_client::files::FramePipe;
using quarn_client::files::TransfersPtr;
using quarn_client::handle::ApiHandle;
using quarn_client::handle::ApiHandlePtr;
using support::Json;
using webrtc_core::ChatFrame;
namespace fs = std::filesystem;
namespace files = quarn_client::files;

inline std::string text_of(const Json& j, std::string_view key) {
  const Json* v = j.is_object() ? j.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

struct User {
  std::string name;
  fs::path bare, work, device;
  ApiHandlePtr api;
  TransfersPtr t;
  std::string profile_id;
  std::map<std::string, std::string> contact_of;  // other user's name -> contact id
  std::map<std::string, std::string> name_of;     // contact id -> other user's name
  // Frames not yet taken by the frame loop, and what handling them gave.
  std::deque<std::pair<std::string, std::string>> inbox;
  std::vector<std::string> errors;
  bool handling = false;
  std::vector<std::string> frames_in;  // every frame text that arrived
};

class World {
 public:
  World() : loop_([this]() -> ui_runtime::Task<void> { return scheduler(); }) {}
  ~World() {
    closing_ = true;
    for (const auto& [key, who] : native_peers_) quarn_client::webrtc_native::reset(key);
    jobs_.clear();
    users_.clear();
  }

  people_test::HermeticHome home;
  // Whether every arriving frame is kept in its user's `frames_in` (a
  // benchmark moving tens of megabytes would rather not copy them).
  bool record_frames = true;

  User& user(const std::string& name) { return *users_.at(name); }

  // A logged-in user with a profile, a device and a device store.
  User& add_user(const std::string& name) {
    auto u = std::make_unique<User>();
    u->name = name;
    u->bare = home.root() / (name + ".git");
    u->work = home.root() / (name + "-mailbox");
    EXPECT_EQ(people_test::sh("git init -q --bare " + people_test::q(u->bare)), 0);
    User& ref = *u;
    users_[name] = std::move(u);
    open(ref);
    ref.profile_id =
        text_of(ok(ref, "POST", "/profile/setup", Json::object({{"displayName", name}, {"handle", name}})), "id");
    ok(ref, "POST", "/devices/ensure", Json::object({{"id", name + "-laptop"}, {"label", "Laptop"}}));
    open_store(ref);
    return ref;
  }

  // A fresh API application and transfer manager on the user's mailbox
  // folder and device store, as after a restart of the program.
  void open(User& u) {
    auto made = run(ApiHandle::memory());
    ASSERT_TRUE(made.has_value()) << made.error();
    u.api = *made;
    Response r = call(u, "POST", "/auth/login",
                      Json::object({{"password", "pw-" + u.name},
                                    {"remotes", Json::array({Json::object({{"url", u.bare.string()}})})},
                                    {"workdir", u.work.string()}}));
    ASSERT_EQ(r.status, 200) << r.body.dump();
    u.t = files::make_transfers();
    if (!u.profile_id.empty()) open_store(u);
    u.inbox.clear();
    u.handling = false;
    for (auto& [key, pipe] : pipes_) {
      if (key.first == u.name) u.t->set_link(u.contact_of[key.second], &pipe->end(0));
      if (key.second == u.name) u.t->set_link(u.contact_of[key.first], &pipe->end(1));
    }
    for (const auto& [key, who] : native_peers_)
      if (who.first == u.name) u.t->set_link(key, &native_);
  }

  // The user's own folder under the data folder, found again after a restart.
  void open_store(User& u) {
    auto store = run(files::open_device_store(u.api, u.t));
    ASSERT_TRUE(store.has_value()) << store.error();
    if (!u.device.empty()) {
      ASSERT_EQ(u.t->device_store()->dir(), u.device) << "the same folder after a restart";
    }
    u.device = u.t->device_store()->dir();
  }

  // Verified contacts both ways, with sessions.
  void make_contacts(User& a, User& b) {
    for (auto [x, y] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      Json added = ok(*x, "POST", "/contacts", Json::object({{"gitUrl", y->bare.string()}, {"displayName", y->name}}));
      const std::string id = text_of(added, "id");
      x->contact_of[y->name] = id;
      x->name_of[id] = y->name;
      ok(*x, "POST", "/contacts/" + id + "/verify");
    }
  }

  // Contacts joined by the process's native data channels (one engine holds
  // both ends, each under the contact id its side uses). False when the
  // channel did not open; `why` says what failed.
  bool befriend_native(User& a, User& b, std::string& why) {
    make_contacts(a, b);
    if (!link_native(a, b, why)) return false;
    const std::string ka = a.contact_of[b.name], kb = b.contact_of[a.name];
    a.t->set_link(ka, &native_);
    b.t->set_link(kb, &native_);
    native_peers_[ka] = {a.name, b.name};
    native_peers_[kb] = {b.name, a.name};
    background_.push_back([this]() { return native_ticker(this); });
    if (tx_) tx_->send(0);
    return true;
  }

  // The link between two users goes, losing what is in flight (a native
  // link's sessions are reset), and comes back (a native link by a new
  // offer and answer). False when it did not; `why` says what failed.
  void cut(User& a, User& b) {
    if (auto it = pipes_.find({a.name, b.name}); it != pipes_.end()) return it->second->cut();
    quarn_client::webrtc_native::reset(a.contact_of[b.name]);
    quarn_client::webrtc_native::reset(b.contact_of[a.name]);
  }
  bool restore(User& a, User& b, std::string& why) {
    if (auto it = pipes_.find({a.name, b.name}); it != pipes_.end()) return it->second->restore(), true;
    return link_native(a, b, why);
  }

  // A frame text sent on `from`'s link to `to`, as a peer of any intent may
  // send one.
  bool send_raw(User& from, User& to, std::string_view text) {
    const std::string peer = from.contact_of.at(to.name);
    quarn_client::files::FrameLink* link = from.t->link_for(peer);
    return link != nullptr && link->dc_send(peer, text).has_value();
  }

 private:
  // One offer and answer between the users' keys on the process's engine,
  // until both channels are open.
  bool link_native(User& a, User& b, std::string& why) {
    namespace wn = quarn_client::webrtc_native;
    const std::string ka = a.contact_of[b.name], kb = b.contact_of[a.name];
    if (auto e = wn::ensure_engine(); !e) return why = e.error(), false;
    auto offer = wn::create_offer(ka);
    if (!offer) return why = offer.error(), false;
    auto answer = wn::accept_offer(kb, *offer);
    if (!answer) return why = answer.error(), false;
    if (auto done = wn::accept_answer(ka, *answer); !done) return why = done.error(), false;
    auto open = [](const std::string& k) {
      auto st = wn::status(k);
      const Json* o = st ? st->find("open") : nullptr;
      return o != nullptr && o->is_bool() && o->as_bool();
    };
    // A hang guard only: the channels open in about a second.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(open(ka) && open(kb))) {
      if (std::chrono::steady_clock::now() > until) return why = "the data channels did not open", false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 public:

  // Verified contacts both ways, with sessions, and a channel between them.
  void befriend(User& a, User& b, std::uint64_t bytes_per_ms = 60) {
    make_contacts(a, b);
    auto pipe = std::make_unique<FramePipe>(bytes_per_ms);
    pipe->set_peer_ids(b.contact_of[a.name], a.contact_of[b.name]);
    a.t->set_link(a.contact_of[b.name], &pipe->end(0));
    b.t->set_link(b.contact_of[a.name], &pipe->end(1));
    const std::string an = a.name, bn = b.name;
    pipe->on_receive(0, [this, an, bn](std::string text) { arrive(an, bn, std::move(text)); });
    pipe->on_receive(1, [this, an, bn](std::string text) { arrive(bn, an, std::move(text)); });
    pipes_[{a.name, b.name}] = std::move(pipe);
  }

  FramePipe& pipe(const User& a, const User& b) { return *pipes_.at({a.name, b.name}); }

  // The answer once the pushes the request handed to the sync supervisor's
  // threads have ended, so that the other users read what it wrote.
  Response call(User& u, std::string_view method, std::string_view path, Json body = Json::object()) {
    Response r = run(u.api->dispatch(method, path, std::move(body)));
    run(quarn_client::ops::pushes_done(u.api));
    return r;
  }
  Json ok(User& u, std::string_view method, std::string_view path, Json body = Json::object()) {
    Response r = call(u, method, path, std::move(body));
    EXPECT_EQ(r.status, 200) << u.name << " " << method << " " << path << ": " << r.body.dump().substr(0, 400);
    return r.body;
  }

  // Runs one task to its end while the channels and frame loops go on.
  template <typename T>
  T run(ui_runtime::Task<T> task) {
    auto out = std::make_shared<std::optional<T>>();
    auto holder = std::make_shared<std::optional<ui_runtime::Task<T>>>(std::move(task));
    post([holder, out]() { return fill(holder, out); });
    EXPECT_TRUE(loop_.run_until([&] { return tick(out->has_value()); }, std::chrono::seconds(300)))
        << "the task did not finish";
    if (!out->has_value()) std::abort();
    return std::move(**out);
  }
  void run(ui_runtime::Task<void> task) {
    auto done = std::make_shared<bool>(false);
    auto holder = std::make_shared<std::optional<ui_runtime::Task<void>>>(std::move(task));
    post([holder, done]() { return finish(holder, done); });
    EXPECT_TRUE(loop_.run_until([&] { return tick(*done); }, std::chrono::seconds(300))) << "the task did not finish";
  }

  // Until every frame has been delivered and handled and the device stores
  // have been written; false when `limit` ran out first.
  bool settle(std::chrono::milliseconds limit = std::chrono::seconds(300)) {
    return loop_.run_until([&] { return tick(quiet()); }, limit);
  }
  // Until `cond` holds (checked between frames).
  bool run_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(300)) {
    return loop_.run_until([&] { return tick(cond()); }, limit);
  }

  // Starts a pump for `to` on `from`'s side, as the chat screen does after
  // starting a transfer.
  void pump(User& from, const User& to) {
    auto api = from.api;
    auto t = from.t;
    const std::string peer = from.contact_of.at(to.name);
    post([api, t, peer]() { return files::pump_sends(api, t, peer); });
  }

  // The peers greet again: each side picks up its unfinished work for the other.
  void greet(User& a, User& b) {
    for (auto [x, y] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      auto api = x->api;
      auto t = x->t;
      const std::string peer = x->contact_of.at(y->name);
      post([api, t, peer]() { return files::resume_incomplete(api, t, peer); });
    }
  }

  // Hands a frame text to `to` as if `from` had sent it.
  void inject(User& to, const User& from, std::string text) { arrive(to.name, from.name, std::move(text)); }

  void post(std::function<ui_runtime::Task<void>()> job) {
    jobs_.push_back(std::move(job));
    if (tx_) tx_->send(0);
  }

 private:
  void arrive(const std::string& to, const std::string& from, std::string text) {
    auto it = users_.find(to);
    if (it == users_.end()) return;
    User& u = *it->second;
    if (!u.t) return;
    if (record_frames) u.frames_in.push_back(text);
    u.inbox.emplace_back(u.contact_of[from], std::move(text));
    if (!u.handling) {
      u.handling = true;
      User* up = &u;
      post([up]() -> ui_runtime::Task<void> { return frame_loop(up); });
    }
  }

  // Jobs are coroutines with parameters, never lambdas with captures: the
  // lambda is gone once the job has been started.
  template <typename T>
  static ui_runtime::Task<void> fill(std::shared_ptr<std::optional<ui_runtime::Task<T>>> holder,
                                     std::shared_ptr<std::optional<T>> out) {
    out->emplace(co_await std::move(**holder));
  }
  static ui_runtime::Task<void> finish(std::shared_ptr<std::optional<ui_runtime::Task<void>>> holder,
                                       std::shared_ptr<bool> done) {
    co_await std::move(**holder);
    *done = true;
  }

  // Native frames come in on the engine's thread; the loop looks for them
  // every few milliseconds.
  static ui_runtime::Task<void> native_ticker(World* w) {
    while (!w->native_peers_.empty() && !w->closing_) co_await ui_runtime::sleep_ms(2);
  }
  void take_native() {
    if (native_peers_.empty()) return;
    Json got = quarn_client::webrtc_native::take_all_messages();
    if (!got.is_object()) return;
    for (const auto& [key, texts] : got.members()) {
      auto who = native_peers_.find(key);
      if (who == native_peers_.end() || !texts.is_array()) continue;
      for (const Json& t : texts.items())
        if (t.is_string()) arrive(who->second.first, who->second.second, t.as_string());
    }
  }

  static ui_runtime::Task<void> frame_loop(User* u) {
    auto api = u->api;
    auto t = u->t;
    while (!u->inbox.empty() && u->t == t) {
      auto [peer, text] = std::move(u->inbox.front());
      u->inbox.pop_front();
      auto frame = ChatFrame::from_json(text);
      if (!frame) {
        u->errors.push_back(frame.error().text());
        continue;
      }
      auto handled = co_await files::handle_frame(std::move(*frame), api, t, peer);
      if (!handled) u->errors.push_back(handled.error());
    }
    if (u->t == t) u->handling = false;
  }

  ui_runtime::Task<void> scheduler() {
    auto [tx, rx] = ui_runtime::channel<int>();
    tx_.emplace(tx);
    for (;;) {
      while (!background_.empty()) {
        ui_runtime::spawn_app(background_.front()());
        background_.pop_front();
      }
      while (!jobs_.empty()) {
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
        ui_runtime::spawn_app(counted(this, job()));
      }
      auto got = co_await rx.recv();
      if (!got) co_return;
    }
  }
  static ui_runtime::Task<void> counted(World* w, ui_runtime::Task<void> job) {
    co_await std::move(job);
    --w->running_;
  }

  bool quiet() const {
    if (running_ != 0 || !jobs_.empty()) return false;
    for (const auto& [n, u] : users_)
      if (!u->inbox.empty() || u->handling || (u->t && !u->t->store_idle())) return false;
    for (const auto& [k, p] : pipes_)
      if (p->buffered(0) != 0 || p->buffered(1) != 0) return false;
    return true;
  }

  // Between passes of the loop: frames in flight are delivered once every
  // task waits for something else.
  bool tick(bool done) {
    if (done) return true;
    for (auto& [k, p] : pipes_) p->run_until_idle();
    take_native();
    return false;
  }

  quarn_client::files::NativeFrameLink native_;
  std::map<std::string, std::pair<std::string, std::string>> native_peers_;  // key -> (receiver, sender)
  bool closing_ = false;
  std::map<std::string, std::unique_ptr<User>> users_;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<FramePipe>> pipes_;
  std::deque<std::function<ui_runtime::Task<void>()>> jobs_;
  std::deque<std::function<ui_runtime::Task<void>()>> background_;  // not waited for by `settle`
  std::optional<ui_runtime::Sender<int>> tx_;
  int running_ = 0;
  quarn_client::testing::Loop loop_;
};

// ---- checks the transfer tests share ----

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

inline std::string start(World& w, User& from, User& to, files::OutgoingFile file) {
  auto id = w.run(files::start_outgoing(from.api, from.t, from.contact_of.at(to.name), from.profile_id, std::move(file)));
  EXPECT_TRUE(id.has_value()) << (id ? "" : id.error());
  return id.value_or("");
}

inline const Json* find_by(const Json& rows, std::string_view key, std::string_view value) {
  if (!rows.is_array()) return nullptr;
  for (const Json& row : rows.items())
    if (text_of(row, key) == value) return &row;
  return nullptr;
}

inline Json inbox(World& w, User& u) { return *w.ok(u, "GET", "/messages/inbox").find("messages"); }
// The transfer records the user's device keeps.
inline Json records(World&, User& u) { return Json::array(u.t->device_store()->records()); }
// The transfer records the user's mailbox holds (only an older version wrote any).
inline Json mailbox_records(World& w, User& u) {
  return *w.ok(u, "GET", "/resources/file-transfers").find("items");
}

inline std::string bytes_of(const Json& row) {
  auto bytes = support::base64_decode_long(text_of(row, "attachmentData"));
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Expects the file to be in `to`'s inbox as sent, and both records complete.
inline void expect_arrived(World& w, User& from, User& to, const std::string& id, const files::OutgoingFile& f) {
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
    EXPECT_EQ(text_of(*rec, "ciphertext"), "") << "an ended record keeps no sealed text";
    EXPECT_EQ(find_by(mailbox_records(w, *u), "id", id), nullptr) << u->name << ": the record stays on the device";
  }
}

}  // namespace transfer_test
