// Tor start and stop from the interface, over a scripted Tor client on the
// page's virtual clock: which progress texts become toasts, the outcome in
// the five values, the failure toast's "Retry", and a stop that ends a
// start under way.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <api_core/app.hpp>
#include <quarn_client/handle.hpp>
#include <ui_runtime/testing.hpp>

#include "gui/tor_control.hpp"

namespace gui = quarn_app::gui;
namespace lib = parlora_ui::components;
using gui::TorPhase;
using ui_runtime::testing::TestApp;

namespace {

// One start as the scripted client plays it: the status line's texts at
// their times (ms after the start), then the outcome.
struct Script {
  std::vector<std::pair<std::int64_t, std::string>> lines;
  std::int64_t ends_at = 0;
  std::optional<std::string> error;
};

struct FakeTor {
  std::string line;
  std::deque<Script> scripts;
  std::optional<std::string> onion = "own.onion";
  int starts = 0;
  int shutdowns = 0;
};

ui_runtime::Task<std::expected<void, std::string>> play(std::shared_ptr<FakeTor> fake) {
  ++fake->starts;
  Script script = fake->scripts.front();
  fake->scripts.pop_front();
  std::int64_t at = 0;
  for (const auto& [when, text] : script.lines) {
    co_await ui_runtime::sleep_ms(when - at);
    at = when;
    fake->line = text;
  }
  co_await ui_runtime::sleep_ms(script.ends_at - at);
  if (script.error) co_return std::unexpected(*script.error);
  co_return std::expected<void, std::string>{};
}

ui_runtime::Task<std::optional<std::string>> give(std::optional<std::string> onion) { co_return onion; }

ui_runtime::Task<void> shut(std::shared_ptr<FakeTor> fake) {
  ++fake->shutdowns;
  fake->line.clear();
  co_return;
}

gui::TorService scripted(const std::shared_ptr<FakeTor>& fake) {
  gui::TorService s;
  s.start = [fake](quarn_client::handle::ApiHandlePtr) { return play(fake); };
  s.status_text = [fake] { return fake->line; };
  s.local_onion = [fake] { return give(fake->onion); };
  s.shutdown = [fake] { return shut(fake); };
  return s;
}

struct Probe {
  std::optional<gui::TorSignals> tor;
  std::optional<lib::ToastController> toast;
  std::optional<gui::Sig<std::uint32_t>> last_retry;
  std::function<void()> act;
};

struct RootProps {
  std::shared_ptr<Probe> probe;
  friend bool operator==(const RootProps&, const RootProps&) = default;
};

ui_runtime::Element Root(const RootProps& p) {
  auto& tor = ui_runtime::use_hook([] {
    return gui::TorSignals(ui_runtime::create_signal(false), ui_runtime::create_signal(TorPhase::Off),
                           ui_runtime::create_signal(std::string()), ui_runtime::create_signal(std::string()),
                           ui_runtime::create_signal(std::string()));
  });
  auto& toast = ui_runtime::use_hook([] {
    return lib::ToastController(ui_runtime::create_signal(std::optional<lib::ToastMessage>()),
                                ui_runtime::create_signal(std::uint32_t{0}));
  });
  auto& last = ui_runtime::use_hook([] { return ui_runtime::create_signal(std::uint32_t{0}); });
  p.probe->tor = tor;
  p.probe->toast = toast;
  p.probe->last_retry = last;
  return ui_runtime::h("button").id("act").on("click", [probe = p.probe](ui_runtime::Event&) { probe->act(); });
}

struct Shown {
  std::string text;
  lib::ToastKind kind;
  bool retry;
  friend bool operator==(const Shown&, const Shown&) = default;
};
void PrintTo(const Shown& s, std::ostream* os) {
  *os << "{" << s.text << ", " << static_cast<int>(s.kind) << (s.retry ? ", Retry}" : "}");
}

struct Values {
  bool busy;
  TorPhase phase;
  std::string status, error, onion;
  friend bool operator==(const Values&, const Values&) = default;
};
void PrintTo(const Values& v, std::ostream* os) {
  *os << "{busy " << v.busy << ", phase " << static_cast<int>(v.phase) << ", '" << v.status << "', '" << v.error
      << "', '" << v.onion << "'}";
}

class TorControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gui::set_tor_service(scripted(fake_));
    app_ = std::make_unique<TestApp>(Root, RootProps{probe_});
    app_->start();
    app_->settle();
  }
  void TearDown() override {
    app_.reset();
    gui::set_tor_service(std::nullopt);
  }
  void act(std::function<void()> fn) {
    probe_->act = std::move(fn);
    app_->click("//button[@id='act']");
    take_toast();
  }
  void begin(quarn_client::handle::ApiHandlePtr api = nullptr) {
    act([this, api] { ui_runtime::spawn_app(gui::begin_tor(api, *probe_->toast, *probe_->tor)); });
  }
  void stop() {
    act([this] { ui_runtime::spawn_app(gui::stop_tor(*probe_->tor)); });
  }
  // Runs the clock on in 10 ms steps, noting every toast as it is shown.
  void run_for(std::int64_t ms) {
    for (std::int64_t t = 0; t < ms; t += 10) {
      app_->advance(10);
      take_toast();
    }
  }
  void take_toast() {
    auto current = probe_->toast->current();
    if (auto m = current.peek()) {
      shown_.push_back({m->text, m->kind, m->action_label == std::optional<std::string>("Retry")});
      current.set(std::nullopt);
    }
  }
  Values values() const {
    const gui::TorSignals& t = *probe_->tor;
    return {t.busy.peek(), t.phase.peek(), t.status.peek(), t.error.peek(), t.onion.peek()};
  }

  std::shared_ptr<FakeTor> fake_ = std::make_shared<FakeTor>();
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  std::unique_ptr<TestApp> app_;
  std::vector<Shown> shown_;
};

