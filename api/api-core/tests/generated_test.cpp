#include <gtest/gtest.h>

#include "api_core/app.hpp"
#include "api_core/db_ops.hpp"
#include "api_core/generated.hpp"
#include "api_core/schema.hpp"
#include "json_text.hpp"

namespace api_core {
namespace {

using testing::parse;

using support::Json;

TEST(Identifiers, FromTypeNames) {
  struct Case {
    const char* name;
    const char* camel;
    const char* plural;
    const char* kebab;
  } cases[] = {
      {"ProfilePublic", "profilePublic", "profilePublics", "profile-public"},
      {"ProfileSecrets", "profileSecrets", "profileSecrets", "profile-secrets"},
      {"DriveEntry", "driveEntry", "driveEntrys", "drive-entry"},
      {"GroupProtocolSession", "groupProtocolSession", "groupProtocolSessions", "group-protocol-session"},
      {"", "", "s", ""},
      {"Ärger", "ärger", "ärgers", "ärger"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(camel_ident(c.name), c.camel) << c.name;
    EXPECT_EQ(plural_ident(c.name), c.plural) << c.name;
    EXPECT_EQ(kebab_ident(c.name), c.kebab) << c.name;
  }
  EXPECT_EQ(kebab_ident("ProfilePublic"), "profile-public");
  EXPECT_EQ(kebab_ident("outboundMessages"), "outbound-messages");
  EXPECT_EQ(kebab_ident("aÄb"), "a-äb");
  EXPECT_EQ(kebab_ident("x1Y"), "x1-y");

  const db_core::Schema s = messaging_schema();
  struct Seg {
    const char* type;
    const char* segment;
  } segs[] = {{"ProfilePublic", "profile-public"},   {"ProfileSecrets", "profile-secrets"},
              {"Device", "devices"},                 {"OutboundMessage", "outbound-messages"},
              {"GroupProtocolSession", "group-protocol-sessions"}, {"DriveEntry", "drive-entrys"}};
  for (const Seg& g : segs) EXPECT_EQ(resource_segment(*s.type_by_name(g.type)), g.segment);
  EXPECT_EQ(resource_path(*s.type_by_name("Device"), GeneratedOp::Get), "/resources/devices/:id");
  EXPECT_EQ(resource_path(*s.type_by_name("Device"), GeneratedOp::Create), "/resources/devices");
  EXPECT_EQ(resource_path(*s.type_by_name("ProfilePublic"), GeneratedOp::Update), "/resources/profile-public");
}

// The application with a data API that records what it is asked and answers `data`.
struct Recorder {
  std::vector<graphql_core::Request> seen;
  Json answer = Json::object({{"data", Json::object()}});
};

ApiApp app_with(Recorder& rec) {
  Database db(messaging_schema());
  db.set_executor([&rec](const graphql_core::Request& r) {
    rec.seen.push_back(r);
    return rec.answer;
  });
  ApiApp app(default_router(), std::move(db));
  app.session().logged_in = true;
  app.session().password = "pw";
  app.session().profile_id = "p";
  app.session().private_key = {1};
  return app;
}

struct Golden {
  const char* method;
  const char* path;
  const char* body;
  const char* text;
  const char* variables;
};

TEST(GeneratedRoutes, GoldenTextsAndVariables) {
  const Golden cases[] = {
      {"GET", "/resources/devices", "{}",
       "{ devices { id label platform onionAddress createdAt lastSeenAt retiredProfileId } }", "{}"},
      {"GET", "/resources/devices/d1", "{}",
       "query($id: ID!) { device(id: $id) { id label platform onionAddress createdAt lastSeenAt retiredProfileId } }",
       R"({"id":"d1"})"},
      {"POST", "/resources/devices", R"({"createdAt": 5, "label": "L", "bogus": 1, "platform": null})",
       "mutation($label: String, $createdAt: Int) { createDevice(label: $label, createdAt: $createdAt) { id label "
       "platform onionAddress createdAt lastSeenAt retiredProfileId } }",
       R"({"label":"L","createdAt":5})"},
      {"POST", "/resources/devices", R"({"id": "d9"})",
       "mutation($id: ID!) { createDevice(id: $id) { id label platform onionAddress createdAt lastSeenAt "
       "retiredProfileId } }",
       R"({"id":"d9"})"},
      // The path id wins over the body's.
      {"PUT", "/resources/devices/abc", R"({"id": "xyz", "label": "L"})",
       "mutation($id: ID!, $label: String) { updateDevice(id: $id, label: $label) { id label platform onionAddress "
       "createdAt lastSeenAt retiredProfileId } }",
       R"({"id":"abc","label":"L"})"},
      {"DELETE", "/resources/devices/abc", "{}", "mutation($id: ID!) { deleteDevice(id: $id) }", R"({"id":"abc"})"},
      // An id that could end a string literal stays a value.
      {"DELETE", "/resources/devices/a\"){x}", "{}", "mutation($id: ID!) { deleteDevice(id: $id) }",
       R"({"id":"a\"){x}"})"},
      {"GET", "/resources/profile-public", "{}", "{ profilePublic { id publicKey protocolBundles retiredProfileIds } }",
       "{}"},
      {"PUT", "/resources/profile-public", "{}",
       "mutation { updateProfilePublic { id publicKey protocolBundles retiredProfileIds } }", "{}"},
      {"PUT", "/resources/profile-secrets", R"({"displayName": "D", "protocolSecrets": "s", "id": "x"})",
       "mutation($displayName: String!, $protocolSecrets: String) { updateProfileSecrets(displayName: $displayName, "
       "protocolSecrets: $protocolSecrets) { id displayName handle privateKey protocolSecrets } }",
       R"({"displayName":"D","protocolSecrets":"s"})"},
      {"GET", "/resources/drive-entrys", "{}",
       "{ driveEntrys { id scopeKind scopeId path name kind mime size storageMode contentHash revision syncPolicy "
       "starred deletedAt createdAt updatedAt lastOpenedAt importedFromMessageId } }",
       "{}"},
  };
  for (const Golden& g : cases) {
    Recorder rec;
    ApiApp app = app_with(rec);
    Response r = app.dispatch(g.method, g.path, parse(g.body));
    ASSERT_EQ(rec.seen.size(), 1u) << g.method << " " << g.path << " " << r.body.dump();
    EXPECT_EQ(rec.seen[0].query, g.text) << g.method << " " << g.path;
    EXPECT_EQ(rec.seen[0].variables.dump(), g.variables) << g.method << " " << g.path;
  }
}

struct AnswerCase {
  const char* method;
  const char* path;
  const char* body;
  bool peer;
  const char* data;  // the data API's "data"
  std::uint16_t status;
  const char* answer;
};

TEST(GeneratedRoutes, AnswersErrorsAndPeerRules) {
  const AnswerCase cases[] = {
      {"GET", "/resources/devices", "{}", false, R"({"devices": [{"id": "a"}]})", 200, R"({"items":[{"id":"a"}]})"},
      {"GET", "/resources/devices", "{}", false, R"({"devices": {"id": "a"}})", 200, R"({"items":[]})"},
      {"GET", "/resources/devices/abc", "{}", false, R"({"device": null})", 404,
       R"({"error":"not found: Device not found"})"},
      {"GET", "/resources/profile-public", "{}", false, R"({"profilePublic": null})", 200, R"({"item":null})"},
      {"POST", "/resources/devices", "{}", false, "{}", 400, R"({"error":"bad request: body fields required"})"},
      {"POST", "/resources/devices", R"({"label": "x"})", false, R"({"createDevice": {"id": "n"}})", 200,
       R"({"item":{"id":"n"}})"},
      {"POST", "/resources/devices", R"({"label": "x"})", false, "{}", 200, R"({"item":null})"},
      {"DELETE", "/resources/devices/abc", "{}", false, R"({"deleteDevice": false})", 200,
       R"({"deleted":true,"id":"abc"})"},
      {"GET", "/resources/contacts", "{}", true, "{}", 401,
       R"({"error":"unauthorized: encrypted resources are not peer-visible"})"},
      {"DELETE", "/resources/profile-secrets", "{}", true, "{}", 404, R"({"error":"not found: /resources/profile-secrets"})"},
      {"GET", "/resources/outbound-messages", "{}", true,
       R"({"outboundMessages": [{"body": "secret", "id": "o1"}, 7]})", 200, R"({"items":[{"id":"o1"},7]})"},
      {"GET", "/resources/outbound-messages/o1", "{}", true, R"({"outboundMessage": {"body": "secret", "id": "o1"}})",
       200, R"({"item":{"id":"o1"}})"},
      {"GET", "/resources/outbound-messages/o1", "{}", false, R"({"outboundMessage": {"body": "mine", "id": "o1"}})",
       200, R"({"item":{"body":"mine","id":"o1"}})"},
      {"POST", "/resources/outbound-messages", R"({"body": "b"})", true, R"({"createOutboundMessage": {"body": "b"}})",
       200, R"({"item":{"body":"b"}})"},
  };
  for (const AnswerCase& c : cases) {
    Recorder rec;
    rec.answer = Json::object({{"data", parse(c.data)}});
    ApiApp app = app_with(rec);
    Response r = app.dispatch_from(c.method, c.path, parse(c.body), c.peer);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body.dump(), c.answer) << c.method << " " << c.path;
  }
  Recorder rec;
  rec.answer = parse(R"({"data": null, "errors": [{"message": "Unknown argument"}]})");
  ApiApp app = app_with(rec);
  Response r = app.dispatch("PUT", "/resources/devices/abc", parse(R"({"label": "L"})"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.dump(), R"({"error":"storage: Unknown argument"})");
}

TEST(GeneratedOperations, UnsupportedAndMissingIds) {
  const db_core::Schema s = messaging_schema();
  const db_core::TypeDef& device = *s.type_by_name("Device");
  const db_core::TypeDef& pub = *s.type_by_name("ProfilePublic");
  auto err = [](ApiResult<GeneratedQuery> r) { return r ? std::string("<ok>") : r.error().display(); };
  EXPECT_EQ(err(generated_query(pub, GeneratedOp::List, {}, Json::object())),
            "bad request: unsupported op List for ProfilePublic");
  EXPECT_EQ(err(generated_query(pub, GeneratedOp::Delete, {}, Json::object())),
            "bad request: unsupported op Delete for ProfilePublic");
  EXPECT_EQ(err(generated_query(device, GeneratedOp::Get, {}, Json::object())), "bad request: id required");
  EXPECT_EQ(err(generated_query(device, GeneratedOp::Delete, {}, Json::object())), "bad request: id required");
  EXPECT_EQ(err(generated_query(device, GeneratedOp::Update, {}, Json::object({{"id", 5}}))),
            "bad request: id required");
  auto from_body = generated_query(device, GeneratedOp::Update, {}, Json::object({{"id", "b1"}}));
  ASSERT_TRUE(from_body);
  EXPECT_EQ(from_body->variables.dump(), R"({"id":"b1"})");
  db_core::TypeDef nested{"Part", db_core::StorageKind::nested(), false, {{"id", db_core::FieldType::Id, true}}, {}, {}, {}};
  EXPECT_EQ(err(generated_query(nested, GeneratedOp::Get, {{"id", "x"}}, Json::object())),
            "bad request: unsupported op Get for Part");
  Database db(s);
  auto missing = handle_generated(db, s, "Nope", GeneratedOp::List, {}, Json::object(), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "not found: type Nope");
}

TEST(DbOps, ResponseReaders) {
  const Json response = parse(R"({"data": {"a": 1}, "errors": []})");
  auto ok = db_ops::gql_ok(response);
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)->dump(), R"({"a":1})");
  struct ErrCase {
    const char* response;
    const char* message;
  } errs[] = {
      {R"({"data": {"a": 1}, "errors": [{"message": ""}]})", ""},
      {R"({"errors": [{"locations": []}, {"message": "second"}]})", "graphql error"},
      {R"({"errors": [{"message": 5}]})", "graphql error"},
      {R"({"errors": {}})", "missing data in graphql response"},
      {R"({})", "missing data in graphql response"},
  };
  for (const ErrCase& e : errs) {
    auto r = db_ops::gql_ok(parse(e.response));
    ASSERT_FALSE(r) << e.response;
    EXPECT_EQ(r.error(), ApiError::storage(e.message)) << e.response;
  }
  const Json null_data = parse(R"({"data": null})");
  EXPECT_TRUE((*db_ops::gql_ok(null_data))->is_null());
  EXPECT_TRUE(db_ops::gql_first_list(parse(R"({"data": null})"), "x")->empty());
  EXPECT_TRUE(db_ops::gql_first_list(parse(R"({"data": {"x": "s"}})"), "x")->empty());
  EXPECT_EQ(db_ops::gql_first_list(parse(R"({"data": {"x": [1, 2]}})"), "x")->size(), 2u);
  EXPECT_EQ(*db_ops::create_mutation_id(parse(R"({"data": {"m": {"id": "n1"}}})"), "m"), "n1");
  for (const char* bad : {R"({"data": null})", R"({"data": {"m": {"id": 42}}})", R"({"data": {"m": {"id": ""}}})",
                          R"({"data": {"m": null}})"}) {
    auto r = db_ops::create_mutation_id(parse(bad), "m");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), ApiError::storage("missing id in m response"));
  }
  EXPECT_EQ(db_ops::str_field(parse(R"({"k": "v"})"), "k"), "v");
  for (const char* v : {R"({"k": 1})", R"({"k": true})", R"({"k": null})", R"("k")"}) {
    EXPECT_FALSE(db_ops::str_field(parse(v), "k")) << v;
  }
  EXPECT_EQ(db_ops::ack_ids_to_json({}), "[]");
  EXPECT_EQ(db_ops::ack_ids_to_json({"a", "b\""}), R"(["a","b\""])");
}

