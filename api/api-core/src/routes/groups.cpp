// Groups of verified contacts: listed, created, extended and reduced. The
// routes keep only the group row; members learn of it from group messages.
#include <algorithm>

#include "api_core/db_ops.hpp"
#include "api_core/routes.hpp"
#include "api_core/session.hpp"
#include "messaging/common.hpp"
#include "request.hpp"
#include "support/try.hpp"

namespace api_core::routes::groups {

using messaging::find_row;
using support::Json;

namespace {

// Shared by the add and the remove route through write_members. The member list travels as one
// String holding a JSON array, so ids_text has to build it first. Title and list are written
// together: whoever sends this must also send the title the group already has.
constexpr std::string_view kUpdate =
    "mutation($id: ID!, $title: String!, $memberProfileIds: String!) {\n"
    "                updateGroup(id: $id, title: $title, memberProfileIds: $memberProfileIds) { id title memberProfileIds createdAt }\n"
    "            }";

// Reads all stored groups and scans them for the id. The row is returned as a copy because the
// list it was found in ends with this function.
ApiResult<Json> load_group(Context& ctx, const std::string& id) {
  SUPPORT_TRY_ASSIGN(std::vector<Json> rows, db_ops::groups_list(ctx.db));
  const Json* row = find_row(rows, "id", id);
  if (row == nullptr) return std::unexpected(ApiError::not_found("group " + id + " not found"));
  return *row;
}

// Blank text counts as an empty list, not as an error. Anything else must be a JSON array of
// strings: ["a","b"] gives two ids, while ["a",1] refuses the whole list. Dropping just the bad
// item would lose a member for good once write_members stores the list again.
ApiResult<std::vector<std::string>> parse_member_ids(const std::string& text) {
  const std::string trimmed = trim_text(text);
  if (trimmed.empty()) return std::vector<std::string>();
  auto parsed = support::parse_json(trimmed);
  if (!parsed || !parsed->is_array()) return std::unexpected(ApiError::bad_request("invalid memberProfileIds"));
  std::vector<std::string> out;
  for (const Json& item : parsed->items()) {
    if (!item.is_string()) return std::unexpected(ApiError::bad_request("invalid memberProfileIds"));
    out.push_back(item.as_string());
  }
  return out;
}

// Keeps the order of first arrival: adding a to [a, b] leaves [a, b], adding c gives [a, b, c].
void append_unique(std::vector<std::string>& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

// Contact ids go in, the contacts' profile ids come out. The first id that is unknown or
// unverified ends the whole call, and the callers run it before they write, so a group never gains
// only a part of the asked members. Two contacts with the same peerProfileId yield one entry.
ApiResult<std::vector<std::string>> resolve_verified_peers(Context& ctx, const std::vector<std::string>& ids) {
  SUPPORT_TRY_ASSIGN(std::vector<Json> contacts, db_ops::contacts_list(ctx.db));
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    const Json* row = find_row(contacts, "id", id);
    if (row == nullptr) return std::unexpected(ApiError::not_found("contact " + id + " not found"));
    if (!messaging::contact_verified(*row)) {
      return std::unexpected(ApiError::bad_request("contact " + id + " is not verified"));
    }
    append_unique(out, messaging::text_of(*row, "peerProfileId"));
  }
  return out;
}


std::string ids_text(const std::vector<std::string>& ids) { return db_ops::ack_ids_to_json(ids); }

// Expects a non-null pointer. When the answer lacks the field, the caller still gets an empty
// object to put under "group".
Json returned_row(const Json* data, std::string_view field) {
  const Json* row = data->is_object() ? data->find(field) : nullptr;
  return row != nullptr ? *row : Json::object();
}

// Replaces the stored list with the given one, which must therefore be the complete list and not
// the difference. The group row is the one load_group returned; its title goes back unchanged, or
// as "Group" when the row has none, since the mutation demands a title.
ApiResult<Response> write_members(Context& ctx, const std::string& id, const Json& group,
                                  const std::vector<std::string>& members) {
  std::optional<std::string> title = db_ops::str_field(group, "title");
  SUPPORT_TRY_ASSIGN(Json response,
                     db_ops::query(ctx.db, kUpdate,
                                   Json::object({{"id", id},
                                                 {"title", title.value_or("Group")},
                                                 {"memberProfileIds", ids_text(members)}})));
  SUPPORT_TRY_ASSIGN(const Json* data, db_ops::gql_ok(response));
  Json row = returned_row(data, "updateGroup");
  // Comes after gql_ok, so a refused update is not pushed. When the push itself fails the route
  // answers with an error although the row is already changed in the store.
  SUPPORT_TRY(messaging::push_mailbox(ctx.db));
  return Response::ok(sorted_object({{"group", std::move(row)}}));
}

ApiResult<std::vector<std::string>> member_list(const Json& group) {
  return parse_member_ids(messaging::text_of(group, "memberProfileIds"));
}

bool has(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

ApiResult<Response> groups_list(Context ctx) {
  SUPPORT_TRY_ASSIGN(std::vector<Json> rows, db_ops::groups_list(ctx.db));
  return Response::ok(sorted_object({{"groups", Json::array(std::move(rows))}}));
}

// The title is required and stored trimmed. The contacts are optional: without them the group
// starts with its creator alone and can be extended later.
ApiResult<Response> groups_create(Context ctx) {
  std::optional<std::string> title;
  std::optional<std::vector<std::string>> ids;
  SUPPORT_TRY(request::read(ctx.body, {support::optional("title", title), support::optional("memberContactIds", ids)}));
  const std::string trimmed = title ? trim_text(*title) : std::string();
  if (trimmed.empty()) return std::unexpected(ApiError::bad_request("title required"));
  // The creator goes in first, as the add and remove routes let only a listed profile change the
  // group. A contact that carries the same profile id adds no second entry.
  std::vector<std::string> members{ctx.session.profile_id};
  // Resolved before the mutation, so that an unknown or unverified contact leaves no group behind.
  SUPPORT_TRY_ASSIGN(std::vector<std::string> peers, resolve_verified_peers(ctx, ids.value_or(std::vector<std::string>())));
  for (const std::string& p : peers) append_unique(members, p);
  SUPPORT_TRY_ASSIGN(
      Json response,
      db_ops::query(ctx.db,
                    "mutation($title: String!, $memberProfileIds: String!, $createdAt: Int) {\n"
                    "                createGroup(title: $title, memberProfileIds: $memberProfileIds, createdAt: $createdAt) { id title memberProfileIds createdAt }\n"
                    "            }",
                    Json::object({{"title", trimmed},
                                  {"memberProfileIds", ids_text(members)},
                                  {"createdAt", static_cast<long long>(messaging::now_millis())}})));
  SUPPORT_TRY_ASSIGN(const Json* data, db_ops::gql_ok(response));
  Json row = returned_row(data, "createGroup");
  SUPPORT_TRY(messaging::push_mailbox(ctx.db));
  return Response::ok(sorted_object({{"group", std::move(row)}}));
}

// Loads the group, extends its list in memory and writes the whole list back. A missing
// memberContactIds and an empty one are refused alike, before the store is read.
ApiResult<Response> groups_add_members(Context ctx) {
  auto id = ctx.params.find("id");
  if (id == ctx.params.end()) return std::unexpected(ApiError::bad_request("group id required"));
  std::optional<std::vector<std::string>> given;
  SUPPORT_TRY(request::read(ctx.body, {support::optional("memberContactIds", given)}));
  const std::vector<std::string> ids = given.value_or(std::vector<std::string>());
  if (ids.empty()) return std::unexpected(ApiError::bad_request("memberContactIds required"));
  SUPPORT_TRY_ASSIGN(Json group, load_group(ctx, id->second));
  SUPPORT_TRY_ASSIGN(std::vector<std::string> members, member_list(group));
  if (!has(members, ctx.session.profile_id)) return std::unexpected(ApiError::unauthorized("not a group member"));
  SUPPORT_TRY_ASSIGN(std::vector<std::string> peers, resolve_verified_peers(ctx, ids));
  // Members already present are no error: [me, x] extended by x and y becomes [me, x, y].
  for (const std::string& p : peers) append_unique(members, p);
  return write_members(ctx, id->second, group, members);
}

// The member is named by profile id, not by contact id, and no contact is looked up. A member
// whose contact was deleted or is not verified can thus still be taken out. Callers may also name
// themselves while someone else remains.
ApiResult<Response> groups_remove_member(Context ctx) {
  auto id = ctx.params.find("id");
  if (id == ctx.params.end()) return std::unexpected(ApiError::bad_request("group id required"));
  auto profile = ctx.params.find("profileId");
  if (profile == ctx.params.end()) return std::unexpected(ApiError::bad_request("profileId required"));
  SUPPORT_TRY_ASSIGN(Json group, load_group(ctx, id->second));
  SUPPORT_TRY_ASSIGN(std::vector<std::string> members, member_list(group));
  if (!has(members, ctx.session.profile_id)) return std::unexpected(ApiError::unauthorized("not a group member"));
  if (!has(members, profile->second)) {
    return std::unexpected(ApiError::not_found("member " + profile->second + " not in group"));
  }
  // Both tests above have passed, so a list of one holds just the caller. Removing that entry
  // would leave a group which no profile could change any more, because each change asks for a
  // listed caller.
  if (members.size() == 1) return std::unexpected(ApiError::bad_request("cannot remove the last group member"));
  std::erase(members, profile->second);
  return write_members(ctx, id->second, group, members);
}

}  // namespace api_core::routes::groups
