// The spreadsheet's speed against the reference programs': recalculating a
// workbook of 50,000 rows against LibreOffice's calculateAll() on the same
// file, one typed entry against a whole recalculation, and reading and
// writing an XLSX file of values against openpyxl, and a file whose 1,024
// sheets name one large part against the same part named once. The reference programs'
// times are taken inside their own processes and enter the report as
// benchmarks of their own names. The test suite's short run
// (QUARN_BENCH_SMOKE=1) uses a small workbook and asks no reference program.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "../../parlora-ui/bench/ratio_reporter.hpp"
#include "../tests/oracle_client.hpp"
#include "office/spreadsheet/sheet_io.hpp"

namespace sp = office::spreadsheet;
namespace fs = std::filesystem;
using support::Json;

namespace {

bool smoke() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }
std::uint32_t rows_wanted() { return smoke() ? 2000 : 50000; }

const char* kAggregates[] = {"=SUM(C2:C{0})",          "=AVERAGE(D2:D{0})",           "=MAX(E2:E{0})",
                             "=MIN(F2:F{0})",          "=COUNT(G2:G{0})",             "=SUMIF(B2:B{0},\">500\",C2:C{0})",
                             "=COUNTIF(A2:A{0},\">50\")"};

// Two inputs and six formulas a row (arithmetic, IF, ROUND, a running
// total, VLOOKUP into 1,000 rows, MAX/MIN/ABS), the lookup table, and seven
// aggregates, all through set_text.
std::unique_ptr<sp::SpreadsheetWorkbook> make_workbook() {
  auto wb = std::make_unique<sp::SpreadsheetWorkbook>();
  const std::uint32_t n = rows_wanted();
  const std::string s = wb->active_sheet;
  auto put = [&](std::uint32_t r, std::uint32_t c, const std::string& t) {
    if (!wb->set_text(s, r, c, t)) std::abort();
  };
  const char* heads[] = {"a", "b", "product", "gap", "rounded", "running", "looked up", "spread"};
  for (std::uint32_t c = 0; c < 8; ++c) put(1, c + 1, heads[c]);
  for (std::uint32_t i = 2; i <= n + 1; ++i) {
    put(i, 1, fmt::format("{}.5", i % 97));
    put(i, 2, fmt::format("{}", (i * 7) % 1000));
    put(i, 3, fmt::format("=A{0}*B{0}+1", i));
    put(i, 4, fmt::format("=IF(A{0}>B{0},A{0}-B{0},B{0}-A{0})", i));
    put(i, 5, fmt::format("=ROUND(C{0}/7,2)", i));
    put(i, 6, i == 2 ? std::string("=C2") : fmt::format("=F{}+C{}", i - 1, i));
    put(i, 7, fmt::format("=VLOOKUP(B{},$J$2:$K$1001,2,FALSE)", i));
    put(i, 8, fmt::format("=MAX(A{0},B{0})-MIN(A{0},B{0})+ABS(D{0}-E{0})", i));
  }
  for (std::uint32_t k = 0; k < 1000; ++k) {
    put(k + 2, 10, fmt::format("{}", k));
    put(k + 2, 11, fmt::format("{}", k * 2 + 1));
  }
  for (std::uint32_t k = 0; k < 7; ++k) put(k + 1, 13, fmt::format(fmt::runtime(kAggregates[k]), n + 1));
  if (!wb->recalculate()) std::abort();
  wb->clear_history();
  return wb;
}

sp::SpreadsheetWorkbook& workbook() {
  static auto wb = make_workbook();
  return *wb;
}

void BM_recalculate(benchmark::State& state) {
  auto& wb = workbook();
  for (auto _ : state) {
    if (!wb.recalculate()) state.SkipWithError("recalculate failed");
  }
}
BENCHMARK(BM_recalculate)->Name("recalculate")->Unit(benchmark::kMillisecond);

void BM_commit_edit(benchmark::State& state) {
  auto& wb = workbook();
  const std::uint32_t row = rows_wanted() - 9;
  int k = 0;
  for (auto _ : state) {
    wb.select_cell(row, 1);
    if (!wb.commit_edit(fmt::format("{}.25", 10 + (k++ % 50)))) state.SkipWithError("commit_edit failed");
  }
}
BENCHMARK(BM_commit_edit)->Name("commit_edit_near_end")->Unit(benchmark::kMicrosecond);

