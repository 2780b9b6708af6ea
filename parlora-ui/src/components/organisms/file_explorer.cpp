/*
 * Draws a file browser with toolbar, breadcrumbs, optional folder tree, items as tiles or rows,
 * optional preview and a context menu, and turns input into callbacks. Files are not changed here:
 * selection, moves, added paths and menu actions are handed to the props' callbacks. Signals hold
 * what is in progress, such as the dragged item, the rubber band and the menu's position. Pointer
 * and drag events reach an item's wrapper first and then bubble to the item area, unless the
 * wrapper stops them. A finished band is tested in the page by a script, and the ids it finds come
 * back asynchronously.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>

#include <ui_runtime/document.hpp>
#include <ui_runtime/events.hpp>

#include "parlora_ui/components/explorer.hpp"

namespace parlora_ui::components {

using ui_runtime::component;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

// Builds a script that collects the ids of the items touching the given rectangle. The bounds are
// compared with getBoundingClientRect, so they must be viewport coordinates. An item is left out
// for its position only if it lies wholly to one side: with L=40 and R=120, an item spanning 120
// to 200 still counts, while one starting at 121 does not.
std::string marquee_hit_script(double left, double top, double right, double bottom) {
  using explorer::css_number;
  // The ids go back as a JSON array: an id may hold a line feed.
  return "return (function(){\n"
         "  var L=" + css_number(left) + ", T=" + css_number(top) + ", R=" + css_number(right) + ", B=" +
         css_number(bottom) + ";\n"
         "  var nodes = document.querySelectorAll('[data-explorer-item]');\n"
         "  var ids = [];\n"
         "  for (var i = 0; i < nodes.length; i++) {\n"
         "    var n = nodes[i];\n"
         "    var r = n.getBoundingClientRect();\n"
         "    if (r.right < L || r.left > R || r.bottom < T || r.top > B) continue;\n"
         "    var id = n.getAttribute('data-explorer-item');\n"
         "    if (id) ids.push(id);\n"
         "  }\n"
         "  return JSON.stringify(ids);\n"
         "})()";
}

// Runs the script in the page and waits for its answer. A failed evaluation or an answer that is
// not a string gives an empty list, which the caller treats like a band that hit nothing.
ui_runtime::Task<std::vector<std::string>> marquee_hit_ids(double left, double top, double right, double bottom) {
  ui_runtime::Evaluator ev = ui_runtime::eval(marquee_hit_script(left, top, right, bottom));
  auto result = co_await ev.join();
  if (!result || !result->is_string()) co_return std::vector<std::string>{};
  co_return explorer::parse_hit_ids(result->as_string());
}

namespace {

// A rubber band in progress: where the press happened and where the pointer is now, both in client
// coordinates. The current point may lie left of or above the start, so code that needs a
// rectangle must sort the two first.
struct MarqueeDrag {
  double start_x = 0, start_y = 0, current_x = 0, current_y = 0;
  // Taken from Ctrl or Meta at the press; releasing the key during the drag does not change it.
  bool additive = false;
  friend bool operator==(const MarqueeDrag&, const MarqueeDrag&) = default;
};

// Runs on after the pointerup handler has returned, so the arguments are taken by value. With no
// hit, on_marquee is not called at all.
ui_runtime::Task<void> run_hit_test(double l, double t, double r, double b, bool additive,
                                    ui_runtime::Callback<void(MarqueeSelect)> on_marquee) {
  auto hit = marquee_hit_ids(l, t, r, b);
  std::vector<std::string> ids = co_await std::move(hit);
  if (!ids.empty()) on_marquee(MarqueeSelect{std::move(ids), additive});
}

// A one-byte printed key.
bool is_key(const std::string& key, char c) { return key.size() == 1 && key[0] == c; }

}  // namespace

Element FileExplorer(const FileExplorerProps& p) {
  // Id of the item being dragged inside the explorer, or nullopt. The drop handlers use it to tell
  // a move from files arriving from outside.
  auto dragging = ui_runtime::use_signal(std::optional<std::string>());
  auto drag_over = ui_runtime::use_signal(false);
  auto menu_open = ui_runtime::use_signal(false);
  auto menu_x = ui_runtime::use_signal(0.0);
  auto menu_y = ui_runtime::use_signal(0.0);
  auto menu_has_target = ui_runtime::use_signal(false);
  auto marquee = ui_runtime::use_signal(std::optional<MarqueeDrag>());

  // Selected ids as one set, shared by the tiles' lookups and the item menu:
  // a scan of the selection per item would make a select-all over a large
  // folder quadratic, and a copy of it in the menu's handler would copy the
  // whole selection on every render.
  const auto selected = std::make_shared<const std::unordered_set<std::string>>(p.selected_ids.begin(),
                                                                                p.selected_ids.end());

  // A right click on an item outside the selection first reports a select of that item, with both
  // flags off. A click on an item already selected leaves the selection as it is, so the menu can
  // act on the whole of it. Position and target are set before the menu opens.
  auto on_item_context = ui_runtime::Callback<void(std::string, double, double)>(
      [marquee, menu_x, menu_y, menu_has_target, menu_open, on_select = p.on_select,
       selected](std::string id, double x, double y) {
        marquee.set(std::nullopt);
        if (!selected->contains(id)) on_select(SelectClick{id, false, false});
        menu_x.set(x);
        menu_y.set(y);
        menu_has_target.set(true);
        menu_open.set(true);
      });
  auto on_item_select = ui_runtime::Callback<void(SelectClick)>([marquee, on_select = p.on_select](SelectClick c) {
    marquee.set(std::nullopt);
    on_select(std::move(c));
  });
  auto on_item_open = ui_runtime::Callback<void(std::string)>([on_open = p.on_open](std::string id) { on_open(id); });
  // A drop on a breadcrumb segment or a tree row moves the dragged item.
  auto on_drop_target = ui_runtime::Callback<void(std::string)>([dragging, on_move = p.on_move](std::string target) {
    const auto source = dragging.peek();
    if (!source) return;
    dragging.set(std::nullopt);
    on_move(MoveRequest{*source, std::move(target)});
  });

  // Puts the same drag and drop handling around a tile or a row. The lambda captures by reference
  // and is called only during this render, while the handlers inside copy what they need because
  // they run later.
  auto wrap = [&](const ExplorerItem& item, Element inner) {
    const bool folder = item.kind == ExplorerItemKind::Folder;
    return h("div")
        .on("pointerdown",
            [marquee](Event& e) {
              // Keeps the press from the item area, which would otherwise start a band under the
              // pressed item.
              e.stop_propagation();
              marquee.set(std::nullopt);
            })
        .on("dragstart",
            [marquee, dragging, id = item.id](Event&) {
              marquee.set(std::nullopt);
              dragging.set(id);
            })
        // A drag that ends anywhere else leaves nothing behind that a later
        // drop from the desktop could move.
        .on("dragend", [dragging](Event&) { dragging.set(std::nullopt); })
        .on("dragover",
            [folder](Event& e) {
              // A browser permits a drop only where dragover is cancelled. The event still bubbles
              // to the item area, which cancels it too, so an item dropped on a plain file arrives
              // there and ends without a move.
              if (folder) e.prevent_default();
            })
        .on("drop",
            [folder, dragging, on_move = p.on_move, id = item.id](Event& e) {
              if (!folder) return;
              e.prevent_default();
              const auto source = dragging.peek();
              if (!source) return;  // from outside: the item area reports it
              e.stop_propagation();
              dragging.set(std::nullopt);
              // A folder let go over itself ends the drag without asking for a move.
              if (*source != id) on_move(MoveRequest{*source, id});
            })
        .child(std::move(inner));
  };

  Element content;
  if (p.items.empty()) {
    content = h("div")
                  .cls("flex h-full min-h-[12rem] items-center justify-center text-sm text-zv-muted dark:text-zv-muted-dark")
                  .text_child("This folder is empty. Drop files here or create a new file.");
  } else if (p.view_mode == ExplorerViewMode::Grid) {
    content = h("div").cls("flex flex-wrap content-start gap-2");
    for (const ExplorerItem& item : p.items) {
      content.child(wrap(item, component(FileGridItem, FileGridItemProps{item, selected->contains(item.id), on_item_open,
                                                                         on_item_select, on_item_context})));
    }
  } else {
    // Any mode but Grid gets rows; ListPreview additionally gets the pane added further down.
    content = h("div").cls("flex flex-col");
    content.child(h("div")
                      .cls("grid grid-cols-[1fr_6rem_5rem_7rem] gap-2 border-b border-zv-border px-3 py-1 text-xs "
                           "font-semibold uppercase tracking-wide text-zv-muted dark:border-zv-border-dark "
                           "dark:text-zv-muted-dark")
                      .child(h("span").text_child("Name"))
                      .child(h("span").text_child("Type"))
                      .child(h("span").cls("text-right").text_child("Size"))
                      .child(h("span").cls("text-right").text_child("Modified")));
    for (const ExplorerItem& item : p.items) {
      content.child(wrap(item, component(FileListRow, FileListRowProps{item, selected->contains(item.id), on_item_open,
                                                                       on_item_select, on_item_context})));
    }
  }

  Element area =
      h("div")
          .attr("data-file-explorer-drop", "1")
          .cls(drag_over.read() ? "relative min-h-0 flex-1 overflow-auto rounded-lg border-2 border-dashed border-zv-teal "
                                  "bg-zv-teal/5 p-2 dark:border-zv-green dark:bg-zv-green/5"
                                : "relative min-h-0 flex-1 overflow-auto rounded-lg border border-transparent p-2")
          .on("dragover",
              [drag_over](Event& e) {
                e.prevent_default();
                if (!drag_over.peek()) drag_over.set(true);
              })
          .on("dragleave", [drag_over](Event&) { drag_over.set(false); })
          .on("drop",
              [drag_over, dragging, on_drop_files = p.on_drop_files, on_add_paths = p.on_add_paths](Event& e) {
                e.prevent_default();
                drag_over.set(false);
                // An item let go over empty space or a plain file goes nowhere, so the drag is
                // just forgotten. Testing this before the paths keeps an inner drag from being
                // taken for files from the desktop.
                if (dragging.peek()) {
                  dragging.set(std::nullopt);
                  return;
                }
                // The window hands over a desktop drop's files by path.
                std::vector<std::string> paths = e.drag().file_names();
                if (!paths.empty() && on_add_paths) {
                  on_add_paths(std::move(paths));
                  return;
                }
                on_drop_files({});
              })
          .on("pointerdown",
              [marquee, dragging](Event& e) {
                const auto ptr = e.pointer();
                // Button 0 is the primary one, so a right click does not start a band.
                if (ptr.mouse.button != 0 || dragging.peek()) return;
                const auto& m = ptr.mouse;
                marquee.set(MarqueeDrag{m.client_x, m.client_y, m.client_x, m.client_y,
                                        m.modifiers.ctrl || m.modifiers.meta});
              })
          .on("pointermove",
              [marquee](Event& e) {
                auto band = marquee.peek();
                if (!band) return;
                const auto m = e.pointer().mouse;
                band->current_x = m.client_x;
                band->current_y = m.client_y;
                marquee.set(band);
              })
          .on("pointerup",
              [marquee, on_marquee = p.on_marquee](Event&) {
                const auto band = marquee.peek();
                if (!band) return;
                // Cleared before the hit test starts, so the band goes away at release and does
                // not wait for the script's answer.
                marquee.set(std::nullopt);
                // Sorts the corners so that the drag may go in any direction: from (120, 80) to
                // (40, 200) gives l=40, r=120, t=80, b=200.
                const double l = std::min(band->start_x, band->current_x), r = std::max(band->start_x, band->current_x);
                const double t = std::min(band->start_y, band->current_y), b = std::max(band->start_y, band->current_y);
                // Both sides must be short to count as a click: 3 by 3 is dropped, while 3 by 50
                // is tested as a thin band.
                if (r - l < 4 && b - t < 4) return;  // a click on empty space
                ui_runtime::spawn(run_hit_test(l, t, r, b, band->additive, on_marquee));
              })
          .on("contextmenu",
              [menu_x, menu_y, menu_has_target, menu_open](Event& e) {
                // An item's own menu request bubbles here after it was handled.
                if (e.default_prevented()) return;
                e.prevent_default();
                const auto m = e.mouse();
                menu_x.set(m.client_x);
                menu_y.set(m.client_y);
                menu_has_target.set(false);
                menu_open.set(true);
              })
          .child(std::move(content));
  if (const auto band = marquee.read()) {
    using explorer::css_number;
    // Placed relative to the viewport because the band's points are client coordinates. It ignores
    // pointer events, so the elements beneath stay the targets of moves and of the release. A drag
    // from (120, 80) to (40, 200) is drawn at left 40, top 80, 80 wide and 120 high.
    area.child(h("div")
                   .cls("pointer-events-none fixed z-50 border border-zv-teal bg-zv-teal/20 dark:border-zv-green "
                        "dark:bg-zv-green/20")
                   .attr("style", "left:" + css_number(std::min(band->start_x, band->current_x)) +
                                      "px;top:" + css_number(std::min(band->start_y, band->current_y)) +
                                      "px;width:" + css_number(std::abs(band->start_x - band->current_x)) +
                                      "px;height:" + css_number(std::abs(band->start_y - band->current_y)) + "px;"));
  }

  Element body = h("div").cls("flex min-h-0 flex-1 gap-2");
  if (p.tree) {
    body.child(h("div")
                   .cls("hidden w-48 shrink-0 overflow-hidden rounded-lg border border-zv-border dark:border-zv-border-dark "
                        "sm:block")
                   .child(component(FolderTree, FolderTreeProps{*p.tree, p.tree_active_id, p.on_navigate, on_drop_target})));
  }
  body.child(std::move(area));
  if (p.view_mode == ExplorerViewMode::ListPreview) {
    body.child(h("div")
                   .cls("hidden w-64 shrink-0 md:block lg:w-80")
                   .child(component(ExplorerPreviewPane, ExplorerPreviewPaneProps{p.preview})));
  }

  // The toolbar gets the two create handlers either way, and they do nothing while show_create is
  // off. Upload differs: there the toolbar gets nullopt in place of a handler.
  const bool show_create = p.show_create;
  MouseHandler create_file([show_create, cb = p.on_create_file](Event& e) {
    if (show_create) cb(e);
  });
  MouseHandler create_folder([show_create, cb = p.on_create_folder](Event& e) {
    if (show_create) cb(e);
  });

  return h("div")
      .cls("relative flex h-full min-h-[20rem] flex-col gap-3 rounded-xl border border-zv-border bg-zv-panel p-3 "
           "dark:border-zv-border-dark dark:bg-zv-panel-dark")
      .attr("tabindex", "0")
      .on("keydown",
          [on_select_all = p.on_select_all, on_quick_look = p.on_quick_look, on_action = p.on_context_action,
           has_selection = !p.selected_ids.empty(), writable = p.writable, trash = p.trash](Event& e) {
            const auto k = e.keyboard();
            using Kind = ExplorerContextAction::Kind;
            if ((k.modifiers.ctrl || k.modifiers.meta) && (is_key(k.key, 'a') || is_key(k.key, 'A'))) {
              e.prevent_default();
              on_select_all();
            } else if (is_key(k.key, ' ')) {
              e.prevent_default();
              on_quick_look();
            } else if (k.key == "F2" && has_selection && writable && !trash) {
              // Renaming needs a writable folder outside the trash, whereas Delete below also
              // works in a trash that is not writable. In a read-only folder outside the trash
              // neither key is handled, and both keep their default action.
              e.prevent_default();
              on_action(ExplorerContextAction{Kind::Rename, {}});
            } else if (k.key == "Delete" && has_selection && (writable || trash)) {
              // To the trash, or for good from the trash, after the same
              // question the menu's Delete asks.
              e.prevent_default();
              on_action(ExplorerContextAction{Kind::Delete, {}});
            }
          })
      .child(component(ExplorerToolbar,
                       ExplorerToolbarProps{p.view_mode, p.sync_state, create_file, create_folder, p.on_view_mode,
                                            p.search_query, p.on_search,
                                            show_create && p.on_upload ? std::optional<MouseHandler>(p.on_upload)
                                                                       : std::nullopt}))
      .child(component(BreadcrumbBar, BreadcrumbBarProps{p.path_segments, p.on_navigate, on_drop_target}))
      .child(std::move(body))
      .child(component(ExplorerContextMenu,
                       ExplorerContextMenuProps{menu_open.read(), menu_x.read(), menu_y.read(), menu_has_target.read(),
                                                p.open_with, p.can_compress, p.can_download, p.writable, p.trash,
                                                ui_runtime::Callback<void(ExplorerContextAction)>(
                                                    [menu_open, cb = p.on_context_action](ExplorerContextAction a) {
                                                      // The menu is closed first, so it is not left open
                                                      // by whatever the action does.
                                                      menu_open.set(false);
                                                      cb(std::move(a));
                                                    }),
                                                MouseHandler([menu_open](Event&) { menu_open.set(false); })}));
}

}  // namespace parlora_ui::components
