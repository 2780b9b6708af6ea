#pragma once
// One user ("me") on a git mailbox in a bare repository on the local disk,
// with n contacts: the first a second API user ("sender") who really sends,
// the others mailboxes published straight into bare repositories (a profile
// and an outbound row for somebody else). The messaging and the facade
// benchmarks poll it.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api_core/app.hpp"
#include "api_core/db_ops.hpp"
#include "crypto_cascade/secrets.hpp"
#include "crypto_core/rsa.hpp"
#include "db_core/git/database_git.hpp"
#include "git_core/repo.hpp"
#include "git_core/sync.hpp"
#include "git_core/workdir.hpp"
#include "support/encoding.hpp"

namespace mailbox_world {

namespace fs = std::filesystem;
using support::Json;

[[noreturn]] inline void fail(const std::string& what) {
  std::cerr << "messaging bench setup: " << what << '\n';
  std::exit(1);
}

inline std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.native()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline void run_shell(const std::string& script) {
  if (std::system(script.c_str()) != 0) fail("shell step failed: " + script.substr(0, 200));
}

// A home, data folder and git configuration of the program's own; the
// contacts' clones land in the data folder too.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/quarn-msgbench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) fail("no temporary folder");
    root_ = tmpl;
    fs::create_directories(root_ / "home");
    const fs::path cfg = root_ / "home" / ".gitconfig";
    std::ofstream(cfg) << "[init]\n\tdefaultBranch = main\n[user]\n\tname = Bench\n\temail = bench@example.invalid\n"
                       << "[protocol \"file\"]\n\tallow = always\n";
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("GIT_CONFIG_GLOBAL", cfg.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "home" / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

inline Scratch& scratch() {
  static Scratch s;
  return s;
}

// RSA pairs take seconds to make; every world shares the same two.
inline const crypto_core::rsa::RsaKeyPair& rsa_pair(int which) {
  static crypto_core::rsa::RsaKeyPair pairs[2];
  static bool made[2] = {false, false};
  if (!made[which]) {
    auto pair = crypto_core::rsa::generate_key_pair();
    if (!pair) fail("RSA key generation");
    pairs[which] = std::move(*pair);
    made[which] = true;
  }
  return pairs[which];
}

inline Json gql(api_core::ApiApp& app, std::string_view text, Json vars = Json::object()) {
  auto response = api_core::db_ops::query(app.database(), text, std::move(vars));
  if (!response) fail("query: " + response.error().message);
  auto data = api_core::db_ops::gql_ok(*response);
  if (!data) fail("query: " + data.error().message + " for " + std::string(text));
  return *data ? **data : Json();
}

inline Json must(api_core::Response r, std::string_view what) {
  if (r.status != 200) fail(std::string(what) + ": " + r.body.dump());
  return std::move(r.body);
}

inline std::string text_of(const Json& j, std::string_view key) {
  const Json* v = j.is_object() ? j.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

inline std::uint64_t uint_of(const Json& j, std::string_view key) {
  const Json* v = j.is_object() ? j.find(key) : nullptr;
  return v != nullptr && v->is_integer() ? static_cast<std::uint64_t>(v->as_int()) : ~0ull;
}

struct User {
  explicit User(std::string id_) : id(std::move(id_)) {}
  std::string id;
  fs::path bare;
  std::unique_ptr<api_core::ApiApp> app = std::make_unique<api_core::ApiApp>();
  std::string bundles;
};

// Logs in on the bare repository with a fresh protocol identity.
inline void open_user(User& u, const fs::path& dir, int key) {
  run_shell("git init -q --bare -b main " + quoted(u.bare) + " && git init -q -b main " + quoted(dir / (u.id + "-seed")) +
            " && cd " + quoted(dir / (u.id + "-seed")) +
            " && echo mailbox > README && git add -A && git commit -q -m seed && git push -q " + quoted(u.bare) +
            " HEAD:main");
  api_core::ApiApp& app = *u.app;
  must(app.dispatch("POST", "/auth/login",
                    Json::object({{"password", "pw"},
                                  {"remotes", Json::array({Json::object({{"url", u.bare.string()}})})},
                                  {"workdir", (dir / (u.id + "-mailbox")).string()}})),
       "login");
  auto secrets = crypto_cascade::generate_protocol_identity();
  if (!secrets) fail("protocol identity");
  auto& s = app.session();
  s.profile_id = u.id;
  s.public_key = rsa_pair(key).public_key;
  s.private_key = rsa_pair(key).private_key;
  s.protocol_secrets = secrets->to_json().value();
  s.protocol_bundles = secrets->bundles_json().value();
  u.bundles = s.protocol_bundles;
  gql(app,
      "mutation($s: String) { updateProfileSecrets(displayName: \"U\", handle: \"u\", privateKey: \"k\", "
      "protocolSecrets: $s) { displayName } }",
      Json::object({{"s", s.protocol_secrets}}));
  gql(app, "mutation($b: String) { updateProfilePublic(protocolBundles: $b) { id } }", Json::object({{"b", u.bundles}}));
}

inline std::string add_contact(api_core::ApiApp& owner, const std::string& peer_id, const std::string& url,
                        const std::string& public_key_b64, const std::string& bundles) {
  Json data = gql(owner,
                  "mutation($p: ID!, $u: String!, $k: String, $b: String) { createContact(peerProfileId: $p, "
                  "displayName: \"Contact\", gitUrl: $u, gitMailbox: $u, connectionStatus: \"active\", "
                  "peerPublicKey: $k, peerProtocolBundles: $b) { id } }",
                  Json::object({{"p", peer_id}, {"u", url}, {"k", public_key_b64}, {"b", bundles}}));
  const Json* c = data.find("createContact");
  if (c == nullptr) fail("createContact");
  return text_of(*c, "id");
}

// One user ("me") with `contacts` contacts, the first of them a real user
// ("sender") who has me as a contact too.
struct World {
  int contacts = 0;
  fs::path dir;
  User me = User("me");
  User sender = User("sender");
  std::string me_to_sender;  // my contact row for the sender
  std::string sender_to_me;  // the sender's contact row for me
  std::vector<std::string> urls;  // every contact's mailbox, in my contacts' order

  explicit World(int n) : contacts(n), dir(scratch().root() / ("world-" + std::to_string(n))) {
    fs::create_directories(dir);
    me.bare = dir / "me.git";
    sender.bare = dir / "sender.git";
    open_user(me, dir, 0);
    open_user(sender, dir, 1);
    sender_to_me = add_contact(*sender.app, me.id, me.bare.string(),
                               support::base64_encode(rsa_pair(0).public_key), me.bundles);
    me_to_sender = add_contact(*me.app, sender.id, sender.bare.string(),
                               support::base64_encode(rsa_pair(1).public_key), sender.bundles);
    must(sender.app->dispatch("POST", "/push", Json::object()), "sender push");
    urls.push_back(sender.bare.string());
    publish_others();
    must(me.app->dispatch("POST", "/push", Json::object()), "push");
    // The first poll clones every contact's mailbox; the second leaves the
    // snapshot cache warm. The sender's first message sets up the session.
    must(me.app->dispatch("POST", "/messages/poll", Json::object()), "first poll");
    sender_sends("hello");
    must(me.app->dispatch("POST", "/messages/poll", Json::object()), "second poll");
    must(me.app->dispatch("POST", "/messages/poll", Json::object()), "third poll");
  }

  // The other contacts' mailboxes, each committed straight into its bare
  // repository from a folder of its files, in one shell run.
  void publish_others() {
    std::string script = "set -e\n";
    const std::string key = support::base64_encode(rsa_pair(1).public_key);
    for (int i = 1; i < contacts; ++i) {
      const std::string name = "peer-" + std::to_string(i);
      const fs::path files = dir / (name + "-files");
      const fs::path bare = dir / (name + ".git");
      fs::create_directories(files / "outbound");
      std::ofstream(files / "profile-public.json")
          << Json::object({{"id", name}, {"publicKey", key}, {"protocolBundles", sender.bundles}}).dump();
      std::ofstream(files / "outbound" / "row-1.json")
          << Json::object({{"id", name + "-row-1"},
                           {"recipientId", "somebody-else"},
                           {"senderId", name},
                           {"ciphertext", "sealed"},
                           {"createdAt", 1700000000000LL}})
                 .dump();
      const std::string git = "git --git-dir=" + quoted(bare) + " --work-tree=" + quoted(files);
      script += "git init -q --bare -b main " + quoted(bare) + "\n" + git + " add -A\n" + git +
                " commit -q -m publish\n";
      urls.push_back(bare.string());
      add_contact(*me.app, name, bare.string(), key, sender.bundles);
    }
    const fs::path file = dir / "publish.sh";
    std::ofstream(file) << script;
    run_shell("sh " + quoted(file) + " >/dev/null");
  }

  void sender_sends(const std::string& body) {
    must(sender.app->dispatch("POST", "/messages/send",
                              Json::object({{"toContactId", sender_to_me}, {"body", body}})),
         "sender's send");
  }

  // A new outbound row (for somebody else) in `count` of the published
  // mailboxes, spread over them, committed in one shell run; their
  // addresses.
  std::vector<std::string> change_others(int count, int round) {
    std::vector<std::string> changed;
    std::string script = "set -e\n";
    const int others = contacts - 1;
    for (int j = 0; j < std::min(count, others); ++j) {
      const int i = 1 + j * others / std::min(count, others);
      const std::string name = "peer-" + std::to_string(i);
      const fs::path files = dir / (name + "-files");
      const fs::path bare = dir / (name + ".git");
      std::ofstream(files / "outbound" / ("row-r" + std::to_string(round) + ".json"))
          << Json::object({{"id", name + "-row-r" + std::to_string(round)},
                           {"recipientId", "somebody-else"},
                           {"senderId", name},
                           {"ciphertext", "sealed"},
                           {"createdAt", 1700000000000LL + round}})
                 .dump();
      const std::string git = "git --git-dir=" + quoted(bare) + " --work-tree=" + quoted(files);
      script += git + " add -A\n" + git + " commit -q -m round\n";
      changed.push_back(bare.string());
    }
    const fs::path file = dir / "change.sh";
    std::ofstream(file) << script;
    run_shell("sh " + quoted(file) + " >/dev/null");
    return changed;
  }

  // One `git fetch` per contact clone, as each clone's sync handle runs it
  // (every contact's when `which` is empty), one after another on one of
  // the supervisor's threads, at the priority the poll's own fetches get.
  void bare_fetches(const std::vector<std::string>& which = {}) const {
    auto supervisor = db_core::git_supervisor(me.app->database().store());
    if (!supervisor) fail("no supervisor");
    std::vector<git_core::SyncSpec> specs;
    for (const std::string& url : which.empty() ? urls : which) {
      auto handle = supervisor->get(git_core::stable_workdir("peer", url));
      if (!handle) fail("no handle for " + url);
      specs.push_back(handle->with_state([](git_core::HandleState& s) { return s.spec; }));
    }
    std::string failed;
    supervisor->run_all_and_wait({[&] {
                                   for (const git_core::SyncSpec& spec : specs) {
                                     auto r = git_core::NativeRepo::fetch_sync(spec.workdir, spec.opts);
                                     if (!r && failed.empty()) failed = r.error().message;
                                   }
                                 }},
                                 1);
    if (!failed.empty()) fail("fetch: " + failed);
  }
};

inline World& world(int n) {
  static std::map<int, std::unique_ptr<World>> worlds;
  auto& w = worlds[n];
  if (!w) w = std::make_unique<World>(n);
  return *w;
}

}  // namespace mailbox_world
