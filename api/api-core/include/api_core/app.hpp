#pragma once
// The in-process API application: one request at a time, as a method, a
// path and a JSON body, answered with a status and a JSON body.
#include <functional>
#include <string_view>

#include "api_core/database.hpp"
#include "api_core/error.hpp"
#include "api_core/peer.hpp"
#include "api_core/router.hpp"
#include "api_core/session.hpp"
#include "db_core/schema.hpp"

namespace api_core {

// Opens the mailbox of a login; runs off the calling thread.
using DatabaseOpener = std::function<ApiResult<Database>(const ConnectOpts&, const db_core::Schema&)>;

// The opener the application uses unless told otherwise.
ApiResult<Database> open_database(const ConnectOpts& opts, const db_core::Schema& schema);

class ApiApp {
 public:
  // The default router, a clean session, an in-memory store on the
  // messaging schema and an empty peer reader.
  ApiApp();
  ApiApp(Router router, Database db);

  Response dispatch(std::string_view method, std::string_view path, support::Json body);
  Response dispatch_from(std::string_view method, std::string_view path, support::Json body, bool peer);

  Response run_public(Method method, std::string_view path, support::Json body, bool peer);
  Response run_protected(Method method, std::string_view path, support::Json body, bool peer);
  Response run_matched(Method method, std::string_view path, support::Json body, bool peer);
  Response run_login(support::Json body);
  Response run_attach_remote(const support::Json& body);
  Response run_detach_remote(const support::Json& body);

  // The database's tracked remotes as [{"gitName", "needsEdit", "url"}].
  support::Json remotes_json() const;
  // The session's remotes rebuilt from the database's, keeping known credentials.
  void sync_session_remotes();

  void set_opener(DatabaseOpener opener) { opener_ = std::move(opener); }
  // Whether the mailboxes' network work runs off the thread that runs the
  // requests (see Database::push_local and api_core/poll.hpp); kept for
  // every mailbox a login opens.
  void set_background_sync(bool on) {
    background_sync_ = on;
    db_.set_background_sync(on);
  }

  const Router& router() const { return router_; }
  Session& session() { return session_; }
  Database& database() { return db_; }
  PeerReader& peers() { return peers_; }

 private:
  Router router_;
  Session session_;
  Database db_;
  PeerReader peers_;
  DatabaseOpener opener_;
  bool background_sync_ = false;
};

// The guards of protected requests.
ApiResult<void> require_session(const Session& session);
ApiResult<void> require_profile(const Session& session);

// The session's profile members from the open store.
ApiResult<void> sync_session_from_db(Session& session, const Database& db);

// The remotes JSON of a database, as the login and session answers carry it.
support::Json remotes_json_of(const Database& db);

}  // namespace api_core
