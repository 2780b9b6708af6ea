// The snapshot refresh of the program's page against the six requests it
// cannot avoid, measured in the same run: 10 000 messages from 50 contacts,
// one in twenty with an attachment, the largest chat open. The counter
// "ratio" is the refresh's time over the requests' (goal: at most 1.3);
// "unchanged_batches" counts the edit batches with edits that a refresh
// which found nothing new made (goal: 0, the batch is empty). Both goals are
// printed after the report.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <cstdlib>
#include <stdlib.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <api_core/app.hpp>
#include <api_core/db_ops.hpp>
#include <quarn_client/handle.hpp>
#include <quarn_client/ui_adapter.hpp>
#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>
#include <webview_host/desktop_context.hpp>

#include "gui/app.hpp"
#include "gui/session.hpp"
#include "ratio_reporter.hpp"
#include "run_home.hpp"

namespace {

namespace gui = quarn_app::gui;
using Clock = std::chrono::steady_clock;
using support::Json;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool smoke() {
  const char* v = std::getenv("QUARN_BENCH_SMOKE");
  return v != nullptr && std::string_view(v) == "1";
}

struct Shape {
  int contacts = 50;
  int messages = 10'000;
};

Shape shape() { return smoke() ? Shape{5, 200} : Shape{}; }

// The contact ids the store gave, the first one the largest chat's.
api_core::ApiApp filled_app(const Shape& shape, std::vector<std::string>* ids) {
  api_core::ApiApp app;
  auto& s = app.session();
  s.logged_in = true;
  s.password = "pw";
  s.profile_id = "me";
  s.private_key = {1, 2, 3};
  auto q = [&](std::string_view text, Json vars) { return api_core::db_ops::query(app.database(), text, std::move(vars)); };
  std::vector<std::string> made;
  for (int c = 0; c < shape.contacts; ++c) {
    auto r = q("mutation($n: String!, $p: ID!) { createContact(displayName: $n, gitUrl: \"\", peerProfileId: $p) { id } }",
               Json::object({{"n", "P" + std::to_string(c)}, {"p", "peer-" + std::to_string(c)}}));
    const Json* id = r ? r->find("data") : nullptr;
    id = id != nullptr ? id->find("createContact") : nullptr;
    id = id != nullptr ? id->find("id") : nullptr;
    made.push_back(id != nullptr && id->is_string() ? id->as_string() : "c" + std::to_string(c));
  }
  for (int m = 0; m < shape.messages; ++m) {
    // A fifth of the messages in the first chat, the rest spread out.
    const int c = m % 5 == 0 ? 0 : m % shape.contacts;
    Json vars = Json::object({{"s", "peer-" + std::to_string(c)}, {"b", "text " + std::to_string(m)},
                              {"o", "o" + std::to_string(m)}, {"f", made[static_cast<std::size_t>(c)]},
                              {"t", 1000 + m}});
    if (m % 20 == 0) {
      vars.push("an", "file-" + std::to_string(m) + ".png");
      vars.push("am", "image/png");
      vars.push("ad", "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
      (void)q("mutation($s: ID!, $b: String!, $o: ID!, $f: ID!, $t: Int, $an: String, $am: String, $ad: String) { "
              "createInboxMessage(senderId: $s, body: $b, outboundMessageId: $o, fromContactId: $f, createdAt: $t, "
              "attachmentName: $an, attachmentMime: $am, attachmentSize: 68, attachmentData: $ad) { id } }",
              std::move(vars));
    } else {
      (void)q("mutation($s: ID!, $b: String!, $o: ID!, $f: ID!, $t: Int) { createInboxMessage(senderId: $s, body: $b, "
              "outboundMessageId: $o, fromContactId: $f, createdAt: $t) { id } }",
              std::move(vars));
    }
  }
  if (ids != nullptr) *ids = std::move(made);
  return app;
}

// The program's root beside a button whose handler starts the refresh: tasks
// are spawned from inside the page, as a screen's handler does.
struct RootProps {
  std::shared_ptr<std::function<void()>> act;
  friend bool operator==(const RootProps&, const RootProps&) = default;
};
ui_runtime::Element Root(const RootProps& p) {
  return ui_runtime::fragment({ui_runtime::component(gui::App, gui::AppProps{}),
                               ui_runtime::h("button").id("bench-act").on("click", [act = p.act](ui_runtime::Event&) {
                                 (*act)();
                               })});
}

ui_runtime::Task<std::optional<std::string>> no_folder() { co_return std::nullopt; }

struct Page {
  std::shared_ptr<std::optional<gui::Session>> seen = std::make_shared<std::optional<gui::Session>>();
  std::shared_ptr<std::function<void()>> act = std::make_shared<std::function<void()>>();
  std::unique_ptr<ui_runtime::testing::TestApp> app;
  explicit Page(const std::string& path) {
    app = std::make_unique<ui_runtime::testing::TestApp>(Root, RootProps{act});
    app->provide_root_context(std::shared_ptr<ui_runtime::History>(std::make_shared<ui_runtime::MemoryHistory>(path)));
    app->provide_root_context(std::make_shared<webview_host::DesktopService>());
    app->provide_root_context(gui::HostSeams{[](std::string) { return no_folder(); }, seen});
    app->start();
    app->settle();
  }
  // One refresh, to its end and its last edit batch.
  Clock::duration refresh() {
    bool done = false;
    const gui::RefreshCtx ctx = (*seen)->refresh();
    *act = [ctx, &done] {
      ui_runtime::spawn_app([](gui::RefreshCtx c, bool* f) -> ui_runtime::Task<void> {
        auto t = gui::snapshot_refresh(c);
        co_await std::move(t);
        *f = true;
      }(ctx, &done));
    };
    const auto start = Clock::now();
    app->click("//button[@id='bench-act']");
    while (true) {
      app->settle();
      if (done) break;
      std::this_thread::yield();
    }
    return Clock::now() - start;
  }
};

void BM_RefreshAgainstItsRequests(benchmark::State& state) {
  const Shape shape = ::shape();
  std::vector<std::string> ids;
  api_core::ApiApp direct = filled_app(shape, &ids);
  auto api = quarn_client::handle::ApiHandle::create(filled_app(shape, nullptr));
  const std::uint64_t largest = quarn_client::ui_adapter::contact_chat_id(ids.front());
  Page page("/chats/" + std::to_string(largest));
  (*page.seen)->client.api.set(api);
  (void)page.refresh();  // the first fills the page

  const char* paths[] = {"/profile", "/contacts", "/messages/inbox", "/messages/outbound", "/messages/sent", "/groups"};
  Clock::duration plain{}, refresh{};
  std::size_t unchanged_batches = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const char* p : paths) benchmark::DoNotOptimize(direct.dispatch("GET", p, Json::object()));
    plain += Clock::now() - t0;
    const std::size_t before = page.app->batches_applied();
    refresh += page.refresh();
    unchanged_batches += page.app->batches_applied() - before;
  }
  if ((*page.seen)->state.peek().contacts.size() != static_cast<std::size_t>(shape.contacts)) {
    state.SkipWithError("the refresh did not fill the page");
  }
  state.counters["ratio"] = seconds(refresh) / seconds(plain);
  state.counters["unchanged_batches"] = static_cast<double>(unchanged_batches);
}
BENCHMARK(BM_RefreshAgainstItsRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
constexpr const char* kRefresh = "BM_RefreshAgainstItsRequests/real_time";

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The page's session restore writes the session files: into a data folder
  // of the run's own, never the user's.
  const quarn_bench::RunHome home("refresh-bench");
  if (!home.made()) return 1;
  parlora_ui_bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string at = std::to_string(shape().messages) + " messages";
  parlora_ui_bench::print_counter(reporter, kRefresh, "ratio", "refresh at " + at + " / its six dispatches", 1.3);
  parlora_ui_bench::print_counter(reporter, kRefresh, "unchanged_batches",
                                  "batches with edits from refreshes that changed nothing at " + at, 0, 0, 0);
  benchmark::Shutdown();
  return 0;
}
