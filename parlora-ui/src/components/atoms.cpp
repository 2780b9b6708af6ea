#include "parlora_ui/components/atoms.hpp"

#include <array>

#include "parlora_ui/components/icon.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::text;

Element SearchField(const SearchFieldProps& p) {
  return h("div")
      .cls("relative w-full min-w-0")
      .child(h("span")
                 .cls("pointer-events-none absolute inset-y-0 left-3 flex items-center text-zv-muted "
                      "dark:text-zv-muted-dark")
                 .child(icon(IconKind::Search, "h-4 w-4")))
      .child(h("input")
                 .attr("type", "search")
                 .cls("w-full min-w-0 max-w-full rounded-lg border-0 bg-zv-header py-2 pl-9 pr-3 text-sm text-zv-ink "
                      "placeholder:text-zv-muted outline-none ring-0 focus:ring-1 focus:ring-zv-teal "
                      "dark:bg-zv-header-dark dark:text-zv-ink-dark dark:placeholder:text-zv-muted-dark "
                      "dark:focus:ring-zv-green")
                 .attr("placeholder", p.placeholder)
                 .value(p.value)
                 .on("input", [cb = p.oninput](Event& e) { cb(e.form().value); }));
}

Element FilterChip(const FilterChipProps& p) {
  return h("button")
      .attr("type", "button")
      .cls(std::string("rounded-full border px-3 py-1 text-sm font-medium transition-colors ") +
           (p.selected ? "bg-zv-teal/15 text-zv-teal dark:bg-zv-green/20 dark:text-zv-accent-dark border-transparent"
                       : "bg-transparent text-zv-muted dark:text-zv-muted-dark border-zv-border "
                         "dark:border-zv-border-dark hover:bg-zv-header dark:hover:bg-zv-header-dark"))
      .on("click", [cb = p.onclick](Event& e) { cb(e); })
      .child(text(p.label));
}

Element DataTable(const TableChildrenProps& p) {
  return h("div")
      .cls("w-full overflow-x-auto rounded-lg border border-zv-border dark:border-zv-border-dark")
      .attr("style", "touch-action: pan-x pan-y; -webkit-overflow-scrolling: touch;")
      .child(h("table")
                 .cls("w-full min-w-[36rem] border-collapse text-left text-sm text-zv-ink dark:text-zv-ink-dark")
                 .child(p.children));
}
Element TableHead(const TableChildrenProps& p) {
  return h("thead")
      .cls("border-b border-zv-border bg-zv-header dark:border-zv-border-dark dark:bg-zv-header-dark")
      .child(p.children);
}
Element TableBody(const TableChildrenProps& p) { return h("tbody").child(p.children); }
Element TableRow(const TableChildrenProps& p) {
  return h("tr").cls("border-b border-zv-border/70 last:border-0 dark:border-zv-border-dark/70").child(p.children);
}
Element TableHeader(const TableChildrenProps& p) {
  return h("th")
      .cls("whitespace-nowrap px-2 py-2 text-xs font-semibold uppercase tracking-wide text-zv-muted "
           "dark:text-zv-muted-dark")
      .child(p.children);
}
Element TableCell(const TableChildrenProps& p) {
  return h("td").cls("min-h-11 px-2 py-2 align-middle").child(p.children);
}

Element outbound_rows(std::span<const PeerOutboundRow> rows) {
  std::vector<Element> out;
  for (const PeerOutboundRow& r : rows) {
    auto cell = [](Element e) { return component(TableCell, TableChildrenProps{std::move(e)}); };
    out.push_back(h("tr")
                      .cls(r.to_me ? "border-b border-zv-border/70 bg-emerald-500/10 last:border-0 "
                                     "dark:border-zv-border-dark/70"
                                   : "border-b border-zv-border/70 last:border-0 dark:border-zv-border-dark/70")
                      .child(cell(h("span").cls("font-mono text-xs").child(text(r.id))))
                      .child(cell(h("span").cls("font-mono text-xs").child(text(r.recipient_id))))
                      .child(cell(text(r.to_me ? "Yes" : "No")))
                      .child(cell(text(std::to_string(r.created_at)))));
  }
  return ui_runtime::fragment(std::move(out));
}

