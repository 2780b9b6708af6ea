// The explorer's plain values: kinds, sizes, order, the folder tree, the
// new-file naming rule, text detection, names the dialogs accept, and the
// values the volume explorer computes for its breadcrumb and questions.
#include <gtest/gtest.h>

#include "parlora_ui/components/explorer.hpp"

using namespace parlora_ui;
using namespace parlora_ui::explorer;
using parlora_ui::components::breadcrumb_segments;
using parlora_ui::components::delete_confirmation;

// The ending after the last dot decides, whatever its case: "a.b.PNG" is an image, and
// "archive.tar.gz" is judged by "gz" alone. A leading dot still starts an ending, so ".md" is
// text. An empty ending or one that is not recognised, as in "notes." or "x.rar", falls back to
// File.
TEST(ExplorerItems, KindFromName) {
  const std::pair<const char*, ExplorerItemKind> cases[] = {
      {"README", ExplorerItemKind::File},      {"photo.JPEG", ExplorerItemKind::Image},
      {".md", ExplorerItemKind::Text},         {"a.b.PNG", ExplorerItemKind::Image},
      {"archive.tar.gz", ExplorerItemKind::File}, {"notes.", ExplorerItemKind::File},
      {"clip.heic", ExplorerItemKind::File},   {"x.pdf", ExplorerItemKind::Pdf},
      {"x.Flac", ExplorerItemKind::Audio},     {"x.webm", ExplorerItemKind::Video},
      {"x.ZIP", ExplorerItemKind::Archive},    {"x.rar", ExplorerItemKind::File},
      {"x.json", ExplorerItemKind::Text},      {"dir.d/file", ExplorerItemKind::File},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(kind_from_name(name), kind) << name;
  EXPECT_EQ(item_kind_label(ExplorerItemKind::Pdf), "PDF");
  EXPECT_EQ(item_kind_icon(ExplorerItemKind::Text), item_kind_icon(ExplorerItemKind::Pdf));
}

TEST(ExplorerItems, FormatSize) {
  const std::pair<std::optional<std::uint64_t>, const char*> cases[] = {
      {std::nullopt, "\u2014"},       {0, "0 B"},          {1023, "1023 B"},         {1024, "1.0 KB"},
      {1280, "1.2 KB"},               {1792, "1.8 KB"},    {1048575, "1024.0 KB"},   {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},         {std::uint64_t{5} << 40, "5120.0 GB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(format_size(n), text);
}

// Folders come first, then archives, then the remaining files. Inside a group names compare byte
// by byte, so "B.zip" stands before "a.zip" because capitals have the lower codes.
TEST(ExplorerItems, EntriesBecomeItemsInExplorerOrder) {
  using volume::DirEntry;
  const std::vector<DirEntry> entries = {
      {"b.txt", false, 3, "yesterday"}, {"A", false, 1, std::nullopt}, {"a.zip", false, 9, std::nullopt},
      {"c", true, std::nullopt, std::nullopt}, {"B.zip", false, 2, std::nullopt}};
  std::vector<std::string> ids, names;
  for (const ExplorerItem& i : entries_to_items("docs", entries)) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"docs/c", "docs/B.zip", "docs/a.zip", "docs/A", "docs/b.txt"}));
  // With an empty folder path the id is the bare name, without a leading slash; under "docs" the
  // same entry gets "docs/c".
  const auto root = entries_to_items("", entries);
  EXPECT_EQ(root.front(), (ExplorerItem{"c", "c", ExplorerItemKind::Folder, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(root.back(), (ExplorerItem{"b.txt", "b.txt", ExplorerItemKind::Text, 3, std::nullopt, "yesterday"}));
  // Search hits are named by their path.
  const auto hits = hits_to_items({{{"x.png", false, 5, std::nullopt}, "a/x.png"}, {{"a", true, {}, {}}, "a"}});
  // The folder was passed second and still comes first, so hits are sorted by the same
  // folder-first rule.
  EXPECT_EQ(hits[0].name, "a");
  EXPECT_EQ(hits[1], (ExplorerItem{"a/x.png", "a/x.png", ExplorerItemKind::Image, 5, std::nullopt, std::nullopt}));
}

namespace {

// The tree as "id(name)[children]".
std::string shape(const FolderTreeNode& n) {
  // The root's id is empty, which is why the expected strings below begin with "(R)".
  std::string out = n.id + "(" + n.name + ")";
  if (n.children.empty()) return out;
  out += "[";
  for (std::size_t i = 0; i < n.children.size(); ++i) out += (i ? "," : "") + shape(n.children[i]);
  return out + "]";
}

}  // namespace

// Empty segments are dropped, missing parents are created and repeated paths merge into one node.
// The orders expected here match paths taken in byte order: '-' sorts before '/', so "x-z"
// precedes "x/y" and the node x appears only after x-z. Once "x" is listed itself it sorts ahead
// of both, and x leads.
TEST(FolderTreeNode, FromPaths) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{}, "(R)"},
      {{"", "/", "//"}, "(R)"},
      {{"a/b/c"}, "(R)[a(a)[a/b(b)[a/b/c(c)]]]"},
      {{"a", "/a/", "a//b", "a/b"}, "(R)[a(a)[a/b(b)]]"},
      {{"x/y", "x-z"}, "(R)[x-z(x-z),x(x)[x/y(y)]]"},
      {{"x/y", "x-z", "x"}, "(R)[x(x)[x/y(y)],x-z(x-z)]"},
      {{"b", "B", "a/B", "a/b"}, "(R)[B(B),a(a)[a/B(B),a/b(b)],b(b)]"},
  };
  for (const auto& [paths, want] : cases) EXPECT_EQ(shape(FolderTreeNode::from_paths("R", paths)), want);
  // A flat folder of many children stays one level.
  std::vector<std::string> flat;
  for (int i = 0; i < 3000; ++i) flat.push_back("d" + std::to_string(i));
  EXPECT_EQ(FolderTreeNode::from_paths("R", flat).children.size(), 3000u);
}

