#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "db_core/error.hpp"
#include "db_core/path.hpp"

namespace db_core {
namespace {

TEST(DbErrorTest, DisplayTextsOfEveryVariant) {
  const std::vector<std::pair<DbError, std::string>> cases = {
      {DbError::NotFound{"contacts/c1.json"}, "not found: contacts/c1.json"},
      {DbError::InvalidPath{"a//b"}, "invalid path: a//b"},
      {DbError::InvalidJson{"x.json", "EOF while parsing"}, "invalid json at x.json: EOF while parsing"},
      {DbError::Schema{"schema has no types"}, "schema: schema has no types"},
      {DbError::AppMismatch{"notes", "messaging"}, "app mismatch: found notes, expected messaging"},
      {DbError::SchemaNewer{12, 11}, "schema version 12 is newer than supported 11"},
      {DbError::NoMigration{10, 4294967295u}, "no migration from version 10 to 4294967295"},
      {DbError::Storage{"disk full"}, "storage: disk full"},
      {DbError::GraphQL{"bad query"}, "graphql: bad query"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
  // Texts go in as they are: no quoting, no escaping.
  EXPECT_EQ(DbError::not_found("a \"b\"\n").message(), "not found: a \"b\"\n");
}

TEST(DbErrorTest, KindsFollowDeclarationOrderAndStorageWrapsText) {
  EXPECT_EQ(DbError(DbError::NotFound{}).kind(), DbErrorKind::NotFound);
  EXPECT_EQ(DbError(DbError::GraphQL{}).kind(), DbErrorKind::GraphQL);
  EXPECT_EQ(static_cast<int>(DbError(DbError::GraphQL{}).kind()), 8);
  DbError e = DbError::storage("crypto: decryption failed");
  EXPECT_EQ(e.kind(), DbErrorKind::Storage);
  ASSERT_NE(e.get_if<DbError::Storage>(), nullptr);
  EXPECT_EQ(e.get_if<DbError::Storage>()->message, "crypto: decryption failed");
  EXPECT_EQ(DbError(DbError::SchemaNewer{12, 11}).debug(),
            "SchemaNewer { found: 12, expected: 11 }");
}

TEST(PathTest, NormalizeAccepts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  /docs/a.json  ", "docs/a.json"},
      {"///a\\b.json", "a/b.json"},
      {"", ""},
      {"   ", ""},
      {"/", ""},
      {"///", ""},
      {".", ""},
      {"/.", ""},
      {" / a", " a"},
      {"a/./b", "a/./b"},
      {"./a", "./a"},
      {"...", "..."},
      {"A B/c d.json", "A B/c d.json"},
      // Unicode white space at the ends is trimmed too (no-break space, ideographic space).
      {"\xC2\xA0" "a.json\xE3\x80\x80", "a.json"},
      {"\t\r\na.json\v\f", "a.json"},
  };
  for (const auto& [in, out] : cases) {
    auto r = normalize_rel(in);
    ASSERT_TRUE(r) << in;
    EXPECT_EQ(*r, out) << in;
  }
}

TEST(PathTest, NormalizeRejectsWithPartlyNormalisedPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/", "a/"},     {"a//b", "a//b"}, {"./", "./"},     {"../a", "../a"},
      {"a/../b", "a/../b"}, {"..", ".."},   {"\\a", "/a"},    {"a\\", "a/"},
      {"  /x/../y ", "x/../y"},
  };
  for (const auto& [in, path] : cases) {
    auto r = normalize_rel(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error(), DbError(DbError::InvalidPath{path})) << in;
  }
}

TEST(PathTest, JoinPath) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"contacts", "c1.json", "contacts/c1.json"},
      {"/contacts/", "/c1.json/", "contacts/c1.json"},
      {"a//", "//b", "a/b"},
      {"", "x", "x"},
      {"x", "", "x"},
      {"/", "/", ""},
      {"a", "b/c", "a/b/c"},
      {"a ", "b", "a /b"},
      {" a\\", "b", " a\\/b"},
  };
  for (const auto& [a, b, out] : cases) EXPECT_EQ(join_path(a, b), out) << a << " + " << b;
}

TEST(PathTest, DriveSidecar) {
  for (const char* p : {".drive-cas", ".drive-cas/", "/.drive-cas/ab/cd", "  .drive-local/x  ",
                        ".drive-cas\\ab", ".drive-local"})
    EXPECT_TRUE(is_drive_sidecar_path(p)) << p;
  for (const char* p : {".drive-cas2", ".drive-local-x", "a/.drive-cas", "drive-cas", ""})
    EXPECT_FALSE(is_drive_sidecar_path(p)) << p;
}

TEST(PathTest, GraphQLNamesAndStems) {
  struct Case {
    std::string name, camel, plural, stem;
  };
  const std::vector<Case> cases = {
      {"Contact", "contact", "contacts", "contact"},
      {"ProfilePublic", "profilePublic", "profilePublics", "profilepublic"},
      {"FileTransfer", "fileTransfer", "fileTransfers", "filetransfer"},
      {"DriveEntry", "driveEntry", "driveEntrys", "driveentry"},
      {"Address", "address", "address", "address"},
      {"URLMap", "uRLMap", "uRLMaps", "urlmap"},
      {"GPS", "gPS", "gPSs", "gps"},
      {"Status", "status", "status", "status"},
      {"ABS", "aBS", "aBSs", "abs"},
      {"", "", "s", ""},
      // Non-ASCII: full lower-case mapping, which may lengthen the text.
      {"\xC3\x89tat", "\xC3\xA9tat", "\xC3\xA9tats", "\xC3\xA9tat"},
      {"\xC4\xB0x", "i\xCC\x87x", "i\xCC\x87xs", "i\xCC\x87x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(camel_ident(c.name), c.camel) << c.name;
    EXPECT_EQ(plural_ident(c.name), c.plural) << c.name;
    EXPECT_EQ(type_stem(c.name), c.stem) << c.name;
  }
}

TEST(PathTest, RowIdsThatCannotBeOneSegmentAreRefused) {
  for (const char* id : {"", ".", "..", "a/b", "/a", "a\\b", "..\\x", "c1/"}) {
    auto r = check_row_id(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), DbError(DbError::InvalidPath{id}));
  }
  for (const char* id : {"c1", "...", ".hidden", "a b", "0b7c4f7e-3f3a-4b1e-9c1d-2a5d6e7f8a9b"})
    EXPECT_TRUE(check_row_id(id)) << id;
}

}  // namespace
}  // namespace db_core
