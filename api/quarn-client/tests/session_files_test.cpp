// The saved connection and the local session files in a data folder of the
// test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "quarn_client/connect.hpp"
#include "quarn_client/web_storage.hpp"

namespace quarn_client {
namespace {

namespace fs = std::filesystem;
using connect::MailboxProfiles;
using connect::SavedConnect;
using connect::SavedRemote;

SavedConnect full() {
  SavedConnect c;
  c.url = "https://me:secret@git.example.org/m.git";
  c.username = "me";
  c.token = "tok";
  c.encryption_password = "pw";
  c.cors_proxy = "https://proxy";
  c.local_only = false;
  c.workdir = "/w";
  c.remotes = {{"https://a.example/m.git", "a", "t1"}, {"https://b:pw2@b.example/m.git", "b", "t2"}};
  c.display_name = "Me";
  return c;
}

TEST(SavedConnect, PersistsWithoutSecrets) {
  const SavedConnect c = full();
  const SavedConnect p = c.for_persist();
  EXPECT_TRUE(p.token.empty());
  EXPECT_TRUE(p.encryption_password.empty());
  EXPECT_EQ(p.url, "https://git.example.org/m.git");
  ASSERT_EQ(p.remotes.size(), 2u);
  EXPECT_TRUE(p.remotes[0].token.empty() && p.remotes[1].token.empty());
  EXPECT_EQ(p.remotes[1].url, "https://b.example/m.git");
  EXPECT_EQ(p.remotes[0].url, c.remotes[0].url);
  EXPECT_EQ(p.username, c.username);
  EXPECT_EQ(p.cors_proxy, c.cors_proxy);
  EXPECT_EQ(p.workdir, c.workdir);
  EXPECT_EQ(p.display_name, c.display_name);
  EXPECT_FALSE(p.has_plaintext_token());

  SavedConnect blanks;
  blanks.token = "  ";
  blanks.encryption_password = "pw";
  blanks.remotes = {{"u", "", " "}};
  EXPECT_FALSE(blanks.has_plaintext_token());
  blanks.url = "http://u:p@h/";
  EXPECT_TRUE(blanks.has_plaintext_token());
  blanks.url = "http://h/x:y@z";  // a colon and "@" in the path are not user information
  EXPECT_FALSE(blanks.has_plaintext_token());
  EXPECT_EQ(connect::strip_url_password("http://h/x:y@z"), "http://h/x:y@z");
}

// Every form a credential can take in a url is gone from the stored copy:
// a user name that is a token, a proxy's password, a password with a bare
// '#', '/' or '?' in it, encoded characters; what is no credential stays.
TEST(SavedConnect, NoCredentialFormSurvivesInAUrl) {
  struct Case {
    const char* url;
    const char* stored;
  } cases[] = {
      {"https://ghp_T0KEN@host.example/r.git", "https://host.example/r.git"},
      {"https://u:p%40ss%2Fw@host.example:8443/r.git", "https://host.example:8443/r.git"},
      {"https://u:pa#ss@host.example/r.git", "https://host.example/r.git"},
      {"https://u:pa/ss@host.example/r.git", "https://host.example/r.git"},
      {"https://u:pa?ss@host.example/r.git", "https://host.example/r.git"},
      {"https://u:p@ss@host.example/r.git", "https://host.example/r.git"},
      {"HTTP://u:p@[::1]:9/r", "HTTP://[::1]:9/r"},
      {"ssh://git:pw@host.example/r", "ssh://git@host.example/r"},
      {"ssh://git@host.example/r", "ssh://git@host.example/r"},
      {"https://host.example:8443/a@b/r", "https://host.example:8443/a@b/r"},
      {"https://host.example/r?x=a@b#c@d", "https://host.example/r?x=a@b#c@d"},
      {"/srv/m@x.git", "/srv/m@x.git"},
  };
  for (const Case& c : cases) {
    SavedConnect saved;
    saved.url = c.url;
    saved.cors_proxy = c.url;
    saved.remotes = {{c.url, "", ""}};
    const SavedConnect p = saved.for_persist();
    EXPECT_EQ(p.url, c.stored) << c.url;
    EXPECT_EQ(p.cors_proxy, c.stored) << c.url;
    EXPECT_EQ(p.remotes[0].url, c.stored) << c.url;
    EXPECT_EQ(saved.has_plaintext_token(), std::string_view(c.url) != c.stored) << c.url;
    EXPECT_FALSE(p.has_plaintext_token()) << c.url;
  }
}

TEST(SavedConnect, RemotesToLogInWith) {
  SavedConnect c;
  c.url = "   ";
  EXPECT_TRUE(c.remotes_to_login().empty());
  c.url = " https://h/m ";
  c.username = "u";
  c.token = "t";
  EXPECT_EQ(c.remotes_to_login(), (std::vector<SavedRemote>{{" https://h/m ", "u", "t"}}));
  c.remotes = {{"r", "", ""}};
  EXPECT_EQ(c.remotes_to_login(), c.remotes);
}

TEST(SavedConnect, ReadsTheStoredForms) {
  auto minimal = connect::read_saved_connect(R"({"url":"u","username":"","token":"","encryption_password":"","cors_proxy":""})");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_FALSE(minimal->local_only);
  EXPECT_TRUE(minimal->workdir.empty() && minimal->remotes.empty() && minimal->display_name.empty());
  auto positional = connect::read_saved_connect(R"(["u","n","t","p","c",true])");
  ASSERT_TRUE(positional.has_value());
  EXPECT_TRUE(positional->local_only);
  auto remote = connect::read_saved_connect(
      R"({"url":"u","username":"","token":"","encryption_password":"","cors_proxy":"","remotes":[{"url":"r"}],"x":1})");
  ASSERT_TRUE(remote.has_value());
  EXPECT_EQ(remote->remotes, (std::vector<SavedRemote>{{"r", "", ""}}));
  const char* bad[] = {
      R"({"url":"u","username":"","token":"","encryption_password":""})",
      R"({"url":"u","username":"","token":"","encryption_password":"","cors_proxy":"","remotes":[{"username":"x"}]})",
      R"({"url":"u","url":"v","username":"","token":"","encryption_password":"","cors_proxy":""})",
      R"({"url":"u","username":"","token":"","encryption_password":"","cors_proxy":"","local_only":"yes"})",
      R"(["u","n","t","p"])",
      R"({"url":"u","username":"","token":"","encryption_password":"","cors_proxy":""} x)",
  };
  for (const char* t : bad) EXPECT_FALSE(connect::read_saved_connect(t).has_value()) << t;
  // The stored text is one compact line in field order.
  EXPECT_EQ(connect::to_json(SavedConnect{}).dump(),
            R"({"url":"","username":"","token":"","encryption_password":"","cors_proxy":"","local_only":false,)"
            R"("workdir":"","remotes":[],"display_name":""})");
}

class SessionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quarn-client-files-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    const char* old = std::getenv("XDG_DATA_HOME");
    saved_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(root_);
  }
  fs::path root_;
  std::optional<std::string> saved_;
};

