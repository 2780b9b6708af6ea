#include "office_ui/puter_embed.hpp"

#include <array>

namespace office_ui::puter_embed {

namespace {

struct PuterAppNames {
  std::string_view title, slug;
};
constexpr std::array<PuterAppNames, 4> kPuterApps = {{{"Calendar", "calendar"},
                                                      {"Photo Studio", "photo-studio"},
                                                      {"Vector Studio", "vector-studio"},
                                                      {"Tasks", "tasks"}}};

const PuterAppNames& names_of(PuterAppId app) { return kPuterApps[static_cast<std::size_t>(app) & 3u]; }

}  // namespace

std::string_view puter_app_title(PuterAppId app) { return names_of(app).title; }
std::string_view puter_app_slug(PuterAppId app) { return names_of(app).slug; }

std::string puter_app_url_with_bridge(PuterAppId app, bool drive_bridge) {
  const std::string_view slug = puter_app_slug(app);
  std::string url(PUTER_APPS);
  url += '/';
  url += slug;
  url += "/index.html";
  if (drive_bridge) {
    url += "?driveApp=";
    url += slug;
    url += "&env=app";
  } else {
    url += "?env=app";
  }
  return url;
}

ui_runtime::Element PuterAppHost(const PuterAppHostProps& props) {
  using ui_runtime::h;
  using ui_runtime::StaticText;
  const std::string title(puter_app_title(props.app));
  ui_runtime::Element outer = h("div");
  if (props.show_header) {
    outer.cls(StaticText("relative flex h-full min-h-[32rem] flex-col overflow-hidden rounded-lg border "
                         "border-slate-300 dark:border-slate-600"));
    std::string subtitle = props.subtitle ? *props.subtitle
                           : props.drive_bridge ? "MIT Puter embed \u00b7 Drive-backed storage"
                                                : "MIT Puter embed \u00b7 offline puter stub (no cloud)";
    ui_runtime::Element name = h("span");
    name.cls(StaticText("text-sm font-semibold text-slate-800 dark:text-slate-100")).text_child(title);
    ui_runtime::Element second = h("span");
    second.cls(StaticText("text-xs text-slate-500 dark:text-slate-400")).text_child(std::move(subtitle));
    ui_runtime::Element header = h("div");
    header
        .cls(StaticText("flex shrink-0 items-center gap-2 border-b border-slate-200 bg-slate-50 px-3 py-2 "
                        "dark:border-slate-700 dark:bg-slate-900"))
        .child(std::move(name))
        .child(std::move(second))
        .child(ui_runtime::empty());
    outer.child(std::move(header));
  } else {
    outer.cls(StaticText("relative flex h-full min-h-0 flex-col overflow-hidden"));
  }
  ui_runtime::Element frame = h("iframe");
  frame.cls(StaticText("min-h-0 flex-1 w-full border-0 bg-white"))
      .attr("src", puter_app_url_with_bridge(props.app, props.drive_bridge))
      .attr("title", title)
      .attr("sandbox", std::string(kPuterSandbox));
  outer.child(std::move(frame));
  return outer;
}

}  // namespace office_ui::puter_embed
