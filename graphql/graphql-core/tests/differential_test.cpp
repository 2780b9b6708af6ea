// Our parser and the reference JavaScript implementation must accept and
// refuse the same documents: the SDL and operation texts the program uses,
// hand-written edge cases and mechanical breakages of each of them. Our
// validation must judge requests as the reference does, except where the
// engine departs from the standard on purpose.
#include "quarn_npm_install.hpp"
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "graphql_core/document.hpp"
#include "graphql_core/schema.hpp"
#include "support/json.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kData = fs::path(QUARN_SOURCE_DIR) / "graphql/graphql-core/tests/data";
// The messaging schema texts the program ships, one per version.
const fs::path kMessagingSchemas = fs::path(QUARN_SOURCE_DIR) / "api/api-core/src/schema";
const fs::path kScript = fs::path(QUARN_SOURCE_DIR) / "graphql/graphql-core/tests/graphql_js_parse.js";
const fs::path kValidateScript = fs::path(QUARN_SOURCE_DIR) / "graphql/graphql-core/tests/graphql_js_validate.js";
const fs::path kModule = fs::path(QUARN_NPM_CACHE) / "graphql";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Installs the reference parser into the npm cache unless it is there.
bool ensure_reference(std::string& why) {
  return quarn_testing::npm_install_once(kModule, "graphql@16", "", "node_modules/graphql/package.json", why);
}

std::vector<std::string> split_blocks(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "%%") {
      out.push_back(current);
      current.clear();
    } else {
      current += line + "\n";
    }
  }
  out.push_back(current);
  return out;
}

// Breakages that each change one thing a parser has to notice.
std::vector<std::string> variants_of(const std::string& text) {
  std::vector<std::string> out;
  auto replace_first = [&](const std::string& from, const std::string& to) {
    auto at = text.find(from);
    if (at != std::string::npos) out.push_back(text.substr(0, at) + to + text.substr(at + from.size()));
  };
  if (!text.empty()) out.push_back(text.substr(0, text.size() - 1));
  out.push_back(text.substr(0, text.size() / 2));
  replace_first("{", "");
  replace_first(":", "");
  replace_first("!", "!!");
  replace_first("$", "$$");
  replace_first("(", "()");
  replace_first("\"", "");
  replace_first("{", "{ \"open ");
  replace_first(" ", " ? ");
  replace_first("@", "@ 1");
  out.push_back("\"described\" " + text);
  out.push_back(text + " }");
  out.push_back("extend " + text);
  return out;
}

// Runs a reference script over the texts; one {"ok", "error"} per text.
std::vector<support::Json> run_reference(const fs::path& script, const std::vector<std::string>& args,
                                         const std::vector<std::string>& texts) {
  auto input = fs::temp_directory_path() / ("graphql_corpus_" + std::to_string(::getpid()) + ".json");
  auto output = fs::path(input.string() + ".out");
  {
    std::vector<support::Json> items;
    for (const auto& d : texts) items.emplace_back(d);
    std::ofstream(input, std::ios::binary) << support::Json::array(std::move(items)).dump();
  }
  std::string cmd = "node '" + script.string() + "' '" + kModule.string() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " '" + input.string() + "' > '" + output.string() + "'";
  int rc = std::system(cmd.c_str());
  auto result_text = read_file(output);
  fs::remove(input);
  fs::remove(output);
  EXPECT_EQ(rc, 0) << "node failed: " << cmd;
  auto results = support::parse_json(result_text);
  EXPECT_TRUE(results) << result_text;
  if (!results || results->size() != texts.size()) {
    ADD_FAILURE() << "the reference answered " << (results ? results->size() : 0) << " results for "
                  << texts.size() << " texts";
    return {};
  }
  return results->items();
}

// Our schema from the SDL text, with resolvers that are never called.
graphql_core::Schema schema_from_sdl(const std::string& sdl) {
  auto doc = graphql_core::parse_schema_document(sdl);
  EXPECT_TRUE(doc) << doc.error().text();
  graphql_core::SchemaBuilder builder("Query", "Mutation");
  for (const auto& def : doc->definitions) {
    const auto& t = std::get<graphql_core::TypeDefinition>(def);
    graphql_core::ObjectType object(t.name);
    for (const auto& f : t.fields) {
      graphql_core::Field field(f.name, f.type, [](const graphql_core::ResolverContext&) -> graphql_core::ResolverResult {
        return graphql_core::FieldValue();
      });
      for (const auto& a : f.arguments) field.argument(a.name, a.type);
      EXPECT_TRUE(object.add_field(std::move(field)));
    }
    builder.register_type(std::move(object));
  }
  auto schema = builder.finish();
  EXPECT_TRUE(schema) << schema.error().message;
  return *schema;
}

}  // namespace