TEST_F(SessionFiles, FoldersAndFileNames) {
  EXPECT_EQ(web_storage::data_dir(), root_ / "amber-lantern-works" / "quarn");
  EXPECT_EQ(web_storage::default_tor_state_dir(), root_ / "amber-lantern-works" / "api");
  EXPECT_EQ(web_storage::default_mailbox_dir(), (root_ / "amber-lantern-works" / "quarn" / "mailbox").string());
  EXPECT_EQ(web_storage::key_filename("quarn:native-device"), "quarn_native_device");
  EXPECT_EQ(web_storage::key_filename("a:b/c\\d e9"), "a_b_c_d_e9");
  EXPECT_EQ(web_storage::key_filename("\xC3\xA9x\xC3\xBC"), "_x_");
  EXPECT_EQ(web_storage::key_filename(""), "key");
  EXPECT_FALSE(fs::exists(web_storage::data_dir()));
}

TEST_F(SessionFiles, RoundTripAndDamagedFiles) {
  EXPECT_FALSE(web_storage::native_load_connect("quarn:connect").has_value());
  EXPECT_TRUE(fs::is_directory(web_storage::data_dir() / "session"));
  const SavedConnect stored = full().for_persist();
  web_storage::native_save_json("quarn:connect", stored);
  EXPECT_EQ(web_storage::native_load_connect("quarn:connect"), stored);
  const fs::path file = web_storage::data_dir() / "session" / "quarn_connect.json";
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, connect::to_json(stored).dump());
  EXPECT_EQ(text.find("\"tok\""), std::string::npos);
  EXPECT_EQ(text.find("\"t1\""), std::string::npos);
  EXPECT_EQ(text.find("\"pw\""), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);

  const MailboxProfiles profiles{"/m1", {"/m1", "/m2"}};
  web_storage::native_save_json("quarn:profiles", profiles);
  EXPECT_EQ(web_storage::native_load_profiles("quarn:profiles"), profiles);

  web_storage::native_save_string("quarn:native-device", "dev-1");
  EXPECT_EQ(web_storage::native_load_string("quarn:native-device"), "dev-1");
  EXPECT_FALSE(web_storage::native_load_string("never").has_value());

  // Damaged connections load as none and go, with whatever secret they held;
  // no temporary is left.
  for (const char* damaged : {"{\"url\":", "[1,2]", "{\"url\":\"u\",\"token\":\"tok\"}"}) {
    std::ofstream(file, std::ios::trunc) << damaged;
    EXPECT_FALSE(web_storage::native_load_connect("quarn:connect").has_value()) << damaged;
    EXPECT_FALSE(fs::exists(file)) << damaged;
  }
  // Other damaged records hold no secret and stay for the user to mend.
  const fs::path profiles_file = web_storage::data_dir() / "session" / "quarn_profiles.json";
  std::ofstream(profiles_file, std::ios::trunc) << "[1,";
  EXPECT_FALSE(web_storage::native_load_profiles("quarn:profiles").has_value());
  EXPECT_TRUE(fs::exists(profiles_file));
  std::ofstream(web_storage::data_dir() / "kv" / "bad", std::ios::binary) << "\xff\xfe";
  EXPECT_FALSE(web_storage::native_load_string("bad").has_value());
  for (const auto& e : fs::directory_iterator(web_storage::data_dir() / "session")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

// What writers killed between their temporary file and its rename left is
// cleared on the folder's next use; a temporary of a writer that still runs
// stays.
TEST_F(SessionFiles, LeftoversOfKilledWritesAreCleared) {
  const fs::path dir = web_storage::data_dir() / "session";
  fs::create_directories(dir);
  const fs::path old_form = dir / ".quarn_connect.json.tmp-1234567";
  const fs::path dead = dir / ".quarn_connect.json.tmp-999999999-42";
  const fs::path alive = dir / (".quarn_connect.json.tmp-" + std::to_string(::getppid()) + "-7");
  const fs::path other = dir / ".keep-me";
  for (const fs::path& p : {old_form, dead, alive, other}) std::ofstream(p) << "{\"token\":\"tok\"}";
  web_storage::native_save_json("quarn:connect", SavedConnect{});
  EXPECT_FALSE(fs::exists(old_form));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(alive));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(web_storage::native_load_connect("quarn:connect").has_value());
}

TEST_F(SessionFiles, TheDataFolderFoundOpenToOthersIsMadeOwnerOnly) {
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
  fs::create_directories(web_storage::data_dir() / "kv");
  fs::permissions(web_storage::data_dir(), open);
  fs::permissions(web_storage::data_dir() / "kv", open);
  web_storage::native_save_string("k", "v");
  EXPECT_EQ(fs::status(web_storage::data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(web_storage::data_dir() / "kv").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SessionFiles, SavingWhereNoFolderCanBeMadeDoesNothing) {
  fs::create_directories(root_ / "amber-lantern-works");
  std::ofstream(root_ / "amber-lantern-works" / "quarn") << "a file";
  web_storage::native_save_json("quarn:connect", SavedConnect{});
  web_storage::native_save_string("k", "v");
  EXPECT_FALSE(web_storage::native_load_connect("quarn:connect").has_value());
  EXPECT_FALSE(web_storage::ensure_subdir("session").has_value());
}

}  // namespace
}  // namespace quarn_client