Element ProgressIndicator(const ProgressIndicatorProps& p) {
  const bool determinate = p.mode.kind == ProgressMode::Kind::Determinate;
  const unsigned percent = determinate ? std::min<unsigned>(p.mode.percent, 100) : 100;
  const bool spinning = !determinate || percent < 100;
  Element line = h("div").cls("flex items-center gap-2");
  line.child(icon(p.icon.value_or(IconKind::Sync),
                  spinning ? "h-4 w-4 shrink-0 text-zv-teal dark:text-zv-accent-dark animate-spin"
                           : "h-4 w-4 shrink-0 text-zv-teal dark:text-zv-accent-dark"));
  line.child(h("span").cls("truncate text-sm font-medium").child(text(p.title)));
  if (determinate) {
    line.child(h("span")
                   .cls("ml-auto shrink-0 text-xs tabular-nums text-zv-muted dark:text-zv-muted-dark")
                   .child(text(std::to_string(percent) + "%")));
  }
  if (p.on_cancel) {
    line.child(h("button")
                   .attr("type", "button")
                   .cls(determinate ? "shrink-0 rounded p-0.5 text-zv-muted hover:bg-black/5 hover:text-zv-ink "
                                      "dark:text-zv-muted-dark dark:hover:bg-white/10 dark:hover:text-zv-ink-dark"
                                    : "ml-auto shrink-0 rounded p-0.5 text-zv-muted hover:bg-black/5 hover:text-zv-ink "
                                      "dark:text-zv-muted-dark dark:hover:bg-white/10 dark:hover:text-zv-ink-dark")
                   .attr("title", "Cancel")
                   .on("click", [cb = *p.on_cancel](Event&) { cb(); })
                   .child(icon(IconKind::Close, "h-3.5 w-3.5")));
  }
  Element bar = determinate
                    ? h("div")
                          .cls("h-full rounded-full bg-zv-teal transition-[width] duration-300 dark:bg-zv-green")
                          .attr("style", "width: " + std::to_string(percent) + "%")
                    : h("div")
                          .cls("h-full w-full origin-left animate-pulse rounded-full bg-zv-teal dark:bg-zv-green")
                          .attr("style", "");
  return h("div")
      .cls("min-w-[12rem] max-w-full")
      .child(std::move(line))
      .child(h("div").cls("mt-1.5 h-1.5 overflow-hidden rounded-full bg-black/10 dark:bg-white/15").child(std::move(bar)))
      .child(h("p")
                 .cls("mt-1 line-clamp-3 break-words text-[11px] text-zv-muted dark:text-zv-muted-dark")
                 .child(text(p.status)));
}

Element Avatar(const AvatarProps& p) {
  static constexpr std::array<const char*, 10> kPalette = {
      "bg-emerald-500", "bg-sky-500",    "bg-violet-500",  "bg-rose-500",   "bg-amber-500",
      "bg-teal-500",    "bg-indigo-500", "bg-fuchsia-500", "bg-orange-500", "bg-cyan-500"};
  const char* size = "h-12 w-12 text-xl";
  switch (p.size) {
    case AvatarSize::Small: size = "h-8 w-8 text-sm"; break;
    case AvatarSize::Medium: size = "h-12 w-12 text-xl"; break;
    case AvatarSize::Large: size = "h-14 w-14 text-2xl"; break;
    case AvatarSize::XLarge: size = "h-28 w-28 text-5xl"; break;
  }
  return h("div")
      .cls(std::string("inline-flex shrink-0 items-center justify-center rounded-full text-white shadow-sm ") + size + " " +
           kPalette[p.color_seed % 10])
      .child(h("span").cls("leading-none select-none").child(text(p.emoji)));
}

Element Skeleton(const SkeletonProps& p) {
  return h("div").cls("animate-pulse rounded bg-zv-header dark:bg-zv-header-dark " + p.cls);
}

Element ListItemSkeleton(const ListItemSkeletonProps& p) {
  Element first = h("div")
                      .cls("flex items-baseline justify-between gap-2")
                      .child(component(Skeleton, SkeletonProps{"h-4 w-3/5"}))
                      .child(p.hide_trailing ? ui_runtime::empty() : component(Skeleton, SkeletonProps{"h-3 w-10 shrink-0"}));
  return h("div")
      .cls("flex w-full items-center gap-3 px-3 py-3")
      .child(component(Skeleton, SkeletonProps{"h-12 w-12 shrink-0 rounded-full"}))
      .child(h("div")
                 .cls("min-w-0 flex-1 border-b border-zv-border pb-3 dark:border-zv-border-dark")
                 .child(std::move(first))
                 .child(h("div").cls("mt-2").child(component(Skeleton, SkeletonProps{"h-3 w-2/5"}))));
}

