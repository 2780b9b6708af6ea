// Parsing and validating a request, and the cost the executor adds per row
// of a list query compared with reading the same rows from JSON text.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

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


// Field names and types of a message row.
const std::vector<std::pair<std::string, std::string>> kMessageFields = {
    {"id", "ID!"},           {"senderId", "ID!"},        {"body", "String!"},
    {"outboundMessageId", "ID!"}, {"fromContactId", "ID!"}, {"receivedAt", "Int"},
    {"createdAt", "Int"},    {"attachmentName", "String"}, {"attachmentMime", "String"},
    {"attachmentSize", "Int"}, {"attachmentData", "String"}, {"groupId", "ID"},
};

TypeRef type_of(const std::string& text) {
  bool required = text.back() == '!';
  auto t = TypeRef::named(required ? text.substr(0, text.size() - 1) : text);
  return required ? TypeRef::non_null(t) : t;
}

std::vector<std::string> row_texts() {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kRows; ++i) {
    std::string n = std::to_string(i);
    Json row = Json::object({
        {"attachmentData", Json("")},
        {"attachmentMime", Json("")},
        {"attachmentName", Json("")},
        {"attachmentSize", Json(0)},
        {"body", Json("a message body of moderate length, number " + n)},
        {"createdAt", Json(1765000000000ULL + i)},
        {"fromContactId", Json("5b0c1f3e-8d2a-4c6b-9e7f-1a2b3c4d5e6f")},
        {"groupId", Json("")},
        {"id", Json("0d6f2a9c-3b1e-4f5a-8c7d-" + std::string(12 - n.size(), '0') + n)},
        {"outboundMessageId", Json("9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d")},
        {"receivedAt", Json(1765000000500ULL + i)},
        {"senderId", Json("7e6d5c4b-3a29-4817-a6f5-e4d3c2b1a098")},
    });
    out.push_back(row.dump_pretty());
  }
  return out;
}

struct Fixture {
  std::vector<std::string> texts = row_texts();
  std::vector<std::shared_ptr<const Json>> rows;
  graphql_core::Schema schema;

  Fixture() {
    for (const auto& t : texts) rows.push_back(std::make_shared<const Json>(*support::parse_json(t)));
    ObjectType query("Query");
    ObjectType message("InboxMessage");
    for (const auto& [name, type] : kMessageFields) {
      std::string key = name;
      (void)message.add_field(Field(name, type_of(type), [key](const ResolverContext& ctx) -> ResolverResult {
        auto row = ctx.parent_as<Json>();
        if (!row) return std::unexpected(row.error());
        const Json* m = (*row)->find(key);
        return m ? FieldValue::scalar(*m) : FieldValue();
      }));
    }
    auto list = TypeRef::non_null(TypeRef::list(TypeRef::non_null(TypeRef::named("InboxMessage"))));
    auto& all = rows;
    (void)query.add_field(Field("inboxMessages", list, [&all](const ResolverContext&) -> ResolverResult {
      std::vector<FieldValue> out;
      out.reserve(all.size());
      for (const auto& r : all) out.push_back(FieldValue::shared(r));
      return FieldValue::list(std::move(out));
    }));
    // The same rows kept as stored text, read on every execution the way the
    // store's list field reads its collection.
    auto& texts_ref = texts;
    (void)query.add_field(Field("storedMessages", list, [&texts_ref](const ResolverContext&) -> ResolverResult {
      std::vector<FieldValue> out;
      out.reserve(texts_ref.size());
      for (const auto& t : texts_ref) {
        auto j = support::parse_json(t);
        if (!j) return std::unexpected(j.error().text());
        out.push_back(FieldValue::owned(std::move(*j)));
      }
      return FieldValue::list(std::move(out));
    }));
    // More root fields, so that the 2 KB request has something to select.
    for (const char* name : {"sentMessages", "outboundMessages", "contacts", "devices", "groups"}) {
      (void)query.add_field(Field(name, list, [](const ResolverContext&) -> ResolverResult {
        return FieldValue::list({});
      }));
    }
    (void)query.add_field(Field("inboxMessage", TypeRef::named("InboxMessage"),
                                [](const ResolverContext&) -> ResolverResult { return FieldValue(); })
                              .argument("id", TypeRef::non_null(TypeRef::named("ID"))));
    schema = *graphql_core::SchemaBuilder("Query").register_type(std::move(query)).register_type(std::move(message)).finish();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string all_fields() {
  std::string s;
  for (const auto& [name, type] : kMessageFields) s += name + " ";
  return s;
}

const std::string kListQuery = "{ inboxMessages { " + all_fields() + "} }";
const std::string kStoredQuery = "{ storedMessages { " + all_fields() + "} }";

// About 2 KB: every list root with every field, a by-id field with a
// variable, written out the way the API writes its texts.
std::string two_kilobyte_query() {
  std::string q = "query Everything($id: ID!, $other: ID) {\n";
  for (const char* root : {"inboxMessages", "sentMessages", "outboundMessages", "contacts", "devices", "groups"}) {
    q += "  " + std::string(root) + " {\n";
    for (const auto& [name, type] : kMessageFields) q += "    " + name + "\n";
    q += "  }\n";
  }
  q += "  inboxMessage(id: $id) { " + all_fields() + "}\n}\n";
  while (q.size() < 2048) q += "# padding comment line to reach the size\n";
  return q;
}

void BM_ParseAndValidate2KQuery(benchmark::State& state) {
  auto& f = fixture();
  std::string q = two_kilobyte_query();
  for (auto _ : state) {
    auto doc = graphql_core::parse_executable_document(q);
    auto errors = graphql_core::validate(f.schema, *doc);
    benchmark::DoNotOptimize(errors);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * q.size()));
  state.counters["query_bytes"] = static_cast<double>(q.size());
}
BENCHMARK(BM_ParseAndValidate2KQuery);

Json run_list_query(const graphql_core::Schema& schema, const std::string& query = kListQuery) {
  graphql_core::Request request{query, Json::object(), ""};
  return graphql_core::execute(schema, request).to_json();
}

// Reading the rows the plain way: every row parsed and kept, as a reader of
// the whole collection keeps them.
void parse_rows(const std::vector<std::string>& texts) {
  std::vector<Json> rows;
  rows.reserve(texts.size());
  for (const auto& t : texts) rows.push_back(*support::parse_json(t));
  benchmark::DoNotOptimize(rows);
}

void BM_ExecuteListQuery10kRows(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto out = run_list_query(f.schema);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_ExecuteListQuery10kRows)->Unit(benchmark::kMillisecond);

void BM_ParseJsonRows10k(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) parse_rows(f.texts);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_ParseJsonRows10k)->Unit(benchmark::kMillisecond);

