// One device of the onion acceptance test, in a process of its own: a real
// API application logged in on a bare-repository mailbox, in a data home of
// its own, with Tor started after login on the private test network. The
// test speaks to it in JSON lines over stdin and stdout.
//
//   tor_peer <home> <network-settings-file>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "../../loop.hpp"
#include "../../peer_home.hpp"
#include "quarn_client/ops.hpp"
#include "quarn_client/tor.hpp"
#include "quarn_client/tor_native.hpp"
#include "quarn_client/web_storage.hpp"
#include "support/json.hpp"
#include "tor_core/client.hpp"
#include "webrtc_core/chat.hpp"

namespace {

namespace fs = std::filesystem;
using quarn_client::handle::ApiHandle;
using quarn_client::handle::ApiHandlePtr;
using support::Json;
namespace tn = quarn_client::tor_native;

template <typename T>
T run(ui_runtime::Task<T> task, std::chrono::milliseconds limit = std::chrono::minutes(10)) {
  std::optional<T> out;
  auto holder = std::make_shared<std::optional<ui_runtime::Task<T>>>(std::move(task));
  quarn_client::testing::Loop loop([holder, &out]() -> ui_runtime::Task<void> { out.emplace(co_await std::move(**holder)); });
  if (!loop.run_until([&] { return out.has_value(); }, limit)) {
    std::fprintf(stderr, "tor_peer: a task did not finish\n");
    std::abort();
  }
  return std::move(*out);
}
void run(ui_runtime::Task<void> task) {
  bool done = false;
  auto holder = std::make_shared<std::optional<ui_runtime::Task<void>>>(std::move(task));
  quarn_client::testing::Loop loop([holder, &done]() -> ui_runtime::Task<void> {
    co_await std::move(**holder);
    done = true;
  });
  if (!loop.run_until([&] { return done; }, std::chrono::minutes(10))) std::abort();
}

std::string text_of(const Json& j, std::string_view key) {
  const Json* v = j.is_object() ? j.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Device {
  ApiHandlePtr api;
  std::string name;
  std::string profile_id;
  std::vector<std::string> status_lines;
  std::mutex lines_mutex;

  // The answer once what the request wrote is on the mailbox's remote.
  api_core::Response call(std::string method, std::string path, Json body = Json::object()) {
    api_core::Response r = run(api->dispatch(method, path, std::move(body)));
    (void)run(quarn_client::ops::pushes_done(api));
    return r;
  }

  Json handle(const Json& cmd) {
    const std::string op = text_of(cmd, "op");
    Json out = Json::object();
    auto fail = [&](std::string why) {
      out.set("error", Json(std::move(why)));
      return out;
    };
    if (op == "setup") {
      name = text_of(cmd, "name");
      auto made = run(ApiHandle::memory());
      if (!made) return fail(made.error());
      api = *made;
      quarn_client::ops::LoginRequest login;
      login.remotes = {{text_of(cmd, "bare"), "", ""}};
      login.password = "pw-" + name;
      if (auto r = run(quarn_client::ops::login(api, login)); !r) return fail(r.error());
      auto setup = call("POST", "/profile/setup", Json::object({{"displayName", name}, {"handle", name}}));
      profile_id = text_of(setup.body, "id");
      if (profile_id.empty()) return fail(setup.body.dump());
      out.set("profileId", Json(profile_id));
    } else if (op == "add") {
      auto added = call("POST", "/contacts", Json::object({{"gitUrl", text_of(cmd, "bare")}, {"displayName", text_of(cmd, "name")}}));
      const std::string id = text_of(added.body, "id");
      if (id.empty()) return fail(added.body.dump());
      auto verified = call("POST", "/contacts/" + id + "/verify");
      if (verified.status != 200) return fail(verified.body.dump());
      // A first message by mailbox keeps the contact's published profile
      // key, which onion hellos are checked against.
      quarn_client::ops::SendRequest first;
      first.to_contact_id = id;
      first.text = "hi by mailbox";
      auto [path, body] = quarn_client::ops::send_request(first);
      auto sent = call("POST", path, std::move(body));
      if (sent.status != 200) return fail(sent.body.dump());
      out.set("contactId", Json(id));
    } else if (op == "start") {
      {
        std::lock_guard lock(tn::status_cell().mutex);
        status_lines.clear();
        tn::status_cell().observer = [this](const std::string& t) {
          std::lock_guard l(lines_mutex);
          status_lines.push_back(t);
        };
      }
      const auto began = std::chrono::steady_clock::now();
      auto started = run(tn::start_tor_after_login(api));
      out.set("seconds", Json(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()));
      if (!started) return fail(started.error());
      // The start writes this device's onion address into the mailbox and
      // hands the push to the sync threads; the other device reads the
      // address from the remote, so the answer waits for that push.
      (void)run(quarn_client::ops::pushes_done(api));
      Json lines = Json::array();
      {
        std::lock_guard l(lines_mutex);
        for (const auto& t : status_lines) lines.push_back(Json(t));
      }
      out.set("status", std::move(lines));
      out.set("proxy", Json(tn::current_socks_proxy().value_or("")));
      out.set("onion", Json(run(tn::local_onion_for("")).value_or("")));
      Json modes = Json::object();
      const fs::path root = quarn_client::web_storage::default_tor_state_dir();
      for (const auto& d : {root, root / "cache", root / "state"}) {
        struct stat st{};
        modes.set(d.string(), Json(::stat(d.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1));
      }
      out.set("modes", std::move(modes));
      out.set("stateDir", Json(root.string()));
    } else if (op == "contact") {
      // Reads the contacts' mailboxes again (their devices with them), then
      // records how to reach this one.
      const std::string id = text_of(cmd, "contact");
      auto synced = call("POST", "/messages/poll");
      auto listed = call("GET", "/contacts");
      for (const Json& row : listed.body.find("contacts")->items())
        if (text_of(row, "id") == id) out.set("onions", [&] {
          Json a = Json::array();
          for (auto& o : tn::contact_onions(row)) a.push_back(Json(o));
          return a;
        }());
      if (auto r = run(tn::ensure_onion_contact(api, id)); !r) return fail(r.error());
      (void)run(quarn_client::ops::pushes_done(api));
      out.set("ready", Json(run(tn::onion_ready(id))));
      out.set("syncStatus", Json(static_cast<int>(synced.status)));
    } else if (op == "hello") {
      const std::string id = text_of(cmd, "contact");
      const std::int64_t now = cmd.find("now") != nullptr ? cmd.find("now")->as_int() : now_ms();
      Json hello = Json::object({{"kind", "hello"}, {"now", now},
                                 {"profile", Json::object({{"id", text_of(cmd, "as").empty() ? profile_id : text_of(cmd, "as")},
                                                           {"displayName", name}})}});
      auto signed_hello = run(tn::signed_hello_for(api, id, hello.dump()));
      if (!signed_hello) return fail(signed_hello.error());
      std::string frame = *signed_hello;
      if (cmd.find("unsigned") != nullptr) frame = quarn_client::tor::hello_json_with_local_onion(hello.dump(), *run(tn::local_onion_for("")));
      const auto began = std::chrono::steady_clock::now();
      auto sent = run(tn::onion_send(id, frame));
      out.set("seconds", Json(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()));
      if (!sent) return fail(sent.error());
      out.set("frame", Json(frame));
    } else if (op == "send") {
      const std::string id = text_of(cmd, "contact");
      std::string frame = text_of(cmd, "frame");
      if (const Json* n = cmd.find("repeat"); n != nullptr) frame = std::string(static_cast<std::size_t>(n->as_int()), 'z');
      const auto began = std::chrono::steady_clock::now();
      auto sent = run(tn::onion_send(id, frame));
      out.set("seconds", Json(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()));
      if (!sent) return fail(sent.error());
    } else if (op == "drain") {
      const auto count = static_cast<std::size_t>(cmd.find("count")->as_int());
      const auto limit = std::chrono::milliseconds(cmd.find("ms")->as_int());
      const auto end = std::chrono::steady_clock::now() + limit;
      Json groups = Json::object();
      std::size_t got = 0;
      while (got < count && std::chrono::steady_clock::now() < end) {
        for (auto& [key, frames] : run(tn::take_all_onion_messages())) {
          Json* list = groups.find(key);
          if (list == nullptr) {
            groups.set(key, Json::array());
            list = groups.find(key);
          }
          for (auto& f : frames) {
            // Large frames are reported by size.
            list->push_back(f.size() > 4096 ? Json(static_cast<long long>(f.size())) : Json(f));
            ++got;
          }
        }
        if (got < count) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      out.set("frames", std::move(groups));
    } else if (op == "invite" || op == "reply") {
      webrtc_core::chat::HelloProfile p;
      p.id = profile_id;
      p.display_name = name;
      auto json = quarn_client::tor::mint_onion_pair_json(op, *run(tn::local_onion_for("")), p);
      if (!json) return fail(json.error());
      auto code = quarn_client::tor::onion_pair_qr_from_json(*json);
      if (!code) return fail(code.error());
      out.set("code", Json(*code));
    } else if (op == "read_code") {
      auto bundle = quarn_client::tor::parse_onion_pair_payload(text_of(cmd, "code"));
      if (!bundle) return fail(bundle.error());
      out.set("onion", Json(bundle->onion));
      out.set("type", Json(bundle->type));
    } else if (op == "explain") {
      // Why a hello does or does not prove its sender here (for failures).
      auto guard = tn::state().lock.try_lock();
      if (!guard || !tn::state().value) return fail("no running state");
      const auto& rt = *tn::state().value;
      auto hello = quarn_client::tor::read_signed_hello(text_of(cmd, "frame"), rt.local_onion);
      out.set("readable", Json(hello.has_value()));
      if (hello) {
        out.set("profileId", Json(hello->profile_id));
        auto c = rt.contact_by_profile.find(hello->profile_id);
        out.set("contact", Json(c != rt.contact_by_profile.end() ? c->second : ""));
        out.set("hasKey", Json(c != rt.contact_by_profile.end() && rt.key_by_contact.contains(c->second)));
      }
      out.set("localOnion", Json(rt.local_onion));
      out.set("proven", Json(tn::contact_for_frame(rt, text_of(cmd, "frame")).value_or("")));
    } else if (op == "remember") {
      run(tn::remember_peer_onion(text_of(cmd, "contact"), text_of(cmd, "url")));
      out.set("ready", Json(run(tn::onion_ready(text_of(cmd, "contact")))));
    } else if (op == "shutdown") {
      run(tn::shutdown_tor());
      out.set("status", Json(tn::tor_status_text()));
    } else if (op == "kill_daemon") {
      auto guard = tn::state().lock.try_lock();
      if (!guard || !tn::state().value) return fail("no running state");
      tn::state().value->session->client()->kill_daemon();
    } else {
      return fail("unknown op " + op);
    }
    return out;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tor_peer <home> <network-settings-file>\n");
    return 2;
  }
  const fs::path home = argv[1];
  quarn_client::testing::enter_peer_home(home);

  // The private network's settings, one "key value" a line, joined in code.
  std::vector<std::pair<std::string, std::string>> settings;
  {
    std::ifstream in(argv[2]);
    std::string line;
    while (std::getline(in, line)) {
      const auto space = line.find(' ');
      if (space != std::string::npos) settings.emplace_back(line.substr(0, space), line.substr(space + 1));
    }
  }
  tor_core::client::set_tor_options_hook([settings](tor_core::client::TorOptions& o) {
    for (const auto& kv : settings) o.settings.push_back(kv);
  });

  Device device;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto cmd = support::parse_json(line);
    if (!cmd || !cmd->is_object()) continue;
    if (text_of(*cmd, "op") == "quit") break;
    Json reply = device.handle(*cmd);
    if (const Json* id = cmd->find("id")) reply.set("id", *id);
    std::cout << reply.dump() << std::endl;
  }
  run(tn::shutdown_tor());
  return 0;
}
