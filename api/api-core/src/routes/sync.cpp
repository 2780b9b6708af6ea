#include <chrono>

#include "api_core/app.hpp"
#include "api_core/routes.hpp"
#include "request.hpp"

namespace api_core::routes::sync {
namespace {

ApiResult<void> refuse_peer(const Context& ctx) {
  if (ctx.peer) return std::unexpected(ApiError::unauthorized("push is local-only"));
  return {};
}

std::uint64_t clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

ApiResult<Response> write_pass(Context& ctx, std::string_view key) {
  const std::uint64_t start = clock_ms();
  db_core::DbResult<db_core::SyncOutcome> outcome = ctx.db.push_local();
  if (!outcome) return std::unexpected(ApiError::from(outcome.error()));
  std::optional<support::Json> metrics = ctx.db.last_sync_metrics();
  const std::uint64_t now = clock_ms();
  return Response::ok(sorted_object({{std::string(key), true},
                                     {"outcome", db_core::sync_outcome_text(*outcome)},
                                     {"metrics", metrics ? std::move(*metrics) : support::Json()},
                                     {"total_ms", now >= start ? now - start : 0}}));
}

}  // namespace

ApiResult<Response> sync_status(Context ctx) {
  std::optional<git_core::SyncReport> report = ctx.db.own_sync_report();
  if (!report) return Response::ok(sorted_object({{"own_push", support::Json::object()}}));
  auto text = [](const std::optional<std::string>& t) { return t ? support::Json(*t) : support::Json(); };
  return Response::ok(sorted_object({{"own_push", sorted_object({{"last_pushed", text(report->last_pushed)},
                                                                 {"head", text(report->head)},
                                                                 {"error", text(report->error)},
                                                                 {"dirty", report->dirty},
                                                                 {"diverged", report->diverged},
                                                                 {"write_denied", report->write_denied}})}}));
}

ApiResult<Response> push_own_repo(Context ctx) {
  if (auto ok = refuse_peer(ctx); !ok) return std::unexpected(std::move(ok).error());
  return write_pass(ctx, "push");
}

ApiResult<Response> sync_own_repo(Context ctx) { return write_pass(ctx, "sync"); }

// With "values": false the items leave out both sides' documents (a file's
// bytes among them) and carry only the name the document gives itself, for a
// caller that looks often and only needs to know what is in conflict.
ApiResult<Response> list_conflicts(Context ctx) {
  if (auto ok = refuse_peer(ctx); !ok) return std::unexpected(std::move(ok).error());
  std::optional<bool> values;
  if (auto read = request::read(ctx.body, {support::optional("values", values)}); !read) {
    return std::unexpected(std::move(read).error());
  }
  db_core::DbResult<std::vector<db_core::DocumentConflict>> conflicts = ctx.db.conflicts(values.value_or(true));
  if (!conflicts) return std::unexpected(ApiError::from(conflicts.error()));
  std::vector<support::Json> items;
  for (db_core::DocumentConflict& c : *conflicts) {
    support::Json remote = c.remotes.empty() ? support::Json() : std::move(c.remotes.front().value);
    if (!values.value_or(true)) {
      std::string name;
      for (const support::Json* side : {&c.local, &remote}) {
        const support::Json* n = side->is_object() ? side->find("name") : nullptr;
        if (name.empty() && n != nullptr && n->is_string()) name = n->as_string();
      }
      items.push_back(sorted_object({{"path", c.path}, {"typeName", c.type_name}, {"id", c.id}, {"name", name}}));
      continue;
    }
    items.push_back(sorted_object({{"path", c.path},
                                   {"typeName", c.type_name},
                                   {"id", c.id},
                                   {"local", std::move(c.local)},
                                   {"remote", std::move(remote)}}));
  }
  return Response::ok(sorted_object({{"items", support::Json::array(std::move(items))}}));
}

ApiResult<Response> resolve_conflict(Context ctx) {
  if (auto ok = refuse_peer(ctx); !ok) return std::unexpected(std::move(ok).error());
  std::optional<std::string> path, choice;
  if (auto read = request::read(ctx.body, {support::optional("path", path), support::optional("choice", choice)}); !read) {
    return std::unexpected(std::move(read).error());
  }
  if (!path) return std::unexpected(ApiError::bad_request("path required"));
  const db_core::ConflictChoice pick = choice && *choice == "remote" ? db_core::ConflictChoice::first_remote()
                                                                     : db_core::ConflictChoice::local();
  if (auto r = ctx.db.resolve_conflict(*path, pick); !r) {
    return std::unexpected(ApiError::from(r.error()));
  }
  return Response::ok(sorted_object({{"path", *path}, {"resolved", true}}));
}

ApiResult<Response> sync_set_socks(Context ctx) {
  if (auto ok = refuse_peer(ctx); !ok) return std::unexpected(std::move(ok).error());
  std::optional<std::string> proxy, given;
  if (auto read = request::read(ctx.body, {support::optional("socksProxy", given)}); !read) {
    return std::unexpected(std::move(read).error());
  }
  if (const std::optional<std::string>& text = given) {
    std::string t = trim_text(*text);
    if (!t.empty()) proxy = std::move(t);
  }
  ctx.session.socks_proxy = proxy;
  ctx.db.set_socks_proxy(proxy);
  return Response::ok(sorted_object({{"socksProxy", proxy ? support::Json(*proxy) : support::Json()}}));
}

}  // namespace api_core::routes::sync
