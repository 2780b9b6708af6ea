#include "office_ui/hosts/sheet/host.hpp"

#include <memory>
#include <utility>

#include <parlora_ui/components/icon.hpp>
#include <ui_runtime/document.hpp>
#include <ui_runtime/events.hpp>
#include <ui_runtime/mounted.hpp>

#include "office_ui/ai_stub.hpp"
#include "office_ui/chrome/document_bar.hpp"
#include "office_ui/chrome/palette.hpp"
#include "office_ui/chrome/ribbon.hpp"
#include "office_ui/chrome/status.hpp"
#include "office_ui/hosts/unsaved.hpp"
#include "office_ui/hosts/sheet/components.hpp"
#include "office_ui/hosts/sheet/grid.hpp"
#include "office_ui/hosts/sheet/keys.hpp"
#include "office_ui/hosts/sheet/ribbon.hpp"

namespace office_ui::hosts::sheet {

namespace {

namespace ss = office::spreadsheet;
namespace rb = office_ui::chrome::ribbon;
using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;
using ui_runtime::MountedElement;
using ui_runtime::StaticText;

constexpr const char* kTabLabels[] = {"Home", "Insert", "Page Layout", "Formulas", "Data", "Review", "View"};

// How the mount went: the workbook, why the file did not open (then a
// save over it is refused), and what it held that the workbook cannot keep.
struct Opening {
  ss::SpreadsheetWorkbook workbook;
  std::optional<std::string> error;
  std::string not_kept;
  bool losses_settled = false;  // the user chose where the first save goes
};

Opening set_up(const SpreadsheetAppHostProps& p) {
  Opening out;
  ss::SpreadsheetWorkbook& wb = out.workbook;
  ss::SheetResult<ss::ImportResult> r = ss::ImportResult{};
  if (p.initial_xlsx) {
    r = wb.import_xlsx(*p.initial_xlsx);
  } else if (p.initial_json) {
    r = wb.import_json(*p.initial_json);
  } else if (p.initial_csv) {
    r = wb.import_csv(*p.initial_csv);
  } else {
    wb = ss::seed_sales_dashboard();
  }
  if (!r) {
    out.error = r.error().text();
    wb = ss::SpreadsheetWorkbook();
  }
  for (const auto& what : wb.not_kept) out.not_kept += (out.not_kept.empty() ? "" : ", ") + what;
  // Undo must not take back how the document was opened.
  wb.clear_history();
  follow_active(wb);
  return out;
}

// The file's own name without its folder: "report.xlsx" of "Demo/report.xlsx".
std::string base_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The name a copy is first offered under: "report (edited).xlsx".
std::string edited_name_of(std::string_view path) {
  const std::string base = base_name_of(path);
  const auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return base + " (edited)";
  return base.substr(0, dot) + " (edited)" + base.substr(dot);
}

// A typed copy name with the original's extension when it has none (the
// extension picks the format written); empty when it names no file.
std::string copy_name_of(std::string typed, std::string_view original) {
  while (!typed.empty() && typed.back() == ' ') typed.pop_back();
  while (!typed.empty() && typed.front() == ' ') typed.erase(0, 1);
  if (typed.empty() || typed.find('/') != std::string::npos || typed == "." || typed == "..") return {};
  const std::string base = base_name_of(original);
  const auto dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0 && typed.rfind('.') == std::string::npos) typed += base.substr(dot);
  return typed;
}

// The first save of a file that held what the workbook cannot keep: a copy
// beside the original, or the original replaced in words that say what it
// loses, or nothing.
Element save_choice(const std::string& original, const std::string& not_kept, const ui_runtime::Signal<std::string>& copy_name,
                    bool can_copy, const ui_runtime::Callback<void()>& on_copy, const ui_runtime::Callback<void()>& on_replace,
                    const ui_runtime::Callback<void()>& on_cancel) {
  const auto action = [](StaticText cls, std::string label, const ui_runtime::Callback<void()>& fn) {
    Element b = h("button");
    b.attr("type", StaticText("button")).cls(cls).on("click", [fn](Event&) { fn(); }).text_child(std::move(label));
    return b;
  };
  Element box = h("div");
  box.cls(StaticText("max-w-md rounded-lg bg-white p-4 text-sm shadow-lg dark:bg-zv-panel-dark"));
  box.child(h("p").cls(StaticText("font-semibold")).text_child("Save " + original));
  box.child(h("p").cls(StaticText("mt-2")).text_child(
      original + " held what this spreadsheet cannot keep: " + not_kept + ". " +
      (can_copy ? "Save your edits as a new file and the original stays as it was." : std::string())));
  if (can_copy) {
    Element name = h("input");
    name.attr("aria-label", StaticText("New file name"))
        .cls(StaticText("mt-2 w-full rounded border px-2 py-1"))
        .value(copy_name.peek())
        .on("input", [copy_name](Event& e) { copy_name.set(e.form().value); });
    box.child(std::move(name));
  }
  Element row = h("div");
  row.cls(StaticText("mt-3 flex flex-wrap justify-end gap-2"));
  row.child(action(StaticText("rounded-md border px-3 py-1"), "Cancel", on_cancel));
  row.child(action(StaticText("rounded-md bg-red-600 px-3 py-1 text-white hover:bg-red-700"),
                   "Replace " + original + " (loses " + not_kept + ")", on_replace));
  if (can_copy)
    row.child(action(StaticText("rounded-md bg-sky-600 px-3 py-1 text-white hover:bg-sky-500"), "Save as new file",
                     on_copy));
  box.child(std::move(row));
  Element overlay = h("div");
  overlay.attr("role", StaticText("dialog"))
      .attr("aria-label", StaticText("Save"))
      .cls(StaticText("fixed inset-0 z-50 flex items-center justify-center bg-black/40"))
      .child(std::move(box));
  return overlay;
}

ss::ExportFormat save_format(const std::optional<std::string>& file_name) {
  std::string name = file_name.value_or("sheet.csv");
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (name.ends_with(".json")) return ss::ExportFormat::Json;
  if (name.ends_with(".xlsx")) return ss::ExportFormat::Xlsx;
  return ss::ExportFormat::Csv;
}

std::string stats_text(const ss::SpreadsheetWorkbook& wb) {
  const ss::SelectionStats s = wb.selection_stats();
  std::string out = "Count: " + std::to_string(s.count) + "  ";
  if (s.count > 0 && s.sum) out += "Sum: " + number_text(*s.sum);
  out += "  ";
  if (s.count > 0 && s.average) out += "Avg: " + number_text(*s.average);
  out += "  Zoom: " + std::to_string(wb.zoom) + "%";
  return out;
}

// The elements the focus moves between: the grid, and the formula bar's
// field while an edit the grid started is under way.
struct FocusTargets {
  std::optional<MountedElement> grid;
  std::optional<MountedElement> field;
  std::shared_ptr<ui_runtime::Document> document;
};

// The caret at the end of the field that just took the focus: a script's
// focus selects the whole text, and the next key would replace it.
constexpr const char* kCaretToEnd =
    "const el = document.activeElement;"
    "if (el && el.tagName === 'INPUT' && typeof el.setSelectionRange === 'function') {"
    "  const n = el.value.length; el.setSelectionRange(n, n);"
    "}"
    "return null;";

}  // namespace

