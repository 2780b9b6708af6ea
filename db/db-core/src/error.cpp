/*
 * Renders a DbError as text in two forms: message gives a short phrase for people, debug a
 * struct-like form with field names and quoted strings. Both visit the variant v_ with one lambda
 * per kind of error and no catch-all, so a new kind needs a lambda in each of them before the code
 * compiles.
 */
#include "db_core/error.hpp"

#include "support/json.hpp"

namespace db_core {

namespace {
// Joins several lambdas into one callable. The using line brings their call operators into one
// scope; without it a call would be ambiguous between the bases.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets Overload{...} deduce its base types from the lambdas in the braces.
template <class... F>
Overload(F...) -> Overload<F...>;

// Quoting as JSON escapes quotes and line breaks, so a value cannot blur where its field ends in
// the debug form.
std::string q(const std::string& s) { return support::quote_json_string(s); }
}  // namespace

// For example, SchemaNewer with found 5 and expected 3 reads "schema version 5 is newer than
// supported 3".
std::string DbError::message() const {
  return std::visit(
      Overload{
          [](const NotFound& e) { return "not found: " + e.path; },
          [](const InvalidPath& e) { return "invalid path: " + e.path; },
          [](const InvalidJson& e) { return "invalid json at " + e.path + ": " + e.message; },
          [](const Schema& e) { return "schema: " + e.message; },
          [](const AppMismatch& e) {
            return "app mismatch: found " + e.found + ", expected " + e.expected;
          },
          [](const SchemaNewer& e) {
            return "schema version " + std::to_string(e.found) + " is newer than supported " +
                   std::to_string(e.expected);
          },
          [](const NoMigration& e) {
            return "no migration from version " + std::to_string(e.from) + " to " +
                   std::to_string(e.to);
          },
          [](const Storage& e) { return "storage: " + e.message; },
          [](const GraphQL& e) { return "graphql: " + e.message; },
      },
      v_);
}

std::string DbError::debug() const {
  return std::visit(
      Overload{
          [](const NotFound& e) { return "NotFound { path: " + q(e.path) + " }"; },
          [](const InvalidPath& e) { return "InvalidPath { path: " + q(e.path) + " }"; },
          [](const InvalidJson& e) {
            return "InvalidJson { path: " + q(e.path) + ", message: " + q(e.message) + " }";
          },
          [](const Schema& e) { return "Schema { message: " + q(e.message) + " }"; },
          [](const AppMismatch& e) {
            return "AppMismatch { found: " + q(e.found) + ", expected: " + q(e.expected) + " }";
          },
          [](const SchemaNewer& e) {
            return "SchemaNewer { found: " + std::to_string(e.found) +
                   ", expected: " + std::to_string(e.expected) + " }";
          },
          [](const NoMigration& e) {
            return "NoMigration { from: " + std::to_string(e.from) + ", to: " +
                   std::to_string(e.to) + " }";
          },
          [](const Storage& e) { return "Storage { message: " + q(e.message) + " }"; },
          [](const GraphQL& e) { return "GraphQL { message: " + q(e.message) + " }"; },
      },
      v_);
}

}  // namespace db_core
