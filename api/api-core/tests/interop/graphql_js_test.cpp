// Every text the generated routes send, checked by the reference GraphQL
// implementation against the data API that the store builds for the
// messaging schema.
#include "quarn_npm_install.hpp"
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "api_core/app.hpp"
#include "api_core/generated.hpp"
#include "api_core/schema.hpp"

namespace api_core {
namespace {

namespace fs = std::filesystem;
using support::Json;

const fs::path kModule = fs::path(QUARN_NPM_CACHE) / "graphql";

bool ensure_reference(std::string& why) {
  return quarn_testing::npm_install_once(kModule, "graphql@16", "", "node_modules/graphql/package.json", why);
}

// The SDL of the executable schema the store built, read back from its types.
std::string sdl_of(const graphql_core::Schema& schema) {
  std::ostringstream out;
  std::set<std::string> done;
  std::vector<const graphql_core::ObjectType*> todo{&schema.query_type()};
  if (schema.mutation_type() != nullptr) todo.push_back(schema.mutation_type());
  out << "schema { query: " << schema.query_type().name();
  if (schema.mutation_type() != nullptr) out << " mutation: " << schema.mutation_type()->name();
  out << " }\n";
  while (!todo.empty()) {
    const graphql_core::ObjectType* t = todo.back();
    todo.pop_back();
    if (!done.insert(t->name()).second) continue;
    out << "type " << t->name() << " {\n";
    for (const graphql_core::Field& f : t->fields()) {
      out << "  " << f.name();
      if (!f.arguments().empty()) {
        out << "(";
        for (std::size_t i = 0; i < f.arguments().size(); ++i) {
          out << (i ? ", " : "") << f.arguments()[i].name << ": " << f.arguments()[i].type.text();
        }
        out << ")";
      }
      out << ": " << f.type().text() << "\n";
      if (const graphql_core::ObjectType* inner = schema.find_type(f.type().name())) todo.push_back(inner);
    }
    out << "}\n";
  }
  return out.str();
}

Json sample(db_core::FieldType type) {
  switch (type) {
    case db_core::FieldType::Int: return Json(7);
    case db_core::FieldType::Boolean: return Json(true);
    default: return Json("x");
  }
}

TEST(GeneratedTextsReference, EveryRouteTextValidates) {
  std::string why;
  ASSERT_TRUE(ensure_reference(why)) << why;
  const db_core::Schema schema = messaging_schema();
  std::vector<std::string> texts;
  std::vector<bool> partial;
  for (const db_core::TypeDef& t : schema.types) {
    Json full = Json::object();
    Json one = Json::object();
    for (const db_core::FieldDef& f : t.fields) full.push(f.name, sample(f.type));
    for (const db_core::FieldDef& f : t.fields) {
      if (f.name != "id") {
        one.push(f.name, sample(f.type));
        break;
      }
    }
    for (GeneratedOp op : {GeneratedOp::List, GeneratedOp::Get, GeneratedOp::Create, GeneratedOp::Update,
                           GeneratedOp::Delete}) {
      for (const Json* body : {&full, &one}) {
        auto q = generated_query(t, op, {{"id", "i"}}, *body);
        if (!q) continue;
        texts.push_back(q->text);
        partial.push_back(body == &one);
      }
    }
    if (t.storage.is_document()) {
      texts.push_back(generated_query(t, GeneratedOp::Update, {}, Json::object())->text);
      partial.push_back(true);
    }
  }
  ASSERT_GT(texts.size(), 100u);

  const fs::path dir = fs::temp_directory_path() / ("api-core-gql-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Database db(schema);
  std::ofstream(dir / "schema.graphql") << sdl_of(db.store().graphql_schema());
  std::vector<Json> items;
  for (const std::string& t : texts) items.emplace_back(t);
  std::ofstream(dir / "texts.json") << Json::array(std::move(items)).dump();
  const fs::path script = fs::path(QUARN_SOURCE_DIR) / "graphql/graphql-core/tests/graphql_js_validate.js";
  const std::string cmd = "node '" + script.string() + "' '" + kModule.string() + "' '" +
                          (dir / "schema.graphql").string() + "' '" + (dir / "texts.json").string() + "' > '" +
                          (dir / "out.json").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dir / "out.json");
  std::stringstream buf;
  buf << in.rdbuf();
  auto verdicts = support::parse_json(buf.str());
  ASSERT_TRUE(verdicts && verdicts->is_array());
  ASSERT_EQ(verdicts->size(), texts.size());
  // Two departures of our engine are deliberate: a nullable variable may
  // stand where the argument is non-null (the routes never mark "!" on a
  // create or update), and a create may leave out required fields, which the
  // store then refuses at run time. Anything else is a fault of the texts.
  std::size_t checked = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Json& v = verdicts->items()[i];
    ++checked;
    if (v.find("ok")->as_bool()) continue;
    std::string errors = v.find("error")->as_string();
    std::size_t at = 0;
    while (at <= errors.size()) {
      std::size_t end = errors.find(" | ", at);
      if (end == std::string::npos) end = errors.size();
      const std::string one = errors.substr(at, end - at);
      const bool nullable_var = one.find("used in position expecting type") != std::string::npos;
      const bool left_out = partial[i] && one.find("is required, but it was not provided") != std::string::npos;
      EXPECT_TRUE(nullable_var || left_out) << texts[i] << "\n  " << one;
      at = end + 3;
    }
  }
  EXPECT_GT(checked, 0u);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace api_core
