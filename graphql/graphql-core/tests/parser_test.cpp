/*
 * Feeds GraphQL texts to the document readers and checks the trees, converted values and errors
 * that come back. Each test parses a literal or a shipped schema, picks a definition out of the
 * variant list with std::get, and compares its parts. Constant values take one more step through
 * value_to_json, which can fail on its own after a good parse. Successful parses are asserted
 * before the tree is touched, because the lines after them dereference the result. The last test
 * reads schema files from the source tree, so it needs QUARN_SOURCE_DIR to point there.
 */
#include "quarn_test_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "graphql_core/document.hpp"
#include "support/json.hpp"

namespace graphql_core {
namespace {

// Fails loudly on a wrong guess: at() throws for an index past the end and std::get throws when
// the definition is of another kind. The reference points into doc, so doc must outlive it.
const TypeDefinition& type_at(const Document& doc, std::size_t i) {
  return std::get<TypeDefinition>(doc.definitions.at(i));
}

// The definitions keep their source order, and the checks below rely on it: 0 is schema, 1 Query,
// 2 the directive, 3 Contact, 4 its extension, 5 Date, 6 Mood, 7 Thing, 8 Filter and 9 Node.
TEST(Parser, SchemaDocumentKeepsDefinitionsDirectivesAndTypes) {
  auto doc = parse_schema_document(R"(
    "The messaging store"
    schema @app(name: "messaging", version: 11) { query: Query mutation: M }
    type Query { _empty: Boolean }
    directive @document(path: String!) on OBJECT
    type Contact implements Node & Entity @collection(dir: "contacts") @encrypted {
      """
      Row id.
      """
      id: ID!
      devices(limit: Int = 100, offset: Int): [Device!]! @deprecated
      group: Group @relation(foreignKey: "groupId")
    }
    extend type Contact { note: String }
    scalar Date
    enum Mood { HAPPY SAD }
    union Thing = | Contact | Device
    input Filter { dir: String = "x", n: [Int!] }
    interface Node { id: ID! }
  )");
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // good result.
  ASSERT_TRUE(doc) << doc.error().text();
  ASSERT_EQ(doc->definitions.size(), 10u);

  const auto& schema = std::get<SchemaDefinition>(doc->definitions[0]);
  EXPECT_EQ(schema.description, "The messaging store");
  ASSERT_EQ(schema.directives.size(), 1u);
  EXPECT_EQ(schema.directives[0].name, "app");
  ASSERT_EQ(schema.roots.size(), 2u);
  EXPECT_EQ(schema.roots[1].operation, OperationType::Mutation);
  EXPECT_EQ(schema.roots[1].type_name, "M");
  // The parser keeps a number as source text; value_to_json is what turns it into a number that
  // can be compared.
  auto version = value_to_json(schema.directives[0].argument("version")->value);
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, support::Json(11u));

  EXPECT_TRUE(std::holds_alternative<DirectiveDefinition>(doc->definitions[2]));
  const auto& contact = type_at(*doc, 3);
  EXPECT_EQ(contact.kind, TypeDefinition::Kind::Object);
  EXPECT_EQ(contact.interfaces, (std::vector<std::string>{"Node", "Entity"}));
  ASSERT_EQ(contact.directives.size(), 2u);
  EXPECT_EQ(contact.directives[1].name, "encrypted");
  ASSERT_EQ(contact.fields.size(), 3u);
  // The block string in the source has line breaks and indentation around the words; the
  // description holds them with blank first and last lines and the common indent removed.
  EXPECT_EQ(contact.fields[0].description, "Row id.");
  EXPECT_EQ(contact.fields[0].type.text(), "ID!");
  // The wrappers nest from the outside in: the type is non-null, of() peels that off to reach the
  // list, and name() goes through every wrapper down to Device.
  EXPECT_EQ(contact.fields[1].type.text(), "[Device!]!");
  EXPECT_TRUE(contact.fields[1].type.is_non_null());
  EXPECT_TRUE(contact.fields[1].type.of().is_list());
  EXPECT_EQ(contact.fields[1].type.name(), "Device");
  ASSERT_EQ(contact.fields[1].arguments.size(), 2u);
  EXPECT_TRUE(contact.fields[1].arguments[0].default_value.has_value());
  // argument() gives a pointer that is null when the name is absent, hence the assertion before it
  // is used.
  const auto* fk = contact.fields[2].directives.at(0).argument("foreignKey");
  ASSERT_NE(fk, nullptr);
  EXPECT_EQ(fk->value.kind, Value::Kind::String);
  EXPECT_EQ(fk->value.text, "groupId");

