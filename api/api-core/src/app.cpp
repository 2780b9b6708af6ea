#include "api_core/app.hpp"

#include "api_core/db_ops.hpp"
#include "api_core/generated.hpp"
#include "api_core/open.hpp"
#include "api_core/schema.hpp"
#include "db_core/path.hpp"
#include "request.hpp"
#include "support/encoding.hpp"
#include "support/try.hpp"

namespace api_core {

ApiApp::ApiApp() : ApiApp(default_router(), Database(messaging_schema())) {}

ApiApp::ApiApp(Router router, Database db)
    : router_(std::move(router)), db_(std::move(db)), opener_(open_database) {}

Response ApiApp::dispatch(std::string_view method, std::string_view path, support::Json body) {
  return dispatch_from(method, path, std::move(body), false);
}

Response ApiApp::dispatch_from(std::string_view method_text, std::string_view raw_path,
                               support::Json body, bool peer) {
  const std::optional<Method> method = parse_method(method_text);
  if (!method) return Response::err(ApiError::bad_request("invalid method"));
  // The value may come from any caller in the process: one the handlers'
  // recursive readers could not follow, or text that is no text, stops here.
  if (auto fit = request::check_value(body); !fit) {
    request::release(std::move(body));
    return Response::err(std::move(fit).error());
  }
  const std::string path = trim_text(raw_path);
  if (*method == Method::Post && path == "/sync/attach-remote") return run_attach_remote(body);
  if (*method == Method::Post && path == "/sync/detach-remote") return run_detach_remote(body);
  if (*method == Method::Get && path == "/auth/session") {
    return run_public(Method::Get, "/auth/session", std::move(body), peer);
  }
  if (*method == Method::Post && path == "/auth/login") return run_login(std::move(body));
  return run_protected(*method, path, std::move(body), peer);
}

Response ApiApp::run_public(Method method, std::string_view path, support::Json body, bool peer) {
  return run_matched(method, path, std::move(body), peer);
}

Response ApiApp::run_protected(Method method, std::string_view path, support::Json body, bool peer) {
  const bool session_only = path == "/auth/logout" || path.starts_with("/profile/setup");
  if (auto ok = session_only ? require_session(session_) : require_profile(session_); !ok) {
    return Response::err(std::move(ok).error());
  }
  for (const Guard& guard : router_.guards()) {
    if (auto ok = guard(session_); !ok) return Response::err(std::move(ok).error());
  }
  return run_matched(method, path, std::move(body), peer);
}

Response ApiApp::run_matched(Method method, std::string_view path, support::Json body, bool peer) {
  std::optional<RouteMatch> match = router_.find(method, path);
  if (!match) return Response::err(ApiError::not_found(std::string(path)));
  // Captured ids name rows, and so files: one that would name another file
  // or leave its folder is the caller's mistake.
  for (const auto& [name, value] : match->params) {
    if (!db_core::check_row_id(value)) return Response::err(ApiError::bad_request("invalid " + name + ": " + value));
  }
  if (match->target.is_handler()) {
    ApiResult<Response> r = match->target.handler(Context{std::string(path), std::move(body),
                                               std::move(match->params), method, peer, session_,
                                               db_, peers_});
    return r ? std::move(*r) : Response::err(std::move(r).error());
  }
  const RouteTarget& target = match->target;
  if (!router_.schema()) {
    return Response::err(ApiError::storage("router has no schema for generated routes"));
  }
  ApiResult<Response> r = handle_generated(db_, *router_.schema(), target.type_name, target.op,
                                           match->params, body, peer);
  return r ? std::move(*r) : Response::err(std::move(r).error());
}

support::Json remotes_json_of(const Database& db) {
  std::vector<support::Json> rows;
  for (const RemoteListing& row : db.git_remote_listings()) {
    rows.push_back(sorted_object(
        {{"url", row.url}, {"gitName", row.git_name}, {"needsEdit", row.needs_edit}}));
  }
  return support::Json::array(std::move(rows));
}

support::Json ApiApp::remotes_json() const { return remotes_json_of(db_); }

void ApiApp::sync_session_remotes() {
  std::vector<RemoteSpec> next;
  for (const auto& [url, git_name] : db_.git_remotes()) {
    const std::string wanted = trim_text(url);
    const RemoteSpec* known = nullptr;
    for (const RemoteSpec& r : session_.connect.remotes) {
      if (trim_text(r.url) == wanted) {
        known = &r;
        break;
      }
    }
    next.push_back(known != nullptr ? *known : RemoteSpec{url, {}, {}});
  }
  session_.connect.remotes = std::move(next);
}

namespace {

// The store's texts hold key bytes as padded standard Base64.
void decode_into(const std::optional<std::string>& text, std::vector<std::uint8_t>& target) {
  if (!text) return;
  if (auto bytes = support::base64_decode(*text)) {
    support::secure_wipe(target);
    target = std::move(*bytes);
  }
}

}  // namespace

ApiResult<void> sync_session_from_db(Session& session, const Database& db) {
  SUPPORT_TRY_ASSIGN(support::Json pub,
                     db_ops::query(db, "{ profilePublic { id publicKey protocolBundles retiredProfileIds } }",
                                   support::Json::object()));
  SUPPORT_TRY_ASSIGN(const support::Json* pub_data, db_ops::gql_ok(pub));
  if (const support::Json* p = pub_data->is_object() ? pub_data->find("profilePublic") : nullptr) {
    if (auto id = db_ops::str_field(*p, "id")) session.profile_id = *id;
    decode_into(db_ops::str_field(*p, "publicKey"), session.public_key);
    if (auto b = db_ops::str_field(*p, "protocolBundles")) session.protocol_bundles = *b;
  }
  SUPPORT_TRY_ASSIGN(support::Json sec,
                     db_ops::query(db, "{ profileSecrets { displayName handle privateKey protocolSecrets } }",
                                   support::Json::object()));
  SUPPORT_TRY_ASSIGN(const support::Json* sec_data, db_ops::gql_ok(sec));
  if (const support::Json* s = sec_data->is_object() ? sec_data->find("profileSecrets") : nullptr) {
    decode_into(db_ops::str_field(*s, "privateKey"), session.private_key);
    if (auto ps = db_ops::str_field(*s, "protocolSecrets")) session.protocol_secrets = *ps;
  }
  return {};
}

Response ApiApp::run_login(support::Json body) {
  const std::string password = trim_text(string_member(body, "password").value_or(""));
  if (password.empty()) return Response::err(ApiError::bad_request("password is required"));
  ApiResult<ConnectOpts> opts = connect_opts_from_json(body, password);
  if (!opts) return Response::err(std::move(opts).error());
  const db_core::Schema schema = messaging_schema();
  ApiResult<Database> opened = opener_(*opts, schema);
  if (!opened) {
    const std::string text = opened.error().display();
    if (text.find("diverges from remote") != std::string::npos) {
      return Response{sorted_object({{"error", text}, {"needsOverwrite", true}, {"action", "adoptRemote"}}),
                      409};
    }
    return Response::err(std::move(opened).error());
  }
  db_ = std::move(*opened);
  db_.set_background_sync(background_sync_);
  // Nothing of an earlier login may carry over into this mailbox: its keys
  // would pass the profile guard here.
  session_.clear();
  Response replay = run_public(Method::Post, "/auth/login", std::move(body), false);
  if (replay.status != 200) return replay;
  if (auto synced = sync_session_from_db(session_, db_); !synced) {
    return Response::err(std::move(synced).error());
  }
  support::Json workdir = session_.connect.workdir ? support::Json(*session_.connect.workdir) : support::Json();
  // What an adopt left in the folder because it is none of the mailbox's.
  support::Json kept = support::Json::array();
  if (std::optional<std::string> dir = db_.git_workdir(); dir && opts->overwrite_local) {
    if (auto names = folder_entries_not_mailbox(*dir)) {
      for (std::string& name : *names) kept.push_back(std::move(name));
    }
  }
  return Response::ok(sorted_object({{"keptFiles", std::move(kept)},
                                     {"loggedIn", true},
                                     {"hasProfile", session_.has_profile()},
                                     {"localOnly", session_.connect.remotes.empty()},
                                     {"workdir", std::move(workdir)},
                                     {"remotes", remotes_json()}}));
}

}  // namespace api_core
