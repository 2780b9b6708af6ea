// Sending and polling through git mailboxes on the local disk, with 10, 50
// and 200 contacts. One contact is a second API user who really sends; the
// others are mailboxes published straight into bare repositories (a profile
// and an outbound row for somebody else). Beside the poll with nothing new
// run the bare fetches it starts (one `git fetch` per contact clone, with the
// options its sync handle holds), so that the cost of the poll's own work
// shows as the ratio of the two.
//
// QUARN_BENCH_CONTACTS (a comma-separated list) replaces the contact counts;
// the smoke run in the test suite uses it to stay short.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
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

namespace {

namespace fs = std::filesystem;
using support::Json;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "messaging bench setup: " << what << '\n';
  std::exit(1);
}

std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.native()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void run_shell(const std::string& script) {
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

Scratch& scratch() {
  static Scratch s;
  return s;
}

// RSA pairs take seconds to make; every world shares the same two.
const crypto_core::rsa::RsaKeyPair& rsa_pair(int which) {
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

Json gql(api_core::ApiApp& app, std::string_view text, Json vars = Json::object()) {
  auto response = api_core::db_ops::query(app.database(), text, std::move(vars));
  if (!response) fail("query: " + response.error().message);
  auto data = api_core::db_ops::gql_ok(*response);
  if (!data) fail("query: " + data.error().message + " for " + std::string(text));
  return *data ? **data : Json();
}

Json must(api_core::Response r, std::string_view what) {
  if (r.status != 200) fail(std::string(what) + ": " + r.body.dump());
  return std::move(r.body);
}

std::string text_of(const Json& j, std::string_view key) {
  const Json* v = j.is_object() ? j.find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

std::uint64_t uint_of(const Json& j, std::string_view key) {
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
void open_user(User& u, const fs::path& dir, int key) {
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

std::string add_contact(api_core::ApiApp& owner, const std::string& peer_id, const std::string& url,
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

  // One `git fetch` per contact clone, as each clone's sync handle runs it.
  void bare_fetches() const {
    auto supervisor = db_core::git_supervisor(me.app->database().store());
    if (!supervisor) fail("no supervisor");
    for (const std::string& url : urls) {
      auto handle = supervisor->get(git_core::stable_workdir("peer", url));
      if (!handle) fail("no handle for " + url);
      const git_core::SyncSpec spec = handle->with_state([](git_core::HandleState& s) { return s.spec; });
      if (auto r = git_core::NativeRepo::fetch_sync(spec.workdir, spec.opts); !r) fail("fetch: " + r.error().message);
    }
  }
};

World& world(int n) {
  static std::map<int, std::unique_ptr<World>> worlds;
  auto& w = worlds[n];
  if (!w) w = std::make_unique<World>(n);
  return *w;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

api_core::Response poll(World& w) { return w.me.app->dispatch("POST", "/messages/poll", Json::object()); }

// A message to the sender: the rows, the seal and the write pass with its push.
void BM_Send(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  int n = 0;
  for (auto _ : state) {
    api_core::Response r = w.me.app->dispatch(
        "POST", "/messages/send", Json::object({{"toContactId", w.me_to_sender}, {"body", "note " + std::to_string(++n)}}));
    if (r.status != 200) state.SkipWithError(r.body.dump().c_str());
  }
}

// Nothing changed since the last poll; the bare fetches of the same clones
// run beside it and the ratio of the two is reported.
void BM_PollNothingNew(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  must(poll(w), "settling poll");
  double poll_s = 0, fetch_s = 0;
  std::uint64_t peer_ms = 0, ingest_ms = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    api_core::Response r = poll(w);
    const double took = seconds_since(start);
    state.SetIterationTime(took);
    poll_s += took;
    const Json* m = r.body.find("metrics");
    if (r.status != 200 || m == nullptr || uint_of(r.body, "newMessages") != 0 ||
        uint_of(*m, "contacts") != static_cast<std::uint64_t>(w.contacts)) {
      state.SkipWithError(r.body.dump().substr(0, 400).c_str());
      break;
    }
    peer_ms += uint_of(*m, "peer_fetch_ms");
    ingest_ms += uint_of(*m, "ingest_ms");
    const auto fetch_start = Clock::now();
    w.bare_fetches();
    fetch_s += seconds_since(fetch_start);
  }
  const double iterations = static_cast<double>(state.iterations());
  if (iterations > 0 && fetch_s > 0) {
    state.counters["poll_ms"] = poll_s * 1000 / iterations;
    state.counters["fetches_ms"] = fetch_s * 1000 / iterations;
    // The poll fetches side by side: the ratio depends on the cores there are
    // and on how many fetches may run at once.
    state.counters["poll_per_fetches"] = poll_s / fetch_s;
    state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
    state.counters["parallel_fetches"] = static_cast<double>(w.me.app->session().poll_fetch_limit);
    // Where the poll's time went: fetching and reading the clones, ingesting.
    state.counters["peer_ms"] = static_cast<double>(peer_ms) / iterations;
    state.counters["ingest_ms"] = static_cast<double>(ingest_ms) / iterations;
  }
}

// The sender pushed one new message just before each poll.
void BM_PollOneNew(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  must(poll(w), "settling poll");
  int n = 0;
  for (auto _ : state) {
    w.sender_sends("news " + std::to_string(++n));
    const auto start = Clock::now();
    api_core::Response r = poll(w);
    state.SetIterationTime(seconds_since(start));
    if (r.status != 200 || uint_of(r.body, "newMessages") != 1) {
      state.SkipWithError(r.body.dump().substr(0, 400).c_str());
      break;
    }
  }
}

// The fetches alone, one per contact clone.
void BM_BareFetches(benchmark::State& state) {
  World& w = world(static_cast<int>(state.range(0)));
  for (auto _ : state) w.bare_fetches();
}

std::vector<int> contact_counts() {
  std::vector<int> out;
  const char* env = std::getenv("QUARN_BENCH_CONTACTS");
  std::string text = env != nullptr && *env != '\0' ? env : "10,50,200";
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const int n = std::atoi(text.substr(start, comma - start).c_str());
    if (n > 0) out.push_back(n);
    start = comma + 1;
  }
  if (out.empty()) fail("QUARN_BENCH_CONTACTS names no contact count");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  scratch();
  const std::vector<int> counts = contact_counts();
  // The time is git's children's, not this process's: wall time decides.
  for (int n : counts) {
    benchmark::RegisterBenchmark("BM_Send", BM_Send)->Arg(n)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  for (int n : counts) {
    benchmark::RegisterBenchmark("BM_PollNothingNew", BM_PollNothingNew)
        ->Arg(n)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (int n : counts) {
    benchmark::RegisterBenchmark("BM_PollOneNew", BM_PollOneNew)->Arg(n)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  for (int n : counts) {
    benchmark::RegisterBenchmark("BM_BareFetches", BM_BareFetches)->Arg(n)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  std::printf("cores: %u, parallel fetches per poll: %zu\n", std::thread::hardware_concurrency(),
              api_core::Session{}.poll_fetch_limit);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
