// The settings sections that act and the pairing of two devices of one user:
// the device frames and their parts, the snapshots and the preview against
// real API applications and scripted answers, the reactions to frames, the
// agreement rule, the git-remote lists, the Tor bar and the own name.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <api_core/safety.hpp>
#include <quarn_client/connect.hpp>
#include <quarn_client/handle.hpp>
#include <quarn_client/web_storage.hpp>
#include <quarn_live/device_parts.hpp>
#include <support/encoding.hpp>
#include <ui_runtime/router.hpp>
#include <ui_runtime/testing.hpp>
#include <webview_host/desktop_context.hpp>

#include "device_pair/device_pair.hpp"
#include "facade_road.hpp"
#include "gui/app.hpp"
#include "gui/session.hpp"
#include "gui/settings.hpp"
#include "people_fixture.hpp"
#include "task_runner.hpp"

namespace {

namespace dp = quarn_app::device_pair;
namespace fs = std::filesystem;
namespace gui = quarn_app::gui;
namespace parts = quarn_live::device_pair;
namespace road = quarn_client::road;
using api_core::Response;
using quarn_client::testing::run;
using support::Json;
using ui_runtime::Task;

// Dereferences the parse result unchecked, so it is meant for literals known to be valid JSON.
// Text that has to fail parsing, such as "not json", is handed to the code under test as a plain
// string instead.
Json parse(std::string_view text) { return *support::parse_json(text); }
Response answer(std::uint16_t status, std::string_view json) { return Response{parse(json), status}; }

// ---------------------------------------------------------------- frames

TEST(DeviceFrames, EncodeParseAndStrip) {
  struct Encode {
    const char* op;
    const char* payload;
    const char* frame;
  };
  // The "confirm" row brings its own op and kind, and the frame's values win: "confirm" and
  // "quarnDevicePair" come out, not "x" and "y", while survivor stays. The snapshot row expects
  // nested keys in sorted order, a before z and b before y. A payload that is not an object, like
  // [1,2], comes back as it is, with no kind or op added.
  for (const Encode& c : {
           Encode{"choice", R"({"survivor":"remote"})", R"({"kind":"quarnDevicePair","op":"choice","survivor":"remote"})"},
           Encode{"cancel", "{}", R"({"kind":"quarnDevicePair","op":"cancel"})"},
           Encode{"confirm", R"({"op":"x","kind":"y","survivor":"local"})",
                  R"({"kind":"quarnDevicePair","op":"confirm","survivor":"local"})"},
           Encode{"snapshot", R"({"snapshot":{"z":1,"a":{"y":2,"b":3}}})",
                  R"({"kind":"quarnDevicePair","op":"snapshot","snapshot":{"a":{"b":3,"y":2},"z":1}})"},
           Encode{"choice", "[1,2]", "[1,2]"},
       }) {
    EXPECT_EQ(dp::encode_frame(c.op, parse(c.payload)), c.frame) << c.payload;
  }

  struct Parse {
    std::string text;
    bool frame;
  };
  // A frame needs to be an object whose kind is exactly the text "quarnDevicePair"; a kind of 5 or
  // "chat" is no frame. The last row nests 10,000 arrays, so a deeply nested text from the other
  // side has to end as "no frame" and not exhaust the stack.
  for (const Parse& c : {Parse{R"({"kind":"quarnDevicePair"})", true}, Parse{"[1]", false}, Parse{"plain text", false},
                         Parse{R"({"kind":5})", false}, Parse{R"({"kind":"chat"})", false}, Parse{"", false},
                         Parse{std::string(10'000, '[') + std::string(10'000, ']'), false}}) {
    // The text is cut to 40 characters for the failure message, since the nested row is 20,000
    // characters long.
    EXPECT_EQ(dp::parse_frame(c.text).has_value(), c.frame) << c.text.substr(0, 40);
  }

  struct Strip {
    const char* in;
    const char* out;
  };
  // Stripping works on the top level of an object. A privateKey inside "inner" stays, and so does
  // the word as an array element or as a bare string, so a snapshot must carry its secrets at the
  // top level for them to be removed.
  for (const Strip& c : {Strip{R"({"privateKey":"k","protocolSecrets":"s","a":1})", R"({"a":1})"},
                         Strip{R"({"inner":{"privateKey":"k"}})", R"({"inner":{"privateKey":"k"}})"},
                         Strip{R"(["privateKey"])", R"(["privateKey"])"}, Strip{R"("privateKey")", R"("privateKey")"}}) {
    EXPECT_EQ(dp::strip_pair_secrets(parse(c.in)).dump(), c.out);
  }
}

// ---------------------------------------------------------------- parts

TEST(DeviceParts, AFrameOverSixtyKilobytesGoesInPartsAndComesBackWhole) {
  // The sizes sit around the limit: a frame of exactly kMaxWholeFrame bytes still goes whole, and
  // one byte more must be split. The 5,000,000 bytes give a long run of parts.
  for (std::size_t size : {std::size_t{100}, parts::kMaxWholeFrame, parts::kMaxWholeFrame + 1, std::size_t{5'000'000}}) {
    std::string frame(size, 'a');
    // Every seventh byte gets a code from 32 to 121, for example 39 at i = 7. In the longer frames
    // that brings in quotes and backslashes, which JSON has to escape, and it makes stretches of
    // the frame differ, so parts joined in the wrong order would fail the comparison below.
    for (std::size_t i = 0; i < size; i += 7) frame[i] = static_cast<char>(' ' + i % 90);
    const auto texts = parts::split_frame(frame, "id");
    if (size <= parts::kMaxWholeFrame) {
      // A frame within the limit is returned as the single text itself, without an envelope around
      // it.
      ASSERT_EQ(texts, std::vector<std::string>{frame});
      continue;
    }
    parts::PartsAssembler assembler;
    std::optional<std::string> whole;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The limit holds for the finished text of a part, so the envelope and the growth from
      // encoding the data count towards it, not just the slice of the frame.
      EXPECT_LE(texts[i].size(), parts::kMaxWholeFrame);
      // Checked before the next part is taken, so it looks at the result of the part before. The
      // result of the last part is looked at after the loop.
      EXPECT_FALSE(whole) << "finished before its last part";
      whole = assembler.take(texts[i]);
    }
    ASSERT_TRUE(whole) << size;
    EXPECT_EQ(*whole, frame);
  }
}

// Feeds an assembler damaged sequences of parts. None of them may yield a frame, and afterwards
// the same assembler must still put an undamaged message together, so one bad message can't block
// the ones that follow.
TEST(DeviceParts, ABrokenSequenceIsDroppedWholeAndTheNextMessageStillArrives) {
  std::string frame(200'000, 'q');
  const auto p = parts::split_frame(frame, "m");
  const auto o = parts::split_frame(std::string(200'000, 'o'), "other");
  // The rows below index p[0] to p[4] directly, so the count has to be exactly five. A change to
  // the part size that alters the count stops the test here instead of reading past the end.
  ASSERT_EQ(p.size(), 5u);
  // Builds a part by hand with any id, index, count and data, for envelopes that split_frame would
  // not produce from a real frame.
  auto envelope = [](std::string_view id, std::uint64_t index, std::uint64_t count, std::string data) {
    return Json::object({{"kind", "quarnDeviceParts"}, {"id", std::string(id)}, {"index", index}, {"count", count},
                         {"data", std::move(data)}})
        .dump();
  };
  struct Case {
    const char* what;
    std::vector<std::string> texts;
  };
  // Indexes count from 0, so with a count of 5 the last valid one is 4 and the row with index 5 is
  // one past the end. In the row with the large part, 50,000 bytes become 66,668 base64
  // characters. The last three rows are a single envelope each, which must be refused by itself.
  const std::vector<Case> cases = {
      {"a part missing", {p[0], p[1], p[3], p[4]}},
      {"a part repeated", {p[0], p[1], p[1], p[2], p[3], p[4]}},
      {"out of order", {p[0], p[2], p[1], p[3], p[4]}},
      {"interleaved with another message", {p[0], p[1], o[0], p[2], p[3], p[4]}},
      {"not JSON in the middle", {p[0], p[1], "{not json", p[2], p[3], p[4]}},
      {"data that is not base64", {p[0], envelope("m", 1, 5, "!!!"), p[2], p[3], p[4]}},
      {"a count beyond the bound", {envelope("m", 0, 2'000'000, "cXE=")}},
      {"an index past the count", {envelope("m", 5, 5, "cXE=")}},
      {"a part too large", {envelope("m", 0, 2, support::base64_encode(std::vector<std::uint8_t>(50'000, 1)))}},
  };
  for (const Case& c : cases) {
    parts::PartsAssembler assembler;
    // Checked for each text, not just for the faulty one. In the row with p[1] twice, p[2] to p[4]
    // still arrive after the fault, and they must not complete the message either.
    for (const std::string& t : c.texts) EXPECT_FALSE(assembler.take(t)) << c.what;
    // Whatever was left over, a whole new message goes through.
    std::optional<std::string> whole;
    // This message has the same id, "m", as the damaged one in most rows, so the id can't tell old
    // parts from new ones: the part with index 0 has to start afresh. The loop keeps the result of
    // the last part, which is the one that should complete the frame.
    for (const std::string& t : p) whole = assembler.take(t);
    ASSERT_TRUE(whole) << c.what;
    EXPECT_EQ(*whole, frame) << c.what;
  }
}

// ---------------------------------------------------------------- scripted API

// Answers by path from a table; records what was asked.
struct ScriptedApi {
  // The key is the path without the method, while `asked` stores "METHOD path". A test may replace
  // an answer between two calls, since the table is looked up at the time of the request.
  std::map<std::string, Response> answers;
  std::vector<std::pair<std::string, Json>> asked;
  dp::Request request() {
    // The request is recorded before the lookup, so a path without an answer shows up in `asked`
    // too and then gets a 404. The coroutine reaches this struct through the lambda's captured
    // pointer, so both the struct and the returned function must outlive the tasks made from it.
    return [this](std::string method, std::string path, Json body) -> Task<Response> {
      asked.emplace_back(method + " " + path, body);
      auto it = answers.find(path);
      co_return it != answers.end() ? it->second : answer(404, R"({"error":"no route"})");
    };
  }
};

// A link that keeps what is sent, in order, and reports success. Its send does not look at `open`,
// so an empty `sent` on a closed link shows that the sender itself held the frame back. The
// functions from link() point into this struct, which must outlive them.
struct RecordingLink {
  bool open = true;
  std::vector<std::string> sent;
  dp::Link link() {
    return dp::Link{[this]() -> Task<bool> { co_return open; },
                    [this](std::string text) -> Task<dp::Done> {
                      sent.push_back(std::move(text));
                      co_return dp::Done{};
                    }};
  }
};

// The snapshot answer lacks "profileId", so local_snapshot turns to the single listings and builds
// the same shape from them. A failed listing such as /groups (500 here) becomes an empty list, but
// a failed /profile fails the whole snapshot, and its error carries the response body.
TEST(DeviceSnapshot, FallsBackToTheSixListingsAndNamesAFailedProfile) {
  ScriptedApi api;
  api.answers["/devices/snapshot"] = answer(200, R"({"contacts":[]})");  // no "profileId"
  // The handle is the number 7 on purpose: a value that is not text comes out as "" in the
  // snapshot.
  api.answers["/profile"] =
      answer(200, R"({"public":{"id":"p1","publicKey":"PK","protocolBundles":"PB"},"secrets":{"displayName":"Desk","handle":7}})");
  api.answers["/contacts"] = answer(200, R"({"contacts":[{"id":"c1"}]})");
  api.answers["/groups"] = answer(500, R"({"error":"x"})");
  api.answers["/devices"] = answer(200, R"({"devices":[{"id":"d1"}]})");
  api.answers["/messages/inbox"] = answer(200, R"({"inbox":[{"id":"i1"}]})");
  // Both keys are present, and the snapshot's "sent" must come from "messages": s1 is expected,
  // not "no".
  api.answers["/messages/sent"] = answer(200, R"({"messages":[{"id":"s1"}],"sent":[{"id":"no"}]})");
  auto got = run(dp::local_snapshot(api.request()));
  ASSERT_TRUE(got) << got.error();
  // Compared after sorting the keys, so the order in which the snapshot is filled does not matter.
  EXPECT_EQ(got->sorted().dump(),
            R"({"contacts":[{"id":"c1"}],"devices":[{"id":"d1"}],"displayName":"Desk","groups":[],"handle":"",)"
            R"("inbox":[{"id":"i1"}],"profileId":"p1","protocolBundles":"PB","publicKey":"PK","sent":[{"id":"s1"}]})");
  std::vector<std::string> paths;
  for (const auto& [what, body] : api.asked) paths.push_back(what);
  // The order is part of the check: the snapshot route is tried first, then the profile, then the
  // other five listings.
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /devices/snapshot", "GET /profile", "GET /contacts", "GET /groups",
                                             "GET /devices", "GET /messages/inbox", "GET /messages/sent"}));
  EXPECT_EQ(api.asked[0].second.dump(), R"({"includeSecrets":true})");

  api.answers["/profile"] = answer(500, R"({"error":"boom"})");
  auto failed = run(dp::local_snapshot(api.request()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), R"(profile: {"error":"boom"})");
}

TEST(DevicePreview, ConflictPathsAndTheAgreementRule) {
  ScriptedApi api;
  api.answers["/devices/snapshot"] = answer(200, R"({"profileId":"p","privateKey":"k"})");
  RecordingLink link;
  // An empty optional in `conflicts` means the preview is expected to fail with `error`. An empty
  // string is a success without conflicts, so the two must not be mixed up.
  struct Case {
    Response answer;
    std::optional<std::string> conflicts;
    std::string error;
  };
  // The conflict paths are joined with ", ", and an entry without a path is skipped, which gives
  // "a, b" from three entries. An answer without "conflicts" counts as none. The failure text puts
  // "preview: " before the error body.
  for (const Case& c : {Case{answer(200, R"({"conflicts":[{"path":"a"},{"x":1},{"path":"b"}]})"), "a, b", ""},
                        Case{answer(200, R"({"plan":{}})"), "", ""},
                        Case{answer(400, R"({"error":"bad"})"), std::nullopt,
                             R"(preview: Object {"error": String("bad")})"}}) {
    // Both records are cleared for each row: `link.sent` is compared as a whole below, and
    // `asked.back()` has to belong to this row's preview.
    api.answers["/devices/merge-preview"] = c.answer;
    api.asked.clear();
    link.sent.clear();
    auto got = run(dp::preview_choice(api.request(), link.link(), "not json", "local"));
    if (c.conflicts) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.conflicts);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
    // The choice went out first; the unreadable remote snapshot is sent as {}.
    EXPECT_EQ(link.sent, std::vector<std::string>{R"({"kind":"quarnDevicePair","op":"choice","survivor":"local"})"});
    const Json& body = api.asked.back().second;
    EXPECT_EQ(body.find("remote")->dump(), "{}");
    // The local snapshot goes to the own API with its privateKey. The stripping applies to what
    // leaves over the link, not to this request.
    EXPECT_EQ(body.find("local")->dump(), R"({"profileId":"p","privateKey":"k"})");
  }

  struct Agree {
    const char* mine;
    const char* other;
    bool agree;
  };
  // Each device names the survivor from its own side. If mine is "local" and the other's is
  // "remote", both mean my profile and they agree; "local" on both sides means two different
  // profiles. A missing choice never agrees, and the words are matched exactly, so "Local" fails.
  for (const Agree& c : {Agree{"local", "remote", true}, Agree{"remote", "local", true}, Agree{"local", "local", false},
                         Agree{"remote", "remote", false}, Agree{"", "remote", false}, Agree{"local", "", false},
                         Agree{"Local", "remote", false}}) {
    EXPECT_EQ(dp::choices_agree(c.mine, c.other), c.agree) << c.mine << "/" << c.other;
  }
}

TEST(DeviceLink, AFrameWaitsForTheLinkAndTellsWhenItNeverCame) {
  RecordingLink link;
  link.open = false;
  auto timed_out = run(dp::send_frame(link.link(), "cancel", Json::object(), 600));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), dp::kLinkTimedOut);
  EXPECT_TRUE(link.sent.empty());

  // The link opens while the frame waits: it goes out then, in parts.
  int asked = 0;
  // Answers false three times and true from the fourth question on. The count of exactly 4 below
  // shows that the link is not asked again for the parts that follow once it has opened.
  dp::Link late{[&]() -> Task<bool> { co_return ++asked > 3; },
                [&](std::string text) -> Task<dp::Done> {
                  link.sent.push_back(std::move(text));
                  co_return dp::Done{};
                }};
  auto sent = run(dp::send_frame(late, "snapshot", Json::object({{"snapshot", std::string(200'000, 's')}})));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(asked, 4);
  ASSERT_GT(link.sent.size(), 1u);
  parts::PartsAssembler assembler;
  std::optional<std::string> whole;
  for (const std::string& t : link.sent) whole = assembler.take(t);
  ASSERT_TRUE(whole);
  EXPECT_EQ(dp::parse_frame(*whole)->find("snapshot")->as_string().size(), 200'000u);
}

// Two frames sent at once, as a snapshot goes out when the link opens and
// again when the other's arrives, over a link whose every send takes a
// turn of the loop: each frame's parts arrive back to back, so both are put
// together again.
TEST(DeviceLink, FramesSentAtOnceDoNotInterleaveTheirParts) {
  std::vector<std::string> sent;
  // The pause before each push_back hands the loop to the other sender in the middle of a frame.
  // Without something that keeps one frame's parts together, the two would mix here, and an
  // assembler drops a mixed sequence.
  dp::Link slow{[]() -> Task<bool> { co_return true; },
                [&sent](std::string text) -> Task<dp::Done> {
                  co_await ui_runtime::sleep_ms(1);
                  sent.push_back(std::move(text));
                  co_return dp::Done{};
                }};
  // The link comes in as a parameter and not as a capture: a coroutine copies its parameters into
  // its own frame, while captures stay in the lambda object, which may be gone when the coroutine
  // resumes. The spawned senders below do the same.
  run([](dp::Link link) -> Task<void> {
    // The senders hold a reference to this counter, so this coroutine must not return before both
    // have finished; the wait at its end sees to that.
    int done = 0;
    for (const char fill : {'a', 'b'}) {
      ui_runtime::spawn([](dp::Link l, char c, int& n) -> Task<void> {
        auto sending = dp::send_frame(l, "snapshot", Json::object({{"snapshot", std::string(150'000, c)}}));
        EXPECT_TRUE(co_await std::move(sending));
        ++n;
      }(link, fill, done));
    }
    while (done < 2) co_await ui_runtime::sleep_ms(1);
  }(slow));
  // At least five texts for two frames means that one frame took three or more parts, so there was
  // room for them to interleave.
  ASSERT_GT(sent.size(), 4u);
  parts::PartsAssembler assembler;
  // Collects one letter for each frame put together. Which frame goes first is left open, so the
  // checks ask for two letters, one 'a' and one 'b', in either order.
  std::string fills;
  for (const std::string& t : sent) {
    if (auto whole = assembler.take(t)) fills += dp::parse_frame(*whole)->find("snapshot")->as_string().substr(0, 1);
  }
  EXPECT_EQ(fills.size(), 2u) << "frames put together: " << fills;
  EXPECT_NE(fills.find('a'), std::string::npos);
  EXPECT_NE(fills.find('b'), std::string::npos);
}

// ---------------------------------------------------------------- reactions

struct PairRun {
  ScriptedApi api;
  RecordingLink link;
  // The returned functions point into this struct, so a PairRun has to outlive the deps made from
  // it and whatever they start.
  gui::PairDeps deps() {
    gui::PairDeps d;
    d.request = [this]() -> std::optional<dp::Request> { return api.request(); };
    d.link = link.link();
    d.mint = []() -> Task<std::expected<quarn_live::LiveEngine::Code, std::string>> {
      co_return quarn_live::LiveEngine::Code{"{json}", "kq1:invite"};
    };
    // Three outcomes by the code given: the own code is refused with an error, "answer" succeeds
    // with nothing to send back, and any other code succeeds with a reply code to show to the
    // other device.
    d.apply = [](std::string code, std::string, std::string own) -> Task<std::expected<std::optional<quarn_live::LiveEngine::Code>, std::string>> {
      if (code == own) co_return std::unexpected(std::string("That's your own code."));
      if (code == "answer") co_return std::optional<quarn_live::LiveEngine::Code>();
      co_return std::optional<quarn_live::LiveEngine::Code>(quarn_live::LiveEngine::Code{"{reply}", "kq1:reply"});
    };
    return d;
  }
};

// Walks one device through a pairing with the other side played by hand-written frames: show a
// code, receive the other's snapshot, choose, try to merge, and be cancelled. The steps build on
// each other's phase and error, so they can't be reordered freely.
TEST(DevicePairing, FramesChoicesAndMergeOnOneDevice) {
  PairRun r;
  r.api.answers["/devices/snapshot"] =
      answer(200, R"({"profileId":"p","publicKey":"A","protocolBundles":"B","privateKey":"secret","protocolSecrets":"s"})");
  r.api.answers["/devices/merge-preview"] = answer(200, R"({"conflicts":[]})");
  r.api.answers["/devices/merge-apply"] = answer(400, R"({"error":"survivor secrets are not on this device"})");
  auto body = [&]() -> Task<void> {
    const gui::PairState pair = gui::make_pair_state();
    const gui::PairDeps deps = r.deps();
    auto showing = gui::show_pairing_code(pair, deps);
    co_await std::move(showing);
    EXPECT_EQ(pair.phase.peek(), "share");
    EXPECT_EQ(pair.code.peek(), "kq1:invite");
    EXPECT_TRUE(pair.visible.peek());
    auto own = gui::apply_pairing_code(pair, deps, "kq1:invite");
    co_await std::move(own);
    EXPECT_EQ(pair.error.peek(), "That's your own code.");
    EXPECT_EQ(pair.phase.peek(), "share") << "a refused code leaves the phase";

    // The other device's snapshot: its secrets never came, ours never go.
    const std::string snapshot_frame =
        R"({"kind":"quarnDevicePair","op":"snapshot","snapshot":{"profileId":"q","publicKey":"C","protocolBundles":"D"}})";
    gui::handle_pair_frame(pair, deps, snapshot_frame);
    gui::handle_pair_frame(pair, deps, snapshot_frame);  // the same text again: one reaction
    // handle_pair_frame is not awaited; its reaction goes on in the background, where it reads the
    // own snapshot and sends it. The pause lets that finish before the results are checked.
    co_await ui_runtime::sleep_ms(50);
    EXPECT_EQ(pair.phase.peek(), "choose");
    EXPECT_EQ(pair.remote_snapshot.peek(), R"({"profileId":"q","publicKey":"C","protocolBundles":"D"})");
    EXPECT_EQ(r.link.sent.size(), 1u);
    // The scripted snapshot does contain both secrets, so their absence here shows that they were
    // removed on the way out.
    for (const std::string& sent : r.link.sent) {
      EXPECT_EQ(sent.find("privateKey"), std::string::npos);
      EXPECT_EQ(sent.find("protocolSecrets"), std::string::npos);
    }
    // The own key and bundles come first, then the other device's: A and B from the scripted API,
    // C and D from the received frame.
    EXPECT_EQ(pair.safety_number.peek(), api_core::safety_number_of("A", "B", "C", "D"));

    // Bad frames leave everything as it was.
    for (const char* bad : {"not json", "[]", R"({"kind":"quarnDevicePair","op":"explode"})",
                            R"({"kind":"quarnDevicePair","op":"choice","survivor":5})"}) {
      gui::handle_pair_frame(pair, deps, bad);
    }
    EXPECT_EQ(pair.phase.peek(), "choose");
    EXPECT_EQ(pair.other_choice.peek(), "") << "a survivor that is not text is the empty text";

    // Merging before both chose the same profile is refused here.
    auto early = gui::merge_devices(pair, deps);
    co_await std::move(early);
    EXPECT_EQ(pair.error.peek(), dp::kChoicesDiffer);
    auto choosing = gui::choose_survivor(pair, deps, "local");
    co_await std::move(choosing);
    EXPECT_EQ(pair.phase.peek(), "apply");
    EXPECT_EQ(pair.error.peek(), "") << "a new choice answers the refusal";
    // The other device says "local" from its own side, meaning its own profile. With "local"
    // chosen here as well, the two name different profiles, and the merge is refused.
    gui::handle_pair_frame(pair, deps, R"({"kind":"quarnDevicePair","op":"choice","survivor":"local"})");
    auto same = gui::merge_devices(pair, deps);
    co_await std::move(same);
    EXPECT_EQ(pair.error.peek(), dp::kChoicesDiffer) << "both kept their own profile";
    // Taken after the refused merges. The count has to grow with the next one, which shows that
    // the agreeing choices let the merge through to the API.
    const std::size_t applies_before = r.api.asked.size();
    gui::handle_pair_frame(pair, deps, R"({"kind":"quarnDevicePair","op":"choice","survivor":"remote"})");
    auto merging = gui::merge_devices(pair, deps);
    co_await std::move(merging);
    EXPECT_GT(r.api.asked.size(), applies_before);
    EXPECT_EQ(r.api.asked.back().first, "POST /devices/merge-apply");
    // The scripted API refuses the merge, so this covers the failure: the error body is shown
    // after "merge: ", and the phase stays at "apply", from where it can be tried again.
    EXPECT_EQ(pair.error.peek(), R"(merge: Object {"error": String("survivor secrets are not on this device")})");
    EXPECT_EQ(pair.phase.peek(), "apply") << "a failed merge keeps the phase";

    gui::handle_pair_frame(pair, deps, R"({"kind":"quarnDevicePair","op":"cancel"})");
    EXPECT_EQ(pair.phase.peek(), "cancelled");
    EXPECT_EQ(pair.error.peek(), gui::kOtherCancelled);
    // Leaves time for work that the frames started, while the state and the deps it uses still
    // exist.
    co_await ui_runtime::sleep_ms(50);
  };
  run(body());
}

// ---------------------------------------------------------------- remotes, Tor, name

TEST(SettingsRules, SavedRemotesTorProgressAndTheShownHandle) {
  using quarn_client::connect::SavedRemote;
  using quarn_client::ops::AttachedRemote;
  // The first saved URL has spaces around it, so it is not the same text as the listed one. The
  // third is not listed at all.
  const std::vector<SavedRemote> saved = {{"  https://a.example/x.git ", "old", "t0"}, {"https://b.example/y.git", "b", ""},
                                          {"https://gone.example/z.git", "g", "tg"}};
  const std::vector<AttachedRemote> listed = {{"https://a.example/x.git", "origin", false},
                                              {"https://b.example/y.git", "backup-1", false}};
  const auto after = gui::saved_after(saved, listed, SavedRemote{"https://a.example/x.git", "new", "t1"});
  // The new entry stands first, where the old one for that URL was, and is not added at the end.
  // The "gone" entry drops out because the API no longer lists it.
  EXPECT_EQ(after, (std::vector<SavedRemote>{{"https://a.example/x.git", "new", "t1"}, {"https://b.example/y.git", "b", ""}}));
  // An entry whose text is not exactly one the API lists goes.
  EXPECT_EQ(gui::saved_after(saved, listed, std::nullopt), (std::vector<SavedRemote>{{"https://b.example/y.git", "b", ""}}));
  EXPECT_EQ(gui::saved_after(saved, {}, std::nullopt), std::vector<SavedRemote>{});
  EXPECT_EQ(gui::saved_after({}, listed, SavedRemote{"https://c.example", "", ""}), std::vector<SavedRemote>{});

  struct Progress {
    const char* status;
    std::optional<float> fraction;
  };
  // The percentage has to open the text, apart from leading spaces, and lie between 0 and 100;
  // what follows it is ignored. So " 100% done" gives 1.0 and "45%" gives 0.45, while "at 45%",
  // "150%" and "-5%" give nothing.
  for (const Progress& c : {Progress{"45%", 0.45f}, Progress{" 100% done", 1.0f}, Progress{"0%", 0.0f},
                            Progress{"150%", std::nullopt}, Progress{"at 45%", std::nullopt}, Progress{"", std::nullopt},
                            Progress{"Bootstrapped", std::nullopt}, Progress{"-5%", std::nullopt}}) {
    const auto got = gui::tor_progress(c.status);
    ASSERT_EQ(got.has_value(), c.fraction.has_value()) << c.status;
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.fraction) << c.status;
    }
  }

  // The bytes \xC2\xB7 are the UTF-8 form of the middle dot. The handle before it is replaced and
  // the rest is kept; an empty subtitle becomes just the handle. The space after \xB7 also ends
  // the escape, since a hex escape takes in all hex digits that follow it.
  EXPECT_EQ(gui::subtitle_with_handle("@old \xC2\xB7 p1", "desk"), "@desk \xC2\xB7 p1");
  EXPECT_EQ(gui::subtitle_with_handle("", "desk"), "@desk");
}

// ---------------------------------------------------------------- real API

class RealApi : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the tests share one real API and its store, and what one
  // test saves is there for the next. A test that ends the session or changes remotes makes a
  // client of its own. The home is made first because the client is started in its root.
  static void SetUpTestSuite() {
    home_ = new people_test::HermeticHome();
    desk_ = new road::Client(road::user("desk"));
    road::start(*desk_, home_->root());
  }
  static void TearDownTestSuite() {
    // The client goes before the home directory it was started in.
    delete desk_;
    delete home_;
  }
  // GoogleTest makes a new fixture object for each test, so what the suite shares has to be
  // static.
  static people_test::HermeticHome* home_;
  static road::Client* desk_;
};
people_test::HermeticHome* RealApi::home_ = nullptr;
road::Client* RealApi::desk_ = nullptr;

// local_snapshot is for use on this device and keeps the private key; sendable_snapshot is the
// form for the other device, and the two secret fields are gone from it. Both must still name the
// same profile.
TEST_F(RealApi, TheSnapshotThatLeavesHasNoSecretsAndTheOwnOneHasThem) {
  const auto request = dp::request_through(desk_->api);
  auto own = run(dp::local_snapshot(request));
  ASSERT_TRUE(own) << own.error();
  EXPECT_FALSE(road::text_of(*own, "profileId").empty());
  EXPECT_NE(own->find("privateKey"), nullptr);
  auto leaving = run(dp::sendable_snapshot(request));
  ASSERT_TRUE(leaving) << leaving.error();
  EXPECT_EQ(leaving->find("privateKey"), nullptr);
  EXPECT_EQ(leaving->find("protocolSecrets"), nullptr);
  EXPECT_EQ(road::text_of(*leaving, "profileId"), road::text_of(*own, "profileId"));
  // Previewing a merge with oneself replaces nothing.
  RecordingLink link;
  auto preview = run(dp::preview_choice(request, link.link(), leaving->dump(), "local"));
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(*preview, "");
}

}  // namespace

// ---------------------------------------------------------------- the screens

namespace page {

// Equality compares the shared pointer and not the function behind it. Putting a new function in
// the slot therefore leaves the props equal, and the button still runs the newest one because it
// reads the slot at the click.
struct RootProps {
  std::shared_ptr<std::function<void()>> act;
  friend bool operator==(const RootProps&, const RootProps&) = default;
};
// Sets a button beside the real app so that a test can run code inside an event of the page, which
// is where the tests start their tasks. The slot has to be filled before a click, as calling an
// empty std::function throws; act() does both in that order.
ui_runtime::Element Root(const RootProps& p) {
  return ui_runtime::fragment({ui_runtime::component(gui::App, gui::AppProps{}),
                               ui_runtime::h("button").id("test-act").on("click", [act = p.act](ui_runtime::Event&) {
                                 (*act)();
                               })});
}

ui_runtime::Task<std::optional<std::string>> no_folder(std::string) { co_return std::nullopt; }

// The program's root on the in-memory page at one path, its session host
// given the signed-in API of a real application (the loops stay idle).
struct SettingsPage {
  std::shared_ptr<std::optional<gui::Session>> seen = std::make_shared<std::optional<gui::Session>>();
  std::shared_ptr<std::function<void()>> slot = std::make_shared<std::function<void()>>();
  std::unique_ptr<ui_runtime::testing::TestApp> app;

  SettingsPage(std::string path, quarn_client::handle::ApiHandlePtr api) {
    app = std::make_unique<ui_runtime::testing::TestApp>(Root, RootProps{slot});
    // The contexts are provided before start(), so they are in place when the app first renders.
    app->provide_root_context(std::shared_ptr<ui_runtime::History>(std::make_shared<ui_runtime::MemoryHistory>(path)));
    app->provide_root_context(std::make_shared<webview_host::DesktopService>());
    app->provide_root_context(gui::HostSeams{no_folder, seen});
    app->start();
    app->settle();
    // Signs in by setting the session's fields directly, without the connect dialog. With a null
    // API the page stays as it starts, signed out. The last settle() lets the page take in the new
    // values before a test looks at it.
    if (api) {
      s().client.api.set(std::move(api));
      s().client.password.set("pw");
      s().host.start_view.set(false);
      s().dialogs.session_active.set(true);
      s().snapshot_loaded.set(true);
      app->settle();
    }
  }
  // Dereferences the shared pointer and the optional unchecked, so it is usable once the app has
  // started and filled `seen`, which the constructor has done before its first use here.
  gui::Session& s() { return **seen; }
  // Runs `fn` during the click. A task that `fn` spawns may still be going when this returns, so
  // the callers set a flag at its end and wait for it with drive().
  void act(std::function<void()> fn) {
    *slot = std::move(fn);
    app->click("//button[@id='test-act']");
  }
  // Runs the page in 16 ms steps of its clock until `done` holds, as the
  // API thread answers beside it (a login, a store: seconds at most); the
  // minute is a hang guard only.
  bool drive(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      // The condition is tested before the time limit, so a result that arrives in the last step
      // still counts. Each step moves the page's clock by 16 ms and sleeps for 1 ms of real time,
      // which gives the API thread a chance to run.
      app->settle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      app->advance(16);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

}  // namespace page

// Opens a new page for each path and searches its HTML. The absent texts matter as much as the
// shown ones, since a section that leaked into another would still pass a check for its own text.
TEST_F(RealApi, EachSectionShowsItsOwnPart) {
  struct Case {
    const char* path;
    std::vector<const char*> shown;
    std::vector<const char*> absent;
  };
  // "Log out" is searched with its closing tag so that it matches the button and not the same
  // words elsewhere in the page.
  const std::vector<Case> cases = {
      {"/profile/me", {"Display name"}, {"Pair a device", "Log out</button>"}},
      // Any other slug is the own profile too (a narrow window shows the
      // list there, the detail being no section's).
      {"/profile/Me", {}, {"Pair a device", "Log out</button>", "Attach remote", "Tor is not running."}},
      {"/profile/profile", {}, {"Pair a device", "Log out</button>", "Attach remote", "Tor is not running."}},
      {"/profile/", {}, {"Pair a device", "Log out</button>", "Attach remote", "Tor is not running."}},
      {"/profile/devices", {"Pair a device", "Show pairing code"}, {"Log out</button>", "Attach remote"}},
      {"/profile/sync", {"Attach remote"}, {"Pair a device", "Log out</button>"}},
      {"/profile/tor", {"Tor is not running."}, {"Pair a device", "Attach remote"}},
      {"/profile/account", {">Log out</button>"}, {"Pair a device", "Attach remote"}},
      {"/profile/appearance", {}, {"Pair a device", "Log out</button>", "Attach remote", "Tor is not running.", "Display name"}},
      {"/profile/privacy", {}, {"Pair a device", "Log out</button>", "Attach remote", "Tor is not running.", "Display name"}},
  };
  for (const Case& c : cases) {
    page::SettingsPage p(c.path, desk_->api);
    const std::string html = p.app->html();
    for (const char* text : c.shown) EXPECT_NE(html.find(text), std::string::npos) << c.path << " lacks " << text;
    for (const char* text : c.absent) EXPECT_EQ(html.find(text), std::string::npos) << c.path << " shows " << text;
  }
}

// Saves through the page and then reads the profile back through the API, so both the shown state
// and the stored value are checked. It writes to the suite's shared profile, which keeps the name
// "Desk 2" afterwards.
TEST_F(RealApi, TheOwnNameAndHandleSaveAndShowAtOnce) {
  page::SettingsPage p("/profile/me", desk_->api);
  auto save = [&](std::string name, std::string handle) {
    auto done = std::make_shared<bool>(false);
    p.act([&p, done, name, handle] {
      // The task gets all it needs as parameters, because the lambda object is a temporary and its
      // captures could be gone when the task resumes. The flag is shared, so it stays valid even
      // if the wait gives up first.
      ui_runtime::spawn_app([](gui::Session s, std::shared_ptr<bool> d, std::string n, std::string h) -> Task<void> {
        auto saving = gui::save_identity(s.client, s.state, std::nullopt, n, h);
        co_await std::move(saving);
        *d = true;
      }(p.s(), done, name, handle));
    });
    EXPECT_TRUE(p.drive([done] { return *done; }));
  };
  // A made-up subtitle to start from: the save must replace "@old" and leave the part after the
  // dot, which gives "@desk \xC2\xB7 id".
  p.s().state.with_mut([](auto& st) { st.me.subtitle = "@old \xC2\xB7 id"; });
  save("Desk", "desk");
  EXPECT_EQ(p.s().state.peek().me.display_name, "Desk");
  EXPECT_EQ(p.s().state.peek().me.subtitle, "@desk \xC2\xB7 id");
  const Json stored = road::ok(*desk_, "GET", "/profile");
  EXPECT_EQ(stored.find("secrets")->find("handle")->as_string(), "desk");
  // An empty handle keeps the old one, shown and stored, so a restart that
  // reads the store still finds "desk".
  save("Desk 2", "");
  EXPECT_EQ(p.s().state.peek().me.display_name, "Desk 2");
  EXPECT_EQ(p.s().state.peek().me.subtitle, "@desk \xC2\xB7 id");
  const Json kept = road::ok(*desk_, "GET", "/profile");
  EXPECT_EQ(kept.find("secrets")->find("handle")->as_string(), "desk");
  EXPECT_EQ(kept.find("secrets")->find("displayName")->as_string(), "Desk 2");
  // Before a login nothing is sent and nothing changes.
  page::SettingsPage out("/profile/me", nullptr);
  // The value to compare with at the end. The save still has to finish, so the flag is set, but
  // the name must stay "Before".
  out.s().state.with_mut([](auto& st) { st.me.display_name = "Before"; });
  auto done = std::make_shared<bool>(false);
  out.act([&out, done] {
    ui_runtime::spawn_app([](gui::Session s, std::shared_ptr<bool> d) -> Task<void> {
      auto saving = gui::save_identity(s.client, s.state, std::nullopt, "After", "after");
      co_await std::move(saving);
      *d = true;
    }(out.s(), done));
  });
  EXPECT_TRUE(out.drive([done] { return *done; }));
  EXPECT_EQ(out.s().state.peek().me.display_name, "Before");
}

// Runs once with a real session and once without one; the log out must end in the same cleared
// state either way.
TEST_F(RealApi, LogOutEndsTheSessionAndShowsTheConnectDialog) {
  for (const bool signed_in : {true, false}) {
    quarn_client::handle::ApiHandlePtr api;
    if (signed_in) {
      // A session of its own: the logout ends it.
      auto made = run(quarn_client::handle::ApiHandle::memory());
      ASSERT_TRUE(made) << made.error();
      api = *made;
    }
    page::SettingsPage p("/profile/account", api);
    // The page skips its own sign-in without an API, so the name and both flags are set here for
    // both rounds. Otherwise the checks for a reset could pass without anything having changed.
    p.s().state.with_mut([](auto& st) { st.me.display_name = "Someone"; });
    p.s().snapshot_loaded.set(true);
    p.s().dialogs.session_active.set(true);
    p.app->settle();
    p.app->click("//button[.='Log out']");
    // The start view coming back is the sign that is waited for; the other fields are read after
    // it.
    ASSERT_TRUE(p.drive([&] { return p.s().host.start_view.peek(); })) << signed_in;
    EXPECT_EQ(p.s().client.api.peek(), nullptr);
    EXPECT_EQ(p.s().client.password.peek(), "");
    // Compared with a newly made AppState, so the check follows the default name if that changes.
    EXPECT_EQ(p.s().state.peek().me.display_name, parlora_ui::state::AppState{}.me.display_name);
    EXPECT_FALSE(p.s().snapshot_loaded.peek());
    EXPECT_FALSE(p.s().dialogs.session_active.peek());
    EXPECT_EQ(p.s().client.tor_phase.peek(), gui::TorPhase::Off);
    p.app->settle();
    EXPECT_NE(p.app->html().find(">Connect<"), std::string::npos);
  }
}

// The notices are fixed texts: the URL given to remote_copied does not appear in what is shown.
TEST(SettingsCopies, EachCopyOutcomeHasItsNotice) {
  auto body = []() -> Task<void> {
    const auto notice = ui_runtime::create_signal(std::string());
    const gui::CopyNotices copies = gui::copy_notices(notice);
    copies.remote_copied("https://any.example/whatever.git");
    EXPECT_EQ(notice.peek(), "Remote URL copied.");
    copies.remote_copy_failed();
    EXPECT_EQ(notice.peek(), "Could not copy URL.");
    copies.socks_copied();
    EXPECT_EQ(notice.peek(), "SOCKS URL copied.");
    copies.onion_copied();
    EXPECT_EQ(notice.peek(), "Onion address copied.");
    co_return;
  };
  run(body());
}

// Takes one mailbox through an attach to an empty remote, an attach that needs confirmation, a
// refused one and the detaching of all three. The counts and the saved list carry over from step
// to step, so the order matters. It uses its own client, which leaves the suite's shared one
// alone.
TEST_F(RealApi, RemotesAttachOverwriteAndDetachWithTheSavedConnectionFollowing) {
  road::Client box = road::user("boxes");
  road::start(box, home_->root());
  page::SettingsPage p("/profile/sync", box.api);
  gui::Session& s = p.s();
  // The page's loops are idle here, so the remote that the client already has is entered by hand,
  // both as attached and as saved. It is the first of the two, later three, remotes counted below.
  s.client.attached_remotes.set({{box.bare.string(), "origin", false}});
  s.client.saved_remotes.set({{box.bare.string(), "", ""}});
  s.client.workdir.set((home_->root() / "boxes-work").string());
  gui::RemoteForm form;
  // Takes a function that makes the task, not a finished task, so that the task is created inside
  // the page's event. The function is kept as a parameter of the spawned coroutine, because a task
  // made from a lambda may still read that lambda's captures while it runs.
  auto task = [&](std::function<Task<void>()> make) {
    auto done = std::make_shared<bool>(false);
    p.act([make, done] {
      ui_runtime::spawn_app([](std::function<Task<void>()> m, std::shared_ptr<bool> d) -> Task<void> {
        auto t = m();
        co_await std::move(t);
        *d = true;
      }(make, done));
    });
    EXPECT_TRUE(p.drive([done] { return *done; }));
  };
  // The form's signals belong to a task of the page, as a screen's would.
  task([&]() -> Task<void> {
    form = gui::RemoteForm{ui_runtime::create_signal(std::string()), ui_runtime::create_signal(std::string()),
                           ui_runtime::create_signal(std::string()), ui_runtime::create_signal(std::string()),
                           ui_runtime::create_signal(false), ui_runtime::create_signal(false),
                           ui_runtime::create_signal(false)};
    co_return;
  });
  // Reads the stored connection from disk anew at each call. A file that can't be opened gives an
  // empty string.
  auto saved_file = [] {
    std::ifstream in(quarn_client::web_storage::data_dir() / "session" /
                     (quarn_client::web_storage::key_filename(gui::kConnectKey) + ".json"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  // A new, empty remote takes the history.
  const fs::path fresh = home_->root() / "fresh.git";
  ASSERT_EQ(people_test::sh("git init -q --bare -b main " + people_test::q(fresh)), 0);
  form.url.set(fresh.string());
  form.token.set("secret-token");
  task([&] { return gui::attach_remote(s.client, form, false); });
  EXPECT_EQ(form.error.peek(), "");
  EXPECT_EQ(s.client.notice.peek(), gui::kRemoteAttached);
  EXPECT_EQ(form.url.peek(), "");
  EXPECT_EQ(form.token.peek(), "");
  EXPECT_EQ(s.client.attached_remotes.peek().size(), 2u);
  EXPECT_FALSE(s.client.local_only.peek());
  ASSERT_EQ(s.client.saved_remotes.peek().size(), 2u);
  EXPECT_EQ(s.client.saved_remotes.peek()[1].token, "secret-token") << "kept in memory for this run";
  // The next write pass carries the history there too.
  road::ok(box, "POST", "/devices/ensure", Json::object({{"id", "boxes-tablet"}, {"label", "Tablet"}}));
  // The new device gives the mailbox something to write, and the push starts the pass that should
  // reach both remotes.
  road::ok(box, "POST", "/push");
  road::settle(box.api);
  EXPECT_TRUE(p.drive([&] {
    // Asked again at each step until git prints a commit. An empty repository prints nothing on
    // standard output, and its error text is discarded, so any output means that history has
    // arrived.
    return !people_test::output_of("git --git-dir=" + people_test::q(fresh) + " log --all --oneline 2>/dev/null").empty();
  })) << "the history went to the new remote";
  // An empty task, run for its effect on the page: it settles the page again before the file is
  // read.
  task([] -> Task<void> { co_return; });
  EXPECT_EQ(saved_file().find("secret-token"), std::string::npos);

  // A remote holding another mailbox's history asks before overwriting it.
  road::Client other = road::user("elsewhere");
  road::start(other, home_->root());
  road::settle(other.api);
  const fs::path foreign = other.bare;
  form.url.set(foreign.string());
  // Without force, the attach stops at the question: force_open is set and the URL stays in the
  // form. The second call passes true, which overwrites the history, closes the question and
  // brings the count to three.
  task([&] { return gui::attach_remote(s.client, form, false); });
  EXPECT_TRUE(form.force_open.peek()) << form.error.peek();
  EXPECT_EQ(form.url.peek(), foreign.string()) << "the fields stay for the confirmation";
  task([&] { return gui::attach_remote(s.client, form, true); });
  EXPECT_FALSE(form.force_open.peek());
  EXPECT_EQ(form.error.peek(), "");
  EXPECT_EQ(s.client.attached_remotes.peek().size(), 3u);

  // Refused: the API's own words, the fields kept.
  form.url.set("   ");
  form.username.set("kept");
  task([&] { return gui::attach_remote(s.client, form, false); });
  EXPECT_NE(form.error.peek().find("url"), std::string::npos) << form.error.peek();
  EXPECT_EQ(form.username.peek(), "kept");

  // Detached, all of them: local-only, also in the stored connection.
  for (const std::string& url : {fresh.string(), foreign.string(), box.bare.string()}) {
    task([&] { return gui::detach_remote(s.client, form, url); });
    EXPECT_EQ(form.error.peek(), "") << url;
  }
  EXPECT_EQ(s.client.notice.peek(), gui::kRemoteRemoved);
  EXPECT_TRUE(s.client.attached_remotes.peek().empty());
  EXPECT_TRUE(s.client.local_only.peek());
  task([] -> Task<void> { co_return; });
  // Read back from the file and not from the signals, so this shows what a later start would find.
  auto stored = quarn_client::connect::read_saved_connect(saved_file());
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->local_only);
}
