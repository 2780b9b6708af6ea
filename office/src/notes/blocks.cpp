/*
 * Edits the styled text of a single notes block and supplies the Unicode helpers that work needs.
 * Offsets and lengths count UTF-8 characters (code points); byte_offset turns them into byte
 * positions just before a string is cut. Splitting, deleting and joining share one path: run_at
 * picks the style to keep, runs_between copies the surviving pieces and set_runs writes them back
 * merged. Lower-casing and trimming serve resolve_page_title, which finds a page by its title
 * whatever the case.
 */
#include "office/notes/blocks.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "office/notes/model.hpp"

namespace office::notes::blocks {

using model::Block;
using model::TextRun;

namespace {

bool is_continuation_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

// A text block's runs; none left takes one empty run in `style`, so text
// typed there later keeps it.
// Neighbours of one style (those a deletion brought together) are merged.
void set_runs(Block& block, std::vector<TextRun> runs, const TextRun& style) {
  std::vector<TextRun> merged;
  merged.reserve(runs.size());
  for (TextRun& r : runs) {
    if (!merged.empty()) {
      TextRun& last = merged.back();
      // Runs merge if these six fields agree. A style field added to TextRun must be added here
      // too, or the second of two runs that differ in it alone would lose it.
      if (last.bold == r.bold && last.italic == r.italic && last.underline == r.underline &&
          last.font_size_pt == r.font_size_pt && last.font_family == r.font_family && last.color == r.color) {
        last.text += r.text;
        continue;
      }
    }
    merged.push_back(std::move(r));
  }
  if (merged.empty()) merged.push_back(style);
  block.runs = std::move(merged);
}

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

UCaseMap* root_case_map() {
  // One map per thread, opened on the first call and closed when the thread ends, so no lock is
  // needed. The result is null if ICU could not open it, which lower_icu checks.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(ucasemap_open("", 0, &err));
  }();
  return map.get();
}

}  // namespace

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += !is_continuation_byte(c);
  return n;
}

// Finds the first byte of character number `chars`, counted from 0. For "aéb" (61 C3 A9 62) and 2,
// two lead bytes are passed, A9 is skipped and 3 is returned. A count at or past the end gives
// s.size(), still a valid cut position.
std::size_t byte_offset(std::string_view s, std::uint64_t chars) {
  std::size_t i = 0;
  std::uint64_t seen = 0;
  while (i < s.size()) {
    if (!is_continuation_byte(static_cast<unsigned char>(s[i]))) {
      if (seen == chars) return i;
      ++seen;
    }
    ++i;
  }
  return s.size();
}

namespace {

// ICU's full lower-casing for the root locale, for text whose result
// depends on context (a capital sigma becomes a final sigma at a word's end).
std::string lower_icu(std::string_view s) {
  std::string out(s);
  UCaseMap* map = root_case_map();
  if (!map || s.size() > static_cast<std::size_t>(INT32_MAX / 3)) return out;
  std::string buf(s.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map, buf.data(), static_cast<int32_t>(buf.size()), s.data(),
                                           static_cast<int32_t>(s.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      buf.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) return out;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }
  return out;
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out;
  lower_into(out, s);
  return out;
}

// `s` must not view `out`, which is written while `s` is still being read. Throughout the loop
// `out` has room for the o bytes written and the n - i still to read, so the ASCII paths need no
// size check.
void lower_into(std::string& out, std::string_view s) {
  // Character by character: the one character whose full lower case is
  // more than its simple one is U+0130 (to "i" and a combining dot above);
  // the only context-dependent one, the capital sigma, goes to ICU whole.
  out.resize(s.size());
  std::size_t o = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
  int32_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time: each capital letter gains 0x20.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      // With all eight bytes below 0x80, adding 0x3F sets bit 7 from 'A' (0x41) on and adding 0x25
      // sets it from '[' (0x5B) on, without a carry into the next byte. The XOR leaves the bit for
      // 'A' to 'Z' alone; shifted right by 2 it is the 0x20 to set.
      const std::uint64_t upper = ((w + 0x3F3F3F3F3F3F3F3Full) ^ (w + 0x2525252525252525ull)) & 0x8080808080808080ull;
      w |= upper >> 2;
      std::memcpy(out.data() + o, &w, 8);
      i += 8;
      o += 8;
    }
    if (i >= n) break;
    const uint8_t c = p[i];
    if (c < 0x80) {
      out[o++] = static_cast<char>(c + (static_cast<uint8_t>(c - 'A') < 26 ? 32 : 0));
      ++i;
      continue;
    }
    const int32_t at = i;
    UChar32 cp;
    U8_NEXT(p, i, n, cp);
    if (cp < 0) {
      // Ill-formed bytes pass through unchanged.
      for (int32_t k = at; k < i; ++k) out[o++] = static_cast<char>(p[k]);
      continue;
    }
    if (cp == 0x03A3) {
      out = lower_icu(s);
      return;
    }
    // Room for this character (at most four bytes) and one byte for each
    // byte still to come.
    const std::size_t need = o + 4 + static_cast<std::size_t>(n - i);
    if (out.size() < need) out.resize(need + 16);
    if (cp == 0x0130) {
      out[o++] = 'i';
      out[o++] = '\xCC';
      out[o++] = '\x87';
      continue;
    }
    const UChar32 low = u_tolower(cp);
    uint8_t enc[4];
    int32_t len = 0;
    UBool bad = false;
    U8_APPEND(enc, len, 4, low, bad);
    (void)bad;
    for (int32_t k = 0; k < len; ++k) out[o++] = static_cast<char>(enc[k]);
  }
  out.resize(o);
}

