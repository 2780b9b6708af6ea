// A test peer on the process-wide engine: reads one JSON command a line on
// stdin, runs each on a plain thread of its own, and writes one JSON reply a
// line on stdout, tagged with the command's id.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "quarn_client/webrtc_native.hpp"
#include "support/json.hpp"
#include "webrtc_core/signaling.hpp"

namespace wn = quarn_client::webrtc_native;
using support::Json;

namespace {

// Guards stdout, which the command threads share.
std::mutex g_out;

// The lock covers the text, its newline and the flush, so lines from two commands never mix. The
// flush is needed because stdout is buffered when it is a pipe, and the reader would otherwise
// wait for a reply already written.
void reply(std::uint64_t id, Json body) {
  body.set("id", Json(static_cast<unsigned long long>(id)));
  std::lock_guard lock(g_out);
  std::fputs(body.dump().c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A missing or non-string value reads as "", so a command without "op" ends at the unknown-op
// answer instead of crashing the peer.
std::string str(const Json& cmd, std::string_view key) {
  const Json* v = cmd.find(key);
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}
// Anything but an unsigned number reads as 0. A flood without "count" therefore sends nothing and
// reports ok.
std::uint64_t num(const Json& cmd, std::string_view key) {
  const Json* v = cmd.find(key);
  return v != nullptr && v->is_uint() ? v->as_uint() : 0;
}

// Gives engine replies one shape: "ok" with "text" for a value, "ok" alone for a void success, and
// "ok" false with "error" for a failure. The branch must be decided at compile time, because a
// void reply has no value to put into a Json.
template <typename T>
Json result(const wn::Reply<T>& r) {
  Json out = Json::object();
  out.push("ok", Json(r.has_value()));
  if (!r) {
    out.push("error", Json(r.error()));
  } else if constexpr (!std::is_same_v<T, void>) {
    out.push("text", Json(*r));
  }
  return out;
}

// The i-th text of sender thread t: numbered, in turn non-ASCII, exactly
// 65536 bytes, short, and two-byte characters.
std::string flood_text(std::uint64_t t, std::uint64_t i) {
  // The text depends on nothing but t and i, so the receiver can rebuild it and compare whole
  // texts. For t = 1, i = 5 the head "t1:5:" has 5 bytes and 65531 x's fill it up to 65536; i = 6
  // gives the bare head "t1:6:".
  std::string head = "t" + std::to_string(t) + ":" + std::to_string(i) + ":";
  switch (i % 4) {
    case 0: return head + "gr\u00fc\u00df \u4e2d\u6587 \U0001F600";
    case 1: return head + std::string(65536 - head.size(), 'x');
    case 2: return head;
    default: {
      std::string s = head;
      for (int k = 0; k < 300; ++k) s += "\u00e9";
      return s;
    }
  }
}

// Skips names that start with a dot, which covers "." and "..". A directory that cannot be opened
// counts as 0. For /proc/self/fd the count includes the descriptor opendir itself holds, which
// cancels out when two counts are compared.
std::size_t count_dir(const char* path) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(path)) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
  }
  return n;
}