// Both in each iteration, so that the ratio compares like with like.
void BM_EngineOverParsePerRow(benchmark::State& state) {
  auto& f = fixture();
  double engine_ns = 0;
  double parse_ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto out = run_list_query(f.schema);
    benchmark::DoNotOptimize(out);
    auto t1 = std::chrono::steady_clock::now();
    parse_rows(f.texts);
    auto t2 = std::chrono::steady_clock::now();
    engine_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    parse_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  double rows = static_cast<double>(state.iterations() * kRows);
  state.counters["engine_ns_per_row"] = engine_ns / rows;
  state.counters["parse_ns_per_row"] = parse_ns / rows;
  state.counters["engine_over_parse"] = engine_ns / parse_ns;
}
BENCHMARK(BM_EngineOverParsePerRow)->Unit(benchmark::kMillisecond);

// The least any executor answering with support::Json can do: copy the
// selected members of each row into a fresh object. Shown beside the
// engine's figure, as the share of the parse that no executor can avoid.
void BM_CopyFloorOverParsePerRow(benchmark::State& state) {
  auto& f = fixture();
  double copy_ns = 0;
  double parse_ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      std::vector<Json> out;
      out.reserve(f.rows.size());
      for (const auto& r : f.rows) {
        Json o = Json::object();
        o.members().reserve(kMessageFields.size());
        for (const auto& [name, type] : kMessageFields) {
          const Json* m = r->find(name);
          o.members().emplace_back(name, m ? *m : Json());
        }
        out.push_back(std::move(o));
      }
      benchmark::DoNotOptimize(out);
    }
    auto t1 = std::chrono::steady_clock::now();
    parse_rows(f.texts);
    auto t2 = std::chrono::steady_clock::now();
    copy_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    parse_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.counters["copy_over_parse"] = copy_ns / parse_ns;
}
BENCHMARK(BM_CopyFloorOverParsePerRow)->Unit(benchmark::kMillisecond);

// The store's road: the list field parses every stored row, then the engine
// resolves the selection; what it adds is the time beyond the parsing.
void BM_StoredRowsEngineAddsOverParse(benchmark::State& state) {
  auto& f = fixture();
  double total_ns = 0;
  double parse_ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto out = run_list_query(f.schema, kStoredQuery);
    benchmark::DoNotOptimize(out);
    auto t1 = std::chrono::steady_clock::now();
    parse_rows(f.texts);
    auto t2 = std::chrono::steady_clock::now();
    total_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    parse_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  double rows = static_cast<double>(state.iterations() * kRows);
  state.counters["total_ns_per_row"] = total_ns / rows;
  state.counters["parse_ns_per_row"] = parse_ns / rows;
  state.counters["added_over_parse"] = (total_ns - parse_ns) / parse_ns;
}
BENCHMARK(BM_StoredRowsEngineAddsOverParse)->Unit(benchmark::kMillisecond);

}  // namespace

// The heap keeps what is freed, as the heap of the long-running program does:
// otherwise whichever side of a comparison peaks higher pays, on every
// iteration, for the kernel to hand back pages that were just returned.
int main(int argc, char** argv) {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
