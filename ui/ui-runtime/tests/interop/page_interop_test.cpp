// The page interpreter in jsdom applies the same batches as the test DOM and
// serialises the same way, and the event records it sends decode here.
#include "quarn_npm_install.hpp"
#include "quarn_test_paths.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../kit.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"
#include "ui_runtime/page.hpp"
#include "ui_runtime/virtual_dom.hpp"

namespace ui_runtime {
namespace {

namespace fs = std::filesystem;
using support::Json;
using testing::TestApp;

const fs::path kJsdom = fs::path(QUARN_NPM_CACHE) / "jsdom-26.1.0";

// On failure `why` carries the reason, which the fixture prints.
bool ensure_jsdom(std::string& why) {
  return quarn_testing::npm_install_once(kJsdom, "jsdom@26.1.0", "", "node_modules/jsdom/package.json", why);
}

// Runs the harness over `input` and gives its JSON answer.
Json run_page(Json input) {
  // The scripts come from the library's own functions and are put into the input, so the harness
  // needs no copy of them that could fall behind.
  Json scripts = Json::array({Json(page_core_script()), Json(std::string(page_native_script())),
                              Json(std::string(page_query_script()))});
  input.set("scripts", scripts);
  // The process id keeps test processes running side by side out of each other's files. Calls
  // within one process reuse the name, which works because the directory is removed before the
  // function returns.
  fs::path dir = fs::temp_directory_path() / ("ui_runtime_interop_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path in = dir / "input.json", out = dir / "output.json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before node reads it.
  std::ofstream(in) << input.dump();
  fs::path harness = fs::path(QUARN_SOURCE_DIR) / "ui/ui-runtime/tests/interop/page_harness.js";
  // The quotes keep a path with spaces in one piece. Only standard output goes to the file, so
  // what node writes to standard error stays visible in the test's output.
  std::string cmd = "node '" + harness.string() + "' '" + kJsdom.string() + "' '" + in.string() + "' > '" +
                    out.string() + "'";
  int rc = std::system(cmd.c_str());
  // A failed run is noted but not fatal; the output is still read, as it may hold the harness's
  // own error.
  EXPECT_EQ(rc, 0) << cmd;
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  // Must come after the output has been read into `text`.
  fs::remove_all(dir);
  auto j = support::parse_json(text.str());
  EXPECT_TRUE(j) << text.str().substr(0, 2000);
  // Callers check is_object on the result, so this null value stops them before they look up
  // members.
  if (!j) return Json();
  if (const Json* err = j->find("error"); err != nullptr && !err->is_null()) ADD_FAILURE() << err->as_string();
  return *j;
}

// Batches are raw bytes, which a JSON string cannot carry as they are.
std::string b64(const std::vector<std::uint8_t>& bytes) { return support::base64_encode(bytes); }

// One list entry. The key gives it its identity across renders, and the shape picks which of three
// forms Page renders it in: 1 is a fragment, 2 a component, and other values a plain element.
struct Item {
  int key;
  std::string text;
  int shape;
  friend bool operator==(const Item&, const Item&) = default;
};

struct RowProps {
  std::string text;
  friend bool operator==(const RowProps&, const RowProps&) = default;
};
Element Row(const RowProps& p) { return h("li").cls("row").child(text(p.text)); }

// Lets the test reach the page's signals: Page writes its own signals through these pointers on
// render, and the test then reads and sets them from outside. The targets must outlive the app.
struct PageProps {
  Signal<std::vector<Item>>* items_out;
  Signal<int>* clicks_out;
  friend bool operator==(const PageProps&, const PageProps&) = default;
};

// Puts the things the two DOMs could disagree on into one tree: keyed rows of different forms,
// live properties, text and attributes that need escaping, an svg subtree and a paragraph that
// comes and goes.
Element Page(const PageProps& p) {
  // Starts with one item of each shape, so the first batch already covers all three forms.
  auto items = use_signal(std::vector<Item>{{1, "one", 0}, {2, "two", 1}, {3, "three", 2}});
  auto clicks = use_signal(0);
  auto draft = use_signal(std::string());
  auto focused = use_signal(false);
  auto wheel = use_signal(0.0);
  *p.items_out = items;
  *p.clicks_out = clicks;
  std::vector<Element> rows;
  for (const auto& it : items.read()) {
    std::string k = std::to_string(it.key);
    if (it.shape == 1) {
      // One key stands for two sibling nodes here, the element and the "|" text, so moving or
      // removing the row has to take both along.
      rows.push_back(fragment({h("li").attr("data-k", k).child(text(it.text)), text("|")}).key(k));
    } else if (it.shape == 2) {
      rows.push_back(component(Row, RowProps{it.text}).key(k));
    } else {
      // The title holds quotes, an ampersand and angle brackets, so both serialisers have to
      // escape attributes alike.
      rows.push_back(h("li").attr("data-k", k).attr("title", "\"" + it.text + "\" & <x>").child(text(it.text)).key(k));
    }
  }
  int c = clicks.read();
  // This click listener does nothing itself. It gives clicks on the link and the file input, which
  // have no listener of their own, one to bubble up to, and so the host gets a record of them.
  return h("div").cls("page").on("click", [](Event&) {}).children({
      h("button").id("inc").on("click", [clicks](Event&) { clicks.set(clicks.peek() + 1); })
          .child(text("clicks " + std::to_string(c))),
      h("textarea").value(draft.read()).on("input", [draft](Event& e) { draft.set(e.form().value); })
          .on("keydown", [](Event& e) {
            auto k = e.keyboard();
            // Enter alone is prevented, Enter with shift is not. The events below send both, to
            // get one answer of each sort from the same listener.
            if (k.key == "Enter" && !k.modifiers.shift) e.prevent_default();
          }),
      h("input").attr("type", "checkbox").checked(c % 2 == 1),
      h("input").id("name").on("focus", [focused](Event&) { focused.set(true); }),
      h("a").attr("href", "https://example.org/?a=1&b=\"2\"").child(text("<link> & more")),
      h("input").attr("type", "file").attr("accept", ".png").flag("multiple", true),
      h("svg").attr("viewBox", "0 0 10 10").child(h("circle").attr("r", std::to_string(c + 1))),
      h("div").id("anchor").on("mounted", [](Event&) {}),
      h("div").id("wheel").on("wheel", [wheel](Event& e) { wheel.set(e.wheel().delta_y); }),
      c % 3 == 0 ? empty() : h("p").child(text("every third")),
      h("ul").children(std::move(rows)),
      text(focused.read() ? "focused" : "not focused"),
      text("wheel " + std::to_string(static_cast<int>(wheel.read()))),
  });
}

class PageInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    // A fatal failure in SetUp keeps the test body from running, so a failed install is reported
    // once, with its reason.
    if (!ensure_jsdom(why)) FAIL() << why;
  }
};

// Drives one app through random edits and keeps every batch with the markup the test DOM has after
// it. The page then replays the batches and fires events, and the records it sends go back into
// the same app, so the order of the steps below matters.
TEST_F(PageInterop, BatchesSerialiseAlikeAndEventRecordsDecode) {
  Signal<std::vector<Item>> items;
  Signal<int> clicks;
  TestApp app(Page, PageProps{&items, &clicks});
  Json batches = Json::array(), expected = Json::array();
  // Has to come before start, or the batch of the first render would not be kept.
  app.keep_batches();
  // Moves the pending batches into the input. The DOM is serialised as it stands now, with the
  // pending batches already applied, so the expected markup fits a batch exactly when it is the
  // only one waiting; the loop below asserts that.
  auto record_new = [&] {
    for (const auto& b : app.batches()) {
      batches.push_back(Json(b64(b)));
      expected.push_back(Json(app.dom().serialize()));
    }
    // Emptied so that the size check in the next step counts new batches alone.
    app.batches().clear();
  };
  // For batches made by hand: they go straight to the test DOM, and the virtual DOM does not learn
  // of them.
  auto record = [&](std::vector<std::uint8_t> batch) {
    ASSERT_TRUE(app.dom().apply(batch));
    batches.push_back(Json(b64(batch)));
    expected.push_back(Json(app.dom().serialize()));
  };
  app.start();
  record_new();
  // The fixed seed makes a failing step come back when the test is run again.
  std::mt19937 rng(7);
  // Starts above the keys 1 to 3 of the first render and only grows, so a removed key is never
  // given to another item.
  int next_key = 10;
  for (int step = 0; step < 25; ++step) {
    auto list = items.peek();
    unsigned what = rng() % 4;
    // An empty list forces an insert, since the erase and change branches take a remainder by the
    // list's size.
    if (what == 0 || list.empty()) {
      // The size plus one allows for adding at the end: three items give the positions 0 to 3.
      list.insert(list.begin() + rng() % (list.size() + 1), Item{next_key++, "n" + std::to_string(step), static_cast<int>(rng() % 3)});
    } else if (what == 1) {
      list.erase(list.begin() + rng() % list.size());
    } else if (what == 2) {
      std::shuffle(list.begin(), list.end(), rng);
    } else {
      // Keeps the key and the shape, so this step changes a row's text without moving it.
      list[rng() % list.size()].text = "c" + std::to_string(step);
    }
    items.set(list);
    // Changes the page in each step, even when the shuffle happens to leave the order as it was,
    // so there is a batch to compare every time. It also flips the checkbox, grows the circle and
    // toggles the paragraph.
    clicks.set(clicks.peek() + 1);
    app.settle();
    ASSERT_EQ(app.batches().size(), 1u);
    record_new();
  }
  // Templates travel too.
  {
    // Builds an "em" element with a text inside, saves it as template 1 and loads a copy under the
    // id 9000003. The text within the copy is then addressed by the next number, 9000004.
    EditEncoder t;
    t.create_element(9000001, "em", "");
    t.create_text(9000002, "tpl");
    t.append_children(1);
    t.save_template(1, 1);
    t.load_template(1, 0, 9000003);
    t.append_to(0, 1);
    t.set_text(9000004, "from a template");
    record(t.take());
    EditEncoder undo;
    // Takes the copy out of both DOMs again, so that they match what the virtual DOM believes
    // before the app goes on.
    undo.remove(9000003);
    record(undo.take());
  }

  auto id = [&](const char* xpath) { return app.find_one(xpath); };
  std::uint64_t textarea = id("//textarea"), checkbox = id("//input[@type='checkbox']");
  std::uint64_t file = id("//input[@type='file']");
  // The order counts: the answers are read back by position, value first and checked second.
  Json properties = Json::array({Json::object({{"id", Json(textarea)}, {"name", Json("value")}}),
                                 Json::object({{"id", Json(checkbox)}, {"name", Json("checked")}})});
  // Describes one event for the harness: the target's id, the DOM constructor and its arguments,
  // and the answers to give the page in place of the host.
  auto event = [](std::uint64_t target, const char* ctor, const char* type, Json init, std::vector<bool> answers) {
    Json a = Json::array();
    for (bool b : answers) a.push_back(Json(b));
    return Json::object({{"id", Json(target)}, {"ctor", Json(ctor)}, {"type", Json(type)}, {"init", init}, {"answers", a}});
  };
  Json bubbles = Json::object({{"bubbles", Json(true)}, {"cancelable", Json(true)}});
  Json click = Json::object({{"bubbles", Json(true)}, {"cancelable", Json(true)}, {"clientX", Json(12)}, {"button", Json(0)}});
  Json enter = Json::object({{"bubbles", Json(true)}, {"cancelable", Json(true)}, {"key", Json("Enter")}, {"code", Json("Enter")}});
  // Leaves out `code`, which Enter above has; the record must decode all the same.
  Json shift_enter = Json::object({{"bubbles", Json(true)}, {"cancelable", Json(true)}, {"key", Json("Enter")}, {"shiftKey", Json(true)}});
  Json typed = event(textarea, "Event", "input", bubbles, {false});
  // This text has to travel through the record and the input handler into `draft`, and is looked
  // for at the end as the textarea's value.
  typed.set("set_value", Json("typed"));
  // The lists of prevented flags and answers further down follow this order, so a new event needs
  // an entry in both.
  Json events = Json::array({
      event(id("//button[@id='inc']"), "MouseEvent", "click", click, {false}),
      event(textarea, "KeyboardEvent", "keydown", enter, {true}),
      event(textarea, "KeyboardEvent", "keydown", shift_enter, {false}),
      typed,
      event(id("//input[@id='name']"), "FocusEvent", "focus", Json::object(), {false}),
      event(id("//a"), "MouseEvent", "click", click, {false}),
      event(file, "MouseEvent", "click", click, {false}),
      event(id("//div[@id='wheel']"), "WheelEvent", "wheel",
            Json::object({{"bubbles", Json(true)}, {"cancelable", Json(true)}, {"deltaY", Json(3)}}), {false}),
  });
  Json out = run_page(Json::object({{"batches", batches}, {"properties", properties}, {"events", events}}));
  ASSERT_TRUE(out.is_object());

  const auto& serialized = out.find("serialized")->items();
  // Asserted because the loop indexes both lists with the same counter.
  ASSERT_EQ(serialized.size(), expected.items().size());
  for (std::size_t i = 0; i < serialized.size(); ++i) {
    EXPECT_EQ(serialized[i].as_string(), expected.items()[i].as_string()) << "batch " << i;
  }
  // Compared before any record is dispatched here, so this is the value from before "typed". The
  // checkbox is checked at this point, as 25 clicks is an odd number.
  EXPECT_EQ(out.find("properties")->items()[0].as_string(), *app.dom().property(textarea, "value"));
  EXPECT_EQ(out.find("properties")->items()[1].as_string(), *app.dom().property(checkbox, "checked"));
  std::vector<bool> prevented;
  for (const auto& p : out.find("prevented")->items()) prevented.push_back(p.as_bool());
  // Enter was prevented by the host; the link and the file input by the page.
  EXPECT_EQ(prevented, (std::vector<bool>{false, true, false, false, false, true, true, false}));

  // Every record the page sent decodes and dispatches here with the answer the page got.
  std::vector<bool> answers = {false, true, false, false, false, false, false, false};
  // Counts the records that have an answer; the mounted one is skipped and does not move it.
  std::size_t next_answer = 0;
  std::vector<EventRecord> records;
  for (const auto& s : out.find("sent")->items()) {
    EXPECT_TRUE(s.find("sync")->as_bool());
    EXPECT_EQ(s.find("method")->as_string(), "POST");
    EXPECT_EQ(s.find("url")->as_string(), "uihost://index.html/__events");
    EXPECT_EQ(s.find("type")->as_string(), "application/json");
    // The record travels in `text`, and the request's body stays null.
    EXPECT_TRUE(s.find("body")->is_null());
    auto rec = decode_event_record(s.find("text")->as_string());
    ASSERT_TRUE(rec) << rec.error() << " in " << s.find("text")->as_string();
    records.push_back(*rec);
    // Only checked for its element: the page was not asked to wait for a decision on it, so it has
    // no entry in `answers`.
    if (rec->name == "mounted") {
      EXPECT_EQ(rec->element, id("//div[@id='anchor']"));
      continue;
    }
    // The real app now gives its own answer, which must equal the scripted one the page was given
    // for the same event.
    auto r = app.vdom().handle_event_record(s.find("text")->as_string());
    ASSERT_TRUE(r) << r.error();
    ASSERT_LT(next_answer, answers.size());
    EXPECT_EQ(*r, answers[next_answer++]) << rec->name;
  }
  // Catches records that never came, which the loop alone would not notice.
  EXPECT_EQ(next_answer, answers.size());
  app.settle();
  // 25 from the steps of the loop and one from the click the page sent.
  EXPECT_EQ(app.text("//button[@id='inc']"), "clicks 26");
  EXPECT_NE(app.html().find("focused"), std::string::npos);
  EXPECT_NE(app.html().find("wheel 3"), std::string::npos);
  EXPECT_EQ(app.dom().property(textarea, "value"), "typed");
  ASSERT_GE(records.size(), 3u);
  // The mounted record is at index 0, so the button's click is at 1, Enter at 2 and Enter with
  // shift at 3.
  EXPECT_EQ(std::get<MouseData>(records[1].payload).client_x, 12);
  EXPECT_TRUE(std::get<KeyboardData>(records[3].payload).modifiers.shift);

  // The page's own script messages.
  std::vector<Json> ipc;
  for (const auto& m : out.find("ipc")->items()) ipc.push_back(*support::parse_json(m.as_string()));
  // One message for the link and one for the file input, in the order they were clicked.
  ASSERT_EQ(ipc.size(), 2u);
  EXPECT_EQ(ipc[0].dump(), R"({"method":"browser_open","params":{"href":"https://example.org/?a=1&b=\"2\""}})");
  EXPECT_EQ(ipc[1].find("method")->as_string(), "file_dialog");
  const Json& fd = *ipc[1].find("params");
  // The target is the input's element id, which lets the host tie the chosen files to the right
  // input.
  EXPECT_EQ(fd.find("target")->as_uint(), file);
  EXPECT_EQ(fd.find("accept")->as_string(), ".png");
  EXPECT_TRUE(fd.find("multiple")->as_bool());
  EXPECT_FALSE(fd.find("directory")->as_bool());
  EXPECT_EQ(fd.find("event")->as_string(), "change&input");
}

struct LinksProps {
  friend bool operator==(const LinksProps&, const LinksProps&) = default;
};
// Anchors as chat content makes them: attachments with a name to save them
// under, web, mail and other addresses.
Element Links(const LinksProps&) {
  auto a = [](const char* id, const char* href, std::optional<std::string> download) {
    Element link = h("a").id(id).attr("href", href);
    // A missing name leaves the attribute out, while an empty one sets it to an empty string. The
    // page treats these differently: "unnamed" is downloaded, "data-unnamed" is not.
    if (download) link.attr("download", *download);
    return link.child(text(id));
  };
  return h("div").children({
      a("doc", " data:application/pdf;base64,JVBE", std::string("notes\nfinal\u2028.pdf")),
      a("blob", "blob:uihost://index.html/1", std::string("\x7f\r\n")),
      a("unnamed", "data:text/plain;base64,aGk=", std::string("")),
      a("web", "https://example.org/x", std::nullopt),
      a("mail", "mailto:a@example.org", std::nullopt),
      a("web-named", "http://example.org/y", std::string("y.txt")),
      a("data-unnamed", "data:text/html,<p>x</p>", std::nullopt),
      a("file", "file:///etc/hostname", std::string("hostname")),
      a("relative", "other.html", std::nullopt),
  });
}

// Clicks every anchor of Links once and sorts the outcome into downloads, opened addresses and
// nothing at all. "data-unnamed", "file" and "relative" must appear in neither list.
TEST_F(PageInterop, AnchorsDownloadTheirOwnDataAndOpenOnlyWebAndMailAddresses) {
  TestApp app(Links, LinksProps{});
  app.keep_batches();
  app.start();
  Json batches = Json::array();
  for (const auto& b : app.batches()) batches.push_back(Json(b64(b)));
  Json click = Json::object({{"bubbles", Json(true)}, {"cancelable", Json(true)}, {"button", Json(0)}});
  Json events = Json::array();
  // The ids in the order Links creates them; both lists of results below keep that order.
  for (const char* id : {"doc", "blob", "unnamed", "web", "mail", "web-named", "data-unnamed", "file", "relative"}) {
    events.push_back(Json::object({{"id", Json(app.find_one(std::string("//a[@id='") + id + "']"))},
                                   {"ctor", Json("MouseEvent")}, {"type", Json("click")}, {"init", click},
                                   {"answers", Json::array()}}));
  }
  Json out = run_page(Json::object({{"batches", batches}, {"events", events}}));
  ASSERT_TRUE(out.is_object());
  // The page keeps every click from following the link itself.
  for (const auto& p : out.find("prevented")->items()) EXPECT_TRUE(p.as_bool());
  std::vector<std::string> clicked;
  for (const auto& c : out.find("clicked")->items()) clicked.push_back(c.dump());
  // The space before the first address is gone and the line breaks in its name have become "_". A
  // name made of control characters alone, like an empty one, falls back to "download".
  EXPECT_EQ(clicked, (std::vector<std::string>{
                         R"({"href":"data:application/pdf;base64,JVBE","download":"notes_final_.pdf","attached":true})",
                         R"({"href":"blob:uihost://index.html/1","download":"download","attached":true})",
                         R"({"href":"data:text/plain;base64,aGk=","download":"download","attached":true})",
                     }));
  std::vector<std::string> opened;
  for (const auto& m : out.find("ipc")->items()) opened.push_back(m.as_string());
  // "web-named" is opened and not saved although it has a download name, so the attribute counts
  // for data and blob addresses but not for web ones.
  EXPECT_EQ(opened, (std::vector<std::string>{R"({"method":"browser_open","params":{"href":"https://example.org/x"}})",
                                              R"({"method":"browser_open","params":{"href":"mailto:a@example.org"}})",
                                              R"({"method":"browser_open","params":{"href":"http://example.org/y"}})"}));
}

struct KeysProps {
  friend bool operator==(const KeysProps&, const KeysProps&) = default;
};
// Two listeners that would prevent every key, one of them naming the only
// keys it claims.
Element Keys(const KeysProps&) {
  const auto prevent = [](Event& e) { e.prevent_default(); };
  // The listeners sit on the divs and the keys are pressed in the textareas inside, so the claim
  // has to be found on the listening element and not on the target. The uneven spaces around the
  // claimed keys are there to be skipped.
  return h("div").children({
      h("div").id("claims").attr("data-claimed-keys", " mod+s  Escape ").on("keydown", prevent)
          .child(h("textarea").id("field")),
      h("div").id("plain").on("keydown", prevent).child(h("textarea").id("plain-field")),
  });
}

TEST_F(PageInterop, KeysAListenerDoesNotClaimGoWithoutThePageWaiting) {
  TestApp app(Keys, KeysProps{});
  app.keep_batches();
  app.start();
  Json batches = Json::array();
  for (const auto& b : app.batches()) batches.push_back(Json(b64(b)));
  // One key press and whether the page is expected to wait for the host's answer to it.
  struct Case {
    const char* field;
    const char* key;
    bool ctrl, meta, shift;
    bool claimed;
  };
  // "mod" stands for ctrl or meta, and the letter's case does not matter: ctrl with "s" and meta
  // with shift and "S" both match "mod+s". A bare "s" or ctrl with "d" does not. The last field's
  // listener names no keys, so even a plain "a" is claimed.
  const Case cases[] = {
      {"field", "a", false, false, false, false},     {"field", "s", true, false, false, true},
      {"field", "S", false, true, true, true},        {"field", "s", false, false, false, false},
      {"field", "d", true, false, false, false},      {"field", "Escape", false, false, false, true},
      {"field", "Enter", true, false, false, false},  {"field", "\u00e9", true, false, false, false},
      {"plain-field", "a", false, false, false, true},
  };
  Json events = Json::array();
  for (const Case& c : cases) {
    Json init = Json::object({{"bubbles", Json(true)}, {"cancelable", Json(true)}, {"key", Json(c.key)},
                              {"ctrlKey", Json(c.ctrl)}, {"metaKey", Json(c.meta)}, {"shiftKey", Json(c.shift)}});
    // The host would prevent each one.
    events.push_back(Json::object({{"id", Json(app.find_one(std::string("//textarea[@id='") + c.field + "']"))},
                                   {"ctor", Json("KeyboardEvent")}, {"type", Json("keydown")}, {"init", init},
                                   {"answers", Json::array({Json(true)})}}));
  }
  Json out = run_page(Json::object({{"batches", batches}, {"events", events}}));
  ASSERT_TRUE(out.is_object());
  const auto& sent = out.find("sent")->items();
  const auto& prevented = out.find("prevented")->items();
  // One record for each press, claimed or not; asserted because the loop below indexes by case.
  ASSERT_EQ(sent.size(), std::size(cases));
  ASSERT_EQ(prevented.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string what = std::string(c.field) + " " + c.key + (c.ctrl ? " ctrl" : "") + (c.meta ? " meta" : "");
    // Every key still reaches the host, by the listener's element; only a
    // claimed one waits for the answer and takes it.
    EXPECT_EQ(sent[i].find("sync")->as_bool(), c.claimed) << what;
    EXPECT_EQ(prevented[i].as_bool(), c.claimed) << what;
    auto rec = decode_event_record(sent[i].find("text")->as_string());
    ASSERT_TRUE(rec) << rec.error();
    // Takes the last case to be the one in the plain field, so new cases for the claiming field
    // belong before it.
    EXPECT_EQ(rec->element, app.find_one(std::string("//div[@id='") + (i + 1 < std::size(cases) ? "claims" : "plain") + "']"))
        << what;
    EXPECT_EQ(std::get<KeyboardData>(rec->payload).key, c.key) << what;
  }
}

struct DeepProps {
  int depth;
  friend bool operator==(const DeepProps&, const DeepProps&) = default;
};
// Builds from the leaf outwards in a loop, so making the tree needs no recursion whatever the
// depth. A depth of 2 gives a div in a div around the text.
Element Deep(const DeepProps& p) {
  Element inner = text("leaf");
  for (int i = 0; i < p.depth; ++i) inner = h("div").child(std::move(inner));
  return inner;
}

// Guards against work that recurses once per level, in rendering here or in applying the batch in
// the page: at this depth it could run out of stack.
TEST_F(PageInterop, AHundredThousandDeepTreeAppliesInThePage) {
  TestApp app(Deep, DeepProps{100000});
  app.keep_batches();
  app.start();
  // The whole tree has to arrive in one batch, as the page is given that one alone.
  ASSERT_EQ(app.batches().size(), 1u);
  const auto& batch = app.batches()[0];
  Json out = run_page(Json::object(
      {{"batches", Json::array({Json(b64(batch))})}, {"summary_only", Json(true)}, {"detached", Json(true)}}));
  ASSERT_TRUE(out.is_object());
  // With summary_only the entry is a number and not markup, so the length of the two results is
  // compared. The tree holds nothing but ASCII, for which bytes and characters count the same.
  EXPECT_EQ(out.find("serialized")->items().at(0).as_uint(), app.dom().serialize().size());
}

}  // namespace
}  // namespace ui_runtime