  EXPECT_TRUE(type_at(*doc, 4).extension);
  EXPECT_EQ(type_at(*doc, 5).kind, TypeDefinition::Kind::Scalar);
  EXPECT_EQ(type_at(*doc, 6).enum_values.size(), 2u);
  // The leading bar in the union is optional punctuation and must not add an empty member.
  EXPECT_EQ(type_at(*doc, 7).members, (std::vector<std::string>{"Contact", "Device"}));
  EXPECT_EQ(type_at(*doc, 8).input_fields.size(), 2u);
  EXPECT_EQ(type_at(*doc, 9).kind, TypeDefinition::Kind::Interface);
}

TEST(Parser, ExecutableDocumentKeepsOperationsVariablesAndSelections) {
  auto doc = parse_executable_document(
      "query Contact($id: ID!, $n: Int = -5) { contact(id: $id) { id devices(limit: $n) { id } } }\n"
      "mutation { createContact(displayName: \"A\", age: 3) { id } }\n"
      "{ profilePublic { publicKey } }");
  ASSERT_TRUE(doc) << doc.error().text();
  ASSERT_EQ(doc->definitions.size(), 3u);
  const auto& q = std::get<OperationDefinition>(doc->definitions[0]);
  EXPECT_EQ(q.operation, OperationType::Query);
  EXPECT_EQ(q.name, "Contact");
  ASSERT_EQ(q.variables.size(), 2u);
  EXPECT_EQ(q.variables[0].name, "id");
  EXPECT_EQ(q.variables[0].type.text(), "ID!");
  // A default value keeps its sign and digits as text, not as a converted number.
  EXPECT_EQ(q.variables[1].default_value->text, "-5");
  const auto& contact = q.selection_set.at(0);
  EXPECT_EQ(contact.name, "contact");
  // For a variable the kind carries the meaning of the dollar sign, and the text is the bare name.
  EXPECT_EQ(contact.arguments.at(0).value.kind, Value::Kind::Variable);
  EXPECT_EQ(contact.arguments.at(0).value.text, "id");
  EXPECT_EQ(contact.selection_set.at(1).selection_set.at(0).name, "id");
  EXPECT_EQ(std::get<OperationDefinition>(doc->definitions[1]).operation, OperationType::Mutation);
  const auto& shorthand = std::get<OperationDefinition>(doc->definitions[2]);
  EXPECT_EQ(shorthand.operation, OperationType::Query);
  EXPECT_TRUE(shorthand.name.empty());
  // Lines and columns count from 1. In "{ profilePublic" the brace is column 1 and the space
  // column 2, so the field starts at column 3.
  EXPECT_EQ(shorthand.selection_set.at(0).location.line, 3u);
  EXPECT_EQ(shorthand.selection_set.at(0).location.column, 3u);
}

TEST(Parser, StringLiteralsDecodeEveryEscape) {
  struct Case {
    const char* literal;
    std::string value;
  };
  // Expected values are UTF-8 bytes. The pair D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 =
  // U+1F600, which is F0 9F 98 80. The expected "A" is a separate literal because the C++ escape
  // \x80 would otherwise take it as another hex digit. In block strings a backslash stays raw
  // except before three quotes, the first line keeps its own indent, and CRLF becomes a plain line
  // feed.
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t"},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\u{1F600}\u{41}")", "\xF0\x9F\x98\x80" "A"},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
      {"\"\"\"\n    first\n      second\n\n    \"\"\"", "first\n  second"},
      {R"("""  keep \n raw \""" quotes""")", "  keep \\n raw \"\"\" quotes"},
      {"\"\"\"\r\n  a\r\n  b\"\"\"", "a\nb"},
  };
  for (const auto& c : cases) {
    // The literal becomes the only argument of the only field, so it is found at selection 0,
    // argument 0.
    auto doc = parse_executable_document(std::string("{ f(s: ") + c.literal + ") }");
    ASSERT_TRUE(doc) << c.literal << ": " << doc.error().text();
    const auto& v = std::get<OperationDefinition>(doc->definitions[0]).selection_set[0].arguments[0].value;
    EXPECT_EQ(v.kind, Value::Kind::String) << c.literal;
    EXPECT_EQ(v.text, c.value) << c.literal;
  }
}

