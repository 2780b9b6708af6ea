// The sync-conflict notice of the application frame over a real API
// application whose conflict list the test sets: a conflict that comes while
// another screen is open is named there by its file's name, the notice leads
// to the Drive and steps aside there for the drive's banner (the file's row,
// both versions side by side), and the banner goes when the list empties.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/components/layout.hpp>
#include <parlora_ui/components/settings.hpp>
#include <parlora_ui/components/toast.hpp>
#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>
#include <webview_host/desktop_context.hpp>

#include "ai_native/context.hpp"
#include "drive/conflicts.hpp"
#include "drive_fixture.hpp"
#include "gui/contexts.hpp"
#include "gui/route.hpp"
#include "kit.hpp"
#include "support/encoding.hpp"

namespace conflict_notice_tests {
namespace {

namespace gui = quarn_app::gui;
namespace lib = parlora_ui::components;
namespace fx = quarn_app::drive::testing;
using support::Json;
using ui_runtime::Element;

struct Held {
  gui::ClientCtx client;
};
struct HostProps {
  std::shared_ptr<Held> held;
  friend bool operator==(const HostProps&, const HostProps&) = default;
};

// The session host's place: its records, then the routes.
Element Host(const HostProps& p) {
  const auto client = ui_runtime::provide_context(ui_runtime::use_hook([] { return gui::make_client_ctx(); }));
  ui_runtime::provide_context(ui_runtime::use_hook([] { return gui::make_dialog_flags(); }));
  (void)quarn_app::ai_native::provide_ai_ctx();
  ui_runtime::provide_context(ui_runtime::use_hook([] { return gui::make_group_members_edit(); }));
  p.held->client = client;
  return ui_runtime::component(ui_runtime::Router<gui::Route>, ui_runtime::RouterProps<gui::Route>{});
}

Element Root(const HostProps& p) {
  ui_runtime::provide_context(
      lib::AppStateSignal(ui_runtime::use_signal_with([] { return parlora_ui::state::AppState::empty(); })));
  ui_runtime::provide_context(parlora_ui::CallControllerSignal(ui_runtime::use_signal(parlora_ui::call_state::CallController{})));
  ui_runtime::provide_context(lib::ThemeSignal(ui_runtime::use_signal(lib::Theme::Light)));
  return ui_runtime::component(lib::ToastHost, lib::ToastHostProps{ui_runtime::component(Host, p)});
}

constexpr const char* kNotice = "//*[@data-conflict-notice]";
constexpr const char* kBannerRow = "//*[@data-conflict-banner]//*[@data-conflict-item='conflict.txt']";

class ConflictNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fx::temp_root(::testing::UnitTest::GetInstance()->current_test_info()->name());
    user_ = fx::start_user(root_, "me");
    set_conflicts({});
  }
  void TearDown() override {
    app_.reset();
    fx::finish(user_, root_);
  }
  static void set_conflicts(std::vector<Json> records) {
    std::lock_guard l(fx::fake_mutex());
    fx::fake_conflicts() = std::move(records);
    fx::resolutions().clear();
  }
  void start(const std::string& path) {
    history_ = std::make_shared<ui_runtime::MemoryHistory>(path);
    app_ = std::make_unique<ui_runtime::testing::TestApp>(Root, HostProps{held_});
    app_->provide_root_context(std::shared_ptr<ui_runtime::History>(history_));
    app_->provide_root_context(std::make_shared<webview_host::DesktopService>());
    app_->start();
    app_->settle();
  }
  // Follows the rail's link to a screen, as the user does.
  void go(const std::string& title) {
    app_->click("//nav[1]//a[@title='" + title + "']");
    app_->settle();
  }
  // Settles the page until `done`, letting the API thread answer and the
  // watch look again; the bound is far past the few looks it takes.
  bool wait(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      app_->settle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      app_->advance(static_cast<std::int64_t>(quarn_app::drive::kConflictLookMs));
    }
    return false;
  }
  std::string html() {
    std::string h = app_->html();
    parlora_ui::test::record_classes(h);
    return h;
  }

  std::filesystem::path root_;
  fx::DriveUser user_;
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
  std::shared_ptr<ui_runtime::MemoryHistory> history_;
  std::unique_ptr<ui_runtime::testing::TestApp> app_;
};

