#include "api_core/database.hpp"

namespace api_core {

Database::Database(db_core::Schema schema) : schema_(std::move(schema)) {}

support::Json Database::execute(const graphql_core::Request& request) const {
  if (executor_) return executor_(request);
  support::Json error = support::Json::object();
  error.push("message", "no data API on this store");
  support::Json response = support::Json::object();
  response.push("data", nullptr);
  response.push("errors", support::Json::array({std::move(error)}));
  return response;
}

}  // namespace api_core
