#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphql_core/schema.hpp"
#include "support/json.hpp"

namespace graphql_core {
namespace {

using support::Json;

// A stored row as the store's resolvers hand it around.
struct Row {
  std::string type;
  Json value;
};

// What the resolvers saw, for the tests to look at.
struct Trace {
  std::vector<std::string> calls;
  ArgumentValues last_args;
  std::vector<ArgumentValues> mutation_args;
};

Json parse(const char* text) { return *support::parse_json(text); }

ResolverResult member(const ResolverContext& ctx, const char* name) {
  auto row = ctx.parent_as<Row>();
  if (!row) return std::unexpected(row.error());
  const Json* m = (*row)->value.find(name);
  if (!m) return FieldValue::null();
  return FieldValue::scalar(*m);
}

class Fixture {
 public:
  Fixture() {
    rows_ = {parse(R"({"id":"c1","name":"Ann","age":41,"notes":["n1","n2"]})"),
             parse(R"({"id":"c2","name":"Bob","age":9223372036854775807,"notes":[]})")};
    ObjectType query("Query");
    auto trace = trace_;
    auto rows = rows_;
    (void)query.add_field(Field("contacts", TypeRef::non_null(TypeRef::list(TypeRef::non_null(TypeRef::named("Contact")))),
                                [rows](const ResolverContext&) -> ResolverResult {
                                  std::vector<FieldValue> out;
                                  for (const auto& r : rows) out.push_back(FieldValue::owned(Row{"Contact", r}));
                                  return FieldValue::list(std::move(out));
                                }));
    (void)query.add_field(Field("contact", TypeRef::named("Contact"),
                                [rows, trace](const ResolverContext& ctx) -> ResolverResult {
                                  trace->last_args = ctx.args();
                                  const Json* id = ctx.arg("id");
                                  if (!id || !id->is_string()) return std::unexpected(std::string("id required"));
                                  for (const auto& r : rows)
                                    if (*r.find("id") == *id) return FieldValue::owned(Row{"Contact", r});
                                  return FieldValue::null();
                                })
                              .argument("id", TypeRef::non_null(TypeRef::named("ID"))));
    (void)query.add_field(Field("echo", TypeRef::named("String"),
                                [trace](const ResolverContext& ctx) -> ResolverResult {
                                  trace->last_args = ctx.args();
                                  return FieldValue::scalar(Json("ok"));
                                })
                              .argument("s", TypeRef::named("String"))
                              .argument("n", TypeRef::named("Int"))
                              .argument("f", TypeRef::named("Float"))
                              .argument("b", TypeRef::named("Boolean"))
                              .argument("id", TypeRef::named("ID"))
                              .argument("ids", TypeRef::list(TypeRef::non_null(TypeRef::named("ID")))));
    (void)query.add_field(Field("big", TypeRef::non_null(TypeRef::named("Int")),
                                [](const ResolverContext&) -> ResolverResult {
                                  return FieldValue::scalar(Json(-9223372036854775807LL - 1));
                                }));
    (void)query.add_field(Field("broken", TypeRef::named("Contact"),
                                [](const ResolverContext&) -> ResolverResult {
                                  return std::unexpected(std::string("not found: contacts/x.json"));
                                }));
    (void)query.add_field(Field("brokenList", TypeRef::non_null(TypeRef::list(TypeRef::non_null(TypeRef::named("Contact")))),
                                [](const ResolverContext&) -> ResolverResult {
                                  return std::unexpected(std::string("invalid json at contacts/notes.txt: bad"));
                                }));
    // A row whose non-null name is missing: its object must turn null.
    (void)query.add_field(Field("partial", TypeRef::named("Contact"),
                                [](const ResolverContext&) -> ResolverResult {
                                  return FieldValue::owned(Row{"Contact", parse(R"({"id":"c3"})")});
                                }));
    (void)query.add_field(Field("partials", TypeRef::list(TypeRef::non_null(TypeRef::named("Contact"))),
                                [](const ResolverContext&) -> ResolverResult {
                                  return FieldValue::list({FieldValue::owned(Row{"Contact", parse(R"({"id":"a","name":"A"})")}),
                                                           FieldValue::owned(Row{"Contact", parse(R"({"id":"b"})")})});
                                }));
    (void)query.add_field(Field("wrongParent", TypeRef::named("Contact"),
                                [](const ResolverContext&) -> ResolverResult { return FieldValue::owned(42); }));

    ObjectType contact("Contact");
    (void)contact.add_field(Field("id", TypeRef::non_null(TypeRef::named("ID")),
                                  [](const ResolverContext& ctx) { return member(ctx, "id"); }));
    (void)contact.add_field(Field("name", TypeRef::non_null(TypeRef::named("String")),
                                  [](const ResolverContext& ctx) { return member(ctx, "name"); }));
    (void)contact.add_field(Field("age", TypeRef::named("Int"),
                                  [](const ResolverContext& ctx) { return member(ctx, "age"); }));
    (void)contact.add_field(Field("notes", TypeRef::non_null(TypeRef::list(TypeRef::non_null(TypeRef::named("String")))),
                                  [trace](const ResolverContext& ctx) -> ResolverResult {
                                    trace->last_args = ctx.args();
                                    auto row = ctx.parent_as<Row>();
                                    if (!row) return std::unexpected(row.error());
                                    std::vector<FieldValue> out;
                                    for (const auto& n : (*row)->value.find("notes")->items())
                                      out.push_back(FieldValue::scalar(n));
                                    return FieldValue::list(std::move(out));
                                  })
                                .argument("limit", TypeRef::named("Int"))
                                .argument("offset", TypeRef::named("Int")));

    ObjectType mutation("Mutation");
    for (const char* name : {"createContact", "deleteContact"}) {
      std::string n = name;
      (void)mutation.add_field(
          Field(n, TypeRef::non_null(TypeRef::named("Contact")),
                [trace, n](const ResolverContext& ctx) -> ResolverResult {
                  trace->calls.push_back(n);
                  trace->last_args = ctx.args();
                  trace->mutation_args.push_back(ctx.args());
                  if (const Json* fail = ctx.arg("fail"); fail && fail->is_bool() && fail->as_bool())
                    return std::unexpected(n + " failed");
                  Json row = Json::object({{"id", Json("new")}, {"name", Json(n)}});
                  return FieldValue::owned(Row{"Contact", row});
                })
              .argument("id", TypeRef::named("ID"))
              .argument("fail", TypeRef::named("Boolean")));
    }
    auto built = SchemaBuilder("Query", "Mutation")
                     .register_type(std::move(query))
                     .register_type(std::move(mutation))
                     .register_type(std::move(contact))
                     .finish();
    EXPECT_TRUE(built) << built.error().message;
    schema_ = *built;
  }

