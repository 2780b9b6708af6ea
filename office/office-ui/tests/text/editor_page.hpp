#pragma once
// The page's side of the code-editor scripts in the in-memory DOM: a stand-in
// for the asset that reads each script's arguments back out of its text with
// a JSON reader and answers the way the real scripts do, on the test page's
// virtual clock. The asset may be present, missing (the waiting scripts
// answer once 15 s of page time have gone by, checking every 50 ms) or
// failing in ensureMounted and setValue.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "support/json.hpp"

namespace office_ui_text_test {

enum class ScriptKind { Mount, SetValue, Read, Theme, Dispose, Other };

// What one script asked for, as the page reads it.
struct EditorCall {
  ScriptKind kind = ScriptKind::Other;
  std::vector<std::string> strings;  // the string arguments, in order
  std::optional<std::uint64_t> height_px;
  std::optional<bool> read_only, fill, dark;
};

// The JSON string literal starting at `at` (a double quote), decoded; the
// position after it in `end`.
inline std::optional<std::string> literal_at(std::string_view s, std::size_t at, std::size_t* end) {
  if (at >= s.size() || s[at] != '"') return std::nullopt;
  std::size_t i = at + 1;
  while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
  if (i >= s.size()) return std::nullopt;
  auto v = support::parse_json(s.substr(at, i + 1 - at));
  if (!v || !v->is_string()) return std::nullopt;
  if (end != nullptr) *end = i + 1;
  return v->as_string();
}

inline std::optional<std::uint64_t> number_after(std::string_view s, std::string_view label) {
  const auto at = s.rfind(label);
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t n = 0;
  std::size_t i = at + label.size();
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = n * 10 + static_cast<std::uint64_t>(s[i] - '0');
  return n;
}

inline std::optional<bool> flag_after(std::string_view s, std::string_view label) {
  const auto at = s.rfind(label);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = s.substr(at + label.size());
  if (rest.starts_with("true")) return true;
  if (rest.starts_with("false")) return false;
  return std::nullopt;
}

inline EditorCall read_call(std::string_view script) {
  struct Sign {
    std::string_view call;
    ScriptKind kind;
    std::size_t strings;
  };
  static const Sign signs[] = {{"await MonacoHost.ensureMounted(", ScriptKind::Mount, 1},
                               {"await MonacoHost.setValue(", ScriptKind::SetValue, 3},
                               {"await MonacoHost.getValue(", ScriptKind::Read, 1},
                               {"await MonacoHost.setTheme(", ScriptKind::Theme, 1},
                               {"    MonacoHost.dispose(", ScriptKind::Dispose, 1}};
  EditorCall call;
  for (const Sign& sign : signs) {
    const auto at = script.find(sign.call);
    if (at == std::string_view::npos) continue;
    call.kind = sign.kind;
    std::size_t pos = at + sign.call.size();
    for (std::size_t n = 0; n < sign.strings; ++n) {
      std::size_t end = 0;
      auto lit = literal_at(script, pos, &end);
      if (!lit) break;
      call.strings.push_back(std::move(*lit));
      pos = end + 2;  // past ", "
    }
    const std::string_view tail = script.substr(pos);
    call.height_px = number_after(tail, "heightPx: ");
    call.read_only = flag_after(tail, "readOnly: ");
    call.fill = flag_after(tail, "fill: ");
    call.dark = flag_after(tail, "dark: ");
    break;
  }
  return call;
}

class EditorPage {
 public:
  enum class Asset { Present, Missing, Failing };

  explicit EditorPage(ui_runtime::testing::TestApp& app, Asset asset = Asset::Present) : app_(app), asset_(asset) {
    app.document().set_responder([this](ui_runtime::testing::TestEvaluation& e) { answer(e); });
  }
  ~EditorPage() { app_.document().set_responder({}); }
  EditorPage(const EditorPage&) = delete;
  EditorPage& operator=(const EditorPage&) = delete;

  void set_asset(Asset a) { asset_ = a; }
  // Reads are left unanswered until the test answers them itself.
  void hold_reads(bool hold) { hold_reads_ = hold; }
  // The user's typing in the editor of `id`.
  void type(const std::string& id, std::string text) { texts_[id] = std::move(text); }
  const std::map<std::string, std::string>& texts() const { return texts_; }
  bool has_instance(const std::string& id) const { return texts_.count(id) != 0; }
  const std::vector<EditorCall>& calls() const { return calls_; }
  std::vector<EditorCall> calls_of(ScriptKind k) const {
    std::vector<EditorCall> out;
    for (const auto& c : calls_) {
      if (c.kind == k) out.push_back(c);
    }
    return out;
  }

  // Moves page time on in the scripts' own 50 ms steps, answering the
  // waits that run out on the way.
  void advance(std::int64_t ms) {
    for (std::int64_t done = 0; done < ms; done += 50) {
      app_.advance(50);
      const std::int64_t now = app_.clock().now_ms();
      for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (now > it->deadline) {
          it->evaluation->send_to_host(support::Json(it->message));
          it = waiting_.erase(it);
        } else {
          ++it;
        }
      }
      app_.settle();
    }
  }

 private:
  struct Waiting {
    std::shared_ptr<ui_runtime::testing::TestEvaluation> evaluation;
    std::int64_t deadline;
    std::string message;
  };

  void answer(ui_runtime::testing::TestEvaluation& e) {
    EditorCall call = read_call(e.script());
    calls_.push_back(call);
    const std::string id = call.strings.empty() ? std::string() : call.strings[0];
    switch (call.kind) {
      case ScriptKind::Mount:
      case ScriptKind::SetValue: {
        const bool mount = call.kind == ScriptKind::Mount;
        if (asset_ == Asset::Missing) {
          waiting_.push_back(Waiting{find(e), app_.clock().now_ms() + 15000,
                                     mount ? "MonacoHost missing" : "MonacoHost.setValue missing"});
          return;
        }
        if (asset_ == Asset::Failing) {
          e.send_to_host(support::Json("the editor could not start"));
          return;
        }
        if (mount) {
          texts_.try_emplace(id);
        } else if (call.strings.size() == 3) {
          texts_[id] = call.strings[1];
        }
        e.send_to_host(support::Json(true));
        return;
      }
      case ScriptKind::Read: {
        if (hold_reads_) return;
        auto it = texts_.find(id);
        if (asset_ != Asset::Present || it == texts_.end()) {
          e.send_to_host(support::Json());
        } else {
          e.send_to_host(support::Json(it->second));
        }
        return;
      }
      case ScriptKind::Theme:
        e.send_to_host(support::Json(true));
        return;
      case ScriptKind::Dispose:
        if (asset_ != Asset::Missing) texts_.erase(id);
        e.send_to_host(support::Json(true));
        return;
      case ScriptKind::Other:
        return;
    }
  }

  std::shared_ptr<ui_runtime::testing::TestEvaluation> find(const ui_runtime::testing::TestEvaluation& e) const {
    for (const auto& p : app_.document().evaluations()) {
      if (p.get() == &e) return p;
    }
    return nullptr;
  }

  ui_runtime::testing::TestApp& app_;
  Asset asset_;
  bool hold_reads_ = false;
  std::map<std::string, std::string> texts_;
  std::vector<EditorCall> calls_;
  std::vector<Waiting> waiting_;
};

}  // namespace office_ui_text_test
