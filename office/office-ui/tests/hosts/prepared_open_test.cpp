// The payload an opened file reaches its host with, for every kind and
// open-as key, and the media viewer's markup in the in-memory DOM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ui_runtime/testing.hpp>

#include "office/apps.hpp"
#include "office/blank.hpp"
#include "office/notes/io.hpp"
#include "office/word/docx.hpp"
#include "office_ui/hosts/media_viewer.hpp"
#include "office_ui/hosts/prepared_open.hpp"
#include "support/encoding.hpp"

namespace oa = office::apps;
namespace hs = office_ui::hosts;
using hs::PreparedOpen;
using ui_runtime::testing::TestApp;

namespace {

oa::Bytes bytes(std::string_view text) { return oa::Bytes(text.begin(), text.end()); }

// What the drive does: open through the registry, then prepare.
std::expected<PreparedOpen, std::string> prepare(std::string_view name, const oa::Bytes& content,
                                                 std::optional<std::string_view> key = std::nullopt) {
  auto opened = oa::AppRegistry::builtin().open(name, content);
  if (!opened) return std::unexpected("open: " + opened.error().text());
  return PreparedOpen::from_open(name, content, std::move(opened->document), key);
}

// The payload as "variant: detail" for the tables.
std::string describe(const std::expected<PreparedOpen, std::string>& p) {
  if (!p) return "error: " + p.error();
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, hs::TextPayload>) return "Text " + v.language + ": " + v.text;
        if constexpr (std::is_same_v<T, hs::WordTextPayload>) return "WordText: " + v.text;
        if constexpr (std::is_same_v<T, hs::DocxPayload>) return "Docx " + std::to_string(v.bytes.size());
        if constexpr (std::is_same_v<T, hs::SheetCsvPayload>) return "SheetCsv: " + v.text;
        if constexpr (std::is_same_v<T, hs::SheetJsonPayload>) return "SheetJson";
        if constexpr (std::is_same_v<T, hs::XlsxPayload>) return "Xlsx";
        if constexpr (std::is_same_v<T, hs::PptxPayload>) return "Pptx";
        if constexpr (std::is_same_v<T, hs::NotePayload>) return "Note";
        if constexpr (std::is_same_v<T, hs::ImagePayload>) return "Image " + v.file.name;
        if constexpr (std::is_same_v<T, hs::VideoPayload>) return "Video " + v.file.name;
        if constexpr (std::is_same_v<T, hs::AudioPayload>) return "Audio " + v.file.name;
        if constexpr (std::is_same_v<T, hs::PdfPayload>) return "Pdf " + v.file.name;
        return "?";
      },
      p->value);
}

}  // namespace

TEST(PreparedOpen, WordFilesByNameAndKey) {
  const oa::Bytes md = bytes("# Notes\r\n  kept   as is\n");
  const oa::Bytes docx = *office::blank::blank_file_bytes("word");
  const struct {
    const char* name;
    const oa::Bytes* content;
    std::optional<std::string_view> key;
    std::string expected;
  } cases[] = {
      {"notes.md", &md, std::nullopt, "Text markdown: # Notes\r\n  kept   as is\n"},
      {"notes.txt", &md, std::nullopt, "Text plaintext: # Notes\r\n  kept   as is\n"},
      {"notes.txt", &md, "word", "WordText: # Notes\r\n  kept   as is\n"},
      {"notes.txt", &md, "Word", "Text plaintext: # Notes\r\n  kept   as is\n"},
      {"notes.md", &md, "text", "Text markdown: # Notes\r\n  kept   as is\n"},
      {"notes.md", &md, "spreadsheet", "Text markdown: # Notes\r\n  kept   as is\n"},
      {"REPORT.DOCX", &docx, std::nullopt, "Docx " + std::to_string(docx.size())},
      {"report.docx", &docx, "word", "Docx " + std::to_string(docx.size())},
      {"report.docx", &docx, "text", "Text plaintext: Untitled\n"},
      {"report.docx", &docx, "TEXT", "Docx " + std::to_string(docx.size())},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(prepare(c.name, *c.content, c.key)), c.expected) << c.name;

  // The language follows the name in any letter case, also for a name the
  // word app was asked to open under another extension.
  auto long_md = PreparedOpen::from_open("NOTES.MARKDOWN", md,
                                         oa::OpenedDocument::word(office::edit::Editor(office::docx::import_plain_lines(""))),
                                         std::nullopt);
  EXPECT_EQ(describe(long_md), "Text markdown: # Notes\r\n  kept   as is\n");

  // DOCX bytes that begin with "PK" pass unchanged.
  auto p = prepare("Report.DOCX", docx);
  ASSERT_TRUE(p);
  EXPECT_EQ(std::get<hs::DocxPayload>(p->value).bytes, docx);

  // A text file that is not UTF-8 never reaches here through the registry
  // (it refuses to open it); handed a document, the payload is the
  // document's paragraphs.
  office::edit::Editor editor(office::docx::import_plain_lines("first\nsecond"));
  auto fallback = PreparedOpen::from_open("x.txt", bytes("\xFF\xFE"), oa::OpenedDocument::word(editor), std::nullopt);
  EXPECT_EQ(describe(fallback), "Text plaintext: first\nsecond");
  // A ".docx" name whose content is no package is exported afresh.
  auto exported =
      PreparedOpen::from_open("x.docx", bytes("PK"), oa::OpenedDocument::word(editor), std::nullopt);
  ASSERT_TRUE(exported);
  const auto& fresh = std::get<hs::DocxPayload>(exported->value).bytes;
  EXPECT_TRUE(fresh.size() > 4 && fresh[0] == 'P' && fresh[1] == 'K');
}