TEST(Parser, NumbersConvertTo64BitJson) {
  struct Case {
    const char* literal;
    support::Json json;
  };
  // The integer rows sit on the edges of the range: 2^63 - 1, 2^64 - 1 and -2^63. The last is
  // taken from numeric_limits because C++ reads -9223372036854775808 as a minus applied to a
  // literal too large for long long.
  const Case cases[] = {
      {"0", support::Json(0u)},
      {"-7", support::Json(-7)},
      {"9223372036854775807", support::Json(9223372036854775807ULL)},
      {"18446744073709551615", support::Json(18446744073709551615ULL)},
      {"-9223372036854775808", support::Json(std::numeric_limits<long long>::min())},
      {"11.0", support::Json(11.0)},
      {"-1.5e3", support::Json(-1500.0)},
  };
  for (const auto& c : cases) {
    auto doc = parse_schema_document(std::string("schema @app(v: ") + c.literal + ") { query: Q }");
    ASSERT_TRUE(doc) << c.literal << ": " << doc.error().text();
    auto j = value_to_json(std::get<SchemaDefinition>(doc->definitions[0]).directives[0].arguments[0].value);
    ASSERT_TRUE(j) << c.literal;
    EXPECT_EQ(*j, c.json) << c.literal;
  }
  // One step past each edge, 2^64 and -2^63 - 1. The grammar sets no limit on digits, so the parse
  // must succeed and only the conversion may refuse.
  for (const char* too_big : {"18446744073709551616", "-9223372036854775809"}) {
    auto doc = parse_schema_document(std::string("schema @app(v: ") + too_big + ") { query: Q }");
    ASSERT_TRUE(doc);
    auto j = value_to_json(std::get<SchemaDefinition>(doc->definitions[0]).directives[0].arguments[0].value);
    EXPECT_FALSE(j) << too_big;
  }
}

TEST(Parser, ConstantValuesConvertToJson) {
  auto doc = parse_schema_document(R"(type T @d(a: [1, "x", true, null, RED], o: {k: 1, j: {}}) { id: ID })");
  ASSERT_TRUE(doc) << doc.error().text();
  const auto& d = type_at(*doc, 0).directives[0];
  auto a = value_to_json(d.argument("a")->value);
  ASSERT_TRUE(a);
  // JSON has no enum values, so RED comes out as a string.
  EXPECT_EQ(a->dump(), R"([1,"x",true,null,"RED"])");
  auto o = value_to_json(d.argument("o")->value);
  ASSERT_TRUE(o);
  // The members stay in source order; sorted keys would put j before k.
  EXPECT_EQ(o->dump(), R"({"k":1,"j":{}})");
  // Writing back as a GraphQL literal leaves object keys unquoted, but RED stays quoted, since the
  // JSON value no longer tells it from a string.
  EXPECT_EQ(json_literal_text(*a), R"([1, "x", true, null, "RED"])");
  EXPECT_EQ(json_literal_text(*o), R"({k: 1, j: {}})");

  // A variable has no constant value, and one nested inside a list makes the conversion of the
  // whole list fail.
  auto q = parse_executable_document("{ f(a: [$v]) }");
  ASSERT_TRUE(q);
  auto var = value_to_json(std::get<OperationDefinition>(q->definitions[0]).selection_set[0].arguments[0].value);
  EXPECT_FALSE(var);
}

TEST(Parser, RefusesMalformedDocuments) {
  // The cases cover empty input, empty braces and parentheses, unfinished constructs, bad escapes,
  // bad numbers and misplaced keywords. Lone surrogates and code points above 10FFFF are refused
  // as escapes, and so is the raw byte form: ED A0 80 would decode to U+D800. Variables are
  // refused where a constant is required, as in the directives of a type, and a description is
  // refused before a shorthand query or an extension.
  const char* cases[] = {
      "",
      "   # only a comment\n",
      "{",
      "{ }",
      "{ a(b: ) }",
      "{ a(b: 1 }",
      "{ a() }",
      "query ($id: ) { a }",
      "query () { a }",
      "{ a(s: \"unterminated) }",
      "{ a(s: \"line\nbreak\") }",
      "{ a(s: \"\\x\") }",
      "{ a(s: \"\\u12\") }",
      "{ a(s: \"\\uDE00\") }",
      "{ a(s: \"\\uD83D\") }",
      "{ a(s: \"\\u{110000}\") }",
      "{ a(s: \"\\u{}\") }",
      "{ a(n: 01) }",
      "{ a(n: 1.) }",
      "{ a(n: .5) }",
      "{ a(n: 1e) }",
      "{ a(n: 12abc) }",
      "{ a(n: -) }",
      "{ a(n: 1.5.2) }",
      "{ a .. }",
      "{ a ? }",
      "{ a } }",
      "\"desc\" { a }",
      "{ a(x: $) }",
      "type T { }",
      "type T { f }",
      "type T { f: }",
      "type T { f: [String }",
      "type T { f: String!! }",
      "schema { }",
      "schema @app(name: $x) { query: Q }",
      "type T @d(a: $x) { f: Int }",
      "enum E { true }",
      "directive @d on NOWHERE",
      "directive d on OBJECT",
      "extend type T",
      "extend scalar S",
      "\"desc\" extend type T { a: Int }",
      "union U = ",
      "fragment on on T { a }",
      "type T { f: Int } \xC3",
      "type T { f: Int } \xED\xA0\x80",
  };
  // The general reader is used because it takes both kinds of definition, so a refusal here comes
  // from the syntax and not from the kind of document.
  for (const char* text : cases) {
    auto doc = parse_document(text);
    EXPECT_FALSE(doc) << "accepted: " << text;
    // EXPECT_FALSE lets the test go on after a failure, so the error is read only when there is
    // one.
    if (!doc) {
      EXPECT_EQ(doc.error().kind, Error::Kind::Syntax);
      EXPECT_FALSE(doc.error().message.empty());
    }
  }
}

