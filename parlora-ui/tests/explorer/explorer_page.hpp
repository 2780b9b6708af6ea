#pragma once
// A volume explorer on the in-memory page: its volume calls run in place
// through a worker that can hold chosen calls on the virtual clock, the
// "Mount folder" chooser answers what the test says, and the host
// callbacks are recorded.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "kit.hpp"
#include "parlora_ui/components/explorer.hpp"
#include "parlora_ui/volume/memory.hpp"
#include "parlora_ui/volume/native.hpp"

namespace explorer_test {

// The explorer's breadcrumb bar.
inline const std::string kBreadcrumb = "//nav[@aria-label='Breadcrumb']";

using namespace parlora_ui;
using namespace parlora_ui::components;
using ui_runtime::Element;
using volume::Volume;
using Call = VolumeWorker::Call;

class ClockWorker final : public VolumeWorker {
 public:
  // Milliseconds on the virtual clock before a call runs; 0 runs it at once.
  std::function<std::int64_t(Call, const std::string&)> delay;
  std::vector<std::pair<Call, std::string>> calls;

  ui_runtime::Task<void> run(Call call, std::string path, std::function<void()> work) override {
    calls.emplace_back(call, path);
    const std::int64_t ms = delay ? delay(call, path) : 0;
    if (ms > 0) co_await ui_runtime::sleep_ms(static_cast<std::uint64_t>(ms));
    work();
  }
};

struct Host {
  std::shared_ptr<ClockWorker> worker = std::make_shared<ClockWorker>();
  std::optional<Volume> volume;  // the host's volume; none runs the demo
  std::function<volume::VolumeResult<Volume>()> pick = [] {
    return volume::VolumeResult<Volume>(std::unexpected(volume::VolumeError::cancelled()));
  };
  VolumeExplorerProps props;  // the callbacks are filled in by the root
  std::vector<OpenFileRequest> opened;
  std::vector<std::string> paths;
  std::vector<std::vector<std::pair<std::string, std::vector<std::uint8_t>>>> imports;
  std::optional<VolumeSignal> volume_signal;
  // What the Upload chooser answers.
  std::vector<std::string> upload_paths;
};

struct HostRootProps {
  std::shared_ptr<Host> host;
  friend bool operator==(const HostRootProps& a, const HostRootProps& b) { return a.host == b.host; }
};

inline ui_runtime::Task<volume::VolumeResult<Volume>> picked_now(volume::VolumeResult<Volume> picked) {
  co_return picked;
}

inline ui_runtime::Task<std::vector<std::string>> paths_now(std::vector<std::string> paths) { co_return paths; }

inline Element HostRoot(const HostRootProps& p) {
  const std::shared_ptr<Host> host = p.host;
  ui_runtime::provide_context(VolumeWorkerHandle(host->worker));
  ui_runtime::provide_context(FolderPicker{[host] { return picked_now(host->pick()); }});
  ui_runtime::provide_context(FilesPicker{[host] { return paths_now(host->upload_paths); }});
  auto sig = ui_runtime::use_hook([host] {
    return host->volume ? std::optional<VolumeSignal>(ui_runtime::create_signal(*host->volume)) : std::nullopt;
  });
  host->volume_signal = sig;
  VolumeExplorerProps props = host->props;
  props.volume = sig;
  props.on_open_file = [host](OpenFileRequest r) { host->opened.push_back(std::move(r)); };
  props.on_path_change = [host](std::string path) { host->paths.push_back(std::move(path)); };
  props.on_import = [host](std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files) {
    host->imports.push_back(std::move(files));
  };
  return ui_runtime::component(VolumeExplorer, std::move(props));
}

// The page with its explorer.
class ExplorerPage {
 public:
  explicit ExplorerPage(std::shared_ptr<Host> host = std::make_shared<Host>()) : host_(std::move(host)) {
    app_ = std::make_unique<ui_runtime::testing::TestApp>(HostRoot, HostRootProps{host_});
    app_->start();
    app_->settle();
  }
  ui_runtime::testing::TestApp& app() { return *app_; }
  Host& host() { return *host_; }
  std::string html() {
    std::string h = app_->html();
    parlora_ui::test::record_classes(h);
    return h;
  }

  // What the mount bar's status line says.
  std::string status() { return app_->text(kStatus); }
  // The names shown in the grid or the list, in order.
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (auto id : app_->find("//*[@data-explorer-item]")) out.push_back(*app_->dom().attribute(id, "data-explorer-item"));
    return out;
  }
  std::string item(const std::string& id) { return "//*[@data-explorer-item=" + literal(id) + "]"; }
  void click_item(const std::string& id, bool ctrl = false, bool shift = false) {
    ui_runtime::MouseData m = ui_runtime::testing::mouse_at(5, 5);
    m.modifiers.ctrl = ctrl;
    m.modifiers.shift = shift;
    app_->dispatch(item(id), "click", m);
  }
  void open_item(const std::string& id) { app_->dispatch(item(id), "dblclick", ui_runtime::testing::mouse_at(5, 5)); }
  // A right-click on an item (or on the empty item area), then the entry.
  void menu(const std::string& on_item, const std::string& entry) {
    const std::string target = on_item.empty() ? std::string("//*[@data-file-explorer-drop]") : item(on_item);
    app_->dispatch(target, "contextmenu", ui_runtime::testing::mouse_at(40, 50));
    app_->click("//div[contains(@class,'z-[61]')]/button[normalize-space(.)=" + literal(entry) + "]");
  }
  void type_into(const std::string& xpath, const std::string& text) { app_->input(xpath, text); }
  void dialog_button(const std::string& label) {
    app_->click("//footer//button[normalize-space(.)=" + literal(label) + "]");
  }
  bool has_dialog(const std::string& title) { return !app_->find("//h2[.=" + literal(title) + "]").empty(); }
  // Drags the item with `id` and drops it on `target`.
  void drag(const std::string& id, const std::string& target) {
    ui_runtime::DragData d;
    app_->dispatch(item(id), "dragstart", d);
    app_->dispatch(target, "dragover", d);
    app_->dispatch(target, "drop", d);
    // The source ends the drag, unless the move took it off the page.
    if (!app_->find(item(id)).empty()) app_->dispatch(item(id), "dragend", d);
  }

  // An XPath string literal for any text without both quote kinds.
  static std::string literal(const std::string& s) {
    if (s.find('\'') == std::string::npos) return "'" + s + "'";
    if (s.find('"') == std::string::npos) return "\"" + s + "\"";
    std::string out = "concat(";
    std::string part;
    for (char c : s) {
      if (c == '\'') {
        out += "'" + part + "',\"'\",";
        part.clear();
      } else {
        part += c;
      }
    }
    return out + "'" + part + "')";
  }

  static constexpr const char* kStatus = "(//span[contains(@class,'text-xs text-zv-muted')])[1]";

 private:
  std::shared_ptr<Host> host_;
  std::unique_ptr<ui_runtime::testing::TestApp> app_;
};

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A folder on disk as the host's folder picker hands it over.
inline volume::VolumeResult<Volume> open_native(const std::filesystem::path& folder) {
  auto v = volume::NativeVolume::open(folder);
  if (!v) return std::unexpected(v.error());
  return std::make_shared<volume::NativeVolume>(std::move(*v));
}

}  // namespace explorer_test
