// Our parser and the reference JavaScript implementation must accept and
// refuse the same documents: the SDL and operation texts the program uses,
// hand-written edge cases and mechanical breakages of each of them.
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
#include "support/json.hpp"

namespace fs = std::filesystem;

namespace {

// Gathers documents from the data directory, derives broken variants from them, drops duplicates
// and hands the whole set to a Node script in one run, as a JSON array in a temporary file. The
// script's results are matched to the documents by index, so the list must keep its order between
// writing and comparing. Only the accept or refuse verdict is compared; error texts just feed the
// failure message.
const fs::path kData = fs::path(QUARN_SOURCE_DIR) / "graphql/graphql-core/tests/data";
const fs::path kScript = fs::path(QUARN_SOURCE_DIR) / "graphql/graphql-core/tests/graphql_js_parse.js";
const fs::path kModule = fs::path(QUARN_NPM_CACHE) / "graphql";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Installs the reference parser into the npm cache unless it is there.
bool ensure_reference(std::string& why) {
  if (fs::exists(kModule / "node_modules/graphql/package.json")) return true;
  fs::create_directories(kModule);
  std::string cmd = "npm install --silent --no-audit --no-fund --prefix '" + kModule.string() +
                    "' graphql@16 > '" + (kModule / "install.log").string() + "' 2>&1";
  // Checks the package file as well as the exit status, so success means the same condition that
  // lets later runs skip npm.
  if (std::system(cmd.c_str()) != 0 || !fs::exists(kModule / "node_modules/graphql/package.json")) {
    why = "could not install the npm package graphql into " + kModule.string() + ": " +
          read_file(kModule / "install.log");
    return false;
  }
  return true;
}

// Only a line that is exactly "%%" separates blocks. The text after the last separator is pushed
// too, so a trailing "%%" or an empty file yields an empty document, which is a test case in
// itself.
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
  // Edits the original text each time, so changes never pile up, and adds nothing when the pattern
  // is absent. For "{ a }", replacing "{" with "" gives " a }".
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
  // A variant need not be invalid: "extend" may be legal before a type definition but not before a
  // query. The reference decides, so no verdict is assumed here.
  out.push_back("\"described\" " + text);
  out.push_back(text + " }");
  out.push_back("extend " + text);
  return out;
}

}  // namespace

TEST(ParseDifferential, AgreesWithTheReferenceParser) {
  std::string why;
  ASSERT_TRUE(ensure_reference(why)) << why;

  std::vector<std::string> documents;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(kData / "corpus")) files.push_back(e.path());
  for (const auto& e : fs::directory_iterator(kData))
    if (e.path().extension() == ".graphql") files.push_back(e.path());
  // Directory iteration order is unspecified; sorting keeps the document order reproducible.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) documents.push_back(read_file(f));
  // Taken before the hand-written blocks are added, so only whole files are mutated. It also
  // bounds the loop below, which appends to the vector it reads from.
  std::size_t spec_documents = documents.size();
  for (auto& block : split_blocks(read_file(kData / "variants.txt"))) documents.push_back(block);
  for (std::size_t i = 0; i < spec_documents; ++i)
    for (auto& v : variants_of(documents[i])) documents.push_back(v);
  std::set<std::string> seen;
  std::vector<std::string> unique;
  for (auto& d : documents)
    if (seen.insert(d).second) unique.push_back(d);
  ASSERT_GT(spec_documents, 50u);

  auto input = fs::temp_directory_path() / ("graphql_parse_corpus_" + std::to_string(::getpid()) + ".json");
  auto output = fs::path(input.string() + ".out");
  {
    std::vector<support::Json> items;
    for (auto& d : unique) items.emplace_back(d);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // node opens it.
    std::ofstream(input, std::ios::binary) << support::Json::array(std::move(items)).dump();
  }
  std::string cmd = "node '" + kScript.string() + "' '" + kModule.string() + "' '" + input.string() +
                    "' > '" + output.string() + "'";
  int rc = std::system(cmd.c_str());
  // Read and clean up before the assertion, because a failed ASSERT returns from the test at once
  // and would leave both files behind.
  auto result_text = read_file(output);
  fs::remove(input);
  fs::remove(output);
  ASSERT_EQ(rc, 0) << "node failed: " << cmd;
  auto results = support::parse_json(result_text);
  ASSERT_TRUE(results) << results.error().text();
  // Pairing by index below relies on equal lengths.
  ASSERT_EQ(results->size(), unique.size());

  std::size_t accepted = 0;
  for (std::size_t i = 0; i < unique.size(); ++i) {
    const auto& r = results->items()[i];
    bool reference_ok = r.find("ok")->as_bool();
    auto ours = graphql_core::parse_document(unique[i]);
    accepted += reference_ok;
    EXPECT_EQ(ours.has_value(), reference_ok)
        << "document:\n" << unique[i] << "\nreference: " << r.find("error")->as_string()
        << "\nours: " << (ours ? std::string("accepted") : ours.error().text());
  }
  // Both outcomes must be well represented for the comparison to mean much.
  EXPECT_GT(accepted, 60u);
  // The subtraction cannot wrap, since at most one is counted per document.
  EXPECT_GT(unique.size() - accepted, 100u);
  std::printf("compared %zu documents, %zu accepted by both\n", unique.size(), accepted);
}
