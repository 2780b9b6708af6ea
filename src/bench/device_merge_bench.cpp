// Merging another device's mailbox into this one against what git alone
// takes to carry the merged tree, measured in the same run, alternated: a
// snapshot of 1 000 messages and 50 contacts merged into a mailbox of the
// same size (the own snapshot, the preview, the apply with its push to a
// bare remote, each a request through the API handle, as the settings
// screen sends them), against `git add -A && git commit -q && git push -q` of the
// same merged working tree into a fresh bare remote. The counter "ratio" is
// the first time over the second (goal: at most 2.0), printed after the
// report.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <string>

#include <api_core/app.hpp>
#include <api_core/db_ops.hpp>
#include <quarn_client/handle.hpp>
#include <support/json.hpp>

#include "ratio_reporter.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using support::Json;

bool smoke() {
  const char* v = std::getenv("QUARN_BENCH_SMOKE");
  return v != nullptr && std::string_view(v) == "1";
}

// The defaults are the full size; the short run replaces them with 5 contacts and 40 messages.
struct Shape {
  int contacts = 50;
  int messages = 1000;
};
Shape shape() { return smoke() ? Shape{5, 40} : Shape{}; }

// Single quotes keep a path with spaces as one word for the shell.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }
// Waits for the command and ends the process on a non-zero status. In a chain joined with && the
// first failing step gives that status, so no time is taken from a half-done setup.
void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::abort();
}

// The tag goes into every id, so rows made with "a" and "b" never share one and the merge has two
// disjoint sets to join. There must be at least one contact, since messages are dealt out by
// remainder: with 50 contacts, message 53 of tag "a" comes from "peer-a3" and has a createdAt 53
// above the first.
Json side_rows(const Shape& s, const std::string& tag) {
  Json contacts = Json::array(), inbox = Json::array();
  for (int c = 0; c < s.contacts; ++c)
    contacts.push_back(Json::object({{"peerProfileId", "peer-" + tag + std::to_string(c)},
                                     {"displayName", tag + " contact " + std::to_string(c)},
                                     {"gitUrl", "https://example.invalid/" + tag + std::to_string(c) + ".git"}}));
  for (int m = 0; m < s.messages; ++m)
    inbox.push_back(Json::object({{"id", tag + "-in-" + std::to_string(m)},
                                  {"senderId", "peer-" + tag + std::to_string(m % s.contacts)},
                                  {"body", "message " + std::to_string(m) + " from the " + tag + " device"},
                                  {"outboundMessageId", tag + "-out-" + std::to_string(m)},
                                  {"fromContactId", "peer-" + tag + std::to_string(m % s.contacts)},
                                  {"createdAt", 1'700'000'000'000LL + m}}));
  return Json::object({{"contacts", std::move(contacts)}, {"inbox", std::move(inbox)}});
}

// A mailbox on its own bare remote, filled with this device's rows and pushed.
struct Mailbox {
  fs::path root, bare, work;
  api_core::ApiApp app;
  // The bare repository is created first because the login names it as the remote. The rows then
  // go straight into the app's database, and the final push carries them out.
  explicit Mailbox(const fs::path& dir) : root(dir), bare(dir / "remote.git"), work(dir / "mailbox") {
    sh("git init -q --bare -b main " + q(bare));
    api_core::Response r = app.dispatch(
        "POST", "/auth/login",
        Json::object({{"password", "pw"},
                      {"remotes", Json::array({Json::object({{"url", bare.string()}})})},
                      {"workdir", work.string()}}));
    if (r.status != 200) std::abort();
    // The same value as the profileId of the remote snapshot in the benchmark, so both sides
    // belong to one profile.
    app.session().profile_id = "me";
    app.session().private_key = std::vector<std::uint8_t>(64, 7);
    const Shape s = shape();
    const Json own = side_rows(s, "a");
    for (const Json& c : own.find("contacts")->items())
      (void)api_core::db_ops::query(app.database(),
                                    "mutation($p: ID!, $n: String!, $u: String!) { createContact(peerProfileId: $p, "
                                    "displayName: $n, gitUrl: $u) { id } }",
                                    Json::object({{"p", *c.find("peerProfileId")},
                                                  {"n", *c.find("displayName")},
                                                  {"u", *c.find("gitUrl")}}));
    for (const Json& m : own.find("inbox")->items())
      (void)api_core::db_ops::query(app.database(),
                                    "mutation($i: ID, $s: ID!, $b: String!, $o: ID!, $f: ID!, $t: Int) { "
                                    "createInboxMessage(id: $i, senderId: $s, body: $b, outboundMessageId: $o, "
                                    "fromContactId: $f, createdAt: $t) { id } }",
                                    Json::object({{"i", *m.find("id")},
                                                  {"s", *m.find("senderId")},
                                                  {"b", *m.find("body")},
                                                  {"o", *m.find("outboundMessageId")},
                                                  {"f", *m.find("fromContactId")},
                                                  {"t", *m.find("createdAt")}}));
    // Done here so that the push inside the timed merge doesn't have to carry this device's own
    // rows as well.
    if (app.dispatch("POST", "/push", Json::object()).status != 200) std::abort();
  }
};

