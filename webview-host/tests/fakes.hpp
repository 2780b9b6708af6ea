#pragma once
// Stand-ins for the web view's script evaluation and the component tree.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webview_host/desktop_context.hpp"
#include "webview_host/tree.hpp"

namespace webview_host_test {

// Records every script; refuses those that contain `refuse_marker`.
class RecordingScripts final : public webview_host::ScriptRunner {
 public:
  void evaluate(std::string script, std::function<void(std::optional<std::string>)> done) override {
    const bool refused = !refuse_marker.empty() && script.find(refuse_marker) != std::string::npos;
    scripts.push_back(std::move(script));
    if (done) done(refused ? std::optional<std::string>("SyntaxError: refused") : std::nullopt);
  }
  // Calls with a text, kept apart: the text never becomes part of a script.
  void call_with_text(std::string body, std::string text, std::function<void(std::optional<std::string>)> done) override {
    calls.emplace_back(std::move(body), std::move(text));
    if (done) done(std::nullopt);
  }
  std::vector<std::string> scripts;
  std::vector<std::pair<std::string, std::string>> calls;
  std::string refuse_marker;
};

struct RecordedEvent {
  std::vector<std::string> names;
  webview_host::EventPayload payload;
  std::uint64_t element;
  bool bubbles;
};

// A tree whose batches are the texts it is told to render.
class ScriptedTree final : public webview_host::VirtualTree {
 public:
  webview_host::PageScripts page_scripts() const override { return scripts; }
  void provide_host_contexts(const webview_host::HostContexts& c) override { contexts = c; }
  void rebuild(std::vector<std::uint8_t>& encoder) override {
    ++rebuilds;
    encoder.assign(whole.begin(), whole.end());
    dirty = false;
  }
  void render_dirty(std::vector<std::uint8_t>& encoder) override {
    ++renders;
    encoder.assign(next.begin(), next.end());
    dirty = false;
  }
  bool poll_work(const webview_host::Waker& w) override {
    ++polls;
    waker = w;
    return dirty;
  }
  std::expected<bool, std::string> handle_event(const std::vector<std::string>& names,
                                                webview_host::EventPayload payload, std::uint64_t element,
                                                bool bubbles) override {
    if (known_elements && element >= *known_elements) return std::unexpected("no element " + std::to_string(element));
    events.push_back({names, payload, element, bubbles});
    if (on_event) on_event(events.back());
    return prevent;
  }
  void make_dirty(std::string batch) {
    next = std::move(batch);
    dirty = true;
    if (waker) waker();
  }

  webview_host::PageScripts scripts;
  webview_host::HostContexts contexts;
  std::string whole = "whole";
  std::string next = "next";
  bool dirty = false;
  bool prevent = false;
  std::optional<std::uint64_t> known_elements;
  int rebuilds = 0, renders = 0, polls = 0;
  webview_host::Waker waker;
  std::vector<RecordedEvent> events;
  std::function<void(const RecordedEvent&)> on_event;
};

}  // namespace webview_host_test
