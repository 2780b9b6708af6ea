// A list query of 10 000 plain rows through the generated GraphQL API, from
// the request text to the response JSON, as the local API runs it.
#include <benchmark/benchmark.h>

#include <string>

#include "db_core/bootstrap.hpp"
#include "db_core/database.hpp"
#include "db_core/layout.hpp"
#include "db_core/schema_sdl.hpp"

namespace {

constexpr int kRows = 10000;

const char* kSdl = R"(
schema @app(name: "messaging", version: 1) { query: Query }
type Query { _empty: Boolean }
type OutboundMessage @collection(dir: "outbound") {
  id: ID!
  recipientId: ID!
  senderId: ID!
  ciphertext: String!
  body: String
  createdAt: Int
  ackReadReceiptIds: String
  groupId: ID
}
)";

constexpr const char* kQuery =
    "{ outboundMessages { id recipientId senderId ciphertext body createdAt ackReadReceiptIds groupId } }";

void BM_ListQuery10000Rows(benchmark::State& state) {
  auto db = db_core::Database::memory(*db_core::from_sdl(kSdl));
  if (!db) {
    state.SkipWithError("open failed");
    return;
  }
  const db_core::TypeDef& type = db->schema().types[0];
  for (int i = 0; i < kRows; ++i) {
    std::string id = "row-" + std::to_string(i);
    support::Json doc = db_core::default_document(type, id);
    db_core::set_member_sorted(doc, "recipientId", support::Json("peer"));
    db_core::set_member_sorted(doc, "ciphertext", support::Json(std::string(200, 'c')));
    db_core::set_member_sorted(doc, "createdAt", support::Json(1765000000000LL + i));
    (void)db_core::write_json_doc(db->backend(), *db_core::collection_row_path(type, id), doc);
  }
  for (auto _ : state) {
    support::Json out = db_core::response_json(db->execute(db_core::request_from(kQuery, support::Json())));
    if (out.find("errors") != nullptr || out.find("data")->find("outboundMessages")->size() != kRows) {
      state.SkipWithError("query failed");
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ListQuery10000Rows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
