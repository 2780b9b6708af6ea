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

ss::SpreadsheetWorkbook set_up(const SpreadsheetAppHostProps& p) {
  ss::SpreadsheetWorkbook wb;
  if (p.initial_xlsx) {
    (void)wb.import_xlsx(*p.initial_xlsx);
  } else if (p.initial_json) {
    (void)wb.import_json(*p.initial_json);
  } else if (p.initial_csv) {
    (void)wb.import_csv(*p.initial_csv);
  } else {
    wb = ss::seed_sales_dashboard();
  }
  // Undo must not take back how the document was opened.
  wb.clear_history();
  follow_active(wb);
  return wb;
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
  const Workbook workbook = ui_runtime::use_signal_with([&] { return set_up(props); });
  const auto ribbon_tab = ui_runtime::use_signal(std::size_t{0});
  const auto edit_text = ui_runtime::use_signal_with([&] { return workbook.peek().formula_bar_text(); });
  const auto status =
      ui_runtime::use_signal(props.file_name ? "Opened " + *props.file_name : std::string("Ready"));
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
  const auto save = [workbook, file_name, on_save, on_dirty, dirty, status] {
    const auto bytes = workbook.peek().export_as(save_format(file_name));
    if (!bytes) {
      status.set(bytes.error().text());
      return;
    }
    on_save(*bytes);
    dirty.set(false);
    on_dirty(false);
    status.set("Saved");
  };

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
  const auto on_grid_mounted =
      ui_runtime::use_callback<void(MountedElement)>([focus](MountedElement m) { focus->grid = std::move(m); });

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
