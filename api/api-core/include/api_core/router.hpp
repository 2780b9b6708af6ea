#pragma once
// The route table: hand routes and the routes generated from a schema,
// searched first match first.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/context.hpp"
#include "db_core/schema.hpp"

namespace api_core {

// Upper-cases the whole text and compares it with the four names exactly.
std::optional<Method> parse_method(std::string_view text);
std::string_view method_name(Method method);

enum class GeneratedOp : std::uint8_t { List = 0, Get = 1, Create = 2, Update = 3, Delete = 4 };
// "List", "Get", "Create", "Update", "Delete".
std::string_view op_name(GeneratedOp op);

// A hand-route handler, or else a generated operation on a stored type.
struct RouteTarget {
  Handler handler = nullptr;
  std::string type_name;
  GeneratedOp op = GeneratedOp::List;

  bool is_handler() const { return handler != nullptr; }
};

struct Route {
  std::vector<std::string> segments;
  Method method = Method::Get;
  RouteTarget target;
};

struct RouteMatch {
  RouteTarget target;
  Params params;
};

using Guard = std::function<ApiResult<void>(const Session&)>;

// Slashes at both ends removed, split at "/", empty pieces dropped.
std::vector<std::string_view> split_path(std::string_view path);

class Router {
 public:
  Router() = default;
  // The generated routes of every document and collection type.
  static Router from_schema(const db_core::Schema& schema);

  Router route(Method method, std::string_view pattern, Handler handler) &&;
  Router generated_route(Method method, std::string_view pattern, std::string_view type_name,
                         GeneratedOp op) &&;
  Router guard(Guard g) &&;

  std::optional<RouteMatch> find(Method method, std::string_view path) const;

  const std::vector<Route>& routes() const { return routes_; }
  const std::vector<Guard>& guards() const { return guards_; }
  const std::optional<db_core::Schema>& schema() const { return schema_; }

 private:
  std::vector<Route> routes_;
  std::vector<Guard> guards_;
  std::optional<db_core::Schema> schema_;
};

// The application's table: the messaging schema's generated routes, then the
// hand routes.
Router default_router();

}  // namespace api_core
