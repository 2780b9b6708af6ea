#pragma once
// One real window of the web-view host whose component tree runs the
// facade's tasks: the test hands in a task, the window's runtime runs it on
// this (the interface) thread with the host's document, and the test pumps
// the GLib loop until the value is there. Evaluations are counted on their
// way to the page.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host_window.hpp"
#include "main_loop.hpp"
#include "snapshot.hpp"
#include "support/json.hpp"
#include "ui_runtime/document.hpp"
#include "ui_runtime/element.hpp"
#include "ui_runtime/reactive.hpp"
#include "ui_runtime/task.hpp"
#include "ui_runtime/virtual_dom.hpp"
#include "webview_host/app.hpp"
#include "webview_host/runtime_bridge.hpp"

namespace quarn_client::testing {

// Counts the scripts the components evaluate and passes them on.
class CountingDocument final : public ui_runtime::Document {
 public:
  CountingDocument(std::shared_ptr<ui_runtime::Document> inner, std::shared_ptr<int> count)
      : inner_(std::move(inner)), count_(std::move(count)) {}
  ui_runtime::Evaluator eval(std::string script) override {
    ++*count_;
    return inner_->eval(std::move(script));
  }
  void set_title(std::string title) override { inner_->set_title(std::move(title)); }
  void create_head_element(std::string tag, std::vector<std::pair<std::string, std::string>> attributes,
                           std::optional<std::string> contents) override {
    inner_->create_head_element(std::move(tag), std::move(attributes), std::move(contents));
  }

 private:
  std::shared_ptr<ui_runtime::Document> inner_;
  std::shared_ptr<int> count_;
};

struct Jobs {
  std::optional<ui_runtime::Receiver<ui_runtime::Task<void>>> rx;
  std::shared_ptr<int> evaluations = std::make_shared<int>(0);
};

struct JobRunnerProps {
  Jobs* jobs = nullptr;
  friend bool operator==(const JobRunnerProps&, const JobRunnerProps&) = default;
};

inline ui_runtime::Task<void> serve_jobs(Jobs* jobs) {
  for (;;) {
    auto job = co_await jobs->rx->recv();
    if (!job) co_return;
    ui_runtime::spawn(std::move(*job));
  }
}

inline ui_runtime::Element JobRunner(const JobRunnerProps& p) {
  Jobs* jobs = p.jobs;
  auto host = ui_runtime::use_context<std::shared_ptr<ui_runtime::Document>>();
  ui_runtime::provide_context(
      std::shared_ptr<ui_runtime::Document>(std::make_shared<CountingDocument>(host, jobs->evaluations)));
  ui_runtime::use_hook([jobs] {
    ui_runtime::spawn(serve_jobs(jobs));
    return 0;
  });
  return ui_runtime::h("div").id("runner").child(ui_runtime::text("WebRTC facade under test"));
}

template <typename T>
ui_runtime::Task<void> keep_value(ui_runtime::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(task));
}
inline ui_runtime::Task<void> keep_done(ui_runtime::Task<void> task, std::shared_ptr<bool> out) {
  co_await std::move(task);
  *out = true;
}

class FacadeWindow {
 public:
  // `head` goes into the page's head before anything else runs.
  explicit FacadeWindow(std::string head) {
    auto ch = ui_runtime::channel<ui_runtime::Task<void>>();
    tx_.emplace(std::move(ch.first));
    jobs_.rx.emplace(std::move(ch.second));
    webview_host::install_event_converter();
    auto dom = std::make_unique<ui_runtime::VirtualDom>(JobRunner, JobRunnerProps{&jobs_});
    auto tree = std::make_shared<webview_host::VirtualDomTree>(std::move(dom), webview_host::framework_page_scripts());
    webview_host::Config config;
    config.with_custom_head(std::move(head));
    app_ = std::make_unique<webview_host::HostApp>(tree, std::move(config));
    app_->set_exit_handler([this](int code) { exit_code_ = code; });
    app_->handle_start_cause_init();
    EXPECT_NE(app_->main_window(), nullptr);
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_visible(GTK_WIDGET(app_->main_window()->window())); }));
    EXPECT_TRUE(pump_until([&] { return page("document.getElementById('runner') !== null") == true; }));
  }
  ~FacadeWindow() {
    tx_.reset();
    webview_host_test::close_host(app_, exit_code_);
  }
  FacadeWindow(const FacadeWindow&) = delete;
  FacadeWindow& operator=(const FacadeWindow&) = delete;

  static bool pump_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    return webview_host_test::run_until(done, timeout_ms, 5);
  }

  // The task's value, run by the window's runtime; none when it did not end.
  template <typename T>
  std::optional<T> run(ui_runtime::Task<T> task, int timeout_ms = 30000) {
    auto out = std::make_shared<std::optional<T>>();
    tx_->send(keep_value<T>(std::move(task), out));
    pump_until([&] { return out->has_value(); }, timeout_ms);
    return *out;
  }
  bool run(ui_runtime::Task<void> task, int timeout_ms = 30000) {
    auto out = std::make_shared<bool>(false);
    tx_->send(keep_done(std::move(task), out));
    pump_until([&] { return *out; }, timeout_ms);
    return *out;
  }
  // Starts the task and returns at once; `out` fills when it ends.
  template <typename T>
  void start(ui_runtime::Task<T> task, std::shared_ptr<std::optional<T>> out) {
    tx_->send(keep_value<T>(std::move(task), std::move(out)));
  }

  // The page's value of `expression`, read through the host's own
  // evaluation (not counted).
  support::Json page(const std::string& expression) {
    auto ev = app_->main_window()->document()->eval("return (" + expression + ");");
    std::optional<support::Json> out;
    pump_until([&] {
      if (auto r = ev->poll_join([] {})) out = *r ? **r : support::Json("eval failed: " + r->error().text);
      return out.has_value();
    });
    return out.value_or(support::Json("eval timed out"));
  }
  void run_script(const std::string& script) { (void)page("(() => { " + script + "\n; return 0; })()"); }

  int evaluations() const { return *jobs_.evaluations; }
  WebKitWebView* view() { return app_->main_window()->view(); }

  // A picture of the page, kept at `png`.
  ::testing::AssertionResult screenshot(const std::filesystem::path& png) {
    return webview_host_test::save_snapshot(view(), png);
  }

 private:
  Jobs jobs_;
  std::optional<ui_runtime::Sender<ui_runtime::Task<void>>> tx_;
  std::unique_ptr<webview_host::HostApp> app_;
  std::optional<int> exit_code_;
};

}  // namespace quarn_client::testing