// An empty detail leaves the bare word, with no trailing space or colon. The detail goes in as it
// is, so "<x>" is not escaped at this level.
TEST(SyncState, Labels) {
  EXPECT_EQ(SyncState::idle().label(), "Idle");
  EXPECT_EQ((SyncState{SyncState::Kind::Checking, {}}).label(), "Checking\u2026");
  EXPECT_EQ(SyncState::syncing().label(), "Syncing\u2026");
  EXPECT_EQ(SyncState::synced("").label(), "Synced");
  EXPECT_EQ(SyncState::synced("just now").label(), "Synced just now");
  EXPECT_EQ(SyncState::error("").label(), "Error");
  EXPECT_EQ(SyncState::error("<x>").label(), "Error: <x>");
  EXPECT_EQ((SyncState{SyncState::Kind::Conflict, {}}).label(), "Conflict");
}

TEST(NewFileNames, ApplyExtension) {
  struct Case {
    const char *name, *old_ext, *new_ext, *want;
  };
  // The old ending is cut only if the name really has it, ignoring case; "notes.md" does not end
  // in ".txt" and keeps its own ending. Only the last ending goes, so "archive.tar.txt" becomes
  // "archive.tar.md". When nothing is left before the ending, the name becomes "Untitled".
  const Case cases[] = {
      {"Report.TXT", ".txt", ".md", "Report.md"}, {"notes.md", ".txt", ".docx", "notes.md"},
      {"plan", ".txt", ".xlsx", "plan.xlsx"},     {"  plan  ", "", ".md", "plan.md"},
      {".txt", ".txt", ".md", "Untitled.md"},     {"", ".txt", ".md", "Untitled.md"},
      {"archive.tar.txt", ".txt", ".md", "archive.tar.md"}, {"Untitled.txt", ".txt", ".xlsx", "Untitled.xlsx"},
  };
  for (const Case& c : cases) EXPECT_EQ(apply_extension(c.name, c.old_ext, c.new_ext), c.want) << c.name;
}

TEST(EntryNames, OnlyOneEntryOfTheFolder) {
  // Outer blanks are trimmed before the checks, which is also why " .. " is refused below. Blanks
  // inside the name stay.
  EXPECT_EQ(valid_entry_name("  a b.txt "), "a b.txt");
  // Only one or two dots mean a folder step; three dots are an ordinary name.
  EXPECT_EQ(valid_entry_name("..."), "...");
  // The explicit length 3 keeps the zero byte in the string; built from the literal alone it would
  // end after "a".
  for (const std::string& bad : std::vector<std::string>{"", "   ", ".", "..", " .. ", "a/b", "/", "../x.zip", std::string("a\0b", 3)})
    EXPECT_FALSE(valid_entry_name(bad).has_value()) << bad;
}

