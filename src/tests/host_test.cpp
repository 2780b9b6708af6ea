// The session host: the remembered mailbox folders and their stored form,
// what a folder must be before a login writes into it or a reset deletes
// it, and the host itself on the in-memory page over real API applications
// (each in a folder of the test's own home): login, restore, reset, the
// snapshot refresh with its id maps, the offers loop's mailbox round and
// the three global dialogs.
#include "quarn_test_paths.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <api_core/open.hpp>
#include <quarn_client/connect.hpp>
#include <quarn_client/handle.hpp>
#include <quarn_client/ops.hpp>
#include <quarn_client/ui_adapter.hpp>
#include <quarn_client/web_storage.hpp>
#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>
#include <webview_host/desktop_context.hpp>

#include "git_home.hpp"
#include "git_http_server.hpp"
#include "gui/app.hpp"
#include "gui/session.hpp"
#include "gui/settings.hpp"
#include "kit.hpp"
#include "profiles/folders.hpp"
#include "profiles/profiles.hpp"

namespace gui = quarn_app::gui;
namespace profiles = quarn_app::profiles;
namespace fs = std::filesystem;
namespace storage = quarn_client::web_storage;
using api_core::Response;
using api_core::testing_home::head_of;
using api_core::testing_home::IsolatedHome;
using api_core::testing_home::sh;
using profiles::FolderKind;
using profiles::MailboxProfile;
using profiles::MailboxProfiles;
using support::Json;
using ui_runtime::testing::TestApp;

