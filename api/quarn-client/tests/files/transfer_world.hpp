#pragma once
// Users with real API applications over bare-repository mailboxes, each
// with its own transfer manager, joined by in-memory channels. Every frame
// that arrives is handed to the receiver's frame loop at once, as the
// program's loop does; the channels' clock moves whenever nothing else can.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "loop.hpp"
#include "people_fixture.hpp"
#include "quarn_client/files/transfers.hpp"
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
    jobs_.clear();
    users_.clear();
  }

  people_test::HermeticHome home;

  User& user(const std::string& name) { return *users_.at(name); }

  // A logged-in user with a profile, a device and a device store.
  User& add_user(const std::string& name) {
    auto u = std::make_unique<User>();
    u->name = name;
    u->bare = home.root() / (name + ".git");
    u->work = home.root() / (name + "-mailbox");
    u->device = home.root() / (name + "-device");
    EXPECT_EQ(people_test::sh("git init -q --bare " + people_test::q(u->bare)), 0);
    User& ref = *u;
    users_[name] = std::move(u);
    open(ref);
    ref.profile_id =
        text_of(ok(ref, "POST", "/profile/setup", Json::object({{"displayName", name}, {"handle", name}})), "id");
    ok(ref, "POST", "/devices/ensure", Json::object({{"id", name + "-laptop"}, {"label", "Laptop"}}));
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
    u.t->set_device_store(u.device);
    u.inbox.clear();
    u.handling = false;
    for (auto& [key, pipe] : pipes_) {
      if (key.first == u.name) u.t->set_link(u.contact_of[key.second], &pipe->end(0));
      if (key.second == u.name) u.t->set_link(u.contact_of[key.first], &pipe->end(1));
    }
  }

  // Verified contacts both ways, with sessions, and a channel between them.
  void befriend(User& a, User& b, std::uint64_t bytes_per_ms = 60) {
    for (auto [x, y] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      Json added = ok(*x, "POST", "/contacts", Json::object({{"gitUrl", y->bare.string()}, {"displayName", y->name}}));
      const std::string id = text_of(added, "id");
      x->contact_of[y->name] = id;
      x->name_of[id] = y->name;
      ok(*x, "POST", "/contacts/" + id + "/verify");
    }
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

  Response call(User& u, std::string_view method, std::string_view path, Json body = Json::object()) {
    return run(u.api->dispatch(method, path, std::move(body)));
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
    u.frames_in.push_back(text);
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
    return false;
  }

  std::map<std::string, std::unique_ptr<User>> users_;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<FramePipe>> pipes_;
  std::deque<std::function<ui_runtime::Task<void>()>> jobs_;
  std::optional<ui_runtime::Sender<int>> tx_;
  int running_ = 0;
  quarn_client::testing::Loop loop_;
};

}  // namespace transfer_test