TEST(PreparedOpen, SheetsSlidesNotesAndMedia) {
  // CSV and JSON carry the workbook's export, not the file's own bytes.
  EXPECT_TRUE(describe(prepare("t.csv", bytes("a,b\n1,2"))).starts_with("SheetCsv: a,b\n1,2\n"));
  auto json = prepare("t.JSON", bytes("{\"Data\": [[\"x\"]]}"));
  ASSERT_TRUE(json);
  const std::string& json_text = std::get<hs::SheetJsonPayload>(json->value).text;
  EXPECT_TRUE(json_text.starts_with("{\n  \"Data\": [")) << json_text.substr(0, 40);

  const oa::Bytes xlsx = *office::blank::blank_file_bytes("sheet");
  auto x = prepare("b.xlsx", xlsx);
  ASSERT_TRUE(x);
  EXPECT_EQ(std::get<hs::XlsxPayload>(x->value).bytes, xlsx);
  const oa::Bytes pptx = *office::blank::blank_file_bytes("slides");
  auto d = prepare("d.pptx", pptx);
  ASSERT_TRUE(d);
  EXPECT_EQ(std::get<hs::PptxPayload>(d->value).bytes, pptx);

  // A note always goes out freshly exported.
  const oa::Bytes note = *office::blank::blank_file_bytes("notes");
  auto n = prepare("n.note", note);
  ASSERT_TRUE(n);
  auto back = office::notes::io::import_note(std::get<hs::NotePayload>(n->value).bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, office::blank::blank_notes_workspace());

  // Short or non-package content under a package name is exported afresh.
  auto short_deck = PreparedOpen::from_open("d.pptx", bytes("PK"), oa::OpenedDocument::slides(
                                                                        office::slides::SlideEditor(office::blank::blank_deck())),
                                            std::nullopt);
  ASSERT_TRUE(short_deck);
  EXPECT_GT(std::get<hs::PptxPayload>(short_deck->value).bytes.size(), 4u);
  auto short_book = PreparedOpen::from_open("b.xlsx", bytes("xx"), oa::OpenedDocument::sheet({}), std::nullopt);
  ASSERT_TRUE(short_book);
  const auto& book_bytes = std::get<hs::XlsxPayload>(short_book->value).bytes;
  EXPECT_TRUE(book_bytes.size() > 4 && book_bytes[0] == 'P' && book_bytes[1] == 'K');

  // Media keep the registry's file: its name, not the name argument.
  const struct {
    const char* name;
    std::string expected;
  } media[] = {{"pics/cat.PNG", "Image cat.PNG"}, {"a/clip.webm", "Video clip.webm"},
               {"song.wav", "Audio song.wav"},   {"docs/paper.pdf", "Pdf paper.pdf"}};
  for (const auto& m : media) EXPECT_EQ(describe(prepare(m.name, bytes("raw"))), m.expected) << m.name;
  auto img = PreparedOpen::from_open("other.png", bytes("raw"),
                                     oa::OpenedDocument::media(oa::AppKind::Image, {"kept.png", bytes("raw")}),
                                     std::nullopt);
  EXPECT_EQ(describe(img), "Image kept.png");

  // Copies are deep and equality compares the bytes.
  PreparedOpen copy = *x;
  EXPECT_EQ(copy, *x);
  std::get<hs::XlsxPayload>(copy.value).bytes.back() ^= 1;
  EXPECT_NE(copy, *x);
  EXPECT_NE(PreparedOpen{hs::SheetCsvPayload{"a"}}, PreparedOpen{hs::SheetJsonPayload{"a"}});
}