TEST(ValidateDifferential, AgreesWithTheReferenceOutsideTheDeviations) {
  std::string why;
  ASSERT_TRUE(ensure_reference(why)) << why;
  auto schema_path = kData / "api_schema.graphql";
  auto schema = schema_from_sdl(read_file(schema_path));

  auto requests = split_blocks(read_file(kData / "requests.txt"));
  requests.erase(requests.begin());  // the header comment
  auto results = run_reference(kValidateScript, {schema_path.string()}, requests);
  ASSERT_EQ(results.size(), requests.size());
  std::size_t valid = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    bool reference_ok = results[i].find("ok")->as_bool();
    auto doc = graphql_core::parse_executable_document(requests[i]);
    std::vector<graphql_core::Error> ours;
    if (doc) ours = graphql_core::validate(schema, *doc);
    bool our_ok = doc && ours.empty();
    valid += reference_ok;
    EXPECT_EQ(our_ok, reference_ok) << "request:\n" << requests[i] << "reference: " << results[i].find("error")->as_string()
                                    << "\nours: " << (doc ? (ours.empty() ? "valid" : ours[0].message) : doc.error().text());
  }
  EXPECT_GT(valid, 8u);
  EXPECT_GT(requests.size() - valid, 30u);

  // Where the engine departs from the standard, the reference must judge the
  // other way, so that each deviation is known to be one.
  auto deviations = split_blocks(read_file(kData / "deviations.txt"));
  deviations.erase(deviations.begin());
  bool refused_group = false;
  std::vector<std::string> texts;
  std::vector<bool> we_accept;
  for (const auto& d : deviations) {
    if (d == "refused:\n") {
      refused_group = true;
      continue;
    }
    texts.push_back(d);
    we_accept.push_back(!refused_group);
  }
  auto reference = run_reference(kValidateScript, {schema_path.string()}, texts);
  ASSERT_EQ(reference.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto doc = graphql_core::parse_executable_document(texts[i]);
    ASSERT_TRUE(doc) << texts[i];
    auto ours = graphql_core::validate(schema, *doc);
    EXPECT_EQ(ours.empty(), we_accept[i]) << texts[i] << (ours.empty() ? "" : ours[0].message);
    EXPECT_EQ(reference[i].find("ok")->as_bool(), !we_accept[i]) << texts[i];
  }
}

TEST(ParseDifferential, AgreesWithTheReferenceParser) {
  std::string why;
  ASSERT_TRUE(ensure_reference(why)) << why;

  std::vector<std::string> documents;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(kData / "corpus")) files.push_back(e.path());
  for (const fs::path& dir : {kData, kMessagingSchemas})
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".graphql") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) documents.push_back(read_file(f));
  std::size_t spec_documents = documents.size();
  for (auto& block : split_blocks(read_file(kData / "variants.txt"))) documents.push_back(block);
  for (std::size_t i = 0; i < spec_documents; ++i)
    for (auto& v : variants_of(documents[i])) documents.push_back(v);
  std::set<std::string> seen;
  std::vector<std::string> unique;
  for (auto& d : documents)
    if (seen.insert(d).second) unique.push_back(d);
  ASSERT_GT(spec_documents, 50u);

  auto results = run_reference(kScript, {}, unique);
  ASSERT_EQ(results.size(), unique.size());

  std::size_t accepted = 0;
  for (std::size_t i = 0; i < unique.size(); ++i) {
    const auto& r = results[i];
    bool reference_ok = r.find("ok")->as_bool();
    auto ours = graphql_core::parse_document(unique[i]);
    accepted += reference_ok;
    EXPECT_EQ(ours.has_value(), reference_ok)
        << "document:\n" << unique[i] << "\nreference: " << r.find("error")->as_string()
        << "\nours: " << (ours ? std::string("accepted") : ours.error().text());
  }
  // Both outcomes must be well represented for the comparison to mean much.
  EXPECT_GT(accepted, 60u);
  EXPECT_GT(unique.size() - accepted, 100u);
  std::printf("compared %zu documents, %zu accepted by both\n", unique.size(), accepted);
}
