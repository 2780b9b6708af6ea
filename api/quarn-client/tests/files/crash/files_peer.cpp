// One device of the crash test, in a process of its own: a real API
// application on a bare-repository mailbox and its working folder, the
// transfer manager with its device store, over the process-wide native
// engine. The test speaks to it in JSON lines over stdin and stdout; the
// interface loop answers one command at a time and handles the frames that
// arrive in between, as the program's frame loop does.
//
//   files_peer <home>
//
// "arm_kill" is answered only when this device sends the last
// acknowledgement of a receive; the device then stops where it stands (its
// interface thread sleeps), so that the test kills it right after that
// acknowledgement has left.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "../../loop.hpp"
#include "../../peer_home.hpp"
#include "crash_words.hpp"
#include "quarn_client/files/transfers.hpp"
#include "quarn_client/ops.hpp"
#include "quarn_client/webrtc_native.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = quarn_client::files;
namespace wn = quarn_client::webrtc_native;
using support::Json;
using webrtc_core::ChatFrame;

std::mutex g_out;

void write_line(const Json& reply) {
  std::lock_guard lock(g_out);
  std::fputs(reply.dump().c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

using files_crash::sha256_hex;
using files_crash::text_of;

struct Device;

Json last_ack_reply(const Json& id, const std::string& transfer_id) {
  return Json::object({{"id", id}, {"lastAck", transfer_id}});
}

// The native link, watched: once armed, the last acknowledgement of a
// receive answers the arming command and stops the device.
class WatchedLink : public files::NativeFrameLink {
 public:
  explicit WatchedLink(Device& d) : device_(d) {}
  webrtc_core::error::Result<void> dc_send(std::string_view peer_id, std::string_view text) override;
  std::optional<Json> armed;  // the arming command's id

 private:
  Device& device_;
};

struct Device {
  quarn_client::handle::ApiHandlePtr api;
  files::TransfersPtr t;
  WatchedLink link{*this};
  // Frames taken from the engine and not yet handled, per peer in order.
  std::deque<std::pair<std::string, std::string>> frames;
  bool handling = false;
  bool done = false;
};

webrtc_core::error::Result<void> WatchedLink::dc_send(std::string_view peer_id, std::string_view text) {
  auto sent = NativeFrameLink::dc_send(peer_id, text);
  if (!sent || !armed || !device_.t) return sent;
  auto frame = ChatFrame::from_json(text);
  const auto* ack = frame ? frame->get<webrtc_core::chat::FileAck>() : nullptr;
  const auto* s = ack != nullptr ? device_.t->mux.get(ack->id) : nullptr;
  if (s == nullptr || !s->incoming() || ack->bytes_received != s->meta().ciphertext_len) return sent;
  // The acknowledgement has left once the channel holds nothing more (a
  // hang guard of 5 s, far above the usual millisecond); the test kills
  // this process once the sender says it has heard it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (wn::buffered_amount(std::string(peer_id)) > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  write_line(last_ack_reply(*armed, ack->id));
  for (;;) ::pause();
}

ui_runtime::Task<void> frame_loop(Device* d) {
  auto api = d->api;
  auto t = d->t;
  while (!d->frames.empty() && d->t == t) {
    auto [peer, text] = std::move(d->frames.front());
    d->frames.pop_front();
    auto frame = ChatFrame::from_json(text);
    if (!frame) continue;
    auto handling = files::handle_frame(std::move(*frame), api, t, peer);
    (void)co_await std::move(handling);
  }
  if (d->t == t) d->handling = false;
}

// Frames come in on the engine's thread; the loop looks for them every few
// milliseconds.
ui_runtime::Task<void> ticker(Device* d) {
  while (!d->done) {
    co_await ui_runtime::sleep_ms(2);
    if (!d->t || !wn::is_active()) continue;
    Json got = wn::take_all_messages();
    if (!got.is_object()) continue;
    for (const auto& [key, texts] : got.members())
      for (const Json& text : texts.items())
        if (text.is_string()) d->frames.emplace_back(key, text.as_string());
    if (!d->frames.empty() && !d->handling) {
      d->handling = true;
      ui_runtime::spawn_app(frame_loop(d));
    }
  }
}

// The request bodies are made outside the coroutine (g++ 12 cannot build
// braced lists of members inside one).
Json login_body(const Json& cmd) {
  return Json::object({{"password", "pw-" + text_of(cmd, "name")},
                       {"remotes", Json::array({Json::object({{"url", text_of(cmd, "bare")}})})},
                       {"workdir", text_of(cmd, "work")}});
}
Json profile_body(const std::string& name) { return Json::object({{"displayName", name}, {"handle", name}}); }
Json device_body(const std::string& name) { return Json::object({{"id", name + "-laptop"}, {"label", "Laptop"}}); }
Json contact_body(const Json& cmd) {
  return Json::object({{"gitUrl", text_of(cmd, "bare")}, {"displayName", text_of(cmd, "name")}});
}

std::optional<files::OutgoingFile> outgoing_of(const Json& cmd) {
  auto bytes = support::base64_decode_long(text_of(cmd, "b64"));
  if (!bytes) return std::nullopt;
  return files::OutgoingFile{text_of(cmd, "name"), "application/octet-stream", std::string(bytes->begin(), bytes->end())};
}

// A signaling step on the engine: the bundle it gives, or why it failed.
wn::Reply<std::string> signal(const std::string& op, const std::string& peer, const std::string& text) {
  if (auto e = wn::ensure_engine(); !e) return std::unexpected(e.error());
  if (op == "offer") return wn::create_offer(peer);
  if (op == "accept_offer") return wn::accept_offer(peer, text);
  if (auto r = wn::accept_answer(peer, text); !r) return std::unexpected(r.error());
  return std::string();
}

ui_runtime::Task<Json> handle(Device* d, Json cmd) {
  const std::string op = text_of(cmd, "op");
  Json out = Json::object();
  auto fail = [&](std::string why) {
    out.set("error", Json(std::move(why)));
    return out;
  };
  auto call = [&](std::string method, std::string path, Json body = Json::object()) {
    return d->api->dispatch(method, path, std::move(body));
  };
  if (op == "setup") {
    auto making = quarn_client::handle::ApiHandle::memory();
    auto made = co_await std::move(making);
    if (!made) co_return fail(made.error());
    d->api = *made;
    const std::string name = text_of(cmd, "name");
    auto login = call("POST", "/auth/login", login_body(cmd));
    api_core::Response in = co_await std::move(login);
    if (in.status != 200) co_return fail(in.body.dump());
    if (const Json* fresh = cmd.find("fresh"); fresh && fresh->is_bool() && fresh->as_bool()) {
      auto setup = call("POST", "/profile/setup", profile_body(name));
      api_core::Response r = co_await std::move(setup);
      if (r.status != 200) co_return fail(r.body.dump());
      auto device = call("POST", "/devices/ensure", device_body(name));
      (void)co_await std::move(device);
    }
    d->t = files::make_transfers();
    d->t->set_fallback_link(&d->link);
    auto store = files::open_device_store(d->api, d->t);
    if (auto opened = co_await std::move(store); !opened) co_return fail(opened.error());
    auto session = call("GET", "/auth/session");
    api_core::Response s = co_await std::move(session);
    out.set("profileId", Json(text_of(s.body, "profileId")));
  } else if (op == "add") {
    auto adding = call("POST", "/contacts", contact_body(cmd));
    api_core::Response added = co_await std::move(adding);
    const std::string id = text_of(added.body, "id");
    if (id.empty()) co_return fail(added.body.dump());
    auto verifying = call("POST", "/contacts/" + id + "/verify");
    api_core::Response verified = co_await std::move(verifying);
    if (verified.status != 200) co_return fail(verified.body.dump());
    out.set("contactId", Json(id));
  } else if (op == "contacts") {
    auto asking = call("GET", "/contacts");
    api_core::Response r = co_await std::move(asking);
    out.set("contacts", r.body.is_object() && r.body.find("contacts") ? *r.body.find("contacts") : Json::array());
  } else if (op == "offer" || op == "accept_offer" || op == "accept_answer") {
    auto r = signal(op, text_of(cmd, "peer"), text_of(cmd, "text"));
    if (!r) co_return fail(r.error());
    out.set("text", Json(*r));
  } else if (op == "open") {
    auto st = wn::status(text_of(cmd, "peer"));
    const Json* o = st ? st->find("open") : nullptr;
    out.set("open", Json(o != nullptr && o->is_bool() && o->as_bool()));
  } else if (op == "send_file") {
    auto f = outgoing_of(cmd);
    if (!f) co_return fail("bad base64");
    const std::string contact = text_of(cmd, "contact");
    auto profile = call("GET", "/auth/session");
    api_core::Response s = co_await std::move(profile);
    auto starting = files::start_outgoing(d->api, d->t, contact, text_of(s.body, "profileId"), std::move(*f));
    auto id = co_await std::move(starting);
    if (!id) co_return fail(id.error());
    ui_runtime::spawn_app(files::pump_sends(d->api, d->t, contact));
    out.set("transferId", Json(*id));
  } else if (op == "greet") {
    auto greeting = files::resume_incomplete(d->api, d->t, text_of(cmd, "contact"));
    co_await std::move(greeting);
  } else if (op == "transfer") {
    const auto* s = d->t ? d->t->mux.get(text_of(cmd, "transferId")) : nullptr;
    out.set("held", Json(s != nullptr));
    if (s != nullptr) {
      out.set("phase", Json(std::string(webrtc_core::transfer::phase_name(s->phase()))));
      out.set("bytesDone", Json(static_cast<unsigned long long>(s->snapshot().bytes_done)));
    }
  } else if (op == "stored") {
    // The received message of an id as the mailbox keeps it, and the
    // transfer's record as the device keeps it.
    const std::string id = text_of(cmd, "transferId");
    auto listing = call("GET", "/messages/inbox");
    api_core::Response inbox = co_await std::move(listing);
    int copies = 0;
    if (const Json* rows = inbox.body.find("messages"); rows && rows->is_array())
      for (const Json& row : rows->items())
        if (text_of(row, "outboundMessageId") == id) {
          ++copies;
          auto bytes = support::base64_decode_long(text_of(row, "attachmentData"));
          out.set("sha256", Json(bytes ? sha256_hex(std::string(bytes->begin(), bytes->end())) : std::string()));
        }
    out.set("copies", Json(copies));
    if (auto store = d->t ? d->t->device_store() : nullptr) {
      auto reading = ui_runtime::spawn_blocking([store] { return store->records(); });
      const std::vector<Json> rows = co_await std::move(reading);
      for (const Json& row : rows)
        if (text_of(row, "id") == id) out.set("record", Json(text_of(row, "phase")));
    }
  } else if (op == "arm_kill") {
    d->link.armed = *cmd.find("id");
    co_return Json();  // answered by the link
  } else {
    co_return fail("unknown op " + op);
  }
  co_return out;
}

ui_runtime::Task<void> serve(Device* d, ui_runtime::Receiver<std::string> rx) {
  ui_runtime::spawn_app(ticker(d));
  for (;;) {
    auto line = co_await rx.recv();
    if (!line) break;
    auto cmd = support::parse_json(*line);
    if (!cmd || !cmd->is_object()) continue;
    if (text_of(*cmd, "op") == "quit") break;
    const Json id = cmd->find("id") ? *cmd->find("id") : Json();
    auto handling = handle(d, std::move(*cmd));
    Json reply = co_await std::move(handling);
    // What the step wrote is on the mailbox's remote before it is answered.
    if (d->api) {
      auto pushed = quarn_client::ops::pushes_done(d->api);
      (void)co_await std::move(pushed);
    }
    if (reply.is_null()) continue;
    reply.set("id", id);
    write_line(reply);
  }
  d->done = true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: files_peer <home>\n");
    return 2;
  }
  const fs::path home = argv[1];
  quarn_client::testing::enter_peer_home(home);

  Device device;
  auto [tx, rx] = ui_runtime::channel<std::string>();
  std::thread reader([tx = std::move(tx)] {
    std::string line;
    while (std::getline(std::cin, line)) tx.send(line);
  });
  reader.detach();
  auto holder = std::make_shared<std::optional<ui_runtime::Receiver<std::string>>>(std::move(rx));
  quarn_client::testing::Loop loop([&device, holder]() { return serve(&device, std::move(**holder)); });
  loop.run_until([&] { return device.done; }, std::chrono::hours(1));
  std::fflush(stdout);
  // The engine and its thread live for the whole process; leave without
  // tearing them down.
  std::_Exit(0);
}
