/*
 * Maps a method and a path to a route target, which is either a handler function or a generated
 * operation on a schema type. Routes are kept in a list in the order they are added, and `find`
 * returns the first that fits, so order decides between overlapping patterns. Patterns and request
 * paths are cut up by the same `split_path`, which makes both sides treat slashes alike.
 * `default_router` adds the schema's generated routes first and the handwritten ones after them.
 */
#include "api_core/router.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "api_core/generated.hpp"
#include "api_core/routes.hpp"
#include "api_core/schema.hpp"

namespace api_core {

// Case is ignored: "get" and "Get" both give Method::Get. The root locale keeps the result
// independent of the language settings of the machine. A method other than these four gives
// nothing.
std::optional<Method> parse_method(std::string_view text) {
  std::string upper;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(upper);
  if (upper == "GET") return Method::Get;
  if (upper == "POST") return Method::Post;
  if (upper == "PUT") return Method::Put;
  if (upper == "DELETE") return Method::Delete;
  return std::nullopt;
}

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
  }
  // Reached only by a value outside the enumerators. The switch has no default case, so compilers
  // can warn when a new method is added without a name here.
  return "GET";
}

std::string_view op_name(GeneratedOp op) {
  switch (op) {
    case GeneratedOp::List: return "List";
    case GeneratedOp::Get: return "Get";
    case GeneratedOp::Create: return "Create";
    case GeneratedOp::Update: return "Update";
    case GeneratedOp::Delete: return "Delete";
  }
  return "List";
}

// The pieces are views into `path`, so they must not outlive its text. Empty pieces are dropped:
// "/contacts//42/" gives "contacts" and "42", and "/" gives an empty list. Leading, trailing and
// doubled slashes therefore make no difference to matching.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    // Without a further slash j is the path's size, so i moves one past the end and the loop
    // stops.
    i = j + 1;
  }
  return out;
}

namespace {

// Copies the pieces, because a route outlives the pattern text it was made from, which may be a
// temporary string.
std::vector<std::string> owned_segments(std::string_view pattern) {
  std::vector<std::string> out;
  for (std::string_view s : split_path(pattern)) out.emplace_back(s);
  return out;
}

}  // namespace

// Callable only on an rvalue: the router is moved through each call of the chain and handed back
// by value. A named router has to be passed through std::move and assigned again, as `from_schema`
// does.
Router Router::route(Method method, std::string_view pattern, Handler handler) && {
  // A handwritten route carries its handler and an empty type name; the List here only fills the
  // field.
  routes_.push_back(Route{owned_segments(pattern), method, RouteTarget{handler, {}, GeneratedOp::List}});
  return std::move(*this);
}

Router Router::generated_route(Method method, std::string_view pattern, std::string_view type_name,
                               GeneratedOp op) && {
  // The null handler tells a generated route from a handwritten one; the type name and the
  // operation say what to do instead.
  routes_.push_back(Route{owned_segments(pattern), method, RouteTarget{nullptr, std::string(type_name), op}});
  return std::move(*this);
}

// Guards are kept in the order they are added. `find` does not consult them, so a match says
// nothing about whether a guard would let the request through.
Router Router::guard(Guard g) && {
  guards_.push_back(std::move(g));
  return std::move(*this);
}

// Gives nothing both for an unknown path and for a known path with another method; the caller
// cannot tell the two apart from this result.
std::optional<RouteMatch> Router::find(Method method, std::string_view path) const {
  const std::vector<std::string_view> request = split_path(path);
  for (const Route& route : routes_) {
    // The number of segments must be equal, so a pattern never matches as a mere prefix of a
    // longer path.
    if (route.method != method || route.segments.size() != request.size()) continue;
    Params params;
    bool matched = true;
    for (std::size_t i = 0; i < request.size(); ++i) {
      const std::string& pattern = route.segments[i];
      // A segment starting with a colon takes whatever stands in its place. DELETE
      // /groups/7/members/9 against "/groups/:id/members/:profileId" gives id = 7 and profileId =
      // 9. The text is stored as it stands in the path, without decoding, and literal segments are
      // compared with case.
      if (!pattern.empty() && pattern.front() == ':') {
        params.insert_or_assign(pattern.substr(1), std::string(request[i]));
      } else if (pattern != request[i]) {
        matched = false;
        break;
      }
    }
    if (matched) return RouteMatch{route.target, std::move(params)};
  }
  return std::nullopt;
}

// A collection gets all five operations. A document gets only Get and Update, with no listing,
// creation or deletion. A type with any other storage gets no route at all.
Router Router::from_schema(const db_core::Schema& schema) {
  Router r;
  r.schema_ = schema;
  for (const db_core::TypeDef& type : schema.types) {
    if (type.storage.is_collection()) {
      r = std::move(r)
              .generated_route(Method::Get, resource_path(type, GeneratedOp::List), type.name,
                               GeneratedOp::List)
              .generated_route(Method::Post, resource_path(type, GeneratedOp::Create), type.name,
                               GeneratedOp::Create)
              .generated_route(Method::Get, resource_path(type, GeneratedOp::Get), type.name,
                               GeneratedOp::Get)
              .generated_route(Method::Put, resource_path(type, GeneratedOp::Update), type.name,
                               GeneratedOp::Update)
              .generated_route(Method::Delete, resource_path(type, GeneratedOp::Delete), type.name,
                               GeneratedOp::Delete);
    } else if (type.storage.is_document()) {
      r = std::move(r)
              .generated_route(Method::Get, resource_path(type, GeneratedOp::Get), type.name,
                               GeneratedOp::Get)
              .generated_route(Method::Put, resource_path(type, GeneratedOp::Update), type.name,
                               GeneratedOp::Update);
    }
  }
  return r;
}

