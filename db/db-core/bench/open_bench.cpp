// Opening a mailbox whose 1 000 documents are all of an encrypted type: each
// is opened from its envelope on the way into the store (one key derivation
// per document, none cached), then the database opens on the filled store.
// The time per document is set against one bare key derivation measured in
// the same run; the goal is at most 1.2 times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto_core/password.hpp"
#include "db_core/bootstrap.hpp"
#include "db_core/database.hpp"
#include "db_core/encryption.hpp"
#include "db_core/layout.hpp"
#include "db_core/schema_sdl.hpp"

namespace {

// The test suite's short run opens a small mailbox: the path is the same.
const int kDocuments = std::getenv("QUARN_BENCH_SMOKE") != nullptr ? 16 : 1000;
constexpr std::string_view kPassword = "correct horse battery staple";

const char* kSdl = R"(
schema @app(name: "messaging", version: 1) { query: Query }
type Query { _empty: Boolean }
type InboxMessage @collection(dir: "inbox") @encrypted {
  id: ID!
  senderId: ID!
  body: String!
  receivedAt: Int
}
)";

struct Mailbox {
  db_core::Schema schema;
  // The stamps and markers as a bootstrap left them, plus the sealed rows.
  std::vector<std::pair<std::string, db_core::Bytes>> files;

  Mailbox() {
    schema = *db_core::from_sdl(kSdl);
    db_core::MemoryBackend plain;
    (void)db_core::bootstrap(plain, schema);
    for (const char* p : {"schema.json", "schemaVersion.json", ".gitignore", "inbox/.keep"})
      if (auto b = plain.read(p)) files.emplace_back(p, *b);
    const db_core::TypeDef& type = schema.types[0];
    std::vector<std::pair<std::string, db_core::Bytes>> rows(kDocuments);
    // Sealing costs a derivation each too; spread it over a few threads.
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
      workers.emplace_back([&, w] {
        for (int i = w; i < kDocuments; i += 4) {
          std::string id = "m" + std::to_string(i);
          support::Json doc = db_core::default_document(type, id);
          db_core::set_member_sorted(doc, "body", support::Json("message " + std::to_string(i)));
          std::string text = db_core::document_text(doc);
          std::string path = *db_core::collection_row_path(type, id);
          rows[i] = {path, *db_core::transform_for_flush(schema, path,
                                                         db_core::Bytes(text.begin(), text.end()),
                                                         kPassword)};
        }
      });
    }
    for (auto& t : workers) t.join();
    for (auto& r : rows) files.push_back(std::move(r));
  }
};

const Mailbox& mailbox() {
  static const Mailbox m;
  return m;
}

// The mean of a few bare derivations; taken before and after the open so a
// change in machine load between the two weighs on both sides alike.
double bare_derivation_seconds(int rounds) {
  db_core::Bytes salt(16, 7);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    auto key = crypto_core::password::derive_key(kPassword, salt);
    benchmark::DoNotOptimize(key);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_Argon2idDerivation(benchmark::State& state) {
  db_core::Bytes salt(16, 7);
  for (auto _ : state) {
    auto key = crypto_core::password::derive_key(kPassword, salt);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_Argon2idDerivation)->Unit(benchmark::kMillisecond);

void BM_OpenEncryptedMailbox(benchmark::State& state) {
  const Mailbox& m = mailbox();
  double bare_before = bare_derivation_seconds(20);
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    db_core::MemoryBackend backend;
    for (const auto& [path, bytes] : m.files) {
      auto plain = db_core::transform_for_load(m.schema, path, bytes, kPassword);
      if (!plain || !backend.write(path, std::span<const std::uint8_t>(*plain))) {
        state.SkipWithError("load failed");
        return;
      }
    }
    auto db = db_core::Database::open(backend, m.schema);
    if (!db) {
      state.SkipWithError("open failed");
      return;
    }
    benchmark::DoNotOptimize(db);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  double per_doc = total / static_cast<double>(state.iterations()) / kDocuments;
  double bare = (bare_before + bare_derivation_seconds(20)) / 2;
  state.counters["documents"] = kDocuments;
  state.counters["bare_derivation_ms"] = bare * 1e3;
  state.counters["per_document_ms"] = per_doc * 1e3;
  state.counters["ratio_to_bare"] = per_doc / bare;
}
BENCHMARK(BM_OpenEncryptedMailbox)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