  Json run(const std::string& query, Json variables = Json::object(), std::string operation = "") {
    Request r;
    r.query = query;
    r.variables = std::move(variables);
    r.operation_name = std::move(operation);
    return execute(schema_, r).to_json();
  }
  // The request handed over, its string variables taken rather than copied.
  Json run_handed(const std::string& query, Json variables) {
    Request r;
    r.query = query;
    r.variables = std::move(variables);
    return execute(schema_, std::move(r)).to_json();
  }

  std::string first_error(const std::string& query, Json variables = Json::object()) {
    Json out = run(query, std::move(variables));
    const Json* errors = out.find("errors");
    if (!errors || errors->size() == 0) return "(no error)";
    return errors->items()[0].find("message")->as_string();
  }

  Trace& trace() { return *trace_; }

 private:
  std::shared_ptr<Trace> trace_ = std::make_shared<Trace>();
  std::vector<Json> rows_;
  Schema schema_;
};

TEST(Execute, AnswersSelectedFieldsWithKeysSortedAtEveryDepth) {
  Fixture f;
  Json out = f.run("{ contacts { notes name id } contact(id: \"c2\") { name age id } }");
  EXPECT_EQ(out.dump(),
            R"({"data":{"contact":{"age":9223372036854775807,"id":"c2","name":"Bob"},)"
            R"("contacts":[{"id":"c1","name":"Ann","notes":["n1","n2"]},{"id":"c2","name":"Bob","notes":[]}]}})");
  // The same field twice is answered once.
  EXPECT_EQ(f.run("{ contact(id: \"c1\") { id id } }").dump(), R"({"data":{"contact":{"id":"c1"}}})");
  EXPECT_EQ(f.run("{ contact(id: \"zz\") { id } }").dump(), R"({"data":{"contact":null}})");
}

TEST(Execute, VariablesReachResolversAsJson) {
  Fixture f;
  Json out = f.run("query($id: ID!) { contact(id: $id) { id name } }", parse(R"({"id":"c1"})"));
  EXPECT_EQ(out.dump(), R"({"data":{"contact":{"id":"c1","name":"Ann"}}})");
  // A null variables object counts as empty; a default applies when absent.
  EXPECT_EQ(f.run("query($id: ID! = \"c2\") { contact(id: $id) { id } }", Json()).dump(),
            R"({"data":{"contact":{"id":"c2"}}})");
  f.run("query($n: Int, $s: String) { echo(s: $s, n: $n, b: true, ids: \"a\") }", parse(R"({"n":-3,"s":"x\"y"})"));
  EXPECT_EQ(Json::object(f.trace().last_args).dump(), R"({"s":"x\"y","n":-3,"b":true,"ids":["a"]})");
  f.run("{ echo(f: 2, ids: [\"a\", 7]) }");
  EXPECT_EQ(Json::object(f.trace().last_args).dump(), R"({"f":2.0,"ids":["a",7]})");
}

TEST(Execute, SixtyFourBitIntegers) {
  Fixture f;
  f.run("{ echo(n: 9223372036854775807) }");
  EXPECT_EQ(Json::object(f.trace().last_args).dump(), R"({"n":9223372036854775807})");
  f.run("{ echo(n: -9223372036854775808) }");
  EXPECT_EQ(Json::object(f.trace().last_args).dump(), R"({"n":-9223372036854775808})");
  f.run("query($n: Int) { echo(n: $n) }", parse(R"({"n":4611686018427387904})"));
  EXPECT_EQ(Json::object(f.trace().last_args).dump(), R"({"n":4611686018427387904})");
  EXPECT_EQ(f.run("{ big }").dump(), R"({"data":{"big":-9223372036854775808}})");
  EXPECT_EQ(f.first_error("{ echo(n: 9223372036854775808) }"),
            "Int cannot represent non 64-bit signed integer value: 9223372036854775808");
  EXPECT_EQ(f.first_error("query($n: Int) { echo(n: $n) }", parse(R"({"n":9223372036854775808})")),
            "Variable \"$n\" got invalid value 9223372036854775808; Int cannot represent non 64-bit signed "
            "integer value: 9223372036854775808");
}

TEST(Execute, IdWrittenAsIntegerReachesTheResolverAsANumber) {
  Fixture f;
  Json out = f.run("{ contact(id: 5) { id } }");
  ASSERT_EQ(f.trace().last_args.size(), 1u);
  EXPECT_TRUE(f.trace().last_args[0].second.is_uint());
  EXPECT_EQ(f.trace().last_args[0].second.as_uint(), 5u);
  EXPECT_EQ(out.find("errors")->items()[0].find("message")->as_string(), "id required");
  f.run("{ contact(id: \"c1\") { id } }");
  EXPECT_TRUE(f.trace().last_args[0].second.is_string());
  EXPECT_EQ(f.first_error("{ contact(id: 1.5) { id } }"), "ID cannot represent value: 1.5");
}

TEST(Execute, NullableVariableIsAcceptedInNonNullArgumentPosition) {
  Fixture f;
  const char* q = "query($id: ID) { contact(id: $id) { id } }";
  Json out = f.run(q);
  EXPECT_TRUE(f.trace().last_args.empty());  // left out: absent for the resolver
  EXPECT_EQ(out.dump(),
            R"({"data":{"contact":null},"errors":[{"locations":[{"column":18,"line":1}],"message":"id required","path":["contact"]}]})");
  f.run(q, parse(R"({"id":null})"));
  ASSERT_EQ(f.trace().last_args.size(), 1u);
  EXPECT_TRUE(f.trace().last_args[0].second.is_null());
  EXPECT_EQ(f.run(q, parse(R"({"id":"c1"})")).dump(), R"({"data":{"contact":{"id":"c1"}}})");
  // Non-null variables still have to be given, and types still have to match.
  EXPECT_EQ(f.first_error("query($id: ID!) { contact(id: $id) { id } }"),
            "Variable \"$id\" of required type \"ID!\" was not provided.");
  EXPECT_EQ(f.first_error("query($id: String) { contact(id: $id) { id } }"),
            "Variable \"$id\" of type \"String\" used in position expecting type \"ID!\".");
}

TEST(Schema, AddingAnArgumentWithAnExistingNameReplacesItInPlace) {
  Field f("f", TypeRef::named("Int"), [](const ResolverContext&) -> ResolverResult { return FieldValue(); });
  f.argument("contactId", TypeRef::non_null(TypeRef::named("ID")))
      .argument("id", TypeRef::non_null(TypeRef::named("ID")))
      .argument("contactId", TypeRef::named("String"));
  ASSERT_EQ(f.arguments().size(), 2u);
  EXPECT_EQ(f.arguments()[0].name, "contactId");
  EXPECT_EQ(f.arguments()[0].type.text(), "String");
  EXPECT_EQ(f.arguments()[1].name, "id");
}

TEST(Execute, ErrorsNullTheNearestNullablePosition) {
  Fixture f;
  struct Case {
    const char* query;
    const char* data;
    const char* message;
  };
  const Case cases[] = {
      // A nullable field that fails is null; its sibling still answers.
      {"{ broken { id } big }", R"({"big":-9223372036854775808,"broken":null})", "not found: contacts/x.json"},
      // A failing non-null list makes the whole data null.
      {"{ brokenList { id } big }", "null", "invalid json at contacts/notes.txt: bad"},
      // A missing non-null member nulls its object, which is nullable.
      {"{ partial { id name } }", R"({"partial":null})", "Cannot return null for non-nullable field Contact.name."},
      // An item of a list of non-null objects nulls the nullable list.
      {"{ partials { name } }", R"({"partials":null})", "Cannot return null for non-nullable field Contact.name."},
      // A parent of another type fails the downcast.
      {"{ wrongParent { id } }", R"({"wrongParent":null})", "parent value has an unexpected type"},
      // Without a failure, nothing is null and there are no errors.
      {"{ contact(id: \"c1\") { name notes } }", R"({"contact":{"name":"Ann","notes":["n1","n2"]}})", nullptr},
  };
  for (const auto& c : cases) {
    Json out = f.run(c.query);
    EXPECT_EQ(out.find("data")->dump(), c.data) << c.query;
    const Json* errors = out.find("errors");
    if (!c.message) {
      EXPECT_EQ(errors, nullptr) << c.query;
      continue;
    }
    ASSERT_NE(errors, nullptr) << c.query;
    EXPECT_EQ(errors->items()[0].find("message")->as_string(), c.message) << c.query;
  }
}

TEST(Execute, NullForNonNullFieldIsReportedWithItsPath) {
  ObjectType query("Query");
  (void)query.add_field(Field("list", TypeRef::list(TypeRef::non_null(TypeRef::named("Int"))),
                              [](const ResolverContext&) -> ResolverResult {
                                return FieldValue::list({FieldValue::scalar(Json(1)), FieldValue::null()});
                              }));
  (void)query.add_field(Field("must", TypeRef::non_null(TypeRef::named("String")),
                              [](const ResolverContext&) -> ResolverResult { return FieldValue::null(); }));
  (void)query.add_field(Field("maybe", TypeRef::list(TypeRef::named("Int")),
                              [](const ResolverContext&) -> ResolverResult {
                                return FieldValue::list({FieldValue::scalar(Json(2.5)), FieldValue::scalar(Json(3))});
                              }));
  auto schema = SchemaBuilder("Query").register_type(std::move(query)).finish();
  ASSERT_TRUE(schema);
  Json out = execute(*schema, Request{"{ list maybe }", Json::object(), ""}).to_json();
  EXPECT_EQ(out.dump(),
            R"({"data":{"list":null,"maybe":[null,3]},"errors":[)"
            R"({"locations":[{"column":3,"line":1}],"message":"Cannot return null for non-nullable field Query.list.","path":["list",1]},)"
            R"({"locations":[{"column":8,"line":1}],"message":"Int cannot represent non-integer value: 2.5","path":["maybe",0]}]})");
  out = execute(*schema, Request{"{ maybe must }", Json::object(), ""}).to_json();
  EXPECT_EQ(out.find("data")->dump(), "null");
}

TEST(Execute, MutationRootFieldsRunInDocumentOrder) {
  Fixture f;
  Json out = f.run("mutation { deleteContact(id: \"a\") { id } createContact(id: \"b\") { name } }");
  EXPECT_EQ(f.trace().calls, (std::vector<std::string>{"deleteContact", "createContact"}));
  EXPECT_EQ(out.dump(), R"({"data":{"createContact":{"name":"createContact"},"deleteContact":{"id":"new"}}})");

  // A failing non-null mutation field nulls the data; later fields still ran,
  // as each field is executed whatever its siblings did.
  f.trace().calls.clear();
  out = f.run("mutation { createContact(fail: true) { id } deleteContact { id } }");
  EXPECT_EQ(out.find("data")->dump(), "null");
  EXPECT_EQ(out.find("errors")->items()[0].find("message")->as_string(), "createContact failed");
  EXPECT_EQ(f.trace().calls, (std::vector<std::string>{"createContact"}));
}

// A variable reaches every argument that reads it, whether the request is
// read or handed over (where one read by a single root field is taken, not
// copied): read once, read by both root fields, and read by none.
TEST(Execute, EveryReadOfAVariableGetsItsValue) {
  const struct {
    const char* query;
    std::vector<std::string> args;
  } cases[] = {
      {"mutation($a: ID, $unread: String) { createContact(id: $a) { id } deleteContact(fail: false) { id } }",
       {R"({"id":"one"})", R"({"fail":false})"}},
      {"mutation($b: ID!) { createContact(id: $b) { id } deleteContact(id: $b) { id } }",
       {R"({"id":"two"})", R"({"id":"two"})"}},
  };
  for (const auto& c : cases) {
    for (const bool handed : {false, true}) {
      SCOPED_TRACE(std::string(c.query) + (handed ? " handed over" : " read"));
      Fixture f;
      const Json variables = parse(R"({"a":"one","b":"two","unread":"three"})");
      Json out = handed ? f.run_handed(c.query, variables) : f.run(c.query, variables);
      EXPECT_EQ(out.find("errors"), nullptr) << out.dump();
      std::vector<std::string> seen;
      for (const ArgumentValues& args : f.trace().mutation_args) seen.push_back(Json::object(args).dump());
      EXPECT_EQ(seen, c.args);
    }
  }
}

// A resolver takes an argument over only where the arguments are its own;
// from arguments it only reads, it gets a copy.
TEST(Execute, ATakenArgumentIsMovedOnlyOutOfOwnedArguments) {
  const FieldValue parent = FieldValue::null();
  const ArgumentValues given{{"data", Json("bytes")}};
  const ResolverContext reading(parent, given);
  EXPECT_EQ(reading.take_arg("data").dump(), R"("bytes")");
  EXPECT_EQ(reading.arg("data")->dump(), R"("bytes")");
  EXPECT_TRUE(reading.take_arg("absent").is_null());

  ArgumentValues owned = given;
  const ResolverContext taking(parent, owned);
  EXPECT_EQ(taking.take_arg("data").dump(), R"("bytes")");
  EXPECT_TRUE(taking.arg("data")->is_null());
  EXPECT_TRUE(taking.take_arg("absent").is_null());
}

TEST(Validate, RefusesWhatDoesNotFitTheSchema) {
  Fixture f;
  struct Case {
    const char* query;
    const char* message;
  };
  const Case cases[] = {
      {"{ nope }", "Cannot query field \"nope\" on type \"Query\"."},
      {"{ contacts { id nope } }", "Cannot query field \"nope\" on type \"Contact\"."},
      {"{ contacts(limit: 5) { id } }", "Unknown argument \"limit\" on field \"Query.contacts\"."},
      {"{ contact { id } }", "Field \"contact\" argument \"id\" of type \"ID!\" is required, but it was not provided."},
      {"{ contacts }", "Field \"contacts\" of type \"[Contact!]!\" must have a selection of subfields. Did you mean \"contacts { ... }\"?"},
      {"{ big { id } }", "Field \"big\" must not have a selection since type \"Int!\" has no subfields."},
      {"{ contact(id: $id) { id } }", "Variable \"$id\" is not defined."},
      {"query Q { contact(id: $id) { id } }", "Variable \"$id\" is not defined by operation \"Q\"."},
      {"query($n: Int) { echo(s: $n) }", "Variable \"$n\" of type \"Int\" used in position expecting type \"String\"."},
      {"query($ids: ID) { echo(ids: $ids) }", "Variable \"$ids\" of type \"ID\" used in position expecting type \"[ID!]\"."},
      {"{ echo(s: 5) }", "String cannot represent a non string value: 5"},
      {"{ echo(n: \"5\") }", "Int cannot represent non-integer value: \"5\""},
      {"{ echo(n: 1.5) }", "Int cannot represent non-integer value: 1.5"},
      {"{ echo(b: 1) }", "Boolean cannot represent a non boolean value: 1"},
      {"{ echo(s: RED) }", "String cannot represent a non string value: RED"},
      {"{ echo(ids: [\"a\", null]) }", "Expected value of type \"ID!\", found null."},
      {"{ contact(id: null) { id } }", "Expected value of type \"ID!\", found null."},
      {"{ echo(s: \"a\", s: \"b\") }", "There can be only one argument named \"s\"."},
      {"{ contact(id: \"a\") { id } contact(id: \"b\") { id } }", "Fields \"contact\" conflict because they have differing arguments."},
      {"query($x: Contact) { big }", "Variable \"$x\" cannot be non-input type \"Contact\"."},
      {"query($x: Date) { big }", "Unknown type \"Date\"."},
      {"query($x: Int, $x: Int) { big }", "There can be only one variable named \"$x\"."},
      {"query($x: Int = \"a\") { big }", "Int cannot represent non-integer value: \"a\""},
      {"{ a: big }", "Aliases are not supported."},
      {"{ ...F } fragment F on Query { big }", "Fragments are not supported."},
      {"{ ... on Query { big } }", "Fragments are not supported."},
      {"{ big @include(if: true) }", "Directive \"@include\" is not supported."},
      {"subscription { big }", "Subscriptions are not supported."},
      {"{ __typename }", "Cannot query field \"__typename\" on type \"Query\"."},
      {"{ big } { big }", "This anonymous operation must be the only defined operation."},
      {"query A { big } query A { big }", "There can be only one operation named \"A\"."},
      {"{ big", "Syntax Error: Expected Name, found <EOF>"},
      {"type T { f: Int }", "Syntax Error: Unexpected Name \"type\": only operations and fragments are allowed here"},
  };
  for (const auto& c : cases) {
    Json out = f.run(c.query);
    EXPECT_TRUE(out.find("data")->is_null()) << c.query;
    EXPECT_EQ(f.first_error(c.query), c.message) << c.query;
  }
}

TEST(Validate, ReportsEveryProblemWithItsLocation) {
  Fixture f;
  Json out = f.run("{ nope\n  contacts(limit: 1) { id } }");
  const auto& errors = out.find("errors")->items();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].find("locations")->dump(), R"([{"column":12,"line":2}])");
}