// The schema's routes come first, so a generated route wins over a handwritten one that fits the
// same method and path. Among the handwritten routes no two fit the same request, so their order
// is free today. A new pattern such as POST "/contacts/:id" would change that: it has to stand
// after "/contacts/backfill", or it would take that request with id = "backfill".
Router default_router() {
  using namespace routes;
  return Router::from_schema(messaging_schema())
      .route(Method::Post, "/auth/login", auth::auth_login)
      .route(Method::Post, "/auth/logout", auth::auth_logout)
      .route(Method::Get, "/auth/session", auth::auth_session)
      .route(Method::Post, "/profile/setup", profile::profile_setup)
      .route(Method::Post, "/profile/rotate-prekeys", profile::profile_rotate_prekeys)
      .route(Method::Get, "/profile", profile::profile_get)
      .route(Method::Put, "/profile", profile::profile_update)
      .route(Method::Get, "/contacts", contacts::contacts_list)
      .route(Method::Post, "/contacts", contacts::contacts_add)
      .route(Method::Post, "/contacts/:id/verify", contacts::contacts_verify)
      .route(Method::Post, "/contacts/:id/sync", contacts::contacts_sync)
      .route(Method::Post, "/contacts/:id/clock-offset", contacts::contacts_set_clock_offset)
      .route(Method::Post, "/contacts/:id/onion", contacts::contacts_set_onion)
      .route(Method::Post, "/contacts/:id/adopt", contacts::contacts_adopt)
      .route(Method::Post, "/contacts/:id/mailbox", contacts::contacts_mailbox)
      .route(Method::Post, "/contacts/:id/addresses", person::contacts_addresses)
      .route(Method::Post, "/contacts/backfill", person::contacts_backfill)
      .route(Method::Delete, "/contacts/:id", contacts::contacts_remove)
      .route(Method::Get, "/devices", person::devices_list)
      .route(Method::Get, "/devices/snapshot", person::devices_snapshot)
      .route(Method::Post, "/devices/ensure", person::devices_ensure)
      .route(Method::Get, "/devices/retired", person::retired_ids)
      .route(Method::Post, "/devices/merge-preview", person::devices_merge_preview)
      .route(Method::Post, "/devices/merge-apply", person::devices_merge_apply)
      .route(Method::Post, "/peer/hello", person::peer_hello)
      .route(Method::Post, "/peer/accept-key", person::peer_accept_key)
      .route(Method::Post, "/peer/reset-session", person::peer_reset_session)
      .route(Method::Post, "/peer/key-status", person::peer_key_status)
      .route(Method::Post, "/peer/hello-signature", person::peer_hello_signature)
      .route(Method::Get, "/groups", groups::groups_list)
      .route(Method::Post, "/groups", groups::groups_create)
      .route(Method::Post, "/groups/:id/members", groups::groups_add_members)
      .route(Method::Delete, "/groups/:id/members/:profileId", groups::groups_remove_member)
      .route(Method::Post, "/peer/cache-profile", contacts::peer_cache_profile)
      .route(Method::Post, "/messages/send", messages::messages_send)
      .route(Method::Post, "/messages/seal", messages::messages_seal)
      .route(Method::Post, "/messages/unseal", messages::messages_unseal)
      .route(Method::Post, "/messages/direct", messages::messages_direct)
      .route(Method::Post, "/messages/direct-receive", messages::messages_direct_receive)
      .route(Method::Post, "/messages/direct-clear", messages::messages_direct_clear)
      .route(Method::Get, "/messages/awaiting-receipt", messages::messages_awaiting_receipt)
      .route(Method::Get, "/messages/inbox", messages::messages_inbox)
      .route(Method::Get, "/messages/outbound", messages::messages_outbound)
      .route(Method::Get, "/messages/sent", messages::messages_sent)
      .route(Method::Post, "/messages/sent-ack", messages::messages_sent_ack)
      .route(Method::Post, "/messages/read", messages::messages_read_many)
      .route(Method::Post, "/messages/:id/read", messages::messages_read)
      .route(Method::Post, "/messages/poll", messages::messages_poll)
      .route(Method::Post, "/signaling/publish", signaling::signaling_publish)
      .route(Method::Get, "/signaling/mine", signaling::signaling_mine)
      .route(Method::Post, "/signaling/clear", signaling::signaling_clear)
      .route(Method::Post, "/sync", sync::sync_own_repo)
      .route(Method::Get, "/sync/status", sync::sync_status)
      .route(Method::Post, "/sync/socks", sync::sync_set_socks)
      .route(Method::Post, "/push", sync::push_own_repo)
      .route(Method::Get, "/sync/conflicts", sync::list_conflicts)
      .route(Method::Post, "/sync/conflicts/resolve", sync::resolve_conflict);
}

}  // namespace api_core