// Returns a view into `s`, valid no longer than the text behind it. Ill-formed bytes end the
// trimming on their side. The backward scan stops at `begin`, so text of spaces alone gives an
// empty view.
std::string_view trim_unicode_space(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, 0, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::uint64_t insert_text(Block& block, std::uint64_t offset, std::string_view text) {
  if (!block.is_text()) return offset;
  if (block.runs.empty()) block.runs.push_back(TextRun{});
  std::uint64_t len = 0;
  for (const TextRun& r : block.runs) len += char_count(r.text);
  const std::uint64_t at = std::min(offset, len);
  // The run the caret is in: the one holding the character before it, the
  // first at the block's start, so typed text takes the style it follows.
  std::uint64_t begin = 0;
  for (TextRun& r : block.runs) {
    const std::uint64_t n = char_count(r.text);
    // `<=` puts a caret on a boundary into the earlier run: with runs "ab" and "cd", offset 2
    // appends to "ab". run_at makes the same test, so both agree on the style at a position.
    if (at <= begin + n) {
      r.text.insert(byte_offset(r.text, at - begin), text);
      break;
    }
    begin += n;
  }
  return at + char_count(text);
}

// Copies the half-open range [from, to) with its styles. For runs "abc" and "def", 2 to 4 gives
// "c" and "d". Empty runs and a reversed range yield no pieces; set_runs copes with an empty
// result.
std::vector<TextRun> runs_between(const Block& block, std::uint64_t from, std::uint64_t to) {
  std::vector<TextRun> out;
  std::uint64_t begin = 0;
  for (const TextRun& r : block.runs) {
    const std::uint64_t n = char_count(r.text);
    const std::uint64_t a = std::max(from, begin), b = std::min(to, begin + n);
    if (a < b) {
      TextRun piece = r;
      const std::size_t ba = byte_offset(r.text, a - begin), bb = byte_offset(r.text, b - begin);
      piece.text = r.text.substr(ba, bb - ba);
      out.push_back(std::move(piece));
    }
    begin += n;
  }
  return out;
}

TextRun run_at(const Block& block, std::uint64_t offset) {
  std::uint64_t begin = 0;
  for (const TextRun& r : block.runs) {
    const std::uint64_t n = char_count(r.text);
    if (offset <= begin + n) {
      TextRun style = r;
      style.text.clear();
      return style;
    }
    begin += n;
  }
  TextRun style = block.runs.empty() ? TextRun{} : block.runs.back();
  style.text.clear();
  return style;
}

// Both halves start as copies, so the right one keeps the kind and other fields and differs in id
// and runs. A cut at either end leaves that half one empty run in the style at the cut.
std::optional<std::pair<Block, Block>> split_block(const Block& block, std::uint64_t offset, std::string new_id) {
  if (!block.is_text()) return std::nullopt;
  const std::uint64_t len = char_count(block.plain_text());
  const std::uint64_t cut = std::min(offset, len);
  const TextRun style = run_at(block, cut);
  Block left = block;
  Block right = block;
  set_runs(left, runs_between(block, 0, cut), style);
  set_runs(right, runs_between(block, cut, len), style);
  right.id = std::move(new_id);
  return std::pair{std::move(left), std::move(right)};
}

void delete_range(Block& block, std::uint64_t from, std::uint64_t to) {
  if (!block.is_text()) return;
  const std::uint64_t n = char_count(block.plain_text());
  const std::uint64_t a = std::min(from, n);
  const std::uint64_t b = std::max(std::min(to, n), a);
  if (a == b) return;
  // Taken before the runs change: if the deletion empties the block, set_runs keeps this style for
  // what is typed next.
  const TextRun style = run_at(block, a);
  std::vector<TextRun> runs = runs_between(block, 0, a);
  for (TextRun& r : runs_between(block, b, n)) runs.push_back(std::move(r));
  set_runs(block, std::move(runs), style);
}

// `head` keeps its id and kind and gains the text of `tail` from character `from` on. Callers
// check that the blocks hold text, and remove `tail` afterwards.
void join_blocks(Block& head, const Block& tail, std::uint64_t from) {
  const std::uint64_t n = char_count(head.plain_text());
  const TextRun style = run_at(head, n);
  std::vector<TextRun> runs = runs_between(head, 0, n);
  const std::uint64_t tail_len = char_count(tail.plain_text());
  for (TextRun& r : runs_between(tail, from, tail_len)) runs.push_back(std::move(r));
  set_runs(head, std::move(runs), style);
}

// Compares lower-cased titles. Of several pages with one title, the first in notebook, section and
// page order wins.
std::optional<std::string> resolve_page_title(const model::NotesWorkspace& ws, std::string_view title) {
  const std::string key = lower(trim_unicode_space(title));
  for (const auto& nb : ws.notebooks)
    for (const model::Section* s : model::sections_in(nb))
      for (const auto& p : s->pages)
        if (lower(p.title) == key) return p.id;
  return std::nullopt;
}

}  // namespace office::notes::blocks
