#pragma once
// What a hand-route handler receives, and the handler's form.
#include <map>
#include <string>

#include "api_core/error.hpp"
#include "support/json.hpp"

namespace api_core {

class Database;
struct Session;
struct PeerReader;

enum class Method : std::uint8_t { Get = 0, Post = 1, Put = 2, Delete = 3 };

using Params = std::map<std::string, std::string>;

struct Context {
  std::string path;
  support::Json body;
  Params params;
  Method method = Method::Get;
  bool peer = false;
  Session& session;
  Database& db;
  PeerReader& peers;
};

// A plain function, so that route tables can be compared entry by entry.
using Handler = ApiResult<Response> (*)(Context ctx);

}  // namespace api_core
