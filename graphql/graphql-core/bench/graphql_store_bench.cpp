// A list query over 10 000 rows of the in-memory store, per row, against
// reading and parsing the same rows without the executor, in the same run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <string>
#include <vector>

#include "db_core/storage.hpp"
#include "graphql_core/schema.hpp"
#include "support/json.hpp"

namespace {

using graphql_core::Field;
using graphql_core::FieldValue;
using graphql_core::ObjectType;
using graphql_core::ResolverContext;
using graphql_core::ResolverResult;
using graphql_core::TypeRef;
using support::Json;

constexpr std::size_t kRows = 10000;
constexpr const char* kDir = "inbox";

// Field name, and whether its type is non-null. The order here is also the order in which
// query_text selects them.
const std::vector<std::pair<std::string, bool>> kFields = {
    {"id", true},          {"senderId", true},        {"body", true},          {"outboundMessageId", true},
    {"fromContactId", true}, {"receivedAt", false},   {"createdAt", false},    {"attachmentName", false},
    {"attachmentMime", false}, {"attachmentSize", false}, {"attachmentData", false}, {"groupId", false},
};

// The view borrows the bytes, so they must outlive every use of it; both callers parse while their
// buffer is still in scope.
std::string_view as_text(const db_core::Bytes& b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// Fills the store first, then builds a schema whose list resolver reads it back through a raw
// pointer to backend. The object must therefore stay where it was built. backend is declared
// before schema, so it is destroyed after the resolvers that point to it.
struct Fixture {
  db_core::MemoryBackend backend;
  graphql_core::Schema schema;

  Fixture() {
    for (std::size_t i = 0; i < kRows; ++i) {
      std::string n = std::to_string(i);
      // Pads the number to 12 digits so that each row has its own path of equal length: 42 gives
      // ten zeros and then 42. A number longer than 12 digits would wrap the unsigned subtraction.
      std::string id = "0d6f2a9c-3b1e-4f5a-8c7d-" + std::string(12 - n.size(), '0') + n;
      Json row = Json::object({
          {"attachmentData", Json("")},
          {"attachmentMime", Json("")},
          {"attachmentName", Json("")},
          {"attachmentSize", Json(0)},
          {"body", Json("a message body of moderate length, number " + n)},
          {"createdAt", Json(1765000000000ULL + i)},
          {"fromContactId", Json("5b0c1f3e-8d2a-4c6b-9e7f-1a2b3c4d5e6f")},
          {"groupId", Json("")},
          {"id", Json(id)},
          {"outboundMessageId", Json("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d")},
          {"receivedAt", Json(1765000000500ULL + i)},
          {"senderId", Json("7e6d5c4b-3a29-4817-a6f5-e4d3c2b1a098")},
      });
      (void)backend.write(std::string(kDir) + "/" + id + ".json", row.dump_pretty());
    }
    ObjectType message("InboxMessage");
    for (const auto& [name, required] : kFields) {
      std::string key = name;
      // The type follows from the name: attachmentSize is Int, senderId ends in Id and is ID, body
      // is String.
      auto type = TypeRef::named(key == "receivedAt" || key == "createdAt" || key == "attachmentSize" ? "Int"
                                 : key == "id" || key.ends_with("Id")                              ? "ID"
                                                                                                   : "String");
      (void)message.add_field(Field(key, required ? TypeRef::non_null(type) : type,
                                    [key](const ResolverContext& ctx) -> ResolverResult {
                                      // The parent is the row that the list resolver handed over.
                                      // Failing to get it as Json is returned as an error, while a
                                      // missing member gives an empty value.
                                      auto row = ctx.parent_as<Json>();
                                      if (!row) return std::unexpected(row.error());
                                      const Json* m = (*row)->find(key);
                                      return m ? FieldValue::scalar(*m) : FieldValue();
                                    }));
    }
    ObjectType query("Query");
    auto* store = &backend;
    (void)query.add_field(Field(
        "inboxMessages", TypeRef::non_null(TypeRef::list(TypeRef::non_null(TypeRef::named("InboxMessage")))),
        [store](const ResolverContext&) -> ResolverResult {
          std::vector<FieldValue> out;
          auto entries = store->list(kDir);
          // A failed listing answers with an empty list and an unreadable entry is left out, but
          // text that does not parse fails the whole field.
          if (!entries) return FieldValue::list({});
          out.reserve(entries->size());
          for (const auto& e : *entries) {
            if (e.is_dir || e.name == ".keep") continue;
            auto bytes = store->read(std::string(kDir) + "/" + e.name);
            if (!bytes) continue;
            auto j = support::parse_json(as_text(*bytes));
            if (!j) return std::unexpected(j.error().text());
            // Moves the parsed row into the result, since j ends with this pass of the loop.
            out.push_back(FieldValue::owned(std::move(*j)));
          }
          return FieldValue::list(std::move(out));
        }));
    schema = *graphql_core::SchemaBuilder("Query").register_type(std::move(query)).register_type(std::move(message)).finish();
  }
};

// Built on the first call and shared by later ones, so the store is filled once, before the timed
// loop.
Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string query_text() {
  std::string q = "{ inboxMessages { ";
  for (const auto& [name, required] : kFields) q += name + " ";
  return q + "} }";
}

// The same rows read the plain way: listed, read and parsed, all kept.
std::vector<Json> read_rows(const db_core::MemoryBackend& backend) {
  std::vector<Json> rows;
  auto entries = backend.list(kDir);
  rows.reserve(entries->size());
  for (const auto& e : *entries) {
    auto bytes = backend.read(std::string(kDir) + "/" + e.name);
    rows.push_back(*support::parse_json(as_text(*bytes)));
  }
  return rows;
}

// Times the query and the plain read back to back in each pass. out and rows are both still alive
// at t2, so freeing them counts toward neither sum, though it does count in the time the library
// reports per iteration.
void BM_StoreListQueryOverReadingRows(benchmark::State& state) {
  auto& f = fixture();
  const std::string q = query_text();
  double engine_ns = 0;
  double plain_ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto out = graphql_core::execute(f.schema, graphql_core::Request{q, Json::object(), ""}).to_json();
    benchmark::DoNotOptimize(out);
    auto t1 = std::chrono::steady_clock::now();
    auto rows = read_rows(f.backend);
    benchmark::DoNotOptimize(rows);
    auto t2 = std::chrono::steady_clock::now();
    engine_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    plain_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  double rows = static_cast<double>(state.iterations() * kRows);
  state.counters["query_ns_per_row"] = engine_ns / rows;
  state.counters["read_parse_ns_per_row"] = plain_ns / rows;
  // The query's extra time as a share of the plain read: 150 ns against 100 ns gives 0.5, and 0
  // means no extra cost.
  state.counters["added_over_read_parse"] = (engine_ns - plain_ns) / plain_ns;
}
BENCHMARK(BM_StoreListQueryOverReadingRows)->Unit(benchmark::kMillisecond);

}  // namespace

// The heap keeps what is freed, as the heap of the long-running program does:
// otherwise whichever side of a comparison peaks higher pays, on every
// iteration, for the kernel to hand back pages that were just returned.
int main(int argc, char** argv) {
  // Set before the first fixture() call, so that the stored rows are allocated under this setting
  // too.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
