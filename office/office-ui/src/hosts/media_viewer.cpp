#include "office_ui/hosts/media_viewer.hpp"

#include <atomic>

#include <ui_runtime/reactive.hpp>

#include "parlora_ui/volume/object_url.hpp"

namespace office_ui::hosts {

namespace {

std::atomic<MediaUrlRevoker> g_revoker{&parlora_ui::volume::object_url::revoke_media_url};

}  // namespace

void set_media_url_revoker(MediaUrlRevoker revoker) {
  g_revoker.store(revoker != nullptr ? revoker : &parlora_ui::volume::object_url::revoke_media_url);
}

ui_runtime::Element MediaViewerHost(const MediaViewerHostProps& props) {
  using ui_runtime::h;
  using ui_runtime::StaticText;
  const std::string& name = props.file.name;
  std::string url = parlora_ui::volume::object_url::bytes_to_media_url(name, props.file.bytes);
  // The URL of the first render is the one released when the viewer goes.
  const auto& first = ui_runtime::use_hook([&] { return std::make_shared<std::string>(url); });
  ui_runtime::use_drop([first] { g_revoker.load()(*first); });

  ui_runtime::Element media;
  switch (props.kind) {
    case MediaKind::Image:
      media = h("img");
      media.cls(StaticText("max-h-full max-w-full object-contain")).attr("src", std::move(url)).attr("alt", std::string(name));
      break;
    case MediaKind::Video:
      media = h("video");
      media.cls(StaticText("max-h-full max-w-full bg-black object-contain"))
          .attr("src", std::move(url))
          .flag("controls", true);
      break;
    case MediaKind::Audio:
      media = h("audio");
      media.cls(StaticText("w-full")).attr("src", std::move(url)).flag("controls", true);
      break;
    case MediaKind::Pdf:
      media = h("iframe");
      media.cls(StaticText("h-full w-full rounded-md bg-white")).attr("src", std::move(url)).attr("title", std::string(name));
      break;
  }
  ui_runtime::Element header = h("div");
  header.cls(StaticText("border-b border-zv-border px-3 py-2 text-sm truncate dark:border-zv-border-dark"))
      .text_child(name);
  ui_runtime::Element body = h("div");
  body.cls(StaticText("flex min-h-0 flex-1 items-center justify-center p-4")).child(std::move(media));
  ui_runtime::Element outer = h("div");
  outer
      .cls(StaticText(
          "flex h-full min-h-0 flex-col bg-zv-panel text-zv-ink dark:bg-zv-panel-dark dark:text-zv-ink-dark"))
      .child(std::move(header))
      .child(std::move(body));
  return outer;
}

}  // namespace office_ui::hosts