TEST(TextPreview, FirstBytesDecide) {
  auto b = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  // An empty file counts as text, so a new empty one can be previewed.
  EXPECT_TRUE(looks_like_text({}));
  EXPECT_TRUE(looks_like_text(b("plain\n")));
  EXPECT_FALSE(looks_like_text(b(std::string("a\0b", 3))));
  // The byte 0xff cannot occur anywhere in valid UTF-8.
  EXPECT_FALSE(looks_like_text(b("bad \xff byte")));
  // A zero byte past the first 512 does not count.
  EXPECT_TRUE(looks_like_text(b(std::string(512, 'a') + std::string(1, '\0'))));
  // A character split by the 512-byte cut is still text, for every cut place.
  for (std::size_t pad = 509; pad <= 512; ++pad) {
    // With pad 509 three of the character's four bytes lie inside the first 512, with 510 two,
    // with 511 one and with 512 none.
    const std::string text = std::string(pad, 'a') + "\xf0\x9f\x99\x82 end";  // a 4-byte character at the cut
    EXPECT_TRUE(looks_like_text(b(text))) << pad;
  }
  // ... but an invalid sequence right before the cut is not.
  EXPECT_FALSE(looks_like_text(b(std::string(510, 'a') + "\xc3\x28" + std::string(10, 'a'))));
  // The bad byte sits at offset 600, past the 512 bytes that decide, so the content is still taken
  // as text and the byte is shown as U+FFFD.
  const ExplorerPreview p = text_or_unsupported("n.txt", ExplorerItemKind::Text, b(std::string(600, 'a') + "\xff"));
  EXPECT_EQ(p.kind, ExplorerPreview::Kind::Text);
  EXPECT_TRUE(p.content.ends_with("\xef\xbf\xbd"));
  EXPECT_EQ(text_or_unsupported("x.bin", ExplorerItemKind::File, b(std::string("\0", 1))),
            ExplorerPreview::unsupported("x.bin", ExplorerItemKind::File));
  EXPECT_TRUE(p.note.empty());
  // A cut prefix: the character the cut splits goes, and the note says so;
  // a whole file keeps its bad end as U+FFFD.
  for (std::size_t kept = 1; kept <= 3; ++kept) {
    const std::string head = std::string(600, 'a') + std::string("\xf0\x9f\x99\x82").substr(0, kept);
    // The last argument says that the bytes are only the start of a longer file. Without it, as in
    // the check at the end of this loop, the same bytes count as a whole file with a damaged end.
    const ExplorerPreview cut = text_or_unsupported("n.txt", ExplorerItemKind::Text, b(head), true);
    EXPECT_EQ(cut.content, std::string(600, 'a')) << kept;
    EXPECT_EQ(cut.note, "Preview shows the first 1 MiB");
    EXPECT_TRUE(text_or_unsupported("n.txt", ExplorerItemKind::Text, b(head)).content.ends_with("\xef\xbf\xbd"));
  }
  // A character that is complete at the end of a cut prefix is kept; only a split one is removed.
  EXPECT_EQ(text_or_unsupported("n.txt", ExplorerItemKind::Text, b("whole \xf0\x9f\x99\x82"), true).content,
            "whole \xf0\x9f\x99\x82");
}

TEST(ExplorerValues, NumbersHitIdsBreadcrumbAndQuestions) {
  EXPECT_EQ(css_number(12), "12");
  EXPECT_EQ(css_number(12.5), "12.5");
  // Large values are written out in full digits, without an exponent.
  EXPECT_EQ(css_number(1e21), "1000000000000000000000");
  EXPECT_EQ(css_number(0.1), "0.1");
  // Escapes are decoded and empty ids are dropped. The parse is all or nothing: a wrong element
  // type, an unfinished array or text after it yields no ids, as the next line checks.
  EXPECT_EQ(parse_hit_ids("[\"a\\nb\",\"\",\"c\"]"), (std::vector<std::string>{"a\nb", "c"}));
  for (const char* bad : {"", "a\nb", "{\"a\":1}", "[1]", "[\"a\",", "[\"a\"] x"}) EXPECT_TRUE(parse_hit_ids(bad).empty()) << bad;

  auto labels = [](const std::vector<BreadcrumbSegment>& s) {
    std::string out;
    for (const auto& seg : s) out += seg.label + "=" + seg.path + ";";
    return out;
  };
  // Each segment carries the path from the root down to itself, and doubled or trailing slashes
  // add no segment.
  EXPECT_EQ(labels(breadcrumb_segments("Drive", std::nullopt, "docs//2024/")), "Drive=;docs=docs;2024=docs/2024;");
  // Inside an archive the empty path means the archive's own root, so the volume's segment needs
  // the marker "__pop_zip__" to say "leave the archive".
  EXPECT_EQ(labels(breadcrumb_segments("Drive", "a.zip", "x")), "Drive=__pop_zip__;a.zip=;x=x;");

  auto item = [](std::string name, ExplorerItemKind kind) { return ExplorerItem{name, name, kind, {}, {}, {}}; };
  // An empty selection gives no question at all, rather than one about 0 items.
  EXPECT_EQ(delete_confirmation({}), std::nullopt);
  EXPECT_EQ(delete_confirmation({item("x", ExplorerItemKind::Folder)}), "Delete folder \"x\" and its contents?");
  EXPECT_EQ(delete_confirmation({item("y.txt", ExplorerItemKind::Text)}), "Delete \"y.txt\"?");
  // With more than one item only the count is given, even if a folder is among them.
  EXPECT_EQ(delete_confirmation({item("x", ExplorerItemKind::Folder), item("y", ExplorerItemKind::File)}),
            "Delete 2 selected items?");
  // In the trash the question says the delete is for good.
  EXPECT_EQ(delete_confirmation({item("y.txt", ExplorerItemKind::Text)}, true),
            "Delete permanently \"y.txt\"? This cannot be undone.");
}