// Runs one command to its end and returns the reply body without the id. Several calls run at once
// on different threads, so what a command needs lives in its own locals.
Json run(const Json& cmd) {
  const std::string op = str(cmd, "op");
  if (op == "ensure") return result(wn::ensure_engine());
  if (op == "active") return Json::object({{"active", Json(wn::is_active())}});
  if (op == "offer") return result(wn::create_offer(str(cmd, "peer")));
  if (op == "accept_offer") {
    std::string text = str(cmd, "text");
    if (text.starts_with("kq1:")) {
      // A code as scanned: read it back to the bundle's JSON first.
      auto b = webrtc_core::SignalingBundle::from_qr_payload(text);
      // A code that cannot be read is answered in the same form as an engine error, and the engine
      // is not called.
      if (!b) return result(wn::Reply<std::string>(std::unexpect, b.error().text()));
      text = *b->to_json();
    }
    return result(wn::accept_offer(str(cmd, "peer"), text));
  }
  if (op == "accept_answer") return result(wn::accept_answer(str(cmd, "peer"), str(cmd, "text")));
  if (op == "adopt") return result(wn::adopt_session(str(cmd, "old"), str(cmd, "new")));
  if (op == "send") return result(wn::send(str(cmd, "peer"), str(cmd, "text")));
  if (op == "reset") {
    wn::reset(str(cmd, "peer"));
    return Json::object({{"ok", Json(true)}});
  }
  if (op == "status") {
    auto s = wn::status(str(cmd, "peer"));
    // No status becomes a JSON null, so the key is there either way.
    return Json::object({{"status", s ? *s : Json()}});
  }
  if (op == "take") return Json::object({{"messages", wn::take_all_messages()}});
  if (op == "buffered") {
    return Json::object({{"amount", Json(static_cast<unsigned long long>(wn::buffered_amount(str(cmd, "peer"))))}});
  }
  if (op == "wait_low") {
    return Json::object({{"amount", Json(static_cast<unsigned long long>(
                                         wn::wait_buffered_amount_low(str(cmd, "peer"), num(cmd, "threshold"))))}});
  }
  if (op == "resources") {
    return Json::object({{"threads", Json(static_cast<unsigned long long>(count_dir("/proc/self/task")))},
                         {"fds", Json(static_cast<unsigned long long>(count_dir("/proc/self/fd")))}});
  }
  if (op == "flood") {
    // `threads` plain threads each send `count` texts, keeping at most 1 MiB
    // in the send buffer.
    const std::string peer = str(cmd, "peer");
    // The counter is atomic because the senders all raise it; the string beside it needs the
    // mutex.
    std::atomic<std::uint64_t> failures{0};
    std::mutex first_mutex;
    std::string first_error;
    std::vector<std::thread> senders;
    for (std::uint64_t t = 0; t < num(cmd, "threads"); ++t) {
      // t is copied because the loop goes on changing it while the thread runs. The rest is
      // captured by reference, which holds because the senders are joined before these locals end.
      senders.emplace_back([&, t] {
        for (std::uint64_t i = 0; i < num(cmd, "count"); ++i) {
          // Without this wait a flood would pile up in memory: of 100 texts per thread 25 have the
          // full 65536 bytes, over 3 MiB for two threads.
          wn::wait_buffered_amount_low(peer, 1 << 20);
          if (auto r = wn::send(peer, flood_text(t, i)); !r) {
            ++failures;
            std::lock_guard lock(first_mutex);
            // Keeps the first error recorded, as later ones often just follow from it; the sender
            // goes on with its next text.
            if (first_error.empty()) first_error = r.error();
          }
        }
      });
    }
    for (auto& s : senders) s.join();
    return Json::object({{"ok", Json(failures == 0)}, {"failures", Json(static_cast<unsigned long long>(failures))},
                         {"error", Json(first_error)}});
  }
  if (op == "collect") {
    // A third thread drains until every flood text has come, checking that
    // each arrives once, in its sender's order, under the peer's id.
    const std::string peer = str(cmd, "peer");
    const std::uint64_t threads = num(cmd, "threads"), count = num(cmd, "count");
    // The index expected next from each sender. Order is checked per thread alone, since texts of
    // different threads may interleave freely.
    std::vector<std::uint64_t> next(threads, 0);
    std::uint64_t received = 0;
    std::string why;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(num(cmd, "timeout_ms"));
    std::thread drainer([&] {
      // Stops when all have come (2 * 100 = 200 in the test), at the first problem, or at the
      // deadline. Only this thread touches the counters and the reason until the join, so they
      // need no lock.
      while (received < threads * count && why.empty() && std::chrono::steady_clock::now() < deadline) {
        Json all = wn::take_all_messages();
        for (const auto& [key, list] : all.members()) {
          if (key != peer) {
            why = "texts under another key: " + key;
            continue;
          }
          for (const Json& t : list.items()) {
            const std::string& text = t.as_string();
            std::uint64_t th = 0, i = 0;
            // The bound on th must hold before it is used as an index into next.
            if (std::sscanf(text.c_str(), "t%lu:%lu:", &th, &i) != 2 || th >= threads) {
              why = "a text that was never sent";
              continue;
            }
            // One comparison finds loss, repeats and swaps: once texts 0 and 1 have come next is
            // 2, so another 1 or an early 3 fails. Comparing the whole text also finds damage
            // behind the head.
            if (i != next[th] || text != flood_text(th, i)) {
              if (why.empty()) why = "out of order or changed: thread " + std::to_string(th) + " text " + std::to_string(i);
              continue;
            }
            ++next[th];
            ++received;
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    drainer.join();
    // Taken after the drainer has ended, so it holds texts beyond the expected number, if there
    // are some.
    const std::string second = wn::take_all_messages().dump();
    return Json::object({{"ok", Json(why.empty() && received == threads * count)},
                         {"received", Json(static_cast<unsigned long long>(received))},
                         {"why", Json(why)},
                         {"second", Json(second)}});
  }
  if (op == "cycles") {
    std::uint64_t errors = 0;
    std::string first;
    for (std::uint64_t i = 0; i < num(cmd, "count"); ++i) {
      auto r = wn::create_offer(str(cmd, "peer"));
      if (!r) {
        ++errors;
        if (first.empty()) first = r.error();
      }
      // Reset runs after a failed offer as well, so the next cycle starts without a session from
      // this one.
      wn::reset(str(cmd, "peer"));
    }
    return Json::object({{"ok", Json(errors == 0)}, {"error", Json(first)}});
  }
  // An unknown op still gets a reply, so the caller learns of it at once instead of waiting out
  // its limit.
  return Json::object({{"ok", Json(false)}, {"error", Json("unknown op " + op)}});
}

}  // namespace

int main() {
  std::string line;
  std::vector<std::thread> running;
  while (std::getline(std::cin, line)) {
    auto cmd = support::parse_json(line);
    // A line that is not a JSON object is dropped without a reply, as it has no id to answer to.
    if (!cmd || !cmd->is_object()) continue;
    if (str(*cmd, "op") == "quit") break;
    const std::uint64_t id = num(*cmd, "id");
    // The id is read before the command is moved into the thread. A thread per command lets a long
    // "collect" run while later commands are served.
    running.emplace_back([id, c = std::move(*cmd)] { reply(id, run(c)); });
  }
  // Joining first lets each running command write its reply; _Exit below neither waits for threads
  // nor flushes stdio.
  for (auto& t : running) t.join();
  std::fflush(stdout);
  // The engine and its thread live for the whole process; leave without
  // tearing them down.
  std::_Exit(0);
}