TEST(Execute, RequestProblemsAnswerNullDataAndOneError) {
  Fixture f;
  struct Case {
    const char* query;
    const char* variables;
    const char* operation;
    const char* message;
  };
  const Case cases[] = {
      {"query A { big } query B { big }", "{}", "", "Must provide operation name if query contains multiple operations."},
      {"query A { big }", "{}", "B", "Unknown operation named \"B\"."},
      {"query($s: String) { echo(s: $s) }", R"({"s":5})", "", "Variable \"$s\" got invalid value 5; String cannot represent a non string value: 5"},
      {"query($id: ID!) { contact(id: $id) { id } }", R"({"id":null})", "", "Variable \"$id\" got invalid value null; Expected non-nullable type \"ID!\" not to be null"},
      {"query($id: ID) { contact(id: $id) { id } }", R"({"id":true})", "", "Variable \"$id\" got invalid value true; ID cannot represent value: true"},
      {"{ big }", "[1]", "", "Variables must be provided as an object."},
  };
  for (const auto& c : cases) {
    Json out = f.run(c.query, parse(c.variables), c.operation);
    EXPECT_TRUE(out.find("data")->is_null()) << c.query;
    ASSERT_NE(out.find("errors"), nullptr) << c.query;
    EXPECT_EQ(out.find("errors")->items()[0].find("message")->as_string(), c.message) << c.query;
  }
  EXPECT_EQ(f.run("query A { big } query B { echo }", Json::object(), "B").dump(), R"({"data":{"echo":"ok"}})");
}