TEST_F(ConflictNoticeTest, NamesTheFileOnAnyScreenLeadsToTheDriveAndGoesWhenSettled) {
  const auto b64 = [](std::string_view t) { return support::base64_encode(support::to_bytes(t)); };
  const auto entry = [](int size) {
    return Json::object({{"id", "f1"}, {"scopeKind", "personal"}, {"path", "conflict.txt"}, {"name", "conflict.txt"},
                         {"kind", "file"}, {"mime", "text/plain"}, {"size", size}, {"storageMode", "inline"},
                         {"syncPolicy", "sync"}});
  };
  const std::vector<Json> records = {
      Json::object({{"path", "drive/f1.json"}, {"typeName", "DriveEntry"}, {"id", "f1"}, {"local", entry(6)},
                    {"remote", entry(7)}}),
      Json::object({{"path", "drive-blobs/f1.json"}, {"typeName", "DriveBlob"}, {"id", "f1"},
                    {"local", Json::object({{"data", b64("mine\nshared\n")}})},
                    {"remote", Json::object({{"data", b64("theirs\nshared\n")}})}}),
  };

  start("/chats/");
  held_->client.password.set(user_.password);
  held_->client.workdir.set(user_.workdir.string());
  held_->client.api.set(user_.api);
  app_->settle();
  // Nothing in conflict: no notice. Then a sync round records one while the
  // chats are open, and the notice names the file there.
  ASSERT_TRUE(wait([&] { return app_->renders("ConflictNotice") > 0; }));
  EXPECT_TRUE(app_->find(kNotice).empty()) << html();
  set_conflicts(records);
  ASSERT_TRUE(wait([&] { return !app_->find(kNotice).empty(); })) << html();
  const std::string notice = app_->text(kNotice);
  EXPECT_NE(notice.find("\u201cconflict.txt\u201d was changed on two devices."), std::string::npos) << notice;
  EXPECT_EQ(notice.find("drive-blobs/"), std::string::npos) << notice;
  // It stays with the user across screens.
  go("Settings");
  EXPECT_EQ(history_->current_route(), "/profile/");
  EXPECT_EQ(app_->find(kNotice).size(), 1u) << html();

  // It leads to the Drive, where the banner holds the file's one row instead.
  app_->click(std::string(kNotice) + "//button[text()='Review in Drive']");
  EXPECT_EQ(history_->current_route(), "/drive");
  ASSERT_TRUE(wait([&] { return !app_->find(kBannerRow).empty(); })) << html();
  EXPECT_TRUE(app_->find(kNotice).empty()) << html();
  EXPECT_EQ(app_->find("//*[@data-conflict-banner]//*[@data-conflict-item]").size(), 1u);
  app_->click(std::string(kBannerRow) + "//button[text()='Preview']");
  EXPECT_EQ(app_->find("//*[@data-conflict-side='This device']/pre[text()='mine\nshared\n']").size(), 1u) << html();
  EXPECT_EQ(app_->find("//*[@data-conflict-side='Other device']/pre[text()='theirs\nshared\n']").size(), 1u);

  // Settled on the other device: the banner goes without the Drive being
  // left, and no other screen names the file any more.
  set_conflicts({});
  ASSERT_TRUE(wait([&] { return app_->find("//*[@data-conflict-banner]").empty(); })) << html();
  go("Chats");
  EXPECT_EQ(history_->current_route(), "/chats/");
  EXPECT_TRUE(app_->find(kNotice).empty()) << html();

  // Set aside, the notice stays away until what is in conflict changes.
  set_conflicts(records);
  ASSERT_TRUE(wait([&] { return !app_->find(kNotice).empty(); })) << html();
  app_->click(std::string(kNotice) + "//button[@title='Dismiss']");
  EXPECT_TRUE(app_->find(kNotice).empty()) << html();
  // A conflict more brings it back, naming both.
  std::vector<Json> more = records;
  more.push_back(Json::object({{"path", "drive/f2.json"}, {"typeName", "DriveEntry"}, {"id", "f2"},
                               {"local", Json::object({{"id", "f2"}, {"path", "b.txt"}, {"name", "b.txt"}})},
                               {"remote", Json::object({{"id", "f2"}, {"path", "b.txt"}, {"name", "b.txt"}})}}));
  set_conflicts(more);
  ASSERT_TRUE(wait([&] { return !app_->find(kNotice).empty(); })) << html();
  EXPECT_NE(app_->text(kNotice).find("2 files were changed on two devices: \u201cconflict.txt\u201d, \u201cb.txt\u201d."),
            std::string::npos)
      << app_->text(kNotice);
}

}  // namespace
}  // namespace conflict_notice_tests