// The 20,000 by 8 values file: openpyxl's, or in the short run our own.
std::vector<std::uint8_t>& values_file() {
  static std::vector<std::uint8_t> bytes = [] {
    const std::uint32_t rows = smoke() ? 500 : 20000;
    sp::CellMatrix m;
    for (std::uint32_t r = 0; r < rows; ++r) {
      auto& line = m.emplace_back();
      for (std::uint32_t c = 0; c < 8; ++c)
        line.push_back(c % 2 ? fmt::format("item {}", (r * 8 + c) % 5000) : fmt::format("{}.{}", r, c));
    }
    return *sp::export_xlsx_matrix("Values", m);
  }();
  return bytes;
}

void BM_import_xlsx(benchmark::State& state) {
  const auto& bytes = values_file();
  // The workbook read is freed outside the timing, as openpyxl's is.
  std::optional<sp::SpreadsheetWorkbook> wb;
  for (auto _ : state) {
    state.PauseTiming();
    wb.reset();
    state.ResumeTiming();
    wb.emplace();
    if (!wb->import_xlsx(bytes)) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(*wb);
  }
}
BENCHMARK(BM_import_xlsx)->Name("import_xlsx")->Unit(benchmark::kMillisecond);

void BM_export_xlsx(benchmark::State& state) {
  static sp::SpreadsheetWorkbook wb = [] {
    sp::SpreadsheetWorkbook w;
    if (!w.import_xlsx(values_file())) std::abort();
    return w;
  }();
  for (auto _ : state) {
    auto bytes = wb.export_as(sp::ExportFormat::Xlsx);
    if (!bytes) state.SkipWithError("export failed");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_export_xlsx)->Name("export_xlsx")->Unit(benchmark::kMillisecond);

// A file of 1,024 (or 1) sheets of 200 cells each: all naming one worksheet
// part padded to 200 MiB (in the short run 2 MiB), or each its own small
// part. A part is read and parsed once however many sheets name it, so the
// 1,024 sheets of the large part cost the part once and the sheets' cells.
std::vector<std::uint8_t> many_sheets_file(bool one_large_part, std::size_t kSheets = 1024) {
  const std::size_t pad = smoke() ? (std::size_t{2} << 20) : (std::size_t{200} << 20);
  std::string rows;
  for (int r = 1; r <= 200; ++r) rows += fmt::format("<row r=\"{}\"><c r=\"A{}\"><v>{}</v></c></row>", r, r, r);
  const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::size_t parts = one_large_part ? 1 : kSheets;
  std::string book = fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\"><sheets>", main_ns, rel_ns);
  for (std::size_t i = 0; i < kSheets; ++i)
    book += fmt::format("<sheet name=\"S{}\" sheetId=\"{}\" r:id=\"rId{}\"/>", i, i + 1, i % parts + 1);
  book += "</sheets></workbook>";
  std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::vector<office::archive::Entry> e;
  for (std::size_t k = 0; k < parts; ++k) {
    rels += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/worksheet\" Target=\"worksheets/sheet{}.xml\"/>", k + 1,
                        rel_ns, k + 1);
    e.push_back({fmt::format("xl/worksheets/sheet{}.xml", k + 1),
                 fmt::format("<worksheet xmlns=\"{}\"><sheetData>{}</sheetData>{}</worksheet>", main_ns, rows,
                             std::string(one_large_part ? pad : 0, ' '))});
  }
  e.push_back({"xl/workbook.xml", book});
  e.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
  return *office::archive::write_archive(e);
}

void open_many_sheets(benchmark::State& state, bool one_large_part, std::size_t sheets = 1024) {
  const auto bytes = many_sheets_file(one_large_part, sheets);
  for (auto _ : state) {
    sp::SpreadsheetWorkbook wb;
    if (!wb.import_xlsx(bytes)) state.SkipWithError("import failed");
    benchmark::DoNotOptimize(wb);
  }
}
void BM_open_1024_sheets_one_large_part(benchmark::State& state) { open_many_sheets(state, true); }
void BM_open_1024_sheets_small_parts(benchmark::State& state) { open_many_sheets(state, false); }
BENCHMARK(BM_open_1024_sheets_one_large_part)->Name("open_1024_sheets_one_large_part")->Unit(benchmark::kMillisecond);
void BM_open_1_sheet_large_part(benchmark::State& state) { open_many_sheets(state, true, 1); }
BENCHMARK(BM_open_1024_sheets_small_parts)->Name("open_1024_sheets_small_parts")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_open_1_sheet_large_part)->Name("open_1_sheet_large_part")->Unit(benchmark::kMillisecond);

