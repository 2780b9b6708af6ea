#include "gui/download_notice.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <parlora_ui/components/icon.hpp>
#include <ui_runtime/reactive.hpp>

namespace quarn_app::gui {

namespace fs = std::filesystem;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

std::string shown_folder(const std::string& file_path) {
  const std::string folder = fs::path(file_path).parent_path().string();
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') {
    const std::string h(fs::path(home).lexically_normal().string());
    if (folder == h) return "~";
    if (folder.size() > h.size() && folder.compare(0, h.size(), h) == 0 && folder[h.size()] == '/') {
      return "~" + folder.substr(h.size());
    }
  }
  return folder;
}

Element DownloadNotice(const DownloadNoticeProps& p) {
  const auto shown = ui_runtime::use_signal(std::optional<webview_host::DownloadOutcome>{});
  ui_runtime::use_hook([shown] {
    webview_host::set_download_listener([shown](const webview_host::DownloadOutcome& o) { shown.set(o); });
    return 0;
  });
  ui_runtime::use_drop([] { webview_host::set_download_listener(nullptr); });
  const std::optional<webview_host::DownloadOutcome> now = shown.read();
  if (!now) return ui_runtime::empty();
  Element box = h("div")
                    .attr("role", "status")
                    .attr("data-download-notice", now->ok ? "saved" : "failed")
                    .cls(std::string("pointer-events-auto fixed bottom-4 right-4 z-50 flex max-w-md items-center gap-3 "
                                     "rounded-lg border px-4 py-3 text-sm shadow-lg ") +
                         (now->ok ? "border-slate-300 bg-slate-50 text-slate-700 dark:bg-slate-800 dark:text-slate-200"
                                  : "border-red-500/40 bg-red-50 text-red-800 dark:bg-red-900 dark:text-red-200"));
  if (now->ok) {
    box.child(h("span")
                  .cls("min-w-0 flex-1 break-words")
                  .text_child("Saved \u201c" + now->name + "\u201d in " + shown_folder(now->path)));
    const auto action = [](const char* label, std::function<bool(const std::string&)> run, std::string path) {
      return h("button")
          .attr("type", "button")
          .cls("shrink-0 rounded px-2 py-0.5 text-xs font-semibold underline")
          .on("click", [run = std::move(run), path = std::move(path)](Event&) {
            if (run) (void)run(path);
          })
          .text_child(label);
    };
    box.child(action("Open", p.open, now->path));
    box.child(action("Show in folder", p.show, now->path));
  } else {
    box.child(h("span").cls("min-w-0 flex-1 break-words").text_child(now->error));
  }
  box.child(h("button")
                .attr("type", "button")
                .attr("title", "Dismiss")
                .cls("shrink-0 rounded p-0.5 opacity-70 hover:opacity-100")
                .on("click", [shown](Event&) { shown.set(std::nullopt); })
                .child(parlora_ui::components::icon(parlora_ui::IconKind::Close, "h-4 w-4")));
  return box;
}

}  // namespace quarn_app::gui
