// A second process whose facade runs without a window: the readiness wait
// finds no page and starts the native engine, then every command is a facade
// task run by an executor on the main thread. One JSON command a line on
// stdin, one reply a line on stdout, tagged with the command's id.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "loop.hpp"
#include "quarn_client/webrtc_js.hpp"
#include "support/json.hpp"

namespace wj = quarn_client::webrtc_js;
using support::Json;
using ui_runtime::Task;

namespace {

std::mutex g_out;

void reply(const Json& cmd, Json body) {
  if (const Json* id = cmd.find("id")) body.set("id", *id);
  std::lock_guard lock(g_out);
  std::fputs(body.dump().c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string str(const Json& cmd, std::string_view key) {
  const Json* v = cmd.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

Json done(const wj::Done& r) {
  Json out = Json::object({{"ok", Json(r.has_value())}});
  if (!r) out.push("error", Json(r.error()));
  return out;
}
Json text(const wj::TextReply& r) {
  Json out = Json::object({{"ok", Json(r.has_value())}});
  out.push(r ? "text" : "error", Json(r ? *r : r.error()));
  return out;
}

Json ready_json(wj::WebrtcPeerReady r) {
  return Json::object({{"ready", Json(std::string(r.name()))}, {"native", Json(wj::using_native())}});
}
Json member(const char* key, Json value) { return Json::object({{key, std::move(value)}}); }
Json unknown(const std::string& op) { return Json::object({{"ok", Json(false)}, {"error", Json("unknown op " + op)}}); }

// Values awaited first, replies built by plain functions: GCC 12 cannot
// compile braced JSON literals inside a full expression that awaits.
Task<void> serve(Json cmd) {
  const std::string op = str(cmd, "op");
  const std::string peer = str(cmd, "peer");
  Json out;
  if (op == "wait") {
    const wj::WebrtcPeerReady r = co_await wj::wait_for_webrtc_status(2000);
    out = ready_json(r);
  } else if (op == "accept_offer") {
    const wj::TextReply r = co_await wj::accept_offer(peer, str(cmd, "text"));
    out = text(r);
  } else if (op == "send") {
    const wj::Done r = co_await wj::dc_send(peer, str(cmd, "text"));
    out = done(r);
  } else if (op == "take") {
    Json m = co_await wj::take_all_messages();
    out = member("messages", std::move(m));
  } else if (op == "open") {
    const bool open = co_await wj::peer_open(peer);
    out = member("open", Json(open));
  } else {
    out = unknown(op);
  }
  reply(cmd, std::move(out));
}

struct Inbox {
  std::optional<ui_runtime::Receiver<Json>> rx;
};

Task<void> dispatch(Inbox* inbox) {
  for (;;) {
    auto cmd = co_await inbox->rx->recv();
    if (!cmd) co_return;
    ui_runtime::spawn(serve(std::move(*cmd)));
  }
}

}  // namespace

int main() {
  auto ch = ui_runtime::channel<Json>();
  Inbox inbox;
  inbox.rx.emplace(std::move(ch.second));
  std::atomic<bool> eof{false};
  std::thread reader([tx = std::move(ch.first), &eof]() mutable {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (auto j = support::parse_json(line); j && j->is_object()) tx.send(std::move(*j));
    }
    eof = true;
    tx.send(Json());  // wakes the loop to see the end
  });
  quarn_client::testing::Loop loop([&inbox]() -> Task<void> { return dispatch(&inbox); });
  loop.run_until([&] { return eof.load(); }, std::chrono::hours(1));
  reader.join();
  // The engine and its thread live until the process ends.
  std::_Exit(0);
}
