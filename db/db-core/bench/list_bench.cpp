// Listing a collection of 10 000 rows from the memory backend and decoding
// each row, the work every list query of the data API starts with. The bare
// JSON parse of the same bytes runs beside it so the store's own share shows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "db_core/bootstrap.hpp"
#include "db_core/layout.hpp"
#include "db_core/path.hpp"
#include "db_core/storage.hpp"
#include "support/json.hpp"

namespace {

constexpr int kRows = 10000;

struct Store {
  db_core::MemoryBackend backend;
  db_core::TypeDef type;
  std::vector<std::string> texts;

  Store() {
    type.name = "InboxMessage";
    type.storage = db_core::StorageKind::collection("inbox");
    type.fields = {{"id", db_core::FieldType::Id, true},
                   {"senderId", db_core::FieldType::Id, true},
                   {"body", db_core::FieldType::String, true},
                   {"receivedAt", db_core::FieldType::Int, false},
                   {"attachmentName", db_core::FieldType::String, false}};
    for (int i = 0; i < kRows; ++i) {
      std::string id = "row-" + std::to_string(i);
      support::Json doc = db_core::default_document(type, id);
      db_core::set_member_sorted(doc, "body", support::Json("hello number " + std::to_string(i)));
      db_core::set_member_sorted(doc, "receivedAt", support::Json(1765000000000LL + i));
      auto path = db_core::collection_row_path(type, id);
      (void)db_core::write_json(backend, *path, doc);
      texts.push_back(db_core::document_text(doc));
    }
  }
};

Store& store() {
  static Store s;
  return s;
}

void BM_ListAndDecodeRows(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) {
    auto entries = s.backend.list("inbox");
    std::size_t decoded = 0;
    for (const auto& e : *entries) {
      if (e.is_dir || e.name == ".keep") continue;
      auto doc = db_core::read_json(s.backend, db_core::join_path("inbox", e.name));
      decoded += doc->size();
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ListAndDecodeRows)->Unit(benchmark::kMillisecond);

void BM_ParseSameRowsOnly(benchmark::State& state) {
  Store& s = store();
  for (auto _ : state) {
    std::size_t decoded = 0;
    for (const auto& text : s.texts) decoded += support::parse_json(text)->size();
    benchmark::DoNotOptimize(decoded);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ParseSameRowsOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