Json oracle_request(std::string op, std::vector<Json::Member> fields) {
  auto o = Json::object();
  o.push("op", std::move(op));
  for (auto& [k, v] : fields) o.push(std::move(k), std::move(v));
  return o;
}

// The reference programs' times, as benchmarks of their own names.
void measure_reference_programs(parlora_ui_bench::RatioReporter& reporter) {
  std::string why;
  if (!sheet_oracle::Oracle::available(why)) {
    std::printf("reference programs not measured: %s\n", why.c_str());
    return;
  }
  sheet_oracle::Oracle oracle;
  auto& wb = workbook();
  const fs::path file = sheet_oracle::out_dir() / "bench_recalculate.xlsx";
  {
    auto bytes = *wb.export_as(sp::ExportFormat::Xlsx);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  Json lo = oracle.ask(oracle_request("lo_read", {{"path", Json(file.string())}, {"timed", Json(true)}}));
  if (const auto* s = lo.find("seconds"); s && s->is_number()) {
    reporter.seconds["lo_calculate_all"] = s->as_float();
    std::printf("lo_calculate_all: %.3f s (median of 5 after load)\n", s->as_float());
    const Json* cells = lo.find("sheets") ? lo.find("sheets")->find(wb.active_sheet) : nullptr;
    for (std::uint32_t k = 1; k <= 7; ++k) {
      std::string d;
      const Json* theirs = cells ? cells->find(fmt::format("{},13", k)) : nullptr;
      const bool same = sheet_oracle::agrees(*wb.engine.get_value(wb.active_sheet, k, 13), theirs, d);
      std::printf("aggregate M%u %s: %s%s\n", k, wb.raw_value_string(wb.active_sheet, k, 13).c_str(),
                  same ? "agrees" : "DIFFERS ", same ? "" : d.c_str());
    }
  } else {
    std::printf("LibreOffice not measured: %s\n", lo.dump().c_str());
  }

  // openpyxl makes the values file, which both sides then read and write.
  auto cells = Json::array();
  for (std::uint32_t r = 1; r <= 20000; ++r)
    for (std::uint32_t c = 1; c <= 8; ++c) {
      auto cell = Json::array();
      cell.push_back(Json("Values"));
      cell.push_back(Json(r));
      cell.push_back(Json(c));
      cell.push_back(c % 2 ? Json(fmt::format("item {}", (r * 8 + c) % 5000)) : Json(r + c / 10.0));
      cells.push_back(std::move(cell));
    }
  auto names = Json::array();
  names.push_back(Json("Values"));
  const fs::path values = sheet_oracle::out_dir() / "bench_values.xlsx";
  oracle.ask(oracle_request("openpyxl_write", {{"sheets", names}, {"cells", cells}, {"out", Json(values.string())}}));
  Json t = oracle.ask(oracle_request("openpyxl_time", {{"path", Json(values.string())}}));
  if (const auto* l = t.find("load"); l && l->is_number()) {
    reporter.seconds["openpyxl_load_workbook"] = l->as_float();
    reporter.seconds["openpyxl_save"] = t.find("save")->as_float();
    std::ifstream in(values, std::ios::binary);
    values_file().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  parlora_ui_bench::RatioReporter reporter;
  if (!smoke()) measure_reference_programs(reporter);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  parlora_ui_bench::print_ratio(reporter, "recalculate", "lo_calculate_all", 0.5);
  parlora_ui_bench::print_ratio(reporter, "commit_edit_near_end", "recalculate", 0.01, 4, 2);
  parlora_ui_bench::print_ratio(reporter, "import_xlsx", "openpyxl_load_workbook", 0.05, 3, 2);
  parlora_ui_bench::print_ratio(reporter, "export_xlsx", "openpyxl_save", 0.05, 3, 2);
  // The large part once and the cells of 1,024 sheets: what the 1,024
  // sheets naming that part may cost, within half again for the memory the
  // one part holds meanwhile (read once per sheet it would be hundreds of times).
  if (reporter.seconds.contains("open_1_sheet_large_part") && reporter.seconds.contains("open_1024_sheets_small_parts"))
    reporter.seconds["part_once_and_the_sheets"] =
        reporter.seconds["open_1_sheet_large_part"] + reporter.seconds["open_1024_sheets_small_parts"];
  parlora_ui_bench::print_ratio(reporter, "open_1024_sheets_one_large_part", "part_once_and_the_sheets", 1.5);
  return 0;
}
