#pragma once
// One user's API application over an in-memory store that runs the real
// data API, with helpers to call routes and read or write rows directly.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "api_core/app.hpp"
#include "api_core/db_ops.hpp"
#include "api_core/schema.hpp"
#include "db_core/database.hpp"
#include "db_core/graphql.hpp"
#include "json_text.hpp"

namespace api_core::testing {

using support::Json;

inline std::string error_text(const Response& r) {
  const Json* e = r.body.find("error");
  return e != nullptr && e->is_string() ? e->as_string() : std::string();
}

class User {
 public:
  explicit User(std::string profile_id) {
    auto store = db_core::Database::memory(messaging_schema());
    EXPECT_TRUE(store.has_value());
    store_ = std::make_shared<db_core::Database>(std::move(*store));
    auto s = store_;
    auto refuse = refuse_;
    auto hook = hook_;
    app_.database().set_executor([s, refuse, hook](const graphql_core::Request& r) {
      if (*hook) (*hook)(r);
      if (!refuse->empty() && r.query.find(*refuse) != std::string::npos) {
        return Json::object({{"data", nullptr}, {"errors", Json::array({Json::object({{"message", "refused"}})})}});
      }
      return db_core::response_json(s->execute(r));
    });
    Session& session = app_.session();
    session.logged_in = true;
    session.password = "pw";
    session.profile_id = std::move(profile_id);
    session.private_key = {1, 2, 3};
  }

  ApiApp& app() { return app_; }
  // Requests whose text holds `fragment` fail until this is cleared.
  void refuse_requests(std::string fragment) { *refuse_ = std::move(fragment); }
  // Runs before every request reaches the store, on the thread that runs it.
  void before_requests(std::function<void(const graphql_core::Request&)> hook) { *hook_ = std::move(hook); }
  Session& session() { return app_.session(); }
  Database& db() { return app_.database(); }

  Response call(std::string_view method, std::string_view path, Json body = Json::object(), bool peer = false) {
    return app_.dispatch_from(method, path, std::move(body), peer);
  }

  // The "data" of a GraphQL text that must succeed.
  Json gql(std::string_view text, Json vars = Json::object()) {
    auto response = db_ops::query(db(), text, std::move(vars));
    EXPECT_TRUE(response.has_value());
    auto data = db_ops::gql_ok(*response);
    EXPECT_TRUE(data.has_value()) << (data ? "" : data.error().message) << " for " << text;
    return data ? **data : Json();
  }

  std::vector<Json> rows(std::string_view list) {
    std::string text = "{ " + std::string(list) + " { id } }";
    Json data = gql(text);
    const Json* items = data.find(list);
    return items != nullptr && items->is_array() ? items->items() : std::vector<Json>();
  }

  // gitUrl and displayName are filled in when not given.
  std::string add_contact(Json fields) {
    if (fields.find("gitUrl") == nullptr) fields.push("gitUrl", "");
    if (fields.find("displayName") == nullptr) fields.push("displayName", "Contact");
    std::string args;
    std::string header;
    Json vars = Json::object();
    for (const auto& [k, v] : fields.members()) {
      const char* type = k == "peerProfileId" ? "ID!" : (k == "gitUrl" || k == "displayName") ? "String!" : "String";
      header += (header.empty() ? "" : ", ") + ("$" + k) + ": " + type;
      args += (args.empty() ? "" : ", ") + k + ": $" + k;
      vars.push(k, v);
    }
    std::string text = "mutation(" + header + ") { createContact(" + args + ") { id } }";
    Json data = gql(text, std::move(vars));
    const Json* c = data.find("createContact");
    return c != nullptr && c->find("id") != nullptr ? c->find("id")->as_string() : std::string();
  }

 private:
  std::shared_ptr<db_core::Database> store_;
  std::shared_ptr<std::string> refuse_ = std::make_shared<std::string>();
  std::shared_ptr<std::function<void(const graphql_core::Request&)>> hook_ =
      std::make_shared<std::function<void(const graphql_core::Request&)>>();
  ApiApp app_;
};

}  // namespace api_core::testing