std::string_view sheet_host_css() { return office_ui::chrome::OFFICE_PALETTE_CSS; }

Element SpreadsheetAppHost(const SpreadsheetAppHostProps& props) {
  const auto ai_open = ui_runtime::use_signal(props.ai_panel);
  auto& opening = ui_runtime::use_hook([&] { return std::make_shared<Opening>(set_up(props)); });
  const Workbook workbook = ui_runtime::use_signal_with([&] { return std::move(opening->workbook); });
  const auto ribbon_tab = ui_runtime::use_signal(std::size_t{0});
  const auto edit_text = ui_runtime::use_signal_with([&] { return workbook.peek().formula_bar_text(); });
  const auto status = ui_runtime::use_signal_with([&] {
    const std::string name = props.file_name.value_or("sheet.csv");
    if (opening->error) return "Could not open " + name + ": " + *opening->error;
    if (!props.file_name) return std::string("Ready");
    std::string said = "Opened " + name;
    if (!opening->not_kept.empty()) said += " \u00B7 not kept: " + opening->not_kept;
    return said;
  });
  const auto save_prompt = ui_runtime::use_signal(false);
  const auto copy_name = ui_runtime::use_signal(std::string());
  const auto dirty = ui_runtime::use_signal(false);
  const auto& focus = ui_runtime::use_hook([] { return std::make_shared<FocusTargets>(); });
  if (!focus->document) {
    if (auto doc = ui_runtime::try_use_context<std::shared_ptr<ui_runtime::Document>>()) focus->document = *doc;
  }

  const auto on_dirty = props.on_dirty;
  const auto on_save = props.on_save;
  const auto file_name = props.file_name;
  const bool read_only = props.read_only;

  const auto refresh_edit = [workbook, edit_text] { edit_text.set(workbook.peek().formula_bar_text()); };
  const auto mark_dirty = [dirty, on_dirty] {
    if (dirty.peek()) return;
    dirty.set(true);
    on_dirty(true);
  };
  const auto focus_field = [focus] {
    if (!focus->field) return;
    (void)focus->field->set_focus(true);
    if (focus->document) (void)focus->document->eval(kCaretToEnd);
  };
  const auto focus_grid = [focus] {
    if (focus->grid) (void)focus->grid->set_focus(true);
  };
  const auto on_save_as = props.on_save_as;
  const std::shared_ptr<Opening> opened = opening;
  // Writes the workbook: over the opened file, or as a copy of the name
  // given beside it. Each save repeats what the file held that was left out.
  const auto write = [workbook, file_name, on_save, on_save_as, on_dirty, dirty, status,
                      opened](const std::optional<std::string>& copy) {
    const auto bytes = workbook.peek().export_as(save_format(copy ? copy : file_name));
    if (!bytes) {
      status.set(bytes.error().text());
      return;
    }
    if (copy) on_save_as(*copy, *bytes);
    else on_save(*bytes);
    dirty.set(false);
    on_dirty(false);
    std::string said = copy ? "Saved as " + *copy : std::string("Saved");
    if (!opened->not_kept.empty()) said += " \u00B7 not kept: " + opened->not_kept;
    status.set(std::move(said));
  };
  const auto save = [write, file_name, status, opened, save_prompt, copy_name] {
    // A file that did not open is not written over with an empty workbook.
    if (opened->error) {
      status.set("Not saved: the file did not open");
      return;
    }
    // The first save of a file that held what the workbook cannot keep
    // asks where to go, offering a copy beside the original.
    if (!opened->not_kept.empty() && !opened->losses_settled) {
      copy_name.set(edited_name_of(file_name.value_or("sheet.xlsx")));
      save_prompt.set(true);
      return;
    }
    write(std::nullopt);
  };
  const auto on_save_copy = ui_runtime::use_callback<void()>([write, save_prompt, copy_name, opened, status, file_name] {
    const std::string original = file_name.value_or("sheet.xlsx");
    const std::string name = copy_name_of(copy_name.peek(), original);
    if (name.empty() || name == base_name_of(original)) {
      status.set("Not saved: give the copy a name of its own");
      return;
    }
    opened->losses_settled = true;
    save_prompt.set(false);
    write(name);
  });
  const auto on_replace = ui_runtime::use_callback<void()>([write, save_prompt, opened] {
    opened->losses_settled = true;
    save_prompt.set(false);
    write(std::nullopt);
  });
  const auto on_cancel_save = ui_runtime::use_callback<void()>([save_prompt, status] {
    save_prompt.set(false);
    status.set("Not saved");
  });

  // The way-out guard saves through this same flow; a save that did not go
  // on leaves the document unsaved.
  office_ui::hosts::unsaved::use_unsaved_work(file_name.value_or("workbook.xlsx"), dirty, [save, dirty, read_only] {
    if (read_only) return false;
    save();
    return !dirty.peek();
  });

  const auto on_tab = ui_runtime::use_callback<void(std::size_t)>([ribbon_tab](std::size_t i) { ribbon_tab.set(i); });
  const auto toggle_ai = ui_runtime::use_callback<void()>([ai_open] { ai_open.set(!ai_open.peek()); });
  const auto close_ai = ui_runtime::use_callback<void()>([ai_open] { ai_open.set(false); });
  const auto on_input = ui_runtime::use_callback<void(std::string)>([workbook, edit_text](std::string text) {
    edit_text.set(text);
    workbook.with_mut([&](ss::SpreadsheetWorkbook& w) {
      w.edit_buffer = std::move(text);
      w.editing = true;
    });
  });
  const auto on_commit = ui_runtime::use_callback<void()>([=] {
    const std::string text = edit_text.peek();
    const auto r = workbook.with_mut([&](ss::SpreadsheetWorkbook& w) { return w.commit_edit(text); });
    if (!r) {
      status.set(r.error().text());
      return;
    }
    refresh_edit();
    status.set("Ready");
    mark_dirty();
    focus_grid();
  });
  const auto on_cancel = ui_runtime::use_callback<void()>([=] {
    workbook.with_mut([](ss::SpreadsheetWorkbook& w) {
      w.edit_buffer.reset();
      w.editing = false;
    });
    refresh_edit();
    focus_grid();
  });
  const auto on_select = ui_runtime::use_callback<void(std::uint32_t, std::uint32_t)>([=](std::uint32_t r, std::uint32_t c) {
    workbook.with_mut([&](ss::SpreadsheetWorkbook& w) {
      w.select_cell(r, c);
      follow_active(w);
    });
    refresh_edit();
  });
  const auto on_key = ui_runtime::use_callback<void(Event&)>([=](Event& e) {
    switch (pending_edit_key(workbook, edit_text, e)) {
      case PendingEditKey::Typed:
        focus_field();
        return;
      case PendingEditKey::Commit:
        on_commit();
        return;
      case PendingEditKey::Cancel:
        on_cancel();
        return;
      case PendingEditKey::None:
        break;
    }
    const GridKeyOutcome out = grid_key(workbook, edit_text, status, e);
    if (out.changed) mark_dirty();
    if (out.started_edit) focus_field();
    if (out.save && !read_only) save();
  });
  const auto on_activate = ui_runtime::use_callback<void(std::string)>([=](std::string name) {
    workbook.with_mut([&](ss::SpreadsheetWorkbook& w) {
      (void)w.activate_sheet(name);
      follow_active(w);
    });
    refresh_edit();
  });
  const auto on_add_sheet = ui_runtime::use_callback<void()>([=] {
    const bool added = workbook.with_mut([](ss::SpreadsheetWorkbook& w) {
      const bool ok = w.add_sheet("Sheet" + std::to_string(w.metas.size() + 1)).has_value();
      if (ok) follow_active(w);
      return ok;
    });
    if (!added) return;
    refresh_edit();
    mark_dirty();
  });
  const auto on_ribbon_change = ui_runtime::use_callback<void()>([=] { mark_dirty(); });
  const auto on_field_mounted =
      ui_runtime::use_callback<void(MountedElement)>([focus](MountedElement m) { focus->field = std::move(m); });
  // An opened file's grid takes the keyboard at once: the user's first
  // keys move in it or type into its active cell.
  const auto on_grid_mounted = ui_runtime::use_callback<void(MountedElement)>([focus](MountedElement m) {
    const bool first = !focus->grid;
    focus->grid = std::move(m);
    if (first) (void)focus->grid->set_focus(true);
  });

  const ss::SpreadsheetWorkbook& wb = workbook.read();
  const std::string cell_ref = wb.selection.active.text();
  const bool editing = wb.editing;
  const std::string bar_text = editing ? edit_text.read() : wb.formula_bar_text();
  const std::string right = stats_text(wb);
  const std::vector<std::string> names = wb.sheet_names();
  const std::string active_sheet = wb.active_sheet;

  Element column = h("div");
  column.cls(StaticText("office-app flex min-h-0 min-w-0 flex-1 flex-col overflow-hidden rounded-lg border "
                        "border-zv-border dark:border-zv-border-dark"));

  if (file_name) {
    column.child(
        office_ui::chrome::document_bar::DocumentBar(*file_name, read_only, dirty.read(), save));
  }

  const std::size_t tab = ribbon_tab.read();
  const bool ai = ai_open.read();
  std::vector<std::pair<std::string, bool>> tabs;
  for (std::size_t i = 0; i < std::size(kTabLabels); ++i) tabs.emplace_back(kTabLabels[i], i == tab);
  Element toggle = ui_runtime::component(
      rb::RibbonToggle,
      rb::RibbonToggleProps{static_cast<rb::IconKind>(58), ai ? "Hide Verore VE" : "Show Verore VE", ai, toggle_ai});
  column.child(ui_runtime::component(
      rb::RibbonShell, rb::RibbonShellProps{std::move(tabs), on_tab, "Spreadsheet \u00B7 office", std::move(toggle),
                                            {ribbon_body(tab, workbook, status, on_ribbon_change)}}));
  column.child(ui_runtime::component(
      FormulaBar, FormulaBarProps{cell_ref, bar_text, on_input, on_commit, on_cancel, on_field_mounted}));
  Element middle = h("div");
  middle.cls(StaticText("flex min-h-0 flex-1 overflow-hidden"))
      .child(ui_runtime::component(GridPane, GridPaneProps{workbook, on_select, on_key, on_grid_mounted}))
      .child(ui_runtime::component(SidePanel, SidePanelProps{workbook}));
  column.child(std::move(middle));
  column.child(ui_runtime::component(SheetTabs, SheetTabsProps{names, active_sheet, on_activate, on_add_sheet}));
  if (save_prompt.read()) {
    const std::string original = base_name_of(file_name.value_or("sheet.xlsx"));
    column.child(save_choice(original, opened->not_kept, copy_name, static_cast<bool>(on_save_as), on_save_copy,
                             on_replace, on_cancel_save));
  }
  column.child(ui_runtime::component(
      office_ui::chrome::status::StatusBar,
      office_ui::chrome::status::StatusBarProps{editing ? "Edit" : "Ready", status.read(), right}));

  Element row = h("div");
  row.cls(StaticText("flex h-full min-h-0")).child(std::move(column));
  if (ai) {
    row.child(ui_runtime::component(
        office_ui::ai_stub::OfficeAiPanel,
        office_ui::ai_stub::OfficeAiPanelProps{office_ui::ai_stub::SheetBinding{workbook}, close_ai, std::nullopt}));
  }
  Element style = h("style");
  style.text_child(std::string(sheet_host_css()));
  return ui_runtime::fragment({std::move(style), std::move(row)});
}

}  // namespace office_ui::hosts::sheet