Element ListSkeleton(const ListSkeletonProps& p) {
  if (p.rows == 0) return ui_runtime::empty();
  std::vector<Element> rows;
  for (std::size_t i = 0; i < p.rows; ++i) {
    rows.push_back(component(ListItemSkeleton, ListItemSkeletonProps{p.hide_trailing}).key(std::to_string(i)));
  }
  return ui_runtime::fragment(std::move(rows));
}

Element BodyText(const BodyTextProps& p) { return h("p").cls("text-slate-600").child(p.children); }

Element PlaceholderBody(const PlaceholderBodyProps& p) {
  return h("div")
      .cls("mx-auto flex w-full max-w-lg flex-1 items-start px-4 py-8")
      .child(h("p").cls("text-sm leading-relaxed text-zv-muted dark:text-zv-muted-dark").child(text(p.text)));
}

namespace {

constexpr const char* kControl =
    "w-full rounded-md border border-zv-border bg-zv-panel px-2 py-1.5 text-sm text-zv-ink outline-none "
    "focus:ring-1 focus:ring-zv-teal dark:border-zv-border-dark dark:bg-zv-panel-dark dark:text-zv-ink-dark";

Element labelled(const std::string& caption, Element control) {
  return h("label")
      .cls("flex flex-col gap-1 text-sm")
      .child(caption.empty() ? ui_runtime::empty()
                             : h("span").cls("text-sm text-zv-muted dark:text-zv-muted-dark").child(text(caption)))
      .child(std::move(control));
}

}  // namespace

Element FormField(const FormFieldProps& p) {
  return labelled(p.label, h("input")
                               .attr("type", p.input_type)
                               .cls(std::string(kControl) + " font-mono")
                               .value(p.value)
                               .on("input", [cb = p.oninput](Event& e) { cb(e.form().value); }));
}

Element select_option(const SelectOption& o, const std::string& current) {
  return h("option").attr("value", o.value).selected(o.value == current).child(text(o.label));
}

Element SelectField(const SelectFieldProps& p) {
  Element select = h("select").cls(kControl).value(p.value).on("change", [cb = p.onchange](Event& e) {
    cb(e.form().value);
  });
  for (const SelectOption& o : p.options) select.child(select_option(o, p.value));
  return labelled(p.label, std::move(select));
}

Element TextAreaField(const TextAreaFieldProps& p) {
  return labelled(p.label, h("textarea")
                               .cls(std::string(kControl) + " font-mono")
                               .attr("rows", std::to_string(p.rows))
                               .value(p.value)
                               .on("input", [cb = p.oninput](Event& e) { cb(e.form().value); }));
}

Element own_device_rows(std::span<const data::models::PersonDevice> devices) {
  std::vector<Element> out;
  for (const auto& d : devices) {
    out.push_back(h("p")
                      .cls("mt-2 break-all text-sm text-zv-ink dark:text-zv-ink-dark")
                      .child(text(d.label + " · " + d.platform)));
    out.push_back(d.onion_address.empty()
                      ? ui_runtime::empty()
                      : h("p").cls("break-all text-xs text-zv-muted dark:text-zv-muted-dark").child(text(d.onion_address)));
  }
  return ui_runtime::fragment(std::move(out));
}

Element contact_device_rows(std::span<const data::models::PersonDevice> devices) {
  std::vector<Element> out;
  for (const auto& d : devices) {
    out.push_back(h("p").cls("mt-2 text-sm text-zv-ink dark:text-zv-ink-dark").child(text(d.label + " · " + d.id)));
    out.push_back(d.onion_address.empty()
                      ? ui_runtime::empty()
                      : h("p")
                            .cls("break-all text-xs text-zv-muted dark:text-zv-muted-dark")
                            .child(text("onion " + d.onion_address)));
    out.push_back(h("p").cls("text-xs text-zv-muted dark:text-zv-muted-dark").child(text("WebRTC " + d.id)));
  }
  return ui_runtime::fragment(std::move(out));
}

}  // namespace parlora_ui::components