namespace {

// ---------------------------------------------------------------- profiles

TEST(Profiles, RememberKeepsTwelveNewestFirstWithoutDuplicates) {
  MailboxProfiles list;
  for (int i = 1; i <= 13; ++i) list = profiles::remember_profile(std::move(list), "/m" + std::to_string(i), "");
  ASSERT_EQ(list.profiles.size(), 12u);
  EXPECT_EQ(list.profiles.front().path, "/m13");
  EXPECT_EQ(list.profiles.back().path, "/m2");  // the oldest went
  EXPECT_EQ(list.last, "/m13");

  list = profiles::remember_profile(std::move(list), "  /m5  ", "  Work ");
  EXPECT_EQ(list.profiles.front(), (MailboxProfile{"/m5", "Work"}));
  EXPECT_EQ(std::count_if(list.profiles.begin(), list.profiles.end(), [](auto& p) { return p.path == "/m5"; }), 1);
  EXPECT_EQ(list.last, "/m5");

  const MailboxProfiles before = list;
  EXPECT_EQ(profiles::remember_profile(list, "   ", "x"), before);  // last untouched too

  // A hand-written entry with spaces is matched only exactly.
  MailboxProfiles hand{"", {{" /a ", ""}}};
  profiles::seed_from_workdir(hand, "/a", "");
  EXPECT_EQ(hand.profiles.size(), 2u);
  profiles::seed_from_workdir(hand, "/a", "other");
  EXPECT_EQ(hand.profiles.size(), 2u);
  profiles::seed_from_workdir(hand, "  ", "other");
  EXPECT_EQ(hand.profiles.size(), 2u);
}

TEST(Profiles, LabelsAndRememberedNames) {
  const std::string long_name(10 * 1024, 'n');
  struct Case {
    MailboxProfile profile;
    std::string label;
  } cases[] = {
      {{"/home/u/mail-work", "  Work  "}, "Work \u2014 mail-work"},
      {{"/home/u/mail-work/", ""}, "mail-work"},
      {{"/home/u/mail-work///", "   "}, "mail-work"},
      {{"/", "x"}, "x \u2014 /"},
      {{"relative", ""}, "relative"},
      {{"/a/\xff\xfe", ""}, "/a/\xff\xfe"},  // a last component that is not text: the whole path
      {{"/a/<b>", "<i>"}, "<i> \u2014 <b>"},
      {{"/a/b", long_name}, long_name + " \u2014 b"},
  };
  for (const Case& c : cases) EXPECT_EQ(profiles::profile_label(c.profile), c.label) << c.profile.path;

  const MailboxProfiles list{"", {{"/a", "  "}, {"/b", "Bee"}, {"/b", "Second"}}};
  EXPECT_EQ(profiles::display_name_for(list, "/a"), std::nullopt);
  EXPECT_EQ(profiles::display_name_for(list, "/b"), "Bee");
  EXPECT_EQ(profiles::display_name_for(list, " /b"), std::nullopt);
  EXPECT_EQ(profiles::display_name_for(list, "/c"), std::nullopt);
}

TEST(Profiles, StoredFormAndDamagedFiles) {
  const MailboxProfiles list{"/a", {{"/a", "A"}, {"/b", ""}}};
  EXPECT_EQ(profiles::profiles_json(list),
            R"({"last":"/a","profiles":[{"path":"/a","display_name":"A"},{"path":"/b","display_name":""}]})");
  EXPECT_EQ(profiles::read_profiles(profiles::profiles_json(list)), list);

  struct Case {
    std::string text;
    std::optional<MailboxProfiles> read;
  } cases[] = {
      {"{}", MailboxProfiles{}},
      {R"({"profiles":[{"path":"/x"}],"extra":1})", MailboxProfiles{"", {{"/x", ""}}}},
      {R"({"last":"/x","profiles":[{"path":"  "},{"path":"/y","display_name":"Y","more":[]}]})",
       MailboxProfiles{"/x", {{"/y", "Y"}}}},
      {"", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {R"({"last":"/x","profiles":[{"path":"/y"})", std::nullopt},  // cut short
      {R"({"last":1})", std::nullopt},
      {R"({"profiles":{}})", std::nullopt},
      {R"({"profiles":["/old-style"]})", std::nullopt},
      {R"({"profiles":[{"display_name":"no path"}]})", std::nullopt},
      {R"({"profiles":[{"path":7}]})", std::nullopt},
      {R"({"profiles":[{"path":"/a","display_name":null}]})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(profiles::read_profiles(c.text), c.read) << c.text;

  // A list of a thousand written by hand: the panel offers twelve.
  Json many = Json::array();
  for (int i = 0; i < 1000; ++i) many.push_back(Json::object({{"path", "/m" + std::to_string(i)}}));
  auto read = profiles::read_profiles(Json::object({{"last", "/m0"}, {"profiles", many}}).dump());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->profiles.size(), profiles::kMaxProfiles);
  EXPECT_EQ(read->profiles.front().path, "/m0");
}

TEST(Profiles, ChoicesPutTheTypedFolderInFront) {
  const MailboxProfiles list{"/a", {{"/m/a", "A"}, {"/m/b", ""}}};
  auto values = [](const std::vector<parlora_ui::components::SelectOption>& v) {
    std::vector<std::string> out;
    for (const auto& o : v) out.push_back(o.value + "=" + o.label);
    return out;
  };
  EXPECT_EQ(values(gui::profile_choices(list, "")), (std::vector<std::string>{"/m/a=A \u2014 a", "/m/b=b"}));
  EXPECT_EQ(values(gui::profile_choices(list, "   ")).size(), 2u);
  EXPECT_EQ(values(gui::profile_choices(list, " /m/b ")).size(), 2u);
  EXPECT_EQ(values(gui::profile_choices(list, " /new/c/ ")),
            (std::vector<std::string>{"/new/c/=c", "/m/a=A \u2014 a", "/m/b=b"}));
}

// ---------------------------------------------------------------- folders

class Folders : public api_core::testing_home::LoginGit {
 protected:
  fs::path make_mailbox(const std::string& name) {
    const fs::path p = dir_ / name;
    fs::create_directories(p / ".git");
    std::ofstream(p / "schemaVersion.json") << R"({"app": "messaging", "version": 11})";
    return p;
  }
};

TEST_F(Folders, WhatAFolderIs) {
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  const fs::path unborn = dir_ / "unborn";
  sh("git init -q '" + unborn.string() + "'");
  const fs::path born = dir_ / "born";
  sh("git init -q '" + born.string() + "' && git -C '" + born.string() + "' commit -q --allow-empty -m x");
  const fs::path other = dir_ / "other";
  fs::create_directories(other);
  std::ofstream(other / "notes.txt") << "mine";
  const fs::path foreign = dir_ / "foreign";
  fs::create_directories(foreign / ".git");
  std::ofstream(foreign / "schemaVersion.json") << R"({"app": "someone-else"})";
  const fs::path mailbox = make_mailbox("mailbox");
  const fs::path file = dir_ / "file";
  std::ofstream(file) << "x";
  const fs::path link = dir_ / "link";
  fs::create_directory_symlink(mailbox, link);

  struct Case {
    fs::path path;
    FolderKind kind;
  } cases[] = {{dir_ / "missing", FolderKind::Missing}, {empty, FolderKind::Empty},   {unborn, FolderKind::Empty},
               {born, FolderKind::Other},               {other, FolderKind::Other},   {foreign, FolderKind::Other},
               {mailbox, FolderKind::Mailbox},          {file, FolderKind::File},     {link, FolderKind::Link}};
  for (const Case& c : cases) {
    auto kind = profiles::inspect_folder(c.path);
    ASSERT_TRUE(kind) << c.path;
    EXPECT_EQ(*kind, c.kind) << c.path;
  }
}

TEST_F(Folders, LoginRefusesBeforeWritingAnything) {
  const fs::path other = dir_ / "other";
  fs::create_directories(other);
  std::ofstream(other / "notes.txt") << "mine";
  const fs::path file = dir_ / "file";
  std::ofstream(file) << "x";
  struct Case {
    std::string text;
    std::string error_part;
  } cases[] = {
      {"", "Choose a mailbox folder"},
      {"   ", "Choose a mailbox folder"},
      {"relative/mail", "full path"},
      {" ./mail ", "full path"},
      {"/tmp/\xff\xfe", "not valid UTF-8"},
      {"/tmp/bad\xEF\xBF\xBDname", "not valid UTF-8"},
      {other.string(), "holds other files"},
      {file.string(), "is a file"},
  };
  for (const Case& c : cases) {
    auto r = profiles::prepare_login_folder(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << " -> " << r.error();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);

  // A new folder is made owner-only; spaces around the path are not part of it.
  const fs::path fresh = dir_ / "a" / "fresh";
  ASSERT_TRUE(profiles::prepare_login_folder("  " + fresh.string() + "  "));
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(profiles::prepare_login_folder(fresh.string()));  // empty now: fine again
  ASSERT_TRUE(profiles::prepare_login_folder(make_mailbox("box").string()));

  // A folder that was there before is made owner-only as well; "x/" is "x",
  // and a link is resolved once, naming the link.
  const fs::path open = dir_ / "open";
  fs::create_directories(open);
  fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  auto taken = profiles::prepare_login_folder(open.string() + "//");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->dir, open);
  EXPECT_EQ(taken->link, std::nullopt);
  EXPECT_EQ(fs::status(open).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::create_directory_symlink(open, dir_ / "to-open");
  auto through = profiles::prepare_login_folder((dir_ / "to-open").string() + "/");
  ASSERT_TRUE(through) << through.error();
  EXPECT_EQ(through->dir, fs::canonical(open));
  EXPECT_EQ(through->link, dir_ / "to-open");
}

TEST_F(Folders, ResetDeletesOnlyAMailboxThatIsNothingElse) {
  const fs::path box = make_mailbox("box");
  const fs::path link = dir_ / "link";
  fs::create_directory_symlink(box, link);
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  for (const std::string& refused : {link.string(), empty.string(), (dir_ / "missing").string(), std::string("box")}) {
    EXPECT_FALSE(profiles::delete_mailbox_folder(refused)) << refused;
  }
  EXPECT_TRUE(fs::exists(box / "schemaVersion.json"));
  EXPECT_TRUE(fs::exists(empty));

  // The home folder or a desktop base folder that happens to hold a
  // mailbox's marks is never deleted.
  for (const fs::path& base : {IsolatedHome::root(), IsolatedHome::root() / "data"}) {
    fs::create_directories(base / ".git");
    std::ofstream(base / "schemaVersion.json") << R"({"app":"messaging"})";
    auto r = profiles::check_reset_folder(base.string() + "/");
    EXPECT_FALSE(r) << base;
    fs::remove(base / "schemaVersion.json");
    fs::remove(base / ".git");
  }

  // A link inside is removed, never followed.
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "keep";
  fs::create_directories(box / "inbox");
  fs::create_directory_symlink(outside, box / "inbox" / "escape");
  fs::create_directory_symlink(outside, box / "profile-public.json");
  auto kept = profiles::delete_mailbox_folder(box.string() + "/");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(fs::symlink_status(box)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

// Each chosen folder, reset and adopted as the program does it, against the
// listing of its parent before and after: a refusal changes nothing, and an
// action changes only the mailbox's own entries of the folder it names.
class FolderTable : public Folders {
 protected:
  // Each entry's inode, type and mode, links, owner, size and modification
  // time, by path. Not the blocks it takes: the file system changes those on
  // its own when it writes a small file out (into its inode) later.
  static std::map<std::string, std::string> listing(const fs::path& dir) {
    const fs::path out = IsolatedHome::root() / "find.txt";
    EXPECT_EQ(std::system(("find '" + dir.string() + "' -printf '%p\\t%i %M %n %u %g %s %T@\\n' > '" +
                           out.string() + "'").c_str()),
              0);
    std::map<std::string, std::string> by_path;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) {
      const std::size_t tab = line.find('\t');
      if (tab != std::string::npos) by_path[line.substr(0, tab)] = line;
    }
    return by_path;
  }

  // A mailbox cloned from `origin` whose own history has left the remote's,
  // and a remote that has gone on without it.
  fs::path diverged_mailbox(const fs::path& origin, const fs::path& box, const std::string& tag) {
    clone_and_commit_locally(origin, box, tag);
    commit_to(origin, "remote-" + tag, "inbox");
    return box;
  }
};

TEST_F(FolderTable, ResetAndAdoptChangeNothingButTheMailboxTheyName) {
  const fs::path origin = bare("origin.git");
  commit_to(origin, "base", "inbox");
  const char* saved_home = std::getenv("HOME");
  const std::string home_before = saved_home != nullptr ? saved_home : "";

  enum class Action { Reset, Adopt };
  struct Case {
    std::string name;
    // Builds the case in the parent; answers the folder text the user gives.
    std::function<std::string(const fs::path& parent, const std::string& tag)> make;
    bool reset;                     // the reset acts, not refuses
    bool adopt;                     // the adopt acts, not refuses
    std::vector<std::string> kept;  // what stays in the folder besides the mailbox
  };
  auto mailbox = [&](const fs::path& parent, const std::string& tag) {
    diverged_mailbox(origin, parent / "box", tag);
    fs::create_directories(parent / "outside");
    std::ofstream(parent / "outside" / "keep.txt") << "keep";
    return parent / "box";
  };
  const std::vector<Case> cases = {
      {"mailbox", [&](const fs::path& p, const std::string& t) { return mailbox(p, t).string(); }, true, true, {}},
      {"mailbox/", [&](const fs::path& p, const std::string& t) { return mailbox(p, t).string() + "/"; }, true, true,
       {}},
      {"mailbox with the user's files",
       [&](const fs::path& p, const std::string& t) {
         const fs::path box = mailbox(p, t);
         std::ofstream(box / "notes.txt") << "the user's";
         fs::create_directories(box / "photos");
         std::ofstream(box / "photos" / "a.jpg") << "jpeg";
         return box.string();
       },
       true,
       true,
       {"notes.txt", "photos"}},
      // The opening refuses a mailbox folder with a link in it, so the adopt
      // does not start; the reset leaves the link and what it leads to.
      {"mailbox with a link out of it",
       [&](const fs::path& p, const std::string& t) {
         const fs::path box = mailbox(p, t);
         fs::create_directory_symlink(p / "outside", box / "escape");
         return box.string();
       },
       true,
       false,
       {"escape"}},
      {"link to a mailbox",
       [&](const fs::path& p, const std::string& t) {
         fs::create_directory_symlink(mailbox(p, t), p / "link");
         return (p / "link").string();
       },
       false,
       true,
       {}},
      {"link/ to a mailbox",
       [&](const fs::path& p, const std::string& t) {
         fs::create_directory_symlink(mailbox(p, t), p / "link");
         return (p / "link").string() + "/";
       },
       false,
       true,
       {}},
      {"folder with a history and no mailbox",
       [&](const fs::path& p, const std::string&) {
         const fs::path plain = p / "plain";
         sh("git init -q -b main '" + plain.string() + "' && echo x > '" + plain.string() + "/inbox' && git -C '" +
            plain.string() + "' add -A && git -C '" + plain.string() + "' commit -q -m plain");
         return plain.string();
       },
       false,
       false,
       {}},
      {"home folder holding a mailbox's marks",
       [&](const fs::path& p, const std::string& t) {
         const fs::path home = mailbox(p, t);
         std::ofstream(home / ".profile") << "the user's";
         ::setenv("HOME", home.c_str(), 1);
         return home.string() + "/";
       },
       false,
       false,
       {}},
  };

  int n = 0;
  for (const Case& c : cases) {
    for (Action action : {Action::Reset, Action::Adopt}) {
      const std::string what = c.name + (action == Action::Reset ? " / reset" : " / adopt");
      SCOPED_TRACE(what);
      const std::string tag = "case" + std::to_string(++n);
      const fs::path parent = dir_ / tag;
      fs::create_directories(parent);
      const std::string chosen = c.make(parent, tag);
      const std::map<std::string, std::string> before = listing(parent);

      // As the program does it: the folder's checks first, then the deletion
      // (reset) or the login that replaces the mailbox (adopt).
      bool done = false;
      fs::path acted;
      std::vector<std::string> kept;
      std::string said;
      if (action == Action::Reset) {
        auto deleted = profiles::delete_mailbox_folder(chosen);
        done = deleted.has_value();
        if (done) kept = *deleted;
        else said = deleted.error();
        if (done) acted = *profiles::folder_path(chosen);
      } else {
        auto folder = profiles::prepare_login_folder(chosen, true);
        if (folder) {
          acted = folder->dir;
          // A link is followed only with the link named, to be told.
          EXPECT_EQ(folder->link.has_value(), fs::is_symlink(fs::symlink_status(*profiles::folder_path(chosen))));
          api_core::ApiApp app;
          Response r = login(app, Json::object({{"password", "pw"},
                                                {"remotes", Json::array({Json::object({{"url", origin.string()}})})},
                                                {"workdir", acted.string()},
                                                {"overwriteLocal", true}}));
          done = r.status == 200;
          if (done) {
            for (const Json& k : r.body.find("keptFiles")->items()) kept.push_back(k.as_string());
            EXPECT_EQ(head_of(acted), head_of(origin));
            EXPECT_EQ(fs::status(acted).permissions() & fs::perms::all, fs::perms::owner_all);
          } else {
            said = r.body.dump();
          }
        } else {
          said = folder.error();
        }
      }
      ::setenv("HOME", home_before.c_str(), 1);
      const std::map<std::string, std::string> after = listing(parent);

      EXPECT_EQ(done, action == Action::Reset ? c.reset : c.adopt) << said;
      if (!done) {
        // Nothing changes but what a fetch of the remote writes into the
        // mailbox's repository, when the refusal came from the login.
        auto outside_git = [&](std::map<std::string, std::string> list) {
          std::erase_if(list, [&](const auto& kv) {
            return !acted.empty() && kv.first.starts_with((acted / ".git").string());
          });
          return list;
        };
        EXPECT_EQ(outside_git(after), outside_git(before));
        EXPECT_NE(said.find("Nothing was deleted"), std::string::npos) << said;
        continue;
      }
      EXPECT_EQ(kept, action == Action::Reset || c.adopt ? c.kept : std::vector<std::string>{});
      // Every line but the parent's, the acted folder's and those of the
      // mailbox's own entries in it is the same.
      const std::vector<std::string>& known = api_core::mailbox_entry_names();
      for (const auto& [path, line] : before) {
        const fs::path rel = fs::path(path).lexically_relative(acted);
        const std::string first = rel.empty() ? "" : rel.begin()->string();
        if (path == parent.string() || path == acted.string()) continue;
        if (first != ".." && std::binary_search(known.begin(), known.end(), first)) continue;
        auto it = after.find(path);
        ASSERT_NE(it, after.end()) << path;
        EXPECT_EQ(it->second, line);
      }
      if (action == Action::Reset) {
        EXPECT_EQ(fs::exists(fs::symlink_status(acted)), !c.kept.empty());
        if (!c.kept.empty()) {
          EXPECT_EQ(std::distance(fs::directory_iterator(acted), fs::directory_iterator()),
                    static_cast<std::ptrdiff_t>(c.kept.size()));
        }
      }
    }
  }
}

// ---------------------------------------------------------------- the host

// The program's root, and beside it a button through which the test runs
// code as a handler of the page would (tasks can be spawned only there).
struct HostRootProps {
  std::shared_ptr<std::function<void()>> act;
  friend bool operator==(const HostRootProps&, const HostRootProps&) = default;
};
ui_runtime::Element HostRoot(const HostRootProps& p) {
  return ui_runtime::fragment({ui_runtime::component(gui::App, gui::AppProps{}),
                               ui_runtime::h("button").id("test-act").on("click", [act = p.act](ui_runtime::Event&) {
                                 (*act)();
                               })});
}

ui_runtime::Task<std::optional<std::string>> chosen_now(std::optional<std::string> folder) { co_return folder; }

// The program's root on the in-memory page with a chooser the test answers.
struct HostPage {
  std::shared_ptr<std::optional<gui::Session>> seen = std::make_shared<std::optional<gui::Session>>();
  std::shared_ptr<std::optional<std::string>> chosen = std::make_shared<std::optional<std::string>>();
  std::shared_ptr<std::function<void()>> slot = std::make_shared<std::function<void()>>();
  std::unique_ptr<TestApp> app;

  HostPage() {
    app = std::make_unique<TestApp>(HostRoot, HostRootProps{slot});
    app->provide_root_context(
        std::shared_ptr<ui_runtime::History>(std::make_shared<ui_runtime::MemoryHistory>(std::string("/"))));
    app->provide_root_context(std::make_shared<webview_host::DesktopService>());
    auto chosen_ref = chosen;
    app->provide_root_context(gui::HostSeams{[chosen_ref](std::string) { return chosen_now(*chosen_ref); }, seen});
    app->start();
    app->settle();
  }
  gui::Session& s() { return **seen; }
  // Runs `fn` as a handler of the page.
  void act(std::function<void()> fn) {
    *slot = std::move(fn);
    app->click("//button[@id='test-act']");
  }
  // Spawns the task `make` gives and runs the page until it has ended.
  void run(std::function<ui_runtime::Task<void>()> make) {
    auto done = std::make_shared<bool>(false);
    act([make, done] {
      ui_runtime::spawn_app([](std::function<ui_runtime::Task<void>()> m, std::shared_ptr<bool> d) -> ui_runtime::Task<void> {
        auto t = m();
        co_await std::move(t);
        *d = true;
      }(make, done));
    });
    ASSERT_TRUE(drive([done] { return *done; }));
  }
  std::string html() {
    std::string h = app->html();
    parlora_ui::test::record_classes(h);
    return h;
  }
  // Runs the page in 16 ms steps of its clock until `done` holds.
  bool drive(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      app->settle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      app->advance(16);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  bool idle() {
    return drive([this] { return !s().host.busy.peek(); });
  }
  // A login from the panel's fields as given.
  void login(const fs::path& folder, std::string password, std::string name = "") {
    s().client.workdir.set(folder.string());
    s().client.password.set(password);
    s().host.password_again.set(std::move(password));  // a new mailbox asks twice
    s().host.display_name.set(std::move(name));
    act([this] { gui::start_login(s(), false); });
    ASSERT_TRUE(idle());
  }
};

std::optional<std::string> session_file(std::string_view key) {
  std::ifstream in(storage::data_dir() / "session" / (storage::key_filename(key) + ".json"));
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Host : public api_core::testing_home::LoginGit {
 protected:
  void SetUp() override {
    LoginGit::SetUp();
    std::error_code ec;
    fs::remove_all(storage::data_dir(), ec);
  }
};

TEST_F(Host, BeforeALoginTheConnectDialogCoversTheRouterAndTheLoopsWait) {
  HostPage page;
  const std::string html = page.html();
  EXPECT_NE(html.find(">Connect<"), std::string::npos);
  EXPECT_NE(html.find("Encryption password"), std::string::npos);
  EXPECT_NE(html.find("relative h-full w-full"), std::string::npos);  // the router's page beneath
  EXPECT_EQ(html.find("px-3 py-1 text-xs text-zv-muted"), std::string::npos);  // no notice line
  // Nothing stored: the default folder becomes the only profile; the
  // connection is not written.
  const MailboxProfiles stored = profiles::load_profiles();
  ASSERT_EQ(stored.profiles.size(), 1u);
  EXPECT_EQ(stored.profiles[0].path, storage::default_mailbox_dir());
  EXPECT_EQ(stored.last, storage::default_mailbox_dir());
  EXPECT_FALSE(session_file(gui::kConnectKey));
  page.app->advance(25'000);
  page.app->settle();
  EXPECT_EQ(page.s().client.api.peek(), nullptr);
  EXPECT_FALSE(page.s().snapshot_loaded.peek());
}

TEST_F(Host, FirstAndReturningLoginThroughThePanel) {
  const fs::path folder = dir_ / "mail";
  std::string device;
  {
    HostPage page;
    *page.chosen = folder.string();
    // The panel's own controls: add the folder as a profile, type, connect.
    page.app->input("//label[span='Display name']/input", "  Ann  ");
    page.app->click("//button[.='Add profile']");
    EXPECT_EQ(page.s().client.workdir.peek(), folder.string());
    page.app->input("//label[span='Encryption password']/input", "pw");
    // The folder holds no mailbox yet: the password is asked twice.
    ASSERT_TRUE(page.drive([&] { return !page.app->find("//label[span='Confirm password']/input").empty(); }));
    // Refused at once, or by the login's own look when the panel's has not
    // come back yet.
    page.app->dispatch("//form", "submit", ui_runtime::testing::form_value(""));
    ASSERT_TRUE(page.idle());
    EXPECT_EQ(page.s().client.notice.peek(), gui::kPasswordAgainMissing);
    page.app->input("//label[span='Confirm password']/input", "pW");
    page.app->dispatch("//form", "submit", ui_runtime::testing::form_value(""));
    ASSERT_TRUE(page.idle());
    EXPECT_EQ(page.s().client.notice.peek(), gui::kPasswordsDiffer);
    EXPECT_FALSE(page.s().dialogs.session_active.peek());
    page.app->input("//label[span='Confirm password']/input", "pw");
    page.app->dispatch("//form", "submit", ui_runtime::testing::form_value(""));
    EXPECT_TRUE(page.s().host.busy.peek());
    page.act([&] { gui::start_login(page.s(), false); });  // a second press while it runs starts nothing
    ASSERT_TRUE(page.idle());
    ASSERT_EQ(page.s().client.notice.peek(), "");
    EXPECT_EQ(page.s().host.status.peek(), "Ready");
    EXPECT_EQ(page.s().host.progress.peek(), 100);
    EXPECT_TRUE(page.s().dialogs.session_active.peek());
    EXPECT_TRUE(page.s().host.keys_ready.peek());
    EXPECT_FALSE(page.s().host.start_view.peek());
    ASSERT_TRUE(page.drive([&] { return page.s().snapshot_loaded.peek(); }));
    EXPECT_FALSE(page.s().host.announce.peek());
    EXPECT_EQ(page.s().state.peek().me.display_name, "Ann");
    EXPECT_EQ(page.html().find("Encryption password"), std::string::npos);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    const auto connect = session_file(gui::kConnectKey);
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->find("\"pw\""), std::string::npos);
    auto saved = quarn_client::connect::read_saved_connect(*connect);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->workdir, folder.string());
    EXPECT_EQ(saved->display_name, "Ann");  // the added profile's remembered name filled the field
    EXPECT_TRUE(saved->local_only);
    EXPECT_EQ(profiles::load_profiles().profiles.front(), (MailboxProfile{folder.string(), "Ann"}));
    device = storage::native_load_string(gui::kDeviceKey).value_or("");
    EXPECT_TRUE(device.starts_with("dev-")) << device;
    for (const fs::path& dir : {storage::data_dir() / "session", storage::data_dir() / "kv"}) {
      EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
      for (const auto& f : fs::directory_iterator(dir)) {
        EXPECT_EQ(f.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << f.path();
      }
    }
  }
  HostPage page;
  // The restore shows the folder and name, never a password.
  EXPECT_EQ(page.s().client.workdir.peek(), folder.string());
  EXPECT_EQ(page.s().host.display_name.peek(), "Ann");
  EXPECT_EQ(page.s().client.password.peek(), "");
  std::vector<std::string> steps;
  page.s().client.password.set("pw");
  page.s().host.display_name.set("");
  page.act([&] { gui::start_login(page.s(), false); });
  ASSERT_TRUE(page.drive([&] {
    const std::string st = page.s().host.status.peek();
    if (steps.empty() || steps.back() != st) steps.push_back(st);
    return !page.s().host.busy.peek();
  }));
  EXPECT_EQ(page.s().client.notice.peek(), "");
  EXPECT_NE(std::find(steps.begin(), steps.end(), "Refreshing protocol keys\u2026"), steps.end());
  EXPECT_EQ(std::find(steps.begin(), steps.end(), "Generating keys\u2026"), steps.end());
  EXPECT_EQ(storage::native_load_string(gui::kDeviceKey), device);
  // A blank name field keeps the stored one.
  EXPECT_EQ(quarn_client::connect::read_saved_connect(*session_file(gui::kConnectKey))->display_name, "Ann");
}

TEST_F(Host, LoginRefusalsLeaveTheFolderAsItWas) {
  HostPage page;
  const fs::path other = dir_ / "other";
  fs::create_directories(other);
  std::ofstream(other / "notes.txt") << "mine";
  page.login(other, "pw");
  EXPECT_NE(page.s().client.notice.peek().find("holds other files"), std::string::npos);
  EXPECT_EQ(page.s().host.status.peek(), page.s().client.notice.peek());
  EXPECT_FALSE(fs::exists(other / ".git"));
  EXPECT_TRUE(page.s().host.start_view.peek());
  EXPECT_NE(page.html().find("holds other files"), std::string::npos);

  page.login(dir_ / "mail", "   ");
  EXPECT_EQ(page.s().client.notice.peek(), "Encryption password is required.");
  EXPECT_FALSE(fs::exists(dir_ / "mail"));

  page.login("rel/mail", "pw");
  EXPECT_NE(page.s().client.notice.peek().find("full path"), std::string::npos);
  // A chosen folder whose name was not text arrives with replacement characters.
  page.login(dir_ / "bad\xEF\xBF\xBD", "pw");
  EXPECT_NE(page.s().client.notice.peek().find("UTF-8"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "bad\xEF\xBF\xBD"));

  page.s().client.local_only.set(false);
  page.s().host.remote_url.set("   ");
  page.login(dir_ / "mail", "pw");
  EXPECT_EQ(page.s().client.notice.peek(), "Git URL is required.");
  EXPECT_FALSE(page.s().dialogs.session_active.peek());

  // A new mailbox's password typed once and Connect pressed before the
  // panel has looked at the folder: the login looks itself and refuses.
  page.s().client.local_only.set(true);
  const fs::path fresh = dir_ / "fresh";
  page.act([&] {
    page.s().client.workdir.set(fresh.string());
    page.s().client.password.set("pw");
    page.s().host.password_again.set("");
    gui::start_login(page.s(), false);
  });
  ASSERT_TRUE(page.idle());
  EXPECT_EQ(page.s().client.notice.peek(), gui::kPasswordAgainMissing);
  EXPECT_TRUE(page.s().host.new_mailbox.peek());
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(page.s().dialogs.session_active.peek());
}

TEST_F(Host, RemoteLoginClonesIntoTheChosenFolder) {
  const fs::path origin = bare("origin.git");
  commit_to(origin, "first");
  HostPage page;
  page.s().client.local_only.set(false);
  page.s().host.remote_url.set(origin.string());
  page.s().host.remote_token.set("secret-token");
  const fs::path folder = dir_ / "mine";
  page.login(folder, "pw", "Bo");
  ASSERT_EQ(page.s().client.notice.peek(), "");
  EXPECT_TRUE(fs::exists(folder / "first.txt"));
  ASSERT_EQ(page.s().client.attached_remotes.peek().size(), 1u);
  EXPECT_EQ(page.s().client.attached_remotes.peek()[0].git_name, "origin");
  EXPECT_EQ(page.s().client.saved_remotes.peek()[0].token, "secret-token");  // in memory only
  const std::string stored = *session_file(gui::kConnectKey);
  EXPECT_EQ(stored.find("secret-token"), std::string::npos);
  EXPECT_NE(stored.find(origin.string()), std::string::npos);
}

// Signing out leaves no field of the session behind: the Connect dialog that
// comes back, right under "Its token and your password are never stored",
// holds neither, and nothing typed for the session stays in memory.
TEST_F(Host, SigningOutLeavesNoFieldOfTheSessionBehind) {
  const fs::path origin = bare("origin.git");
  commit_to(origin, "first");
  HostPage page;
  page.s().client.local_only.set(false);
  page.s().host.remote_url.set(origin.string());
  page.s().host.remote_user.set("bo");
  page.s().host.remote_token.set("secret-token");
  page.login(dir_ / "mine", "secret-password", "Bo");
  ASSERT_TRUE(page.s().dialogs.session_active.peek()) << page.s().client.notice.peek();
  gui::Session& s = page.s();
  s.host.peer_url.set("https://peer.invalid/p.git");
  s.host.peer_user.set("peer-user");
  s.host.peer_token.set("peer-secret");
  s.host.group_title.set("Group title");
  page.run([&s] {
    return gui::log_out(s.client, gui::SessionSwitches{s.host.start_view, s.dialogs.session_active, s.snapshot_loaded},
                        s.state, std::nullopt);
  });
  ASSERT_TRUE(page.drive([&] { return s.host.start_view.peek(); }));
  const std::string shown = page.html();
  EXPECT_NE(shown.find("Its token and your password are never stored"), std::string::npos) << shown;
  auto shown_value = [&](const char* label) {
    return page.app->dom()
        .property(page.app->find_one("//label[span='" + std::string(label) + "']/input"), "value")
        .value_or("");
  };
  EXPECT_EQ(shown_value("Access token"), "");
  EXPECT_EQ(shown_value("Encryption password"), "");
  for (const auto& field : {s.host.remote_token, s.client.password, s.host.password_again, s.host.open_password,
                            s.host.peer_url, s.host.peer_user, s.host.peer_token, s.host.peer_name,
                            s.host.group_title, s.host.display_name}) {
    EXPECT_EQ(field.peek(), "");
  }
  // Back in the known mailbox its name returns; a new folder starts unnamed.
  page.act([&] { gui::choose_profile(s, (dir_ / "mine").string()); });
  EXPECT_EQ(s.host.display_name.peek(), "Bo");
  page.act([&] { gui::choose_profile(s, (dir_ / "other").string()); });
  EXPECT_EQ(s.host.display_name.peek(), "");
  ASSERT_FALSE(s.client.saved_remotes.peek().empty());
  for (const auto& r : s.client.saved_remotes.peek()) EXPECT_EQ(r.token, "") << r.url;
  // The saved connection's remote and user stay, as at a start.
  EXPECT_EQ(s.host.remote_url.peek(), origin.string());
  EXPECT_EQ(s.host.remote_user.peek(), "bo");
  // What the dialog shows follows its field: the look above is not blind.
  page.act([&s] { s.host.remote_token.set("typed-again"); });
  EXPECT_EQ(shown_value("Access token"), "typed-again");
}

TEST_F(Host, RefusedRemoteLoginNamesTheRemoteWithoutItsToken) {
  // A port that was free a moment ago: nothing answers there.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(sock);
  const std::string closed = std::to_string(ntohs(a.sin_port));

  HostPage page;
  page.s().client.local_only.set(false);
  page.s().host.remote_url.set("https://user:tok3n@127.0.0.1:" + closed + "/x.git");
  page.login(dir_ / "mine", "pw", "Bo");
  const std::string notice = page.s().client.notice.peek();
  ASSERT_NE(notice.find("127.0.0.1:" + closed), std::string::npos) << notice;
  EXPECT_EQ(notice.find("tok3n"), std::string::npos) << notice;
  EXPECT_EQ(page.s().host.status.peek(), notice);
  EXPECT_EQ(page.html().find("tok3n"), std::string::npos);
  EXPECT_FALSE(page.s().dialogs.session_active.peek());
}

TEST_F(Host, RestoreCleansSecretsAndFollowsTheLastFolder) {
  quarn_client::connect::SavedConnect old;
  old.url = "https://ann:hunter2@example.invalid/r.git";
  old.username = "ann";
  old.encryption_password = "pw-in-clear";
  old.workdir = "/m/saved";
  old.display_name = "Saved";
  old.remotes = {{"https://ann:hunter2@example.invalid/r.git", "ann", ""}};
  storage::native_save_json(gui::kConnectKey, old);
  profiles::save_profiles(MailboxProfiles{"/m/last", {{"/m/last", "Last"}, {"/m/saved", ""}}});
  HostPage page;
  const std::string stored = *session_file(gui::kConnectKey);
  EXPECT_EQ(stored.find("hunter2"), std::string::npos);
  EXPECT_EQ(stored.find("pw-in-clear"), std::string::npos);
  EXPECT_EQ(page.s().host.remote_url.peek(), "https://example.invalid/r.git");
  EXPECT_EQ(page.s().host.remote_user.peek(), "ann");
  EXPECT_EQ(page.s().client.workdir.peek(), "/m/last");
  EXPECT_EQ(page.s().host.display_name.peek(), "Last");
  EXPECT_EQ(page.s().client.password.peek(), "");
  EXPECT_EQ(page.s().host.open_folder.peek(), "/m/saved");
  ASSERT_EQ(page.s().client.attached_remotes.peek().size(), 1u);

  // The profile select refills the password of the open mailbox only.
  page.s().host.open_password.set("open-pw");
  gui::choose_profile(page.s(), "/m/saved");
  EXPECT_EQ(page.s().client.password.peek(), "open-pw");
  // A blank remembered name leaves the field blank: another mailbox's name
  // never carries over to it.
  EXPECT_EQ(page.s().host.display_name.peek(), "");
  gui::choose_profile(page.s(), "/m/last");
  EXPECT_EQ(page.s().client.password.peek(), "");
  const std::string html = page.html();
  EXPECT_NE(html.find("Last \u2014 last"), std::string::npos);
}

TEST_F(Host, TheSavedConnectionNeverHoldsASecret) {
  using quarn_client::connect::SavedRemote;
  struct Case {
    std::vector<SavedRemote> remotes;
    std::string display_name;
    std::string url, username, stored_name;
  } cases[] = {
      {{}, "  Ann ", "", "", "  Ann "},
      {{{"https://ann:hunter2@h.invalid/r.git", "ann", "tok"}}, "", "https://h.invalid/r.git", "ann", "  Ann "},
      {{{"https://:hunter2@h.invalid/r.git", "", "tok"}, {"ssh://git@h.invalid/r", "", "tok2"}}, "Bo",
       "https://h.invalid/r.git", "", "Bo"},
  };
  for (const Case& c : cases) {
    gui::persist_saved("pw", " https://px:hunter2@proxy.invalid ", "/m/w ", c.remotes, c.display_name,
                       c.remotes.empty());
    const std::string text = *session_file(gui::kConnectKey);
    for (const char* secret : {"hunter2", "\"tok\"", "\"tok2\"", "\"pw\""}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    auto saved = quarn_client::connect::read_saved_connect(text);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->url, c.url);
    EXPECT_EQ(saved->username, c.username);
    EXPECT_EQ(saved->display_name, c.stored_name);  // a blank name keeps the stored one
    EXPECT_EQ(saved->workdir, "/m/w ");
    EXPECT_EQ(saved->remotes.size(), c.remotes.size());
    EXPECT_FALSE(saved->has_plaintext_token());
  }
}

TEST_F(Host, RestoreOfDamagedRecordsStartsClean) {
  fs::create_directories(storage::data_dir() / "session");
  std::ofstream(storage::data_dir() / "session" / (storage::key_filename(gui::kConnectKey) + ".json")) << "{\"url\": 5";
  std::ofstream(storage::data_dir() / "session" / (storage::key_filename(profiles::kProfilesKey) + ".json"))
      << R"j({"last":"/m/<script>alert(1)","profiles":[{"path":"/m/<script>alert(1)","display_name":"<b>x</b>"}]})j";
  HostPage page;
  // The unreadable connection is no connection: the default folder joins the list.
  EXPECT_EQ(page.s().client.workdir.peek(), storage::default_mailbox_dir());
  ASSERT_EQ(page.s().host.profiles.peek().profiles.size(), 2u);
  page.app->dispatch("//label[span='Profile']/select", "change",
                     ui_runtime::testing::form_value("/m/<script>alert(1)"));
  EXPECT_EQ(page.s().client.workdir.peek(), "/m/<script>alert(1)");
  EXPECT_EQ(page.s().host.display_name.peek(), "<b>x</b>");
  const std::string html = page.html();
  EXPECT_EQ(html.find("<b>x</b>"), std::string::npos);  // shown as text
  EXPECT_NE(html.find("&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
}

TEST_F(Host, ResetNeedsAMailboxAndItsPassword) {
  const fs::path folder = dir_ / "mail";
  {
    HostPage page;
    page.login(folder, "pw", "Ann");
    ASSERT_EQ(page.s().client.notice.peek(), "");
  }
  HostPage page;
  page.s().client.workdir.set(folder.string());
  page.s().host.reset_question.set(true);
  page.s().client.password.set("  ");
  page.act([&] { gui::answer_reset(page.s(), true); });
  EXPECT_EQ(page.s().client.notice.peek(), "Enter the mailbox password first.");
  EXPECT_FALSE(page.s().host.busy.peek());

  // While another panel task runs the answer does nothing.
  page.s().client.password.set("wrong");
  page.s().host.busy.set(true);
  page.act([&] { gui::answer_reset(page.s(), true); });
  EXPECT_EQ(page.s().host.status.peek(), "");
  page.s().host.busy.set(false);

  page.act([&] { gui::answer_reset(page.s(), true); });
  ASSERT_TRUE(page.idle());
  EXPECT_FALSE(page.s().client.notice.peek().empty());
  EXPECT_TRUE(fs::exists(folder / "schemaVersion.json"));
  EXPECT_TRUE(page.s().host.reset_question.peek());

  // An empty folder is no mailbox: the password check would make it one.
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  page.s().client.workdir.set(empty.string());
  page.s().client.password.set("pw");
  page.act([&] { gui::answer_reset(page.s(), true); });
  ASSERT_TRUE(page.idle());
  EXPECT_NE(page.s().client.notice.peek().find("no mailbox"), std::string::npos);
  EXPECT_TRUE(fs::exists(empty));
  EXPECT_FALSE(fs::exists(empty / ".git"));

  page.s().client.workdir.set(folder.string());
  page.act([&] { gui::answer_reset(page.s(), true); });
  ASSERT_TRUE(page.idle());
  EXPECT_EQ(page.s().client.notice.peek(), "Mailbox reset. Continue to create this profile again.");
  EXPECT_EQ(page.s().host.status.peek(), "Mailbox reset");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(page.s().client.api.peek(), nullptr);
  EXPECT_FALSE(page.s().host.reset_question.peek());
  EXPECT_EQ(profiles::load_profiles().profiles.front().path, folder.string());

  // The next login creates a fresh mailbox there; a new profile without a
  // name is refused in the panel (nothing made up), and made once it has
  // one.
  page.login(folder, "pw2");
  EXPECT_EQ(page.s().client.notice.peek(), gui::kNameMissing);
  EXPECT_FALSE(page.s().dialogs.session_active.peek());
  page.login(folder, "pw2", "Cleo");
  EXPECT_EQ(page.s().client.notice.peek(), "");
  EXPECT_TRUE(fs::exists(folder / "schemaVersion.json"));
  ASSERT_TRUE(page.drive([&] { return page.s().snapshot_loaded.peek(); }));
  EXPECT_EQ(page.s().state.peek().me.display_name, "Cleo");
}

// ---------------------------------------------------------------- refresh

TEST(Refresh, IdMapsFollowTheStateAndSkipRowsWithoutTextIds) {
  std::vector<Json> contacts = {Json::object({{"id", "c1"}, {"displayName", "One"}}),
                                Json::object({{"displayName", "No id"}}),
                                Json::object({{"id", 7}, {"displayName", "Number id"}}),
                                Json::object({{"id", ""}, {"displayName", "Empty id"}}),
                                Json::object({{"id", "c1"}, {"displayName", "Same id again"}}),
                                Json::object({{"id", "42"}, {"displayName", "<b>Decimal</b>"}})};
  std::vector<Json> groups = {Json::object({{"id", "g1"}, {"title", "G"}}), Json::object({{"title", "no id"}}),
                              Json::object({{"id", Json::array()}})};
  const auto tables = quarn_client::ui_adapter::chat_id_tables(contacts, groups);
  quarn_client::ops::Snapshot snap;
  snap.profile = Json::object();
  snap.contacts = contacts;
  snap.groups = groups;
  const auto state = std::move(snap).to_app_state({});
  ASSERT_EQ(state.contacts.size(), contacts.size());
  std::size_t mapped = 0;
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    const auto it = tables.contacts.find(state.contacts[i].id);
    const Json* id = contacts[i].find("id");
    const bool text_id = id != nullptr && id->is_string() && !id->as_string().empty();
    ASSERT_EQ(it != tables.contacts.end(), text_id) << i;
    if (text_id) {
      EXPECT_EQ(it->second, id->as_string());
      ++mapped;
    }
  }
  EXPECT_EQ(mapped, 3u);
  EXPECT_EQ(tables.contacts.size(), 3u);  // the repeated id maps both chats to it
  ASSERT_EQ(tables.groups.size(), 1u);
  ASSERT_NE(state.chat(tables.groups.begin()->first), nullptr);
  EXPECT_EQ(tables.groups.begin()->second, "g1");
}

TEST_F(Host, RefreshOverlaysTheLiveSetsAndAnnouncesOnce) {
  HostPage page;
  page.login(dir_ / "mail", "pw", "Ann");
  ASSERT_TRUE(page.drive([&] { return page.s().snapshot_loaded.peek(); }));
  auto api = page.s().client.api.peek();
  std::vector<std::string> ids;
  for (const char* name : {"Lee", "Mo", "Ned", "Oz"}) {
    const fs::path peer = bare(std::string(name) + ".git");
    Json body = Json::object({{"gitUrl", peer.string()}, {"displayName", name}, {"allowPending", true}});
    api_core::Response r{};
    page.run([&]() -> ui_runtime::Task<void> {
      return [](quarn_client::handle::ApiHandlePtr a, Json b, api_core::Response* out) -> ui_runtime::Task<void> {
        auto t = a->dispatch("POST", "/contacts", std::move(b));
        *out = co_await std::move(t);
      }(api, body, &r);
    });
    ASSERT_EQ(r.status, 200) << r.body.dump();
    ids.push_back(r.body.find("contact") != nullptr ? r.body.find("contact")->find("id")->as_string()
                                                     : r.body.find("id")->as_string());
  }
  // The loop's own refreshes stay out of the way from here on.
  page.s().dialogs.session_active.set(false);
  page.drive([] { return false; }, std::chrono::seconds(1));
  page.s().client.live_contacts.set({ids[0]});
  page.s().host.failed.set({ids[0], ids[1]});
  page.s().host.connecting.set({ids[2]});
  page.s().toast.current().set(std::nullopt);
  page.run([&] { return gui::snapshot_refresh(page.s().refresh()); });
  std::map<std::string, std::string> status;
  for (const auto& [n, id] : page.s().client.contact_ids.peek()) status[id] = page.s().state.peek().contact(n)->status;
  EXPECT_EQ(status[ids[0]], "Live");
  EXPECT_EQ(status[ids[1]], "Failed");
  EXPECT_EQ(status[ids[2]], "Connecting");
  EXPECT_NE(status[ids[3]], "Connecting");
  EXPECT_EQ(page.s().toast.current().peek(), std::nullopt);  // only the first after a login speaks

  // The contacts refresh overlays the live set only, and sets no flag.
  page.s().snapshot_loaded.set(false);
  page.run([&] { return gui::refresh_contacts_from_ctx(page.s().refresh()); });
  for (const auto& [n, id] : page.s().client.contact_ids.peek()) status[id] = page.s().state.peek().contact(n)->status;
  EXPECT_EQ(status[ids[0]], "Live");
  EXPECT_NE(status[ids[1]], "Failed");
  EXPECT_NE(status[ids[2]], "Connecting");
  EXPECT_FALSE(page.s().snapshot_loaded.peek());

  // A failing refresh says why once, in a toast; the same failure again
  // shows nothing new. The state and tables stay as they were.
  page.run([&]() -> ui_runtime::Task<void> {
    return [](quarn_client::handle::ApiHandlePtr a) -> ui_runtime::Task<void> {
      auto t = a->dispatch("POST", "/auth/logout", Json::object());
      (void)co_await std::move(t);
    }(api);
  });
  const auto tables = page.s().client.contact_ids.peek();
  page.s().host.announce.set(true);
  page.run([&] { return gui::snapshot_refresh(page.s().refresh()); });
  const auto toast = page.s().toast.current().peek();
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->kind, parlora_ui::components::ToastKind::Error);
  EXPECT_FALSE(page.s().host.refresh_failure.peek().empty());
  EXPECT_EQ(toast->text, "Could not load your chats: " + page.s().host.refresh_failure.peek());
  EXPECT_EQ(page.s().client.notice.peek(), "");  // nothing above the app
  EXPECT_FALSE(page.s().host.announce.peek());
  page.s().toast.current().set(std::nullopt);
  page.run([&] { return gui::snapshot_refresh(page.s().refresh()); });
  EXPECT_EQ(page.s().toast.current().peek(), std::nullopt);
  EXPECT_EQ(page.s().client.contact_ids.peek(), tables);
  EXPECT_EQ(page.s().state.peek().contacts.size(), 4u);
}

// ---------------------------------------------------------------- offers loop and dialogs

TEST(OffersLoop, PushesOnlyWhenThePollReportsTheOwnMailboxUnpushed) {
  struct Case {
    const char* answer;
    bool push;
  } cases[] = {
      {R"({"metrics":{"own_push":{"dirty":true,"head":"a","last_pushed":null}}})", true},
      {R"({"metrics":{"own_push":{"dirty":false}}})", false},
      {R"({"metrics":{"own_push":{"dirty":"true"}}})", false},
      {R"({"metrics":{"own_push":null}})", false},
      {R"({"metrics":{"own_push":{}}})", false},
      {R"({"metrics":[]})", false},
      {R"({"own_push":{"dirty":true}})", false},
      {R"([])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(gui::own_push_pending(*support::parse_json(c.answer)), c.push) << c.answer;
}

TEST_F(Host, OffersRoundPollsAndRefreshesOnlyWhileTheSessionIsOn) {
  HostPage page;
  page.login(dir_ / "mail", "pw", "Ann");
  ASSERT_TRUE(page.drive([&] { return page.s().snapshot_loaded.peek(); }));
  // A contact written behind the interface's back shows up with the next round.
  page.s().client.pair_now_mode.set(false);  // the dialog's Git chip
  page.s().dialogs.add_contact_open.set(true);
  page.s().host.peer_url.set(bare("peer.git").string());
  page.s().host.peer_name.set("Peer");
  page.s().host.peer_user.set("  ");
  page.s().host.peer_token.set("");
  page.run([&] { return gui::add_contact_task(page.s()); });
  ASSERT_EQ(page.s().client.notice.peek(), "");
  EXPECT_FALSE(page.s().dialogs.add_contact_open.peek());
  EXPECT_EQ(page.s().host.peer_url.peek(), "");
  ASSERT_TRUE(page.drive([&] { return page.s().state.peek().contacts.size() == 1; }));

  // Sign-out: the gate closes, the state stays as the round left it. A round
  // already under way may still land once on a busy machine, so the state is
  // emptied again until two rounds' time in a row leave it empty; an open
  // gate would refill it every time (ten tries as a hang guard).
  page.s().dialogs.session_active.set(false);
  int quiet = 0;
  for (int attempt = 0; attempt < 10 && quiet < 2; ++attempt) {
    if (!page.s().state.peek().contacts.empty()) {
      quiet = 0;
      page.s().state.set(parlora_ui::state::AppState::empty());
    }
    page.app->advance(25'000);
    page.drive([] { return false; }, std::chrono::seconds(1));
    if (page.s().state.peek().contacts.empty()) ++quiet;
  }
  EXPECT_TRUE(page.s().state.peek().contacts.empty());
  EXPECT_EQ(quiet, 2);
  page.s().dialogs.session_active.set(true);
  ASSERT_TRUE(page.drive([&] { return page.s().state.peek().contacts.size() == 1; }));
}

TEST(Dialogs, AddContactSendsTheFieldsAsTypedAndOnlyGivenCredentials) {
  struct Case {
    std::string user, token, body;
  } cases[] = {
      {"", "", R"({"gitUrl":" u ","displayName":" n ","verify":true,"allowPending":true})"},
      {"   ", "  ", R"({"gitUrl":" u ","displayName":" n ","verify":true,"allowPending":true})"},
      {" me ", "", R"({"gitUrl":" u ","displayName":" n ","verify":true,"allowPending":true,"username":" me "})"},
      {"", " t ", R"({"gitUrl":" u ","displayName":" n ","verify":true,"allowPending":true,"token":" t "})"},
  };
  for (const Case& c : cases) EXPECT_EQ(gui::add_contact_body(" u ", " n ", c.user, c.token).dump(), c.body);
}

TEST_F(Host, DialogTasksReportRefusalsAndKeepTheirFields) {
  HostPage page;
  page.login(dir_ / "mail", "pw", "Ann");
  ASSERT_TRUE(page.drive([&] { return page.s().snapshot_loaded.peek(); }));
  auto run = [&](ui_runtime::Task<void> (*task)(gui::Session)) { page.run([&] { return task(page.s()); }); };
  page.s().client.pair_now_mode.set(false);  // the dialog's Git chip
  page.s().dialogs.add_contact_open.set(true);
  page.s().host.peer_name.set(std::string(10 * 1024, 'x') + "<img src=x>");
  page.s().host.peer_url.set("");
  run(gui::add_contact_task);
  // Said in the dialog itself; the next try starts without it.
  EXPECT_EQ(page.s().host.errors.add_contact.peek(), "Paste the contact's git URL.");
  EXPECT_EQ(page.s().client.notice.peek(), "");
  EXPECT_TRUE(page.s().dialogs.add_contact_open.peek());
  EXPECT_FALSE(page.s().host.peer_name.peek().empty());
  const std::string html = page.html();
  EXPECT_NE(html.find("Add contact"), std::string::npos);
  EXPECT_NE(html.find("role=\"alert\""), std::string::npos);
  EXPECT_EQ(html.find("<img src=x>"), std::string::npos);
  page.s().host.peer_name.set("");
  run(gui::add_contact_task);
  EXPECT_EQ(page.s().host.errors.add_contact.peek(), "Give the contact a name.");

  // Contacts' names with markup, one of 10 KB, are text in the group dialogs.
  // A snapshot refresh the login's mailbox round started may still land and
  // put the mailbox's empty contact list back: the contacts are set again
  // until the dialog shows them (fifty tries as a hang guard).
  const std::string long_name(10 * 1024, 'y');
  std::string group_html;
  for (int attempt = 0; attempt < 50 && group_html.find(long_name) == std::string::npos; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    page.s().state.with_mut([&](parlora_ui::state::AppState& st) {
      parlora_ui::state::Contact a;
      a.id = 501;
      a.display_name = "<script>x()</script>";
      parlora_ui::state::Contact b;
      b.id = 502;
      b.display_name = long_name;
      st.contacts = {a, b};
    });
    page.s().dialogs.new_group_open.set(true);
    page.app->settle();
    group_html = page.html();
  }
  EXPECT_EQ(group_html.find("<script>x()"), std::string::npos);
  EXPECT_NE(group_html.find("&lt;script&gt;x()"), std::string::npos);
  EXPECT_NE(group_html.find(long_name), std::string::npos);
  const std::string tick = "//label[span='" + long_name + "']/input";
  page.app->dispatch(tick, "change", ui_runtime::testing::form_value("on"));
  EXPECT_EQ(page.s().host.group_ticked.peek(), (std::set<std::uint64_t>{502}));
  page.app->dispatch(tick, "change", ui_runtime::testing::form_value(""));
  EXPECT_TRUE(page.s().host.group_ticked.peek().empty());
  page.s().dialogs.new_group_open.set(false);

  // A group of numbers the map does not know is made without them.
  page.s().dialogs.new_group_open.set(true);
  page.s().host.group_title.set("Team");
  page.s().host.group_ticked.set({12345});
  run(gui::new_group_task);
  ASSERT_EQ(page.s().host.errors.new_group.peek(), "");
  EXPECT_FALSE(page.s().dialogs.new_group_open.peek());
  ASSERT_TRUE(page.drive([&] { return page.s().client.group_ids.peek().size() == 1; }));

  // Members: an unknown group number; then no change at all.
  page.s().members.open.set(true);
  page.s().members.group.set(99);
  run(gui::group_members_task);
  EXPECT_EQ(page.s().host.errors.members.peek(), "That group or contact is gone; close this and look again.");
  EXPECT_TRUE(page.s().members.open.peek());
  page.s().members.group.set(page.s().client.group_ids.peek().begin()->first);
  page.s().members.members.set({});
  run(gui::group_members_task);
  EXPECT_EQ(page.s().host.errors.members.peek(), "");  // cleared by the next try
  EXPECT_FALSE(page.s().members.open.peek());
}

}  // namespace

// ------------------------------------------------- secrets over a real server

namespace {

// The test git server over HTTPS with passwords, on 127.0.0.1, with the
// certificate made for it.
class PasswordedServer {
 public:
  PasswordedServer(const fs::path& root, const fs::path& dir, const std::string& users)
      : cert_(make_certificate(dir)),
        server_(root, dir / "server.log",
                {{"GIT_TEST_USERS", users},
                 {"GIT_TEST_TLS_CERT", cert_.string()},
                 {"GIT_TEST_TLS_KEY", (dir / "key.pem").string()}}) {}
  const std::string& port() const { return server_.port(); }
  const fs::path& cert() const { return cert_; }

 private:
  // A certificate for 127.0.0.1 in `dir`, its key beside it as "key.pem".
  static fs::path make_certificate(const fs::path& dir) {
    sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1"
       " -keyout '" + (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "'");
    return dir / "cert.pem";
  }
  fs::path cert_;
  api_core::testing_home::GitHttpServer server_;
};

ui_runtime::Task<void> dispatch_into(quarn_client::handle::ApiHandlePtr api, std::string method, std::string path,
                                     Json body, std::shared_ptr<api_core::Response> out) {
  auto answer = api->dispatch(method, path, std::move(body));
  *out = co_await std::move(answer);
}

// Every object of the repository, decompressed, one after the other.
std::string every_object(const fs::path& repo) {
  std::string out;
  FILE* f = ::popen(("git -C '" + repo.string() + "' cat-file --batch-all-objects --batch 2>/dev/null").c_str(), "r");
  if (f == nullptr) return out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  ::pclose(f);
  return out;
}

// Everything a folder holds, every file read whole, links not followed.
std::vector<std::pair<fs::path, std::string>> every_file(const fs::path& root) {
  std::vector<std::pair<fs::path, std::string>> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    out.emplace_back(it->path(), std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  }
  return out;
}

}  // namespace

// Two users, each in a home of its own, type their server passwords into the
// addresses of their mailboxes and of each other's (one password holding a
// bare '#', '/' and '?'), talk, and log in again. Afterwards no file in
// either home, no object of any repository and no repository configuration
// holds a password, a mailbox password or a message in the clear.
TEST_F(Host, NoSecretReachesAnyFileOrObjectOverAPasswordedServer) {
  const std::string ann_pw = "Ann#pa/ss?w0rd-7f3e";
  const std::string bob_pw = "Bob-s3cret-9c1d";
  const fs::path served = dir_ / "served";
  for (const char* name : {"ann", "bob"}) {
    const fs::path repo = served / (std::string(name) + ".git");
    fs::create_directories(repo.parent_path());
    sh("git init -q --bare -b main '" + repo.string() + "' && git -C '" + repo.string() +
       "' config http.receivepack true");
  }
  PasswordedServer server(served, dir_, "ann:" + ann_pw + "\nbob:" + bob_pw + "\n");
  ASSERT_FALSE(server.port().empty()) << "the test git server did not start";
  ::setenv("GIT_SSL_CAINFO", server.cert().c_str(), 1);
  const std::string host = "127.0.0.1:" + server.port();
  auto address = [&](const std::string& user, const std::string& pw, const std::string& box) {
    return "https://" + user + ":" + pw + "@" + host + "/private/" + box + ".git";
  };
  struct Person {
    std::string name, pw, mailbox_pw;
    fs::path home;
  };
  Person ann{"ann", ann_pw, "mailbox-pw-ann-31d7", dir_ / "home-ann"};
  Person bob{"bob", bob_pw, "mailbox-pw-bob-84c2", dir_ / "home-bob"};
  const std::string to_ann = "Otters hold hands: a secret from Bob 51ab";
  const std::string to_bob = "Narwhal tusks are teeth: a secret from Ann 7d2e";

  // One user's turn: the home is that user's for as long as the page lives.
  auto turn = [&](Person& p, const std::function<void(HostPage&, std::function<Json(std::string, std::string, Json)>)>&
                                 work) {
    fs::create_directories(p.home);
    ::setenv("HOME", p.home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (p.home / ".local" / "share").c_str(), 1);
    HostPage page;
    page.s().client.local_only.set(false);
    page.s().host.remote_url.set(address(p.name, p.pw, p.name));
    page.login(p.home / "mail", p.mailbox_pw, p.name);
    ASSERT_EQ(page.s().client.notice.peek(), "");
    ASSERT_TRUE(page.s().dialogs.session_active.peek());
    auto call = [&](std::string method, std::string path, Json body) {
      auto out = std::make_shared<api_core::Response>();
      quarn_client::handle::ApiHandlePtr api = page.s().client.api.peek();
      page.run([=] { return dispatch_into(api, method, path, body, out); });
      EXPECT_EQ(out->status, 200) << p.name << " " << method << " " << path << ": " << out->body.dump();
      return out->body;
    };
    work(page, call);
    // Pushes run behind the handle: the turn ends once they have gone.
    quarn_client::handle::ApiHandlePtr api = page.s().client.api.peek();
    page.run([api]() -> ui_runtime::Task<void> {
      auto pushed = quarn_client::ops::pushes_done(api);
      (void)co_await std::move(pushed);
    });
  };
  auto contact_id = [](const Json& contacts) {
    return contacts.find("contacts")->items().at(0).find("id")->as_string();
  };
  auto inbox_bodies = [](const Json& inbox) {
    std::vector<std::string> out;
    for (const Json& row : inbox.find("messages")->items()) out.push_back(row.find("body")->as_string());
    return out;
  };

  turn(ann, [&](HostPage&, auto) {});
  turn(bob, [&](HostPage& page, auto call) {
    page.s().host.peer_url.set(address("bob", bob_pw, "ann"));
    page.s().host.peer_name.set("Ann");
    page.run([&] { return gui::add_contact_task(page.s()); });
    ASSERT_EQ(page.s().client.notice.peek(), "");
    const std::string ann_row = contact_id(call("GET", "/contacts", Json::object()));
    call("POST", "/messages/send", Json::object({{"toContactId", ann_row}, {"body", to_ann}}));
  });
  turn(ann, [&](HostPage& page, auto call) {
    page.s().host.peer_url.set(address("ann", ann_pw, "bob"));
    page.s().host.peer_name.set("Bob");
    page.run([&] { return gui::add_contact_task(page.s()); });
    ASSERT_EQ(page.s().client.notice.peek(), "");
    call("POST", "/messages/poll", Json::object());
    EXPECT_EQ(inbox_bodies(call("GET", "/messages/inbox", Json::object())), std::vector<std::string>{to_ann});
    const std::string bob_row = contact_id(call("GET", "/contacts", Json::object()));
    call("POST", "/messages/send", Json::object({{"toContactId", bob_row}, {"body", to_bob}}));
  });
  turn(bob, [&](HostPage& page, auto call) {
    // The program's own rounds, as the loop runs them: the one the login
    // started at once may be fetching still, and what it missed comes with
    // the next (ten rounds: a hang guard).
    std::vector<std::string> bodies;
    for (int round = 0; round < 10 && bodies.empty(); ++round) {
      page.run([&] { return gui::offers_round(page.s()); });
      bodies = inbox_bodies(call("GET", "/messages/inbox", Json::object()));
    }
    EXPECT_EQ(bodies, std::vector<std::string>{to_bob});
  });
  ::unsetenv("GIT_SSL_CAINFO");
  ::setenv("HOME", IsolatedHome::root().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (IsolatedHome::root() / "data").c_str(), 1);

  // The secrets, also as a URL would carry them encoded.
  const std::vector<std::string> secrets{ann_pw, bob_pw, "Ann%23pa%2Fss%3Fw0rd", ann.mailbox_pw, bob.mailbox_pw,
                                         to_ann, to_bob};
  std::vector<fs::path> repos{served / "ann.git", served / "bob.git"};
  std::size_t configs = 0;
  for (const Person* p : {&ann, &bob}) {
    for (const auto& [path, bytes] : every_file(p->home)) {
      for (const std::string& s : secrets) EXPECT_EQ(bytes.find(s), std::string::npos) << path << " holds " << s;
      if (path.filename() == "config" && path.parent_path().filename() == ".git") {
        ++configs;
        EXPECT_EQ(bytes.find('@'), std::string::npos) << path << ":\n" << bytes;
        repos.push_back(path.parent_path().parent_path());
      }
    }
  }
  // Each home has its mailbox and its clone of the other's.
  EXPECT_EQ(configs, 4u);
  for (const fs::path& repo : repos) {
    const std::string objects = every_object(repo);
    ASSERT_FALSE(objects.empty()) << repo;
    for (const std::string& s : secrets) EXPECT_EQ(objects.find(s), std::string::npos) << repo << " holds " << s;
  }
}
