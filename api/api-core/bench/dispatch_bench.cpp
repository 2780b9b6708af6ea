// A generated list route over 1000 rows, against executing the same query
// on the data API alone. Routing, guards and the JSON answer are the cost the
// first pays beyond the second.
#include <benchmark/benchmark.h>

#include <chrono>

#include "api_core/app.hpp"
#include "api_core/generated.hpp"
#include "api_core/schema.hpp"
#include "db_core/graphql.hpp"

namespace {

using support::Json;

api_core::ApiApp& app_with_rows() {
  static api_core::ApiApp* app = [] {
    auto* a = new api_core::ApiApp();
    a->session().logged_in = true;
    a->session().password = "pw";
    a->session().profile_id = "p";
    a->session().private_key = {1};
    for (int i = 0; i < 1000; ++i) {
      Json body = Json::object({{"id", "device-" + std::to_string(i)},
                                {"label", "Device number " + std::to_string(i)},
                                {"platform", "linux"},
                                {"onionAddress", "abcdefghijklmnop.onion"},
                                {"createdAt", 1700000000000LL + i},
                                {"lastSeenAt", 1700000100000LL + i}});
      api_core::Response r = a->dispatch("POST", "/resources/devices", std::move(body));
      if (r.status != 200) std::abort();
    }
    return a;
  }();
  return *app;
}

std::string list_text() {
  return "{ devices { " + api_core::field_selection(*app_with_rows().database().schema().type_by_name("Device")) +
         " } }";
}

void BM_ExecuteListQuery(benchmark::State& state) {
  api_core::ApiApp& app = app_with_rows();
  const std::string text = list_text();
  for (auto _ : state) {
    Json r = db_core::response_json(app.database().store().execute(db_core::request_from(text, Json::object())));
    benchmark::DoNotOptimize(r);
  }
}

void BM_DispatchListRoute(benchmark::State& state) {
  api_core::ApiApp& app = app_with_rows();
  for (auto _ : state) {
    api_core::Response r = app.dispatch("GET", "/resources/devices", Json::object());
    if (r.body.find("items")->size() != 1000) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(r);
  }
}

// Both in one loop, so that the ratio comes from the same conditions; the
// goal is an overhead of at most 25 %.
void BM_DispatchOverhead(benchmark::State& state) {
  api_core::ApiApp& app = app_with_rows();
  const std::string text = list_text();
  using clock = std::chrono::steady_clock;
  clock::duration exec{}, dispatch{};
  for (auto _ : state) {
    // Each answer is released inside its own timing, so that only one large
    // tree is alive at a time, as in the application.
    auto t0 = clock::now();
    {
      Json r = db_core::response_json(app.database().store().execute(db_core::request_from(text, Json::object())));
      benchmark::DoNotOptimize(r);
    }
    auto t1 = clock::now();
    {
      api_core::Response d = app.dispatch("GET", "/resources/devices", Json::object());
      benchmark::DoNotOptimize(d);
    }
    auto t2 = clock::now();
    exec += t1 - t0;
    dispatch += t2 - t1;
  }
  const double e = static_cast<double>(exec.count());
  state.counters["overhead_pct"] = e > 0 ? (static_cast<double>(dispatch.count()) - e) * 100.0 / e : 0.0;
}

}  // namespace

BENCHMARK(BM_ExecuteListQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispatchListRoute)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DispatchOverhead)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