namespace {

int g_revoked = 0;
std::string g_revoked_url;
void count_revoke(std::string_view url) {
  ++g_revoked;
  g_revoked_url = std::string(url);
}

struct ViewerSwitchProps {
  hs::MediaViewerHostProps viewer;
  friend bool operator==(const ViewerSwitchProps&, const ViewerSwitchProps&) = default;
};
ui_runtime::Element ViewerSwitch(const ViewerSwitchProps& p) {
  auto shown = ui_runtime::use_signal(true);
  auto element = ui_runtime::h("div");
  element.attr("id", "v").child(ui_runtime::h("button").attr("id", "hide").on("click", [shown](ui_runtime::Event&) {
    shown.set(false);
  }));
  if (shown.read()) element.child(ui_runtime::component(hs::MediaViewerHost, p.viewer));
  return element;
}

std::string open_tag(TestApp& app, const std::string& xpath) {
  const ui_runtime::testing::DomNode* n = app.dom().node(app.find_one(xpath));
  std::string out = "<" + n->tag;
  for (const auto& [k, v] : n->attributes) out += " " + k + "=\"" + v + "\"";
  return out + ">";
}

}  // namespace

TEST(MediaViewerHost, MarkupForEachKindAndOneRevokeWhenRemoved) {
  const oa::Bytes content = bytes("\x89PNG<b>");
  const std::string b64 = support::base64_encode(content);
  const struct {
    const char* name;
    hs::MediaKind kind;
    std::string tag;
  } cases[] = {
      {"<b>cat</b>.png", hs::MediaKind::Image,
       "<img class=\"max-h-full max-w-full object-contain\" src=\"data:image/png;base64," + b64 +
           "\" alt=\"<b>cat</b>.png\">"},
      {"clip.mp4", hs::MediaKind::Video,
       "<video class=\"max-h-full max-w-full bg-black object-contain\" src=\"data:video/mp4;base64," + b64 +
           "\" controls=\"\">"},
      {"tone.wav", hs::MediaKind::Audio, "<audio class=\"w-full\" src=\"data:audio/wav;base64," + b64 + "\" controls=\"\">"},
      {"paper.pdf", hs::MediaKind::Pdf,
       "<iframe class=\"h-full w-full rounded-md bg-white\" src=\"data:application/pdf;base64," + b64 +
           "\" title=\"paper.pdf\">"},
      {"odd.xyz", hs::MediaKind::Image,
       "<img class=\"max-h-full max-w-full object-contain\" src=\"data:application/octet-stream;base64," + b64 +
           "\" alt=\"odd.xyz\">"},
  };
  hs::set_media_url_revoker(&count_revoke);
  for (const auto& c : cases) {
    g_revoked = 0;
    {
      TestApp app(ViewerSwitch, ViewerSwitchProps{{{c.name, content}, c.kind}});
      app.start();
      EXPECT_EQ(open_tag(app, "//div[@id='v']/div"),
                "<div class=\"flex h-full min-h-0 flex-col bg-zv-panel text-zv-ink dark:bg-zv-panel-dark "
                "dark:text-zv-ink-dark\">");
      EXPECT_EQ(app.text("//div[@id='v']/div/div[1]"), c.name);
      EXPECT_TRUE(app.find("//b").empty());
      EXPECT_EQ(open_tag(app, "//div[@id='v']/div/div[2]"), "<div class=\"flex min-h-0 flex-1 items-center justify-center p-4\">");
      EXPECT_EQ(open_tag(app, "//div[@id='v']/div/div[2]/*"), c.tag) << c.name;
      EXPECT_EQ(g_revoked, 0);
      app.click("//button[@id='hide']");
      EXPECT_EQ(g_revoked, 1) << c.name;
      EXPECT_TRUE(g_revoked_url.starts_with("data:")) << c.name;
    }
    EXPECT_EQ(g_revoked, 1) << c.name;
  }
  hs::set_media_url_revoker(nullptr);
}
