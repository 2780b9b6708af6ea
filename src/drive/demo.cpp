/*
 * Builds a set of sample files in memory and stores the missing ones in the personal drive. The
 * PNG and the PDF are put together by hand from bytes and text, the office formats come from the
 * office library's exporters, and the rest is literal text. At start-up the chat attachments are
 * imported first, then the samples are seeded, and the two counters tell the page to read again.
 */
#include "drive/demo.hpp"

#include <set>

#include <fmt/core.h>
#include <office/archive.hpp>
#include <office/blank.hpp>
#include <office/notes/io.hpp>
#include <office/notes/seed.hpp>
#include <office/slides/pptx.hpp>
#include <office/slides/sample.hpp>
#include <office/spreadsheet/workbook.hpp>
#include <office/word/docx.hpp>
#include <office/word/model.hpp>

#include "quarn_client/drive.hpp"
#include "support/encoding.hpp"

namespace quarn_app::drive {

namespace cd = quarn_client::drive;

namespace {

// Most significant byte first, as PNG wants its numbers: 13 becomes 00 00 00 0D. The cast keeps
// only the low eight bits of each shift.
void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The PNG chunk checksum (CRC-32, polynomial 0xEDB88320).
std::uint32_t crc32_of(const Bytes& data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : data) {
    c ^= b;
    // One round per bit, lowest bit first, which is why the polynomial is in its reflected form
    // and the register shifts right.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// The length counts the data alone, while the checksum covers the type and the data; `body` joins
// those two so that both go through one CRC run.
void chunk(Bytes& out, std::string_view type, const Bytes& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_u32(out, crc32_of(body));
}

// `R` is a result that tests true on success and then yields the bytes. A failure is dropped
// without a word, so the caller's list is just shorter.
template <typename R>
void add_built(std::vector<std::pair<std::string, Bytes>>& out, std::string path, R built) {
  if (built) out.emplace_back(std::move(path), std::move(*built));
}

}  // namespace

Bytes pixel_png() {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  chunk(out, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0});
  chunk(out, "IDAT", {0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00});
  chunk(out, "IEND", {});
  return out;
}

Bytes hello_pdf() {
  const std::string stream = "BT /F1 24 Tf 72 72 Td (Hello Drive) Tj ET";
  const std::string objects[] = {
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n",
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n",
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 144] /Contents 4 0 R /Resources << /Font << /F1 5 0 R "
      ">> >> >>\nendobj\n",
      fmt::format("4 0 obj\n<< /Length {} >>\nstream\n{}\nendstream\nendobj\n", stream.size(), stream),
      "5 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n",
  };
  std::string pdf = "%PDF-1.1\n";
  std::vector<std::size_t> offsets;
  for (const std::string& o : objects) {
    // The offset is taken before the object is appended, so it names the object's first byte. The
    // first one is 9, the length of the header line.
    offsets.push_back(pdf.size());
    pdf += o;
  }
  const std::size_t xref = pdf.size();
  // Each cross-reference entry must be exactly 20 bytes, so the space before the newline counts.
  // The table has six entries: the free entry 0 and the five objects.
  pdf += "xref\n0 6\n0000000000 65535 f \n";
  for (std::size_t off : offsets) pdf += fmt::format("{:010d} 00000 n \n", off);
  pdf += fmt::format("trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", xref);
  return support::to_bytes(pdf);
}

std::vector<std::pair<std::string, Bytes>> demo_files() {
  std::vector<std::pair<std::string, Bytes>> out;
  out.emplace_back("Demo/welcome.txt",
                   support::to_bytes("Welcome to Drive.\n\nOpen files from this folder to try each editor.\n"));
  out.emplace_back("Demo/notes.md", support::to_bytes("# Demo notes\n\n- Try **Markdown**\n- Or open with Word\n"));
  add_built(out, "Demo/handbook.docx", office::docx::export_docx(office::model::Document::sample_handbook(), "Handbook"));
  add_built(out, "Demo/brief.docx", office::blank::blank_file_bytes("word"));
  add_built(out, "Demo/sales.xlsx",
            office::spreadsheet::seed_sales_dashboard().export_as(office::spreadsheet::ExportFormat::Xlsx));
  out.emplace_back("Demo/budget.csv", support::to_bytes("Item,Amount\nRent,1200\nFood,400\nTravel,150\n"));
  out.emplace_back("Demo/table.json", support::to_bytes(R"({"sheets":[{"name":"Sheet1","rows":[["A","B"],["1","2"]]}]})"));
  add_built(out, "Demo/pitch.pptx", office::slides::export_pptx(office::slides::seed_product_pitch()));
  add_built(out, "Demo/workspace.note", office::notes::io::export_note(office::notes::seed::seed_workspace()));
  out.emplace_back("Demo/pixel.png", pixel_png());
  out.emplace_back("Demo/hello.pdf", hello_pdf());
  add_built(out, "Demo/sample.zip", office::archive::sample_demo_zip());
  return out;
}

ui_runtime::Task<bool> seed_demo(quarn_client::handle::ApiHandlePtr api) {
  auto listed_task = cd::list_scope(api, cd::DriveScope::personal(), false);
  auto listed = co_await std::move(listed_task);
  std::set<std::string> existing;
  if (listed) {
    for (const cd::DriveEntry& e : *listed) existing.insert(e.path);
  }
  bool stored = false;
  for (auto& [path, bytes] : demo_files()) {
    // Paths are compared exactly, so a sample that was renamed or moved is stored again under its
    // first path.
    if (existing.contains(path)) continue;
    auto put_task = cd::upsert_file(api, cd::DriveScope::personal(), path, std::move(bytes), "sync", "inline");
    auto put = co_await std::move(put_task);
    // A file that fails to store does not stop the others; one success is enough for the result to
    // be true.
    if (put) stored = true;
  }
  co_return stored;
}

ui_runtime::Task<void> startup_task(quarn_client::handle::ApiHandlePtr api, ui_runtime::Signal<std::uint64_t> volume_tick,
                                    ui_runtime::Signal<std::uint64_t> usage_tick) {
  // The outcome of the import is not looked at, so seeding runs whether or not it worked.
  auto imported_task = cd::import_chat_attachments(api);
  (void)co_await std::move(imported_task);
  auto seeded_task = seed_demo(api);
  const bool seeded = co_await std::move(seeded_task);
  // The page's effects read these counters, so a step up registers the volume again and refreshes
  // the storage figures.
  if (seeded) {
    volume_tick.set(volume_tick.peek() + 1);
    usage_tick.set(usage_tick.peek() + 1);
  }
}

}  // namespace quarn_app::drive