TEST(Parser, AcceptsTheWholeLanguage) {
  // These are forms that are easily refused by mistake: a byte order mark, stray commas, keywords
  // used as names, a control character inside a string, a leading & or |, a type with no body, and
  // a lone carriage return as a line end. Two schema definitions also pass, since the parser
  // checks form and not uniqueness.
  const char* cases[] = {
      "{ a }",
      "query { a, b,, c }",
      "\xEF\xBB\xBF{ a }",
      "{ alias: a(x: 1) @include(if: true) { ...Frag ... on T { b } ... @skip(if: false) { c } } }",
      "fragment Frag on T { a }",
      "subscription S { a }",
      "query ($a: [Int!]! = [1, 2] @dir) { a(x: $a, y: {k: $a}) }",
      "{ type query on fragment schema(true: false) }",
      "{ a(x: \"\x01 control\") }",
      "type T { f(a: Int @d): Int }",
      "extend schema @d",
      "extend schema { mutation: M }",
      "extend scalar S @d",
      "extend union U = A",
      "extend enum E { X }",
      "extend input I @d",
      "extend interface I { f: Int }",
      "directive @d(a: Int) repeatable on | OBJECT | FIELD_DEFINITION",
      "type T implements & A { f: Int }",
      "type T",
      "schema @app(name: \"x\", version: 1) { query: Query } schema { query: Q2 }",
      "{ a } type T { f: Int }",
      "# comment\r\n{ a }\r",
      "\"Loads a\" query Q(\"the id\" $id: ID) { a }",
      "\"F\" fragment F on T { a }",
  };
  for (const char* text : cases) {
    auto doc = parse_document(text);
    EXPECT_TRUE(doc) << text << ": " << (doc ? "" : doc.error().text());
  }
}

TEST(Parser, SchemaAndExecutableReadersRefuseTheOtherKind) {
  // parse_document takes such mixed texts, as the test above shows, so these refusals belong to
  // the two narrower readers.
  EXPECT_FALSE(parse_schema_document("type T { f: Int } { a }"));
  EXPECT_FALSE(parse_schema_document("fragment F on T { a }"));
  EXPECT_FALSE(parse_executable_document("{ a } type T { f: Int }"));
  EXPECT_FALSE(parse_executable_document("extend type T { f: Int }"));
  EXPECT_TRUE(parse_schema_document("type T { f: Int }"));
  EXPECT_TRUE(parse_executable_document("{ a } fragment F on T { a }"));
}

TEST(Parser, ErrorsCarryTheirPosition) {
  auto doc = parse_document("{\n  a(b: 1\n}");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().location.line, 3u);
  EXPECT_EQ(doc.error().location.column, 1u);
  EXPECT_EQ(doc.error().text(), "Expected Name, found \"}\" at line 3 column 1");
}

TEST(Parser, DeepNestingIsRefusedNotOverflowed) {
  // The brackets balance, so only a limit on nesting can refuse this text. Without such a limit, a
  // recursive parser could exhaust the stack.
  std::string deep = "{ f(a: " + std::string(100000, '[') + std::string(100000, ']') + ") }";
  EXPECT_FALSE(parse_document(deep));
  std::string selections;
  // Selection sets nest through a different rule than list values, so they need a check of their
  // own. The sets are never closed; what counts is that the call returns.
  for (int i = 0; i < 100000; ++i) selections += "{ a ";
  EXPECT_FALSE(parse_document(selections));
  // Ordinary nesting, here 50 levels, has to stay under the limit.
  std::string fine = "{ f(a: " + std::string(50, '[') + std::string(50, ']') + ") }";
  EXPECT_TRUE(parse_document(fine));
}

}  // namespace
}  // namespace graphql_core

