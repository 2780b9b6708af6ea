// The drive page and its actions on the in-memory page, over a real API
// application: the texts and bounds, the import, create, save, send and open
// actions, the apps strip, the storage figures and the conflict banner.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <ui_runtime/testing.hpp>

#include "drive/actions.hpp"
#include "drive/page.hpp"
#include "drive/save_to_drive.hpp"
#include "gui/contexts.hpp"
#include "drive/volume.hpp"
#include "drive_fixture.hpp"
#include "kit.hpp"
#include "quarn_client/drive.hpp"
#include "support/encoding.hpp"
#include "webview_host/protocol.hpp"

namespace quarn_app::drive {
namespace page_tests {

namespace cd = quarn_client::drive;
using support::Json;
using ui_runtime::Element;
using ui_runtime::h;

// Checks the drive's text helpers as plain functions, then its actions and pages against a real
// API application running on another thread. Actions run inside a click on a small harness
// component that owns the page's signals, while page tests click through the rendered HTML. Both
// settle the page again and again until a condition holds, because the results come from workers
// and the API thread. Signals, volume contents and the fake conflict lists carry over from step to
// step within a test, so later expectations rest on earlier ones and the order of the steps
// matters.
TEST(DriveTexts, BytesBarsAndDocumentNames) {
  // The unit is picked before rounding: 1048575 bytes is still below 1 MB, so it is divided by
  // 1024 to 1023.999 and prints as "1024.0 KB". At 5 GB the figure still counts in MB.
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 B"},           {1023, "1023 B"},        {1024, "1.0 KB"},
      {1536, "1.5 KB"},     {1048575, "1024.0 KB"},  {1048576, "1.0 MB"},
      {5ull << 30, "5120.0 MB"}};
  for (const auto& [n, want] : sizes) EXPECT_EQ(format_bytes(n), want) << n;
  // The width is a whole percentage of the second argument, held at 100. A zero total gives 0
  // instead of a division, 1 of 201 is 0.4975 percent and rounds down to 0, and 30 of 10 is cut
  // from 300 to 100.
  EXPECT_EQ(bar_width(10, 10), 100u);
  EXPECT_EQ(bar_width(10, 0), 0u);
  EXPECT_EQ(bar_width(1, 200), 1u);   // 0.5 rounds away from zero
  EXPECT_EQ(bar_width(1, 201), 0u);
  EXPECT_EQ(bar_width(30, 10), 100u);
  // The plain name is tried first and the numbering starts at 2, so two taken names lead to
  // "Untitled 3".
  EXPECT_EQ(unique_document_path({}, "Untitled", "docx"), "Documents/Untitled.docx");
  EXPECT_EQ(unique_document_path({"Documents/Untitled.docx"}, "Untitled", "docx"), "Documents/Untitled 2.docx");
  EXPECT_EQ(unique_document_path({"Documents/Untitled.docx", "Documents/Untitled 2.docx"}, "Untitled", "docx"),
            "Documents/Untitled 3.docx");
  // Paths are compared by case: "documents/" does not occupy a name in "Documents/".
  EXPECT_EQ(unique_document_path({"documents/Untitled.docx"}, "Untitled", "docx"), "Documents/Untitled.docx");
  EXPECT_EQ(document_kind(4)->extension, "docx");
  EXPECT_FALSE(document_kind(3).has_value());
  EXPECT_EQ(app_description(PuterAppId::Tasks), "To-do lists and reminders");
}

// Each app card's address is served from beside the program, and its page
// says plainly that the app is not in this build.
TEST(DriveTexts, EachAppCardOpensItsOwnPage) {
  for (const PuterAppId app : {PuterAppId::Calendar, PuterAppId::PhotoStudio, PuterAppId::VectorStudio, PuterAppId::Tasks}) {
    for (const bool bridge : {true, false}) {
      // Both forms of the address must carry a query, since erasing from the position of a missing
      // '?' would throw std::out_of_range. What remains after the two cuts is the bare path that
      // the embedded server looks up.
      std::string url = office_ui::puter_embed::puter_app_url_with_bridge(app, bridge);
      ASSERT_TRUE(url.starts_with(webview_host::kEmbedOrigin)) << url;
      url.erase(0, webview_host::kEmbedOrigin.size());
      url.erase(url.find('?'));
      const webview_host::HttpResponse served = webview_host::serve_embedded(QUARN_BUILT_DIR, url);
      EXPECT_EQ(served.status, 200) << url;
      const std::string title(office_ui::puter_embed::puter_app_title(app));
      EXPECT_NE(served.body_text().find(title + " is not included in this build"), std::string::npos) << url;
    }
  }
}

// A component that owns a page's signals and runs what the test hands it
// inside a click, as the page's handlers run.
struct HarnessState {
  // Empty until the first render, because the signals can only be made by hooks inside the
  // component.
  std::optional<PageSignals> s;
  // Must be set before the button is clicked; the fixture's act() replaces it for each step.
  std::function<void(const PageSignals&)> act;
  int opened_calls = 0;
};
// Equality is identity of the shared state, so filling in its fields never makes the props differ.
struct HarnessProps {
  std::shared_ptr<HarnessState> st;
  friend bool operator==(const HarnessProps& a, const HarnessProps& b) { return a.st == b.st; }
};
Element Harness(const HarnessProps& p) {
  auto st = p.st;
  const auto on_doc = ui_runtime::use_callback<void(bool)>([st](bool) { ++st->opened_calls; });
  // The signals are given by position and must follow the field order of PageSignals. Several have
  // the same type, such as the bool and std::uint64_t ones, so two swapped entries would still
  // compile. Braces also fix the evaluation order from left to right, which keeps the hook calls
  // in the same order on each render.
  PageSignals s{ui_runtime::use_signal(std::optional<std::string>{}),
                ui_runtime::use_signal(false),
                ui_runtime::use_signal(std::uint64_t{0}),
                ui_runtime::use_signal(std::uint64_t{0}),
                ui_runtime::use_signal(std::optional<OpenedFile>{}),
                ui_runtime::use_signal(std::optional<PuterAppId>{}),
                ui_runtime::use_signal(false),
                ui_runtime::use_signal(std::optional<Files>{}),
                ui_runtime::use_signal(std::uint64_t{0}),
                ui_runtime::use_signal(std::vector<std::pair<std::string, std::uint64_t>>{}),
                ui_runtime::use_signal(std::vector<cd::FileConflict>{}),
                on_doc};
  // Hands the signals out to the test, which reads them with peek() between clicks.
  st->s = s;
  return h("button").id("go").on("click", [st](ui_runtime::Event&) { st->act(*st->s); });
}

// Gives each test its own user, bare repository and folder. A test works either through act(),
// which drives the signals in the harness, or through page(), which renders the whole drive page;
// both use the same user_.
class DrivePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::temp_root(::testing::UnitTest::GetInstance()->current_test_info()->name());
    user_ = testing::start_user(root_, "me");
    // The conflict and resolution lists are statics shared by the whole process, so an earlier
    // test's records would otherwise show up here. The route handlers take the same mutex on the
    // API thread.
    std::lock_guard l(testing::fake_mutex());
    testing::fake_conflicts().clear();
    testing::resolutions().clear();
  }
  void TearDown() override {
    // The page and the harness go first, as the page's props hold a copy of the API handle.
    // finish() then waits for the pushes before it drops the fixture's handle and deletes the
    // folder those pushes read from.
    page_.reset();
    app_.reset();
    testing::finish(user_, root_);
  }
  // With trash set, the volume is the Trash view of the same personal drive. It refuses writes,
  // which the tests use as a quick and certain failure.
  std::shared_ptr<DriveVolume> volume(bool trash = false) {
    return register_drive(DriveScope::personal(), user_.password, user_.workdir.string(), "sync", user_.api, trash);
  }
  // Settles the page until `done`, letting the workers and the API thread run.
  template <typename T>
  bool wait(T& app, const std::function<bool()>& done) {
    // Gives up after 3000 rounds of 5 ms, so at least 15 seconds of sleeping. The condition is
    // tested after settle(), so it sees whatever the workers have delivered by then.
    for (int i = 0; i < 3000; ++i) {
      app.settle();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Runs `act` in the harness and waits for `done`.
  void act(std::function<void(const PageSignals&)> fn, const std::function<bool(const PageSignals&)>& done) {
    // The harness app is made once per test and kept, so signal values survive from one act() to
    // the next. A `done` condition must therefore be false before the click, or the wait ends at
    // once on an old value.
    if (!app_) {
      harness_ = std::make_shared<HarnessState>();
      app_ = std::make_unique<ui_runtime::testing::TestApp>(Harness, HarnessProps{harness_});
      app_->start();
    }
    harness_->act = std::move(fn);
    app_->click("//button[@id='go']");
    // A fatal assertion returns only from this helper; the calling test carries on with its next
    // line.
    ASSERT_TRUE(wait(*app_, [&] { return done(*harness_->s); })) << "the action did not finish";
  }
  const PageSignals& s() { return *harness_->s; }
  // Posts an entry record straight to the API without going through a volume, so a test can claim
  // any size without supplying the bytes.
  std::string run_post(Json body) {
    auto r = quarn_client::testing::run(user_.api->dispatch("POST", "/resources/drive-entrys", std::move(body)));
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return r.body.dump();
  }
  // The placeholder keeps a status that was never set apart from one set to an empty text.
  std::string status() { return s().status.peek().value_or("<none>"); }

  // The group "Team" is present on each page, while contacts are the caller's choice. The props
  // are captured by value, so the component factory does not depend on this function's locals.
  parlora_ui::test::Page& page(std::vector<DriveContact> contacts = {}) {
    DrivePageProps props;
    props.handle = user_.api;
    props.password = user_.password;
    props.workdir = user_.workdir.string();
    props.contacts = std::move(contacts);
    props.groups = {DriveContact{"g1", "Team"}};
    page_ = std::make_unique<parlora_ui::test::Page>(
        parlora_ui::test::env_with([props](int) { return ui_runtime::component(DrivePage, props); }));
    return *page_;
  }

  std::filesystem::path root_;
  testing::DriveUser user_;
  std::shared_ptr<HarnessState> harness_;
  std::unique_ptr<ui_runtime::testing::TestApp> app_;
  std::unique_ptr<parlora_ui::test::Page> page_;
};

TEST_F(DrivePageTest, ImportParksLargeListsAndStopsAtTheFirstFailure) {
  auto v = volume();
  bool started = true;
  // A file of exactly the bound is already large: the call returns false, the list waits in
  // pending_import and no tick moves, as nothing was written.
  act([&](const PageSignals& sig) { started = import_files(v, {{"big.bin", vol::Bytes(LARGE_FILE_BYTES, 'b')}}, false, sig); },
      [](const PageSignals& sig) { return sig.pending_import.peek().has_value(); });
  EXPECT_FALSE(started);
  EXPECT_EQ(s().volume_tick.peek(), 0u);
  // Just under the bound the import starts at once (into the Trash, which
  // refuses it quickly, so no 50 MB go through the store).
  act([&](const PageSignals& sig) {
        started = import_files(volume(true), {{"under.bin", vol::Bytes(LARGE_FILE_BYTES - 1, 'u')}}, false, sig);
      },
      [](const PageSignals& sig) { return sig.status.peek().has_value(); });
  // The return value only says that the import was begun; its failure arrives later through the
  // status.
  EXPECT_TRUE(started);
  EXPECT_EQ(status(), "Import failed: trash is read-only; restore first");
  // A finished import raises volume_tick and usage_tick by one for the list as a whole.
  act([&](const PageSignals& sig) { (void)import_files(v, {{"small.txt", support::to_bytes("s")}}, false, sig); },
      [](const PageSignals& sig) { return sig.volume_tick.peek() == 1; });
  EXPECT_EQ(status(), "Imported into Drive");
  EXPECT_EQ(s().usage_tick.peek(), 1u);
  EXPECT_EQ(v->read("small.txt").value(), support::to_bytes("s"));
  // The status still reads "Imported into Drive" from the step before, so the wait looks for a
  // change of text. Files are taken in list order: one.txt is stored, "../two.txt" is refused and
  // three.txt is never tried. Nothing is rolled back, and volume_tick stays at 1 although one.txt
  // is there.
  act([&](const PageSignals& sig) {
        (void)import_files(v,
                           {{"one.txt", support::to_bytes("1")}, {"../two.txt", support::to_bytes("2")},
                            {"three.txt", support::to_bytes("3")}},
                           false, sig);
      },
      [](const PageSignals& sig) { return sig.status.peek() != std::optional<std::string>("Imported into Drive"); });
  EXPECT_EQ(status(), "Import failed: invalid path");
  EXPECT_TRUE(v->read("one.txt").has_value());
  EXPECT_FALSE(v->read("three.txt").has_value());
  EXPECT_EQ(s().volume_tick.peek(), 1u);
  // An empty list counts as a success: it replaces the failure text and moves volume_tick from 1
  // to 2.
  act([&](const PageSignals& sig) { (void)import_files(v, {}, false, sig); },
      [](const PageSignals& sig) { return sig.volume_tick.peek() == 2; });
  EXPECT_EQ(status(), "Imported into Drive");
}

// One long sequence on a single volume. Each step leaves files, an open document or a status that
// the next step's names and wait conditions build on.
TEST_F(DrivePageTest, CreateSaveSendAndOpen) {
  auto v = volume();
  act([&](const PageSignals& sig) { ui_runtime::spawn(create_blank_and_open(v, 4, false, sig)); },
      [](const PageSignals& sig) { return sig.opened.peek().has_value(); });
  EXPECT_EQ(s().opened.peek()->path, "Documents/Untitled.docx");
  EXPECT_EQ(kind_label(s().opened.peek()->prepared), "Word processor");
  EXPECT_EQ(harness_->opened_calls, 1);
  EXPECT_EQ(v->list("").value()[0].name, "Documents");
  // The read-only flag concerns the opened document alone. The file is still created, and as
  // Untitled.docx is taken it becomes "Untitled 2.docx".
  act([&](const PageSignals& sig) { ui_runtime::spawn(create_blank_and_open(v, 4, true, sig)); },
      [](const PageSignals& sig) { return sig.opened.peek()->path != "Documents/Untitled.docx"; });
  EXPECT_EQ(s().opened.peek()->path, "Documents/Untitled 2.docx");
  EXPECT_TRUE(s().opened.peek()->read_only);
  // Names are compared with their extension, so Untitled.txt is free despite the two .docx files.
  // A new text document has no bytes at all.
  act([&](const PageSignals& sig) { ui_runtime::spawn(create_blank_and_open(v, 8, false, sig)); },
      [](const PageSignals& sig) { return sig.opened.peek()->path == "Documents/Untitled.txt"; });
  EXPECT_TRUE(v->read("Documents/Untitled.txt").value().empty());
  // A number that stands for no document kind ends as a text in the status.
  act([&](const PageSignals& sig) { ui_runtime::spawn(create_blank_and_open(v, 0, false, sig)); },
      [](const PageSignals& sig) { return sig.status.peek().has_value(); });
  EXPECT_EQ(status(), "not an engine app");

  // Saving writes the file; a Trash volume refuses and leaves "Unsaved".
  act([&](const PageSignals& sig) {
        // Set inside the click because a successful save is recognised by the flag going back to
        // false. It was false before, so without this line the wait would end before anything was
        // saved.
        sig.dirty.set(true);
        ui_runtime::spawn(save_opened_document("Documents/Untitled.txt", support::to_bytes("typed"), v, sig));
      },
      [](const PageSignals& sig) { return !sig.dirty.peek(); });
  EXPECT_EQ(status(), "Saved");
  EXPECT_EQ(v->read("Documents/Untitled.txt").value(), support::to_bytes("typed"));
  act([&](const PageSignals& sig) {
        sig.dirty.set(true);
        // The refused save keeps the dirty flag, so this wait has to watch the status instead.
        ui_runtime::spawn(save_opened_document("Documents/Untitled.txt", support::to_bytes("x"), volume(true), sig));
      },
      [](const PageSignals& sig) { return sig.status.peek() != std::optional<std::string>("Saved"); });
  EXPECT_EQ(status(), "Save failed \u2014 file stays on this device. trash is read-only; restore first");
  EXPECT_TRUE(s().dirty.peek());

  // A copy goes beside the open file under a name no file has yet, and is
  // then the file open; the original and the file of that name stay.
  ASSERT_TRUE(v->write("Documents/copy.txt", support::to_bytes("keep")).has_value());
  act([&](const PageSignals& sig) {
        sig.dirty.set(true);
        // Only a bare name is passed; the folder comes from the file now open,
        // Documents/Untitled.txt. Documents/copy.txt exists, so the number goes in before the
        // extension and gives "copy (2).txt".
        ui_runtime::spawn(save_opened_document_as("copy.txt", support::to_bytes("edited"), v, sig));
      },
      [](const PageSignals& sig) { return !sig.dirty.peek(); });
  EXPECT_EQ(status(), "Saved as copy (2).txt");
  EXPECT_EQ(v->read("Documents/copy.txt").value(), support::to_bytes("keep"));
  EXPECT_EQ(v->read("Documents/copy (2).txt").value(), support::to_bytes("edited"));
  EXPECT_EQ(v->read("Documents/Untitled.txt").value(), support::to_bytes("typed"));
  EXPECT_EQ(s().opened.peek()->path, "Documents/copy (2).txt");
  EXPECT_EQ(s().opened.peek()->name, "copy (2).txt");

  // An empty file is not sent.
  OpenedFile empty{s().opened.peek()->prepared, "Documents/Untitled 2.docx", "Untitled 2.docx", false};
  ASSERT_TRUE(v->write("empty.txt", {}).has_value());
  // Points at a file that exists but holds no bytes, so the refusal comes from the zero length and
  // not from a missing file. The prepared part is borrowed from the open document just to fill the
  // struct.
  empty.path = "empty.txt";
  act([&](const PageSignals& sig) {
        sig.send_open.set(true);
        ui_runtime::spawn(send_opened_file(empty, user_.api, "nobody", v, sig));
      },
      [](const PageSignals& sig) { return sig.status.peek() == std::optional<std::string>("Could not read file to send"); });
  // The send dialog's flag stays set after a failure.
  EXPECT_TRUE(s().send_open.peek());

  // No app: the status says so; a media file opens view only; the path's
  // type counts when the name has none.
  act([&](const PageSignals& sig) {
        // open_prepared is called directly and not spawned, as the request already brings the
        // bytes with it.
        OpenFileRequest r;
        r.path = "x.zzz";
        r.name = "x.zzz";
        r.bytes = support::to_bytes("z");
        open_prepared(r, false, sig);
      },
      [](const PageSignals& sig) { return sig.status.peek()->find("download") != std::string::npos; });
  EXPECT_EQ(status(), "no app for type: .zzz \u2014 download from the explorer instead.");
  act([&](const PageSignals& sig) {
        OpenFileRequest r;
        r.path = "notes/readme.md";
        r.name = "readme";
        r.bytes = support::to_bytes("# hi");
        open_prepared(r, false, sig);
      },
      [](const PageSignals& sig) { return sig.opened.peek()->path == "notes/readme.md"; });
  EXPECT_EQ(kind_label(s().opened.peek()->prepared), "Text / Markdown");
  act([&](const PageSignals& sig) {
        // Four bytes are no complete image, yet the file opens as media, so the choice does not
        // depend on decoding it.
        OpenFileRequest r;
        r.path = "p.png";
        r.name = "p.png";
        r.bytes = vol::Bytes{0x89, 'P', 'N', 'G'};
        open_prepared(r, false, sig);
      },
      [](const PageSignals& sig) { return sig.opened.peek()->path == "p.png"; });
  EXPECT_TRUE(is_media(s().opened.peek()->prepared));
}

TEST_F(DrivePageTest, UsedIsWhatTheDriveTakesOnDiskOnceOldVersionsAreReclaimed) {
  auto local = register_drive(DriveScope::personal(), user_.password, user_.workdir.string(), "local", user_.api,
                              false);
  // Four different contents under one path give four content-addressed files, of which only the
  // last is still referred to.
  for (char version : {'1', '2', '3', '4'}) {
    ASSERT_TRUE(local->write("video.bin", vol::Bytes(100'000, static_cast<std::uint8_t>(version))).has_value());
  }
  // A small synced file is kept inline and adds nothing to the content folder. Its text, "inline",
  // is the 6 bytes added to the expected total at the end.
  ASSERT_TRUE(volume()->write("small.txt", support::to_bytes("inline")).has_value());
  const auto cas = user_.workdir / ".drive-cas";
  std::size_t before = 0;
  for (const auto& f : std::filesystem::directory_iterator(cas)) {
    ++before;
    // Past the grace a fresh write keeps.
    std::filesystem::last_write_time(f.path(), f.last_write_time() - std::chrono::minutes(5));
  }
  // Four files, so overwriting alone reclaims nothing; the refresh below does that and then
  // reports the usage.
  EXPECT_EQ(before, 4u);
  act([&](const PageSignals& sig) { ui_runtime::spawn(refresh_task(user_.api, sig, user_.workdir.string())); },
      [](const PageSignals& sig) { return sig.used_bytes.peek() > 0; });
  std::vector<std::filesystem::path> left;
  for (const auto& f : std::filesystem::directory_iterator(cas)) left.push_back(f.path());
  ASSERT_EQ(left.size(), 1u);
  // The name follows from the password and the content, so it can be computed again here to prove
  // that the survivor is version '4' and not merely some single file.
  const auto last = cd::content_name(user_.password, vol::Bytes(100'000, '4')).value();
  EXPECT_EQ(left[0].filename().string(), last);
  EXPECT_EQ(local->read("video.bin").value(), vol::Bytes(100'000, '4'));
  // The one sealed file as it lies on disk, and the inline file's bytes.
  EXPECT_EQ(s().used_bytes.peek(), std::filesystem::file_size(left[0]) + 6);
}

TEST_F(DrivePageTest, SidebarStripFiguresAndConflicts) {
  auto v = volume();
  ASSERT_TRUE(v->write("notes.txt", support::to_bytes("local\nsame\n")).has_value());
  // A file whose recorded size passes the large-vault line.
  auto big = run_post(Json::object({{"scopeKind", "personal"}, {"path", "big"}, {"name", "big"}, {"kind", "file"},
                                    {"size", static_cast<long long>(LARGE_FILE_BYTES)}, {"storageMode", "inline"},
                                    {"syncPolicy", "sync"}}));
  // The API assigns the id, and the conflict records must carry the same one to be matched to
  // notes.txt.
  std::string local_id;
  const auto entries = quarn_client::testing::run(cd::list_entries(user_.api));
  ASSERT_TRUE(entries.has_value());
  for (const auto& e : *entries) {
    if (e.path == "notes.txt") local_id = e.id;
  }
  {
    // The lock ends with this block, before the page starts. fake_list needs the same mutex on the
    // API thread, so holding it during the waits below would keep the conflicts from ever
    // arriving.
    std::lock_guard l(testing::fake_mutex());
    // Two records share one id, the first for the entry's fields and the second for its bytes in
    // Base64. The third has a number as its path and must be left out without disturbing the
    // others.
    testing::fake_conflicts() = {
        Json::object({{"path", "drive/" + local_id + ".json"},
                      {"typeName", "DriveEntry"},
                      {"id", local_id},
                      {"local", Json::object({{"path", "notes.txt"}})},
                      {"remote", Json::object({{"id", local_id}, {"scopeKind", "personal"}, {"path", "notes.txt"}, {"name", "notes.txt"},
                                               {"kind", "file"}, {"storageMode", "inline"}, {"syncPolicy", "sync"}})}}),
        Json::object({{"path", "drive-blobs/" + local_id + ".json"},
                      {"typeName", "DriveBlob"},
                      {"id", local_id},
                      {"local", Json::object({{"data", support::base64_encode(support::to_bytes("local\nsame\n"))}})},
                      {"remote", Json::object({{"data", support::base64_encode(support::to_bytes("remote\nsame\n"))}})}}),
        Json::object({{"path", 5}}),
    };
  }
  auto& p = page({DriveContact{"c1", "Carol"}});
  auto& app = p.app();
  ASSERT_TRUE(wait(app, [&] { return !app.find("//p[text()='Drive sync conflicts']").empty(); })) << p.html();
  ASSERT_TRUE(wait(app, [&] { return !app.find("//span[contains(text(),'Used ')]").empty() ||
                                     app.html().find("Used 50.0 MB") != std::string::npos; }));
  // The figure comes from the recorded size of "big", for which no content was stored, plus the 11
  // bytes of notes.txt. It loads apart from the conflict list, so it has a wait of its own.
  ASSERT_TRUE(wait(app, [&] { return app.html().find("Large vault") != std::string::npos; })) << p.html();
  // The entry's and the bytes' records are one row named by the file (a
  // record without a path has none); nine strip cards on the own drive.
  EXPECT_EQ(app.find("//div[contains(@class,'mt-2 flex flex-wrap')]").size(), 1u);
  EXPECT_EQ(app.find("//*[@data-conflict-item='notes.txt']/span[text()='notes.txt']").size(), 1u) << p.html();
  EXPECT_EQ(app.find("//button[contains(@class,'min-w-[9.5rem]')]").size(), 9u);
  EXPECT_EQ(app.find("//aside/button[text()='Carol']").size(), 1u);
  EXPECT_EQ(app.find("//aside/button[text()='Team']").size(), 1u);
  EXPECT_NE(app.html().find("width: 100%"), std::string::npos);
  // The demo folder arrives with the start-up task.
  ASSERT_TRUE(wait(app, [&] { return v->read("Demo/welcome.txt").has_value(); }));

  // The preview sets the two versions' texts side by side.
  app.click("(//button[text()='Preview'])[1]");
  EXPECT_EQ(app.find("//*[@data-conflict-side='This device']/pre[text()='local\nsame\n']").size(), 1u) << p.html();
  EXPECT_EQ(app.find("//*[@data-conflict-side='Other device']/pre[text()='remote\nsame\n']").size(), 1u);
  EXPECT_EQ(app.find("//div[contains(@class,'grid-cols-2')]/*[@data-conflict-side]").size(), 2u);

  app.click("(//button[text()='Keep both'])[1]");
  // The lock is taken inside the condition and held for one check only, which leaves fake_resolve
  // free to record the choice between rounds.
  ASSERT_TRUE(wait(app, [&] {
    std::lock_guard l(testing::fake_mutex());
    return !testing::resolutions().empty();
  })) << p.html();
  // Read without a further wait, so the copy has to be stored before the resolution is sent.
  EXPECT_EQ(v->read("notes.txt").value(), support::to_bytes("local\nsame\n"));
  EXPECT_EQ(v->read("notes (conflict).txt").value(), support::to_bytes("remote\nsame\n"));
  {
    std::lock_guard l(testing::fake_mutex());
    ASSERT_FALSE(testing::resolutions().empty());
    // Keeping both is sent as "local": notes.txt stays as it is on this device, and the other
    // version already lives on as "notes (conflict).txt".
    EXPECT_EQ(cd::str_field(testing::resolutions().back(), "choice"), "local");
  }
  // The row is still there to click because fake_resolve only records the choice and fake_list
  // goes on returning the same records. The wait looks at the last resolution, as the list already
  // holds the one from "Keep both".
  app.click("(//button[text()='Keep theirs'])[1]");
  ASSERT_TRUE(wait(app, [&] {
    std::lock_guard l(testing::fake_mutex());
    return cd::str_field(testing::resolutions().back(), "choice") == std::optional<std::string>("remote");
  }));

  // The Trash has no strip.
  ASSERT_TRUE(v->write("old.txt", support::to_bytes("old")).has_value());
  // Passing false moves the file to the Trash instead of deleting it, which supplies the item
  // restored further down.
  ASSERT_TRUE(v->remove("old.txt", false).has_value());
  // A contact's drive is headed by the contact's name.
  app.click("//aside/button[text()='Carol']");
  ASSERT_TRUE(wait(app, [&] { return !app.find("//nav//*[text()='Carol']").empty(); })) << p.html();
  // The raw contact id must not be used as a heading when the name is known.
  EXPECT_EQ(app.html().find("Contact c1"), std::string::npos);
  app.click("//aside/button[text()='My Drive']");
  app.click("//aside/button[text()='Trash']");
  EXPECT_TRUE(app.find("//button[contains(@class,'min-w-[9.5rem]')]").empty());

  // An item there is restored from its menu, and the trash is emptied only
  // once the user says so.
  const std::string old_item = "//*[@data-explorer-item='old.txt']";
  ASSERT_TRUE(wait(app, [&] { return !app.find(old_item).empty(); })) << p.html();
  app.dispatch(old_item, "contextmenu", ui_runtime::testing::mouse_at(40, 50));
  app.click("//div[contains(@class,'z-[61]')]/button[normalize-space(.)='Restore']");
  ASSERT_TRUE(wait(app, [&] { return v->read("old.txt").has_value(); })) << p.html();
  ASSERT_TRUE(wait(app, [&] { return app.html().find("Restored old.txt to My Drive") != std::string::npos; })) << p.html();
  ASSERT_TRUE(v->remove("old.txt", false).has_value());
  // The file was removed through the volume and not through the page, so the test leaves the Trash
  // and comes back to have it listed afresh.
  app.click("//aside/button[text()='My Drive']");
  app.click("//aside/button[text()='Trash']");
  ASSERT_TRUE(wait(app, [&] { return !app.find(old_item).empty(); })) << p.html();
  app.dispatch("//*[@data-file-explorer-drop]", "contextmenu", ui_runtime::testing::mouse_at(40, 50));
  app.click("//div[contains(@class,'z-[61]')]/button[normalize-space(.)='Empty trash']");
  ASSERT_FALSE(app.find("//h2[.='Empty trash']").empty()) << p.html();
  // The menu entry only opens the question, so the Trash must still hold its item here.
  EXPECT_FALSE(volume(true)->list("").value().empty());
  // The path is limited to the footer because the menu entry, the heading and this button share
  // one text.
  app.click("//footer//button[normalize-space(.)='Empty trash']");
  ASSERT_TRUE(wait(app, [&] { return volume(true)->list("").value().empty(); })) << p.html();
  EXPECT_FALSE(v->read("old.txt").has_value());
  (void)big;
}

}  // namespace page_tests

namespace save_page_tests {

namespace cd = quarn_client::drive;
using support::Json;
using ui_runtime::Element;

// Carries the API handle and contact ids into the component, and its client context back out so
// that the test can log out in mid-run. The map leads from the page's numeric contact ids to the
// API's own ids.
struct SaveHostState {
  std::optional<gui::ClientCtx> ctx;
  quarn_client::handle::ApiHandlePtr api;
  std::map<std::uint64_t, std::string> contact_ids;
};
struct SaveHostProps {
  std::shared_ptr<SaveHostState> st;
  friend bool operator==(const SaveHostProps& a, const SaveHostProps& b) { return a.st == b.st; }
};
Element SaveHost(const SaveHostProps& p) {
  auto st = p.st;
  // Built in a hook so that later renders keep the same context. Making it anew each time would
  // put back the API handle that the test clears to act as logged out.
  const auto ctx = ui_runtime::use_hook([st] {
    gui::ClientCtx c = gui::make_client_ctx();
    c.api.set(st->api);
    c.contact_ids.set(st->contact_ids);
    return c;
  });
  // Has to come before the page is rendered, which looks the context up.
  ui_runtime::provide_context(ctx);
  st->ctx = ctx;
  return save_to_drive_page(10, std::nullopt);
}

TEST(SaveToDrivePage, SavesBesideTheFileInTheChosenScopeAndStartsOnMyDrive) {
  const auto root = testing::temp_root("save-page");
  auto user = testing::start_user(root, "me");
  parlora_ui::data::models::Contact carol;
  carol.id = 1;
  carol.display_name = "Carol";
  parlora_ui::data::models::Chat chat;
  chat.id = 10;
  // The ids form a chain: chat 10 is the one SaveHost shows, its contact is 1, and contact_ids
  // turns 1 into "api-c1", the scope in which files saved to "This chat" are looked for.
  chat.kind = parlora_ui::data::models::DirectChat{1};
  parlora_ui::data::models::Message with_file;
  with_file.id = 1;
  // "aGk=" decodes to "hi", which matches the stated size of 2.
  with_file.attachment = parlora_ui::data::models::MessageAttachment{"notes.txt", "text/plain",
                                                                     "data:text/plain;base64,aGk=", 2};
  parlora_ui::data::models::Message broken = with_file;
  broken.id = 2;
  broken.attachment->name = "broken.txt";
  // '@' is not in the Base64 alphabet, so decoding fails. All else but the id and name is copied
  // from the good message.
  broken.attachment->data_url = "data:text/plain;base64,@@";
  chat.messages = parlora_ui::data::models::MessageList{with_file, broken};
  auto st = std::make_shared<SaveHostState>();
  st->api = user.api;
  st->contact_ids = {{1, "api-c1"}};
  parlora_ui::test::Page page(parlora_ui::test::env_with(
      [st](int) { return ui_runtime::component(SaveHost, SaveHostProps{st}); },
      parlora_ui::state::AppState::make({carol}, {chat}, {}, {})));
  auto& app = page.app();
  app.click("//button[text()='Docs']");
  auto save_first = [&] { app.click("(//button[text()='Save to Drive'])[1]"); };
  // Asks the API directly instead of reading the page, and sorts the paths so that comparisons do
  // not depend on storage order. A failed listing counts as empty.
  auto listed = [&](const DriveScope& scope) {
    auto l = quarn_client::testing::run(cd::list_scope(user.api, scope, false));
    std::vector<std::string> out;
    for (const auto& e : l.value_or(std::vector<DriveEntry>{})) out.push_back(e.path);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto wait_for = [&](const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
      app.settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  };
  // "This chat" twice for two files of one name: both are kept.
  for (int round = 0; round < 2; ++round) {
    // The dialog is opened and the scope chosen again in each round, since a choice does not
    // outlast the dialog.
    save_first();
    ASSERT_EQ(app.find("//label[contains(., 'This chat')]/input").size(), 1u) << page.html();
    app.dispatch("//label[contains(., 'This chat')]/input", "change", ui_runtime::testing::form_value("true"));
    app.click("//div[contains(@class,'flex flex-col gap-2 text-sm')]//button[text()='Save']");
    // The dialog closes on the click, before the file is stored, so the entry itself has to be
    // waited for.
    EXPECT_TRUE(app.find("//h2[text()='Save to Drive']").empty());
    ASSERT_TRUE(wait_for([&] { return listed(DriveScope::contact("api-c1")).size() == static_cast<std::size_t>(round + 1); }));
  }
  // "notes (2).txt" comes first because a space sorts before a dot.
  EXPECT_EQ(listed(DriveScope::contact("api-c1")), (std::vector<std::string>{"notes (2).txt", "notes.txt"}));
  // The next opening starts on "My Drive" again: a plain Save stores there.
  save_first();
  app.click("//div[contains(@class,'flex flex-col gap-2 text-sm')]//button[text()='Save']");
  ASSERT_TRUE(wait_for([&] { return listed(DriveScope::personal()).size() == 1; }));
  // Malformed Base64 closes the dialog and writes nothing.
  app.click("(//button[text()='Save to Drive'])[2]");
  app.click("//div[contains(@class,'flex flex-col gap-2 text-sm')]//button[text()='Save']");
  EXPECT_TRUE(app.find("//h2[text()='Save to Drive']").empty());
  // Logged out, Save leaves the dialog open.
  st->ctx->api.set(nullptr);
  save_first();
  // Only the page's context has lost its handle; user.api still works, so the listing below can go
  // on asking.
  app.click("//div[contains(@class,'flex flex-col gap-2 text-sm')]//button[text()='Save']");
  EXPECT_EQ(app.find("//h2[text()='Save to Drive']").size(), 1u);
  // A write that must not happen cannot be waited for, so a fixed pause gives it time to show. The
  // count of 1 then covers both the malformed file and the logged-out save.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(listed(DriveScope::personal()).size(), 1u);
  testing::finish(user, root);
}

}  // namespace save_page_tests
}  // namespace quarn_app::drive