TEST(Schema, BuilderRefusesInconsistentSchemas) {
  auto resolver = [](const ResolverContext&) -> ResolverResult { return FieldValue(); };
  ObjectType dup("Query");
  ASSERT_TRUE(dup.add_field(Field("a", TypeRef::named("Int"), resolver)));
  auto again = dup.add_field(Field("a", TypeRef::named("String"), resolver));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, Error::Kind::Build);
  EXPECT_EQ(dup.fields().size(), 1u);

  auto build = [&](std::vector<ObjectType> types, std::optional<std::string> mutation = {}) {
    SchemaBuilder b("Query", mutation);
    for (auto& t : types) b.register_type(std::move(t));
    return b.finish();
  };
  auto with_field = [&](const char* type, Field field) {
    ObjectType t(type);
    (void)t.add_field(std::move(field));
    return t;
  };
  struct Case {
    std::vector<ObjectType> types;
    std::optional<std::string> mutation;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({{with_field("Other", Field("a", TypeRef::named("Int"), resolver))}, {}, "Query root type \"Query\" is not registered"});
  cases.push_back({{with_field("Query", Field("a", TypeRef::named("Int"), resolver))}, "Mutation", "Mutation root type \"Mutation\" is not registered"});
  cases.push_back({{with_field("Query", Field("a", TypeRef::named("Int"), resolver)), ObjectType("Mutation")}, "Mutation", "Type \"Mutation\" must define one or more fields"});
  cases.push_back({{with_field("Query", Field("a", TypeRef::named("Note"), resolver))}, {}, "Field \"Query.a\" has unknown type \"Note\""});
  cases.push_back({{with_field("Query", Field("a", TypeRef::named("Int"), resolver)), with_field("Query", Field("b", TypeRef::named("Int"), resolver))}, {}, "Type \"Query\" is registered twice"});
  cases.push_back({{with_field("Query", Field("a", TypeRef::named("Int"), resolver).argument("q", TypeRef::named("Query")))}, {}, "Argument \"Query.a(q:)\" must be of a scalar type, not \"Query\""});
  cases.push_back({{with_field("Query", Field("a", TypeRef::named("Int"), nullptr))}, {}, "Field \"Query.a\" has no resolver"});
  for (auto& c : cases) {
    auto s = build(std::move(c.types), c.mutation);
    ASSERT_FALSE(s) << c.message;
    EXPECT_EQ(s.error().message, c.message);
  }
}

TEST(Execute, MutationWithoutMutationRootIsRefused) {
  ObjectType query("Query");
  (void)query.add_field(Field("a", TypeRef::named("Int"),
                              [](const ResolverContext&) -> ResolverResult { return FieldValue::scalar(Json(1)); }));
  auto schema = SchemaBuilder("Query").register_type(std::move(query)).finish();
  ASSERT_TRUE(schema);
  Json out = execute(*schema, Request{"mutation { a }", Json::object(), ""}).to_json();
  EXPECT_EQ(out.find("errors")->items()[0].find("message")->as_string(),
            "Schema is not configured to execute mutation operation.");
  auto doc = parse_executable_document("{ a b }");
  ASSERT_TRUE(doc);
  auto errors = validate(*schema, *doc);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Cannot query field \"b\" on type \"Query\".");
  EXPECT_EQ(errors[0].kind, Error::Kind::Validation);
}

}  // namespace
}  // namespace graphql_core
