#include "gui/app.hpp"
#include "gui/download_notice.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>

#include <parlora_ui/call_spawn.hpp>
#include <parlora_ui/components/chats.hpp>
#include <parlora_ui/components/layout.hpp>
#include <parlora_ui/components/settings.hpp>
#include <parlora_ui/components/toast.hpp>
#include <parlora_ui/web_view_setup.hpp>
#include <ui_runtime/document.hpp>
#include <ui_runtime/task.hpp>
#include <office_ui/hosts/notes/notes.hpp>
#include <webview_host/hooks.hpp>
#include <webview_host/print.hpp>
#include <webview_host/protocol.hpp>

#include "gui/assets.hpp"
#include "gui/client_host.hpp"
#include "gui/stylesheet.hpp"

namespace quarn_app::gui {

namespace lib = parlora_ui::components;
using parlora_ui::state::AppState;
using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::h;

namespace {

struct HeadMetaProps {
  std::string name;
  std::string content;
  friend bool operator==(const HeadMetaProps&, const HeadMetaProps&) = default;
};
Element HeadMeta(const HeadMetaProps& p) {
  ui_runtime::use_head_meta({{"name", p.name}, {"content", p.content}});
  return ui_runtime::empty();
}

struct HeadLinkProps {
  std::string rel;
  std::string href;
  friend bool operator==(const HeadLinkProps&, const HeadLinkProps&) = default;
};
Element HeadLink(const HeadLinkProps& p) {
  ui_runtime::use_head_link({{"rel", p.rel}, {"href", p.href}});
  return ui_runtime::empty();
}

struct HeadScriptProps {
  std::string src;
  bool module = false;
  friend bool operator==(const HeadScriptProps&, const HeadScriptProps&) = default;
};
Element HeadScriptElement(const HeadScriptProps& p) {
  ui_runtime::HeadAttributes attrs;
  if (p.module) attrs.emplace_back("type", "module");
  attrs.emplace_back("src", p.src);
  ui_runtime::use_head_script("", std::move(attrs));
  return ui_runtime::empty();
}

bool switch_on(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v != nullptr && std::string_view(v) == "1";
}

ui_runtime::Task<void> report_first_paint(ui_runtime::Evaluator painted) {
  const auto r = co_await painted.join();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (r) {
    std::printf("first-paint %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  } else {
    std::printf("first-paint failed: %s\n", r.error().message.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

// Two frames after the root first holds an element: the first paints it,
// the second begins once that one is drawn. The root is watched rather than
// looked at every frame, so a script that runs before the first batch
// counts from the moment the batch lands, as one that runs after it does.
std::string_view first_paint_script() {
  return R"JS(const root = document.getElementById("main");
await new Promise((done) => {
  const painted = () => requestAnimationFrame(() => requestAnimationFrame(done));
  if (!root || root.firstElementChild) {
    painted();
    return;
  }
  const watch = new MutationObserver(() => {
    if (!root.firstElementChild) return;
    watch.disconnect();
    painted();
  });
  watch.observe(root, { childList: true });
});
return 0;)JS";
}

Element AppStyles(const AppStylesProps&) {
  ui_runtime::use_head_style(std::string(app_stylesheet()));
  return ui_runtime::empty();
}

Element PwaHead(const PwaHeadProps&) { return ui_runtime::empty(); }

Element App(const AppProps&) {
  const auto state = ui_runtime::provide_context(
      lib::AppStateSignal(ui_runtime::use_signal_with([] { return AppState::empty(); })));
  const std::uint64_t next_history_id = state.read().next_call_history_id();
  ui_runtime::provide_context(parlora_ui::CallControllerSignal(ui_runtime::use_signal_with([next_history_id] {
    parlora_ui::call_state::CallController idle;
    idle.next_history_id = next_history_id;
    return idle;
  })));
  const auto theme = ui_runtime::provide_context(lib::ThemeSignal(ui_runtime::use_signal(lib::Theme::Light)));
  // What arrives in an open chat is read only while the window is active.
  ui_runtime::provide_context(lib::WindowFocus{webview_host::use_window_focus()});
  // One snapshot-loaded flag, under both names the library's panels read it by.
  const auto loaded = ui_runtime::use_signal(false);
  ui_runtime::provide_context(lib::DataReady{loaded});
  ui_runtime::provide_context(lib::LoadedFlag{loaded});
  const std::string dark = theme.read() == lib::Theme::Dark ? "dark" : "";

  // The web view is set up once: media streams and WebRTC on, and the one
  // permission handler, which grants the camera, the microphone and device
  // information to the application's own page only.
  const auto window = webview_host::use_window();
  ui_runtime::use_hook([window] {
    parlora_ui::web_view_setup::setup_web_view(window ? window->webview : nullptr, std::string(webview_host::kScheme));
    if (switch_on(kFirstPaintSwitch)) ui_runtime::spawn(report_first_paint(ui_runtime::eval(std::string(first_paint_script()))));
    return 0;
  });

  // The notes app prints its preview's document alone, through a web view
  // of its own, with the system dialog over this window.
  ui_runtime::provide_context(office_ui::hosts::notes::DocumentPrinter{
      [window](std::string html, ui_runtime::Sender<std::string> done) {
        webview_host::print_html(webview_host::PrintRequest{std::move(html), window ? window->window : nullptr, std::nullopt},
                                 [done](std::string outcome) { done.send(std::move(outcome)); });
      }});

  std::vector<Element> out;
  out.push_back(component(HeadMeta, HeadMetaProps{"description", std::string(kDescription)}));
  out.push_back(component(HeadMeta, HeadMetaProps{"theme-color", std::string(kThemeColor)}));
  out.push_back(component(HeadLink, HeadLinkProps{"icon", FAVICON.url()}));
  out.push_back(component(AppStyles, AppStylesProps{}));
  for (const HeadScript& s : kHeadScripts) {
    out.push_back(component(HeadScriptElement, HeadScriptProps{std::string(s.src), s.module}));
  }
  out.push_back(component(PwaHead, PwaHeadProps{}));
  out.push_back(h("div")
                    .cls(std::string(kFrameClass) + dark)
                    .child(component(lib::ToastHost, lib::ToastHostProps{component(ClientHost, ClientHostProps{})}))
                    .child(component(DownloadNotice, DownloadNoticeProps{})));
  return ui_runtime::fragment(std::move(out));
}

}  // namespace quarn_app::gui
