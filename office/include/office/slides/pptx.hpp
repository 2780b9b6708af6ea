#pragma once
// PPTX exchange. The writer keeps a deck whole: what PresentationML has a
// standard form for goes there (pictures, tables, charts, preset geometry,
// run formatting, rotation, theme, layouts, transitions, entrance timing,
// sections, notes with their master, review comments, the title); the rest
// (Morph ids and the Morph transition, z, collapsed sections, object kinds)
// goes into an extension element of our own that other readers skip.
// The reader takes any presentation program's package and lists, counted,
// what the deck cannot hold.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "office/slides/deck.hpp"

namespace office::slides {

struct PptxError {
  enum class Kind : std::uint8_t { Message, Zip, Io };
  Kind kind = Kind::Message;
  std::string message;

  // The text itself; "zip: " or "io: " and the message for the others.
  std::string text() const;
};

template <typename T>
using PptxResult = std::expected<T, PptxError>;

// What an import left out, by what it was ("diagram", "media", "flip", ...),
// each with how many times it was met.
struct ImportReport {
  std::map<std::string, std::size_t> left_out;
  void note(const std::string& what, std::size_t n = 1) { left_out[what] += n; }
  bool empty() const { return left_out.empty(); }
  // One line, "2 diagrams, 1 flip", or empty.
  std::string summary() const;
};

struct ImportedDeck {
  Deck deck;
  CommentStore comments;
  ImportReport report;
};

// Limits of what a package may unpack to, counted while reading.
inline constexpr std::size_t kPptxMaxEntries = 20000;
inline constexpr std::uint64_t kPptxMaxPartBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kPptxMaxTotalBytes = std::uint64_t{768} << 20;
inline constexpr std::size_t kPptxMaxGroupDepth = 64;

PptxResult<Bytes> export_pptx(const Deck& deck, const CommentStore& comments = {});
PptxResult<ImportedDeck> import_pptx_package(const Bytes& bytes);
PptxResult<Deck> import_pptx(const Bytes& bytes);

// The scanning functions the reader is built on. They work on UTF-8 text,
// never fail, and return nothing where what they look for is missing.
namespace markup {

// A part as the reader scans it: parsed by pugixml and written again with
// each name under the prefix the reader looks for, chosen by its namespace
// ("a:", "p:", "r:", "c:", "mc:", "p14:", "dc:", "cp:", "q:" for our own,
// none for the package's relationships and content types; transitional and
// strict names alike, any other namespace "ns1:", "ns2:", ...), CDATA as
// escaped text, comments and processing instructions left out. A part may
// be UTF-8 (with or without a byte order mark) or UTF-16 (by its mark or
// its first characters). Damaged: the part stopped parsing somewhere and
// the text holds what came before. Nothing for bytes of neither encoding.
struct CanonicalPart {
  std::string text;
  bool damaged = false;
};
std::optional<CanonicalPart> canonical_part(std::string_view bytes);

struct Xfrm {
  std::int64_t x = 0, y = 0, cx = 1, cy = 1;
  std::int64_t rot = 0;  // 60000ths of a degree
  bool flip_h = false, flip_v = false;
  // Group transforms: the child space.
  std::optional<std::int64_t> ch_x, ch_y, ch_cx, ch_cy;
  friend bool operator==(const Xfrm&, const Xfrm&) = default;
};

// Elements named like `open_tag` without its "<", outermost first in
// document order; same-name elements nested inside one are part of it.
std::vector<std::string_view> iter_tagged_blocks(std::string_view text, std::string_view open_tag);
// The direct child elements of a block, each with its name.
struct Child {
  std::string_view name;
  std::string_view block;
};
std::vector<Child> child_blocks(std::string_view block);
// The first direct child of that name.
std::optional<std::string_view> child(std::string_view block, std::string_view name);
// The start tag of a block, "<" through ">".
std::string_view start_tag(std::string_view block);
// The decoded texts of the a:t elements, blank ones left out.
std::vector<std::string> collect_text_runs(std::string_view text);
// The raw value of the first attribute of exactly that name.
std::optional<std::string_view> attr(std::string_view text, std::string_view name);
std::optional<std::int64_t> attr_i64(std::string_view text, std::string_view name);
// Nothing when the shape is no placeholder, else its type ("body" by default).
std::optional<std::string> placeholder_type(std::string_view shape);
std::optional<Xfrm> parse_xfrm(std::string_view shape);
// 12 for "ppt/slides/slide12.xml"; 0 when there is no number.
std::uint32_t slide_num(std::string_view entry_name);
// The five named entities and numeric references; anything else is kept.
std::string decode_entities(std::string_view s);

}  // namespace markup

}  // namespace office::slides