TEST(DbOps, FixedQueriesSendTheirTextsWithEmptyVariables) {
  std::vector<graphql_core::Request> seen;
  Database db(messaging_schema());
  db.set_executor([&](const graphql_core::Request& r) {
    seen.push_back(r);
    return parse(R"({"data": {"contacts": [{"id": "c"}], "profilePublic": null}})");
  });
  auto contacts = db_ops::contacts_list(db);
  ASSERT_TRUE(contacts);
  EXPECT_EQ(contacts->size(), 1u);
  auto pub = db_ops::profile_public(db);
  ASSERT_TRUE(pub && pub->has_value());
  EXPECT_TRUE((*pub)->is_null());  // a null is a value, not none
  auto sec = db_ops::profile_secrets(db);
  ASSERT_TRUE(sec);
  EXPECT_FALSE(sec->has_value());
  EXPECT_TRUE(db_ops::devices_list(db)->empty());
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].query,
            "{ contacts { id peerProfileId gitUrl displayName username token lastPolledAt clockOffsetMs "
            "connectionStatus lastVerifyError peerPublicKey peerProtocolBundles localOnionAddress gitMailbox "
            "peerDevices } }");
  EXPECT_EQ(seen[2].query, "{ profileSecrets { displayName handle privateKey protocolSecrets } }");
  for (const auto& r : seen) EXPECT_EQ(r.variables.dump(), "{}");
}

}  // namespace
}  // namespace api_core
