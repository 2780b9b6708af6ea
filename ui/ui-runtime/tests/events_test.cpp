// Event records from the page: the shared table, decoding, bad input, and
// dispatch with bubbling, prevention and mounted elements.
#include <string>
#include <vector>

#include "kit.hpp"
#include "ui_runtime/mounted.hpp"
#include "ui_runtime/virtual_dom.hpp"

namespace ui_runtime {
namespace {

using support::Json;
using testing::TestApp;

// Gives one valid value for a field type named in the shared table. The values are distinctive
// because the tests look for them again: an int is -2, a string is "s" and a bool is true.
Json sample(const Json& table, const std::string& type) {
  if (type == "number") return Json(1.5);
  if (type == "int") return Json(-2);
  if (type == "uint") return Json(3);
  if (type == "bool") return Json(true);
  if (type == "string") return Json("s");
  if (type == "values") return Json::object({{"a", Json::array({Json("b")})}});
  if (type == "size") return Json::object({{"width", Json(1)}, {"height", Json(2)}});
  if (type == "rect") return Json::object({{"x", Json(1)}, {"y", Json(2)}, {"width", Json(3)}, {"height", Json(4)}});
  if (type == "touch_list") {
    Json point = Json::object();
    // A field is an array with its name at index 0 and its type at index 2. The touch point is
    // built by calling sample again for its fields, so touch_list yields an array holding one
    // complete point.
    for (const auto& f : table.find("types")->find("touch_point")->items()) {
      point.push(f.items()[0].as_string(), sample(table, f.items()[2].as_string()));
    }
    return Json::array({point});
  }
  // Fails the running test but still returns a null value, so a type newly added to the table
  // shows up here by name.
  ADD_FAILURE() << "unknown field type " << type;
  return Json();
}

// The record the page would send for `kind`, from the shared table.
Json record_for(const Json& table, const std::string& kind) {
  Json out = Json::object();
  for (const auto& f : table.find("kinds")->find(kind)->items()) {
    // A plain string in the field list names another kind whose fields are merged in. The
    // recursion has no stop of its own, so the table's kinds must not include each other in a
    // circle.
    if (f.is_string()) {
      Json base = record_for(table, f.as_string());
      for (const auto& [k, v] : base.members()) out.push(k, v);
      continue;
    }
    out.push(f.items()[0].as_string(), sample(table, f.items()[2].as_string()));
  }
  return out;
}

TEST(Events, EveryKindOfTheSharedTableDecodesAndNeedsEachField) {
  auto table = support::parse_json(event_table_json());
  ASSERT_TRUE(table);
  // Several events may share a kind, so a set is used to count the distinct kinds that the events
  // refer to.
  std::set<std::string> kinds_seen;
  for (const auto& [name, kind] : table->find("events")->members()) {
    kinds_seen.insert(kind.as_string());
    Json rec = record_for(*table, kind.as_string());
    auto d = decode_event_payload(name, rec);
    ASSERT_TRUE(d) << name << ": " << d.error();
    for (const auto& [field, v] : rec.members()) {
      // Works on a fresh copy, so exactly one field is absent at a time and the error can be tied
      // to it. Fields inside a nested value, such as a touch point, are not removed.
      Json missing = rec;
      missing.erase(field);
      auto bad = decode_event_payload(name, missing);
      ASSERT_FALSE(bad) << name << " decoded without " << field;
      // The backticks close the name on both sides, so a longer field name that merely contains
      // this one does not match.
      EXPECT_NE(bad.error().find("missing field `" + field + "`"), std::string::npos) << bad.error();
    }
  }
  EXPECT_EQ(kinds_seen.size(), 20u);
  auto key = decode_event_payload("keydown", record_for(*table, "keyboard"));
  ASSERT_TRUE(key);
  // Both values come from sample: a string field holds "s" and a bool field holds true, hence a
  // pressed shift.
  EXPECT_EQ(std::get<KeyboardData>(*key).key, "s");
  EXPECT_TRUE(std::get<KeyboardData>(*key).modifiers.shift);
  auto touch = decode_event_payload("touchstart", record_for(*table, "touch"));
  ASSERT_TRUE(touch);
  // The touch list has one point, and its int identifier is the -2 from sample.
  EXPECT_EQ(std::get<TouchData>(*touch).changed_touches.at(0).identifier, -2);
}

// Each case pairs a record with a part of the error it must give. Some records have two problems,
// which pins down what is reported: with empty data and no `bubbles`, the message is about
// `bubbles`, and with an unknown name it is about the name.
TEST(Events, BadRecordsFailClearly) {
  struct Case {
    std::string json;
    std::string error;
  };
  std::vector<Case> cases = {
      {"not json", "the event record is not JSON"},
      {R"({"name":"click","data":{},"element":1})", "missing field `bubbles`"},
      {R"({"name":"bogus","data":{},"element":1,"bubbles":true})", "unknown event \"bogus\""},
      {R"({"name":"keydown","data":{"key":1},"element":1,"bubbles":true})", "the data of event \"keydown\""},
      {R"({"name":"click","data":{},"element":-1,"bubbles":true})", "does not decode"},
  };
  for (const auto& c : cases) {
    auto r = decode_event_record(c.json);
    ASSERT_FALSE(r) << c.json;
    // Looks for a part of the message, so the wording around it can change without breaking the
    // test.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

// ---- dispatch ----

struct NestProps {
  // Borrowed, so the log must outlive the app; the tests declare it first. Equality compares the
  // address, not the lines in the log.
  std::vector<std::string>* log;
  friend bool operator==(const NestProps&, const NestProps&) = default;
};

// The link sits in a fragment inside "middle", which sits in "outer", so a click on it passes all
// three listeners. The paragraph is a sibling of "middle" and listens for keydown alone.
Element Nest(const NestProps& p) {
  // The handlers run after this function has returned, so they capture a copy of the pointer and
  // not the reference `p`.
  auto* log = p.log;
  return h("div").id("outer").on("click", [log](Event& e) {
    log->push_back("outer " + std::to_string(static_cast<int>(e.mouse().client_x)));
  }).children({
      h("div").id("middle").on("click", [log](Event& e) {
        log->push_back("middle");
        // A click with alt held ends here and never reaches "outer".
        if (e.mouse().modifiers.alt) e.stop_propagation();
      }).child(fragment({h("a").attr("href", "https://example.org").on("click", [log](Event& e) {
        log->push_back("link");
        // Preventing the default does not stop the bubbling: "middle" still hears the same click.
        e.prevent_default();
      })})),
      h("p").on("keydown", [log](Event&) { log->push_back("p"); }),
  });
}

TEST(Events, DispatchBubblesUpTheVirtualTreeUntilStopped) {
  std::vector<std::string> log;
  TestApp app(Nest, NestProps{&log});
  // The result tells whether a handler prevented the default. The link does, so it is true here,
  // and false below where the click starts above or beside the link.
  EXPECT_TRUE(app.dispatch("//a", "click", testing::mouse_at(7)));
  EXPECT_EQ(log, (std::vector<std::string>{"link", "middle", "outer 7"}));
  log.clear();
  MouseData alt = testing::mouse_at();
  alt.modifiers.alt = true;
  EXPECT_TRUE(app.dispatch("//a", "click", alt));
  EXPECT_EQ(log, (std::vector<std::string>{"link", "middle"}));
  log.clear();
  // Without bubbling the target's own listener still runs, but "outer" does not.
  EXPECT_FALSE(app.dispatch("//div[@id='middle']", "click", testing::mouse_at(), /*bubbles=*/false));
  EXPECT_EQ(log, std::vector<std::string>{"middle"});
  log.clear();
  EXPECT_FALSE(app.dispatch("//p", "click", testing::mouse_at()));  // only the outer listens
  EXPECT_EQ(log, std::vector<std::string>{"outer 0"});
}

TEST(Events, RecordsFromThePageDispatchOrFailWithoutDispatching) {
  std::vector<std::string> log;
  TestApp app(Nest, NestProps{&log});
  auto link = app.find_one("//a");
  // A complete set of mouse fields, so that the records built from it can fail for no reason other
  // than the element.
  std::string click = R"({"client_x":3,"client_y":0,"screen_x":0,"screen_y":0,"page_x":0,"page_y":0,)"
                      R"("offset_x":0,"offset_y":0,"alt_key":false,"ctrl_key":false,"meta_key":false,)"
                      R"("shift_key":false,"button":0,"buttons":1})";
  auto ok = app.vdom().handle_event_record(R"({"name":"click","data":)" + click + R"(,"element":)" +
                                           std::to_string(link) + R"(,"bubbles":true})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(*ok);
  EXPECT_EQ(log, (std::vector<std::string>{"link", "middle", "outer 3"}));
  log.clear();
  auto gone = app.vdom().handle_event_record(R"({"name":"click","data":)" + click + R"(,"element":999999,"bubbles":true})");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("element 999999, which does not exist"), std::string::npos);
  auto bad = app.vdom().handle_event_record(R"({"name":"click","data":{},"element":1,"bubbles":true})");
  ASSERT_FALSE(bad);
  // The log was cleared before both failing records, so this covers the two of them.
  EXPECT_TRUE(log.empty());
}

// A host's converter delivers its own payloads.
class DroppedFiles final : public HostPayload {
 public:
  std::vector<std::string> paths;
};
class PathList final : public FileEngine {
 public:
  explicit PathList(std::vector<std::string> p) : p_(std::move(p)) {}
  std::vector<std::string> files() const override { return p_; }

 private:
  std::vector<std::string> p_;
};
// Overrides drag alone; the other conversions stay those of EventConverter.
class HostConverter final : public EventConverter {
 public:
  DragData drag(const EventPayload& p) const override {
    // A payload that is no host payload, or one of another class, falls through to the base
    // conversion at the end.
    if (auto* host = std::get_if<std::shared_ptr<const HostPayload>>(&p)) {
      if (auto* files = dynamic_cast<const DroppedFiles*>(host->get())) {
        DragData d;
        d.has_files = true;
        d.files = std::make_shared<PathList>(files->paths);
        return d;
      }
    }
    return EventConverter::drag(p);
  }
};

struct DropProps {
  std::vector<std::string>* got;
  friend bool operator==(const DropProps&, const DropProps&) = default;
};
Element Drop(const DropProps& p) {
  auto* got = p.got;
  return h("div").on("drop", [got](Event& e) {
    e.prevent_default();
    *got = e.drag().file_names();
  });
}

TEST(Events, TheHostsConverterTurnsItsPayloadsIntoTypedData) {
  // The converter is set outside any app, so it has to be taken out again at the end. The checks
  // in between are EXPECT, which lets the test reach that line even when one fails.
  set_event_converter(std::make_shared<HostConverter>());
  std::vector<std::string> got;
  TestApp app(Drop, DropProps{&got});
  auto files = std::make_shared<DroppedFiles>();
  files->paths = {"/home/a.txt"};
  std::shared_ptr<const HostPayload> payload = files;
  EXPECT_TRUE(app.dispatch("//div", "drop", payload));
  EXPECT_EQ(got, std::vector<std::string>{"/home/a.txt"});
  // A ready-made DragData takes the base path. It carries no files, and the handler overwrites the
  // earlier list with an empty one.
  app.dispatch("//div", "drop", DragData{});
  EXPECT_TRUE(got.empty());
  set_event_converter(nullptr);
}

// ---- mounted elements ----

struct AnchoredProps {
  std::vector<std::string>* log;
  friend bool operator==(const AnchoredProps&, const AnchoredProps&) = default;
};
Element Anchored(const AnchoredProps& p) {
  // Empty until the mounted event stores the handle; the button's handler copes with both states.
  auto anchor = use_signal(std::optional<MountedElement>());
  auto* log = p.log;
  return h("div").children({
      h("div").cls("h-1").on("mounted", [anchor](Event& e) { anchor.set(e.mounted()); }),
      h("button").on("click", [anchor, log](Event&) {
        // The handle and the log are parameters, not captures: the coroutine keeps its parameters
        // in its own frame, while the lambda object is gone once this statement ends.
        spawn([](std::optional<MountedElement> a, std::vector<std::string>* l) -> Task<void> {
          if (!a) co_return;
          auto rect = co_await a->client_rect();
          l->push_back(rect ? "width " + std::to_string(static_cast<int>(rect->width)) : rect.error().message);
          // Runs even if the rectangle could not be read, so one click logs two lines either way.
          auto s = co_await a->scroll_to(ScrollBehavior::Instant);
          l->push_back(s ? "scrolled" : s.error().message);
        }(anchor.peek(), log));
      }),
  });
}

TEST(Events, MountedElementsAnswerTheirOperations) {
  std::vector<std::string> log;
  TestApp app(Anchored, AnchoredProps{&log});
  app.start();
  app.click("//button");
  // Two failures rather than an empty log show that the handle had arrived, since a click without
  // one logs nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"Failed to query the element", "Failed to query the element"}));
  log.clear();
  app.elements().set(app.find_one("//div[@class='h-1']"), {Rect{0, 0, 320, 4}, {}, {}});
  app.click("//button");
  EXPECT_EQ(log, (std::vector<std::string>{"width 320", "scrolled"}));
  // The failed scroll of the first click was recorded too, so the successful one is at index 1.
  ASSERT_EQ(app.elements().scrolls().size(), 2u);
  EXPECT_EQ(app.elements().scrolls()[1].second, ScrollBehavior::Instant);
}

}  // namespace
}  // namespace ui_runtime
