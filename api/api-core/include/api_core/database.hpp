#pragma once
// The open store as the application sees it: the schema, the in-memory
// documents and the GraphQL data API over them. The git side of a mailbox
// is reached through the same handle once a mailbox is opened.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db_core/schema.hpp"
#include "db_core/storage.hpp"
#include "graphql_core/schema.hpp"
#include "support/json.hpp"

namespace api_core {

// One tracked remote as the remote listings show it.
struct RemoteListing {
  std::string url;
  std::string git_name;
  bool needs_edit = false;
};

class Database {
 public:
  // Runs one request on the data API and answers the response JSON.
  using Executor = std::function<support::Json(const graphql_core::Request&)>;

  // An in-memory store on the schema.
  explicit Database(db_core::Schema schema);

  const db_core::Schema& schema() const { return schema_; }
  db_core::MemoryBackend& backend() { return backend_; }
  const db_core::MemoryBackend& backend() const { return backend_; }

  // Resolver, parse and validation failures are part of the response.
  support::Json execute(const graphql_core::Request& request) const;
  void set_executor(Executor executor) { executor_ = std::move(executor); }

  // The git side; empty while the store lives only in memory.
  std::optional<std::string> git_workdir() const { return std::nullopt; }
  std::vector<std::pair<std::string, std::string>> git_remotes() const { return {}; }
  std::vector<RemoteListing> git_remote_listings() const { return {}; }
  bool has_git() const { return false; }
  void set_socks_proxy(const std::optional<std::string>& /*proxy*/) {}

 private:
  db_core::Schema schema_;
  db_core::MemoryBackend backend_;
  Executor executor_;
};

}  // namespace api_core