namespace graphql_core {
namespace {

// The messaging schema texts the program ships, one per version.
std::string read_messaging_schema(const std::string& name) {
  // Binary mode keeps the line endings as stored. A file that cannot be opened gives an empty
  // string, which the test below catches before parsing.
  std::ifstream in(std::string(QUARN_SOURCE_DIR) + "/api/api-core/src/schema/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The messaging schema texts, one per version, read into what the SDL reader
// of the store looks at: the schema directive, the types with their storage
// directives, and the fields with their types.
TEST(Parser, ReadsEveryVersionOfTheMessagingSchema) {
  struct Version {
    int version;
    std::size_t types;           // besides Query
    std::size_t contact_fields;
  };
  // Each row is version, types besides Query, and Contact fields: {8, 12, 15} expects 12 types and
  // 15 fields in version 8. A change to a schema file that alters either count needs the matching
  // row changed.
  const Version versions[] = {{1, 7, 9},   {2, 8, 9},   {3, 9, 10},  {4, 10, 10}, {5, 11, 10}, {6, 11, 12},
                              {7, 11, 13}, {8, 12, 15}, {9, 12, 20}, {10, 13, 20}, {11, 15, 20},
                              {12, 15, 20}, {13, 15, 20}};
  for (const auto& v : versions) {
    // Version 13 is read from the file without a number in its name; version 12, for instance,
    // comes from messaging.v12.graphql.
    std::string name = v.version == 13 ? "messaging.graphql" : "messaging.v" + std::to_string(v.version) + ".graphql";
    std::string text = read_messaging_schema(name);
    ASSERT_FALSE(text.empty()) << name;
    auto doc = parse_schema_document(text);
    ASSERT_TRUE(doc) << name << ": " << doc.error().text();
    // The schema definition has to come first, which is why the loop over the types starts at
    // index 1.
    const auto& schema = std::get<SchemaDefinition>(doc->definitions.at(0));
    const Directive& app = schema.directives.at(0);
    EXPECT_EQ(app.name, "app");
    EXPECT_EQ(*value_to_json(app.argument("name")->value), support::Json("messaging"));
    EXPECT_EQ(*value_to_json(app.argument("version")->value), support::Json(static_cast<unsigned>(v.version)));
    EXPECT_EQ(schema.roots.at(0).type_name, "Query");

    std::size_t types = 0;
    for (std::size_t i = 1; i < doc->definitions.size(); ++i) {
      const auto& t = std::get<TypeDefinition>(doc->definitions[i]);
      EXPECT_EQ(t.kind, TypeDefinition::Kind::Object);
      // Query carries no storage directive, so it is left out of the count and of the checks
      // below.
      if (t.name == "Query") continue;
      ++types;
      ASSERT_FALSE(t.directives.empty()) << t.name;
      // The storage directive must be the first one on the type. Under @document its location is
      // the argument path; under any other directive it is dir.
      const auto& storage = t.directives[0];
      const char* arg = storage.name == "document" ? "path" : "dir";
      ASSERT_NE(storage.argument(arg), nullptr) << t.name;
      EXPECT_EQ(storage.argument(arg)->value.kind, Value::Kind::String);
      EXPECT_EQ(t.fields.at(0).name, "id");
      EXPECT_EQ(t.fields.at(0).type.text(), "ID!");
      if (t.name == "Contact") {
        EXPECT_EQ(t.fields.size(), v.contact_fields) << name;
        EXPECT_EQ(storage.argument("dir")->value.text, "contacts");
        EXPECT_EQ(t.directives.at(1).name, "encrypted");
      }
      // Checked only in the versions that have this type; a version without it passes unchecked.
      if (t.name == "DriveEntry") {
        auto starred = std::find_if(t.fields.begin(), t.fields.end(), [](const auto& f) { return f.name == "starred"; });
        ASSERT_NE(starred, t.fields.end());
        EXPECT_EQ(starred->type.text(), "Boolean");
      }
    }
    // Compared after the loop, so a type that was added or lost shows up even when each remaining
    // type is well formed.
    EXPECT_EQ(types, v.types) << name;
  }
}

}  // namespace
}  // namespace graphql_core