// Each round builds a new mailbox, times the merge, copies the merged folder and times git on the
// copy. The two sums come from the steady clock read around each part; pausing the library's timer
// only keeps the setup out of its own report.
void BM_DeviceMergeAgainstGit(benchmark::State& state) {
  const fs::path base = fs::temp_directory_path() / ("quarn-device-merge-bench-" + std::to_string(::getpid()));
  // Built once and copied into each round's request, so every round merges the same rows.
  Json remote = side_rows(shape(), "b");
  remote.set("profileId", "me");
  double merge_s = 0, git_s = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = base / std::to_string(round++);
    fs::create_directories(dir);
    auto box = std::make_unique<Mailbox>(dir);
    // The app moves out of the box into the handle; the box is kept because its work path is still
    // needed for the copy below.
    auto api = quarn_client::handle::ApiHandle::create(std::move(box->app));
    // Blocks until the answer is there, so consecutive calls run strictly one after another; a
    // missing response ends the process.
    const auto call = [&api](std::string_view method, std::string_view path, Json body) {
      std::optional<api_core::Response> r = api->run_blocking(api->dispatch(method, path, std::move(body)));
      if (!r) std::abort();
      return std::move(*r);
    };
    state.ResumeTiming();

    const auto merge_start = Clock::now();
    api_core::Response own = call("GET", "/devices/snapshot", Json::object());
    Json body = Json::object({{"local", own.body}, {"remote", remote}, {"survivor", "local"}});
    if (call("POST", "/devices/merge-preview", body).status != 200) std::abort();
    // The apply sends the very body that was previewed, with only the confirmation added.
    body.set("confirm", true);
    api_core::Response applied = call("POST", "/devices/merge-apply", body);
    if (applied.status != 200) std::abort();
    const auto merge_end = Clock::now();

    state.PauseTiming();
    // Runs after the apply, so the copy holds the merged tree. Its .git is removed and a new
    // repository set up, which makes git add and commit everything from nothing. The name and
    // email are set locally so that the commit doesn't depend on the machine's git configuration.
    const fs::path plain = dir / "plain", plain_bare = dir / "plain.git";
    sh("git init -q --bare -b main " + q(plain_bare));
    sh("cp -r " + q(box->work) + " " + q(plain) + " && rm -rf " + q(plain / ".git") + " && git -C " + q(plain) +
       " init -q -b main && git -C " + q(plain) + " remote add origin " + q(plain_bare) + " && git -C " + q(plain) +
       " config user.name bench && git -C " + q(plain) + " config user.email bench@example.invalid");
    state.ResumeTiming();
    const auto git_start = Clock::now();
    // A single shell runs all three commands, so its start-up is paid once and is part of git's
    // time.
    sh("cd " + q(plain) + " && git add -A && git commit -q -m merged && git push -q origin main");
    const auto git_end = Clock::now();

    state.PauseTiming();
    merge_s += std::chrono::duration<double>(merge_end - merge_start).count();
    git_s += std::chrono::duration<double>(git_end - git_start).count();
    // The handle owns the app working in this folder, so it is released before the folder is
    // deleted.
    api.reset();
    box.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    state.ResumeTiming();
  }
  std::error_code ec;
  fs::remove_all(base, ec);
  // Sums over all rounds: 1.2 s of merging against 0.8 s of git in 3 rounds give a ratio of 1.5
  // and a merge_ms of 400. A git time of zero gives 0 instead of a division by zero.
  state.counters["ratio"] = git_s > 0 ? merge_s / git_s : 0;
  state.counters["merge_ms"] = merge_s * 1000 / static_cast<double>(state.iterations());
  state.counters["git_ms"] = git_s * 1000 / static_cast<double>(state.iterations());
}
// The fixed count becomes part of the run's name as "/iterations:3", so changing it means changing
// the name looked up in main too.
BENCHMARK(BM_DeviceMergeAgainstGit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  parlora_ui_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  parlora_ui_bench::print_counter(reporter, "BM_DeviceMergeAgainstGit/iterations:3/real_time", "ratio",
                                  "device merge / git add, commit and push", 2.0);
  benchmark::Shutdown();
  return 0;
}