const std::string kConnecting(gui::kTorConnecting);
constexpr auto kInfo = lib::ToastKind::Info;
constexpr auto kSuccess = lib::ToastKind::Success;

TEST_F(TorControlTest, ProgressTextsAreToastedOnceWhenATickSeesThemAndTheOutcomeIsWritten) {
  struct Case {
    const char* what;
    Script script;
    std::vector<Shown> toasts;
    Values after;
  };
  const std::vector<Case> cases = {
      {"a text seen on two ticks is toasted once",
       {{{250, "10% \u2014 Connecting"}, {1200, "Bootstrapped 100%"}}, 1250, std::nullopt},
       {{kConnecting, kInfo, false}, {"10% \u2014 Connecting", kInfo, false}, {"Bootstrapped 100%", kSuccess, false}},
       {false, TorPhase::Connected, "Bootstrapped 100%", "", "own.onion"}},
      {"a text replaced between two ticks is never shown",
       {{{250, "A"}, {400, "B"}, {700, "C"}}, 900, std::nullopt},
       {{kConnecting, kInfo, false}, {"B", kInfo, false}, {"C", kSuccess, false}},
       {false, TorPhase::Connected, "C", "", "own.onion"}},
      {"done before the first tick",
       {{{100, "A"}}, 200, std::nullopt},
       {{kConnecting, kInfo, false}, {"A", kSuccess, false}},
       {false, TorPhase::Connected, "A", "", "own.onion"}},
      {"an empty line at the end gives Bootstrapped",
       {{}, 300, std::nullopt},
       {{kConnecting, kInfo, false}, {"Bootstrapped", kSuccess, false}},
       {false, TorPhase::Connected, "Bootstrapped", "", "own.onion"}},
      {"a blank line at the end gives Bootstrapped too",
       {{{650, " \t"}}, 1300, std::nullopt},
       {{kConnecting, kInfo, false}, {" \t", kInfo, false}, {"Bootstrapped", kSuccess, false}},
       {false, TorPhase::Connected, "Bootstrapped", "", "own.onion"}},
      {"no success toast when the last text shown is the final one",
       {{{250, "Bootstrapped"}}, 800, std::nullopt},
       {{kConnecting, kInfo, false}, {"Bootstrapped", kInfo, false}},
       {false, TorPhase::Connected, "Bootstrapped", "", "own.onion"}},
      {"a failed start offers Retry",
       {{{250, "5% \u2014 Starting"}}, 600, std::string("tor exited: no")},
       {{kConnecting, kInfo, false}, {"5% \u2014 Starting", kInfo, false},
        {"Tor failed: tor exited: no", lib::ToastKind::Error, true}},
       {false, TorPhase::Failed, "tor exited: no", "tor exited: no", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_->line.clear();
    probe_->tor->onion.set("");
    probe_->tor->error.set("an older error");
    shown_.clear();
    fake_->scripts.push_back(c.script);
    begin();
    EXPECT_EQ(values().phase, TorPhase::Connecting);
    EXPECT_TRUE(values().busy);
    EXPECT_EQ(values().status, kConnecting);
    EXPECT_EQ(values().error, "");
    run_for(c.script.ends_at + 1000);
    EXPECT_EQ(shown_, c.toasts);
    EXPECT_EQ(values(), c.after);
  }

  // A start that finds no address keeps the one known.
  probe_->tor->onion.set("kept.onion");
  fake_->onion.reset();
  fake_->scripts.push_back({{}, 100, std::nullopt});
  begin();
  run_for(200);
  EXPECT_EQ(values().onion, "kept.onion");
  EXPECT_EQ(values().phase, TorPhase::Connected);
}

TEST_F(TorControlTest, StoppingResetsTheValuesWithoutAToastAndEndsAStartUnderWay) {
  fake_->scripts.push_back({{{100, "Bootstrapped"}}, 200, std::nullopt});
  begin();
  run_for(300);
  ASSERT_EQ(values(), (Values{false, TorPhase::Connected, "Bootstrapped", "", "own.onion"}));
  shown_.clear();
  stop();
  run_for(50);
  EXPECT_EQ(values(), (Values{false, TorPhase::Off, "", "", ""}));
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(fake_->shutdowns, 1);

  // A failed start stops as well, its error gone.
  fake_->scripts.push_back({{}, 100, std::string("tor exited")});
  begin();
  run_for(200);
  ASSERT_EQ(values().phase, TorPhase::Failed);
  stop();
  run_for(50);
  EXPECT_EQ(values(), (Values{false, TorPhase::Off, "", "", ""}));

  // A stop during a start: the start's late success writes nothing, and
  // its poll no longer toasts what the line says.
  shown_.clear();
  fake_->scripts.push_back({{{250, "A"}, {900, "B"}}, 1250, std::nullopt});
  begin();
  run_for(700);
  stop();
  run_for(1500);
  EXPECT_EQ(fake_->starts, 3);
  EXPECT_EQ(values(), (Values{false, TorPhase::Off, "", "", ""}));
  EXPECT_EQ(shown_, (std::vector<Shown>{{kConnecting, kInfo, false}, {"A", kInfo, false}}));

  // Started again after a stop that came during a start: the second start
  // speaks, the first one's late failure writes nothing.
  shown_.clear();
  fake_->scripts.push_back({{}, 2000, std::string("late")});
  fake_->scripts.push_back({{{100, "Bootstrapped"}}, 700, std::nullopt});
  begin();
  run_for(200);
  stop();
  begin();
  run_for(2500);
  EXPECT_EQ(values(), (Values{false, TorPhase::Connected, "Bootstrapped", "", "own.onion"}));
  for (const Shown& s : shown_) EXPECT_NE(s.kind, lib::ToastKind::Error) << s.text;
}

TEST_F(TorControlTest, RetryStartsAgainOnlyForANewTickAndWithAnApiHandle) {
  auto api = quarn_client::handle::ApiHandle::create(api_core::ApiApp());
  struct Case {
    const char* what;
    std::uint32_t last, tick;
    bool with_api;
    bool starts;
    std::uint32_t last_after;
  };
  const std::vector<Case> cases = {
      {"tick 0", 0, 0, true, false, 0},
      {"the tick handled already", 3, 3, true, false, 3},
      {"a new tick without a handle is only remembered", 0, 1, false, false, 1},
      {"a new tick with a handle", 1, 2, true, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = fake_->starts;
    probe_->last_retry->set(c.last);
    fake_->scripts.push_back({{}, 100, std::nullopt});
    bool started = false;
    act([&] {
      started = gui::retry_tor(c.tick, *probe_->last_retry, c.with_api ? api : nullptr, *probe_->toast, *probe_->tor);
    });
    run_for(200);
    EXPECT_EQ(started, c.starts);
    EXPECT_EQ(fake_->starts - before, c.starts ? 1 : 0);
    EXPECT_EQ(probe_->last_retry->peek(), c.last_after);
    if (!c.starts) fake_->scripts.clear();
  }
}

}  // namespace
