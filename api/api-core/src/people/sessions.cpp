#include "people/sessions.hpp"

#include "api_core/db_ops.hpp"
#include "support/try.hpp"

namespace api_core::people {
namespace {

// The empty session: no ratchet, no handshake session, no group state.
constexpr std::string_view kDefaultSession =
    R"({"signal":null,"pqxdh":null,"mlsGroupState":null,"weAreInitiator":false})";

bool present(const support::Json& state, std::string_view key) {
  const support::Json* v = state.find(key);
  return v != nullptr && !v->is_null();
}

}  // namespace

ApiResult<StoredContactSession> load_contact_session(const Database& db, std::string_view contact_id) {
  SUPPORT_TRY_ASSIGN(support::Json response,
                     db_ops::query(db, "{ protocolSessions { id contactId state } }", support::Json::object()));
  SUPPORT_TRY_ASSIGN(auto rows, db_ops::gql_first_list(response, "protocolSessions"));
  for (const auto& row : rows) {
    auto cid = db_ops::str_field(row, "contactId");
    if (!cid || *cid != contact_id) continue;
    StoredContactSession out;
    out.row_id = db_ops::str_field(row, "id");
    if (auto text = db_ops::str_field(row, "state")) {
      if (auto state = support::parse_json(*text); state && state->is_object()) {
        out.established = present(*state, "signal") && present(*state, "pqxdh") && present(*state, "mlsGroupState");
      }
    }
    return out;
  }
  return StoredContactSession{};
}

ApiResult<void> reset_contact_session(Database& db, std::string_view contact_id) {
  SUPPORT_TRY_ASSIGN(auto loaded, load_contact_session(db, contact_id));
  support::Json response;
  if (loaded.row_id) {
    SUPPORT_TRY_ASSIGN(response, db_ops::query(db,
                                               "mutation($id: ID!, $state: String!) {\n"
                                               "                updateProtocolSession(id: $id, state: $state) "
                                               "{ id }\n            }",
                                               support::Json::object({{"id", *loaded.row_id},
                                                                      {"state", kDefaultSession}})));
  } else {
    SUPPORT_TRY_ASSIGN(response, db_ops::query(db,
                                               "mutation($contactId: ID!, $state: String!) {\n"
                                               "                createProtocolSession(contactId: $contactId, "
                                               "state: $state) { id }\n            }",
                                               support::Json::object({{"contactId", contact_id},
                                                                      {"state", kDefaultSession}})));
  }
  SUPPORT_TRY(db_ops::gql_ok(response));
  return {};
}

}  // namespace api_core::people
