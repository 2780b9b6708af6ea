/*
 * Measures how wide a text fragment is drawn in a given face, and resolves a requested font family
 * to one fontconfig can supply. A width request first finds or builds its face, then looks in that
 * face's table of kept widths, and only on a miss has Pango shape the text. The shaped advances
 * are then corrected glyph by glyph with FreeType's hinted ones. Resolved families, faces, widths
 * and hinted advances are kept for the life of the measuring object, in mutable members that const
 * methods fill without a lock, so calls on one object must not overlap.
 */
#include "office_ui/hosts/word/measure.hpp"

#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace office_ui::hosts::word {

namespace {

// Folds only A to Z, byte by byte, so "ARIAL" equals "arial", while letters outside ASCII must
// match exactly.
bool same_family(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The families fontconfig's best match for `family` goes by.
std::vector<std::string> matched_families(const std::string& family) {
  std::vector<std::string> out;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return out;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Both substitutions must come before FcFontMatch: they add the configured aliases and the
  // default properties that the match is scored on.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  if (match) {
    FcChar8* name = nullptr;
    // One font can carry several family names, so the index runs until fontconfig reports no more.
    // The strings belong to the match and are copied before it is destroyed.
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
      out.emplace_back(reinterpret_cast<const char*>(name));
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return out;
}

// An empty result means the family has no alias. The returned view points into the static table,
// so it outlives the call.
std::string_view metric_alias(std::string_view family) {
  static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
      {"Calibri", "Carlito"},           {"Cambria", "Caladea"},
      {"Arial", "Liberation Sans"},     {"Helvetica", "Liberation Sans"},
      {"Times New Roman", "Liberation Serif"}, {"Times", "Liberation Serif"},
      {"Courier New", "Liberation Mono"}, {"Courier", "Liberation Mono"},
  };
  for (const auto& [from, to] : kAliases)
    if (same_family(from, family)) return to;
  return {};
}

// Fontconfig answers with its nearest font even when the family is not installed, so a match
// counts only if it goes by the requested name or by its metric alias. For "calibri" matched to a
// font named "Carlito", the first loop finds nothing, the alias gives "Carlito" and the second
// loop returns it. Anything else falls back to the sans-serif match.
std::string resolve_uncached(std::string_view family) {
  // A name with a NUL inside would be cut short by c_str() and match as a different family.
  if (!family.empty() && family.find('\0') == std::string_view::npos) {
    const std::vector<std::string> found = matched_families(std::string(family));
    // The result is fontconfig's spelling of the name, not the caller's.
    for (const std::string& f : found)
      if (same_family(f, family)) return f;
    const std::string_view alias = metric_alias(family);
    if (!alias.empty())
      for (const std::string& f : found)
        if (same_family(f, alias)) return f;
  }
  const std::vector<std::string> generic = matched_families("sans-serif");
  // With no match even for the generic family, the generic name itself is returned, so the result
  // is never empty for lack of fonts.
  return generic.empty() ? std::string("sans-serif") : generic.front();
}

// With is_transparent on both this and TextEq, the family map can be searched by string_view
// without building a std::string for each lookup.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// Fragments longer than this are measured every time rather than kept.
constexpr std::size_t kLongestCachedFragment = 4096;

// The widths of one face's fragments: an open-addressed table over one
// block of their texts, looked up once for every fragment of every layout.
class WidthTable {
 public:
  std::optional<float> find(std::string_view text) const {
    // Before the first insert there is no slot to probe, and mask_ is still 0.
    if (slots_.empty()) return std::nullopt;
    const std::uint64_t h = hash(text);
    // Linear probing ends at the first empty slot. One is sure to exist because insert keeps at
    // least a quarter of the slots free.
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.length == kEmpty) return std::nullopt;
      // Hash and length are compared first, so the text bytes are read only for a likely hit.
      if (s.hash == h && s.length == text.size() && std::string_view(texts_).substr(s.offset, s.length) == text)
        return s.width;
    }
  }
  // The text must not be in the table yet: no duplicate is looked for, and a second copy would
  // take another slot. width() keeps to this by inserting only after find() missed.
  void insert(std::string_view text, float width) {
    // Grows before the table would be more than three quarters full. With 256 slots, 192 entries
    // fit (192 * 4 = 768 = 256 * 3) and the 193rd doubles the table. An empty table also grows
    // here.
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    const std::uint64_t h = hash(text);
    std::size_t i = h & mask_;
    while (slots_[i].length != kEmpty) i = (i + 1) & mask_;
    // The offset is the size of texts_ before the append, so the slot has to be written first. An
    // offset stays valid when texts_ reallocates, which a pointer would not.
    slots_[i] = Slot{h, texts_.size(), static_cast<std::uint32_t>(text.size()), width};
    texts_.append(text);
    ++count_;
  }

 private:
  // Marks a free slot. No stored length reaches it, since kept fragments have at most
  // kLongestCachedFragment bytes, and an empty text has length 0 and so differs from it.
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t offset = 0;
    std::uint32_t length = kEmpty;
    float width = 0;
  };
  // FNV-1a: fragments are short words.
  static std::uint64_t hash(std::string_view text) {
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // Mixes the high bits into the low ones, because the mask picks a slot by the low bits alone.
    return h ^ (h >> 29);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    // The size starts at 256 and doubles, so it stays a power of two and size - 1 works as a bit
    // mask.
    slots_.assign(old.empty() ? 256 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.length == kEmpty) continue;
      // The kept hash places the entry again without reading its text. texts_ is untouched, so the
      // offsets still hold.
      std::size_t i = s.hash & mask_;
      while (slots_[i].length != kEmpty) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
  std::string texts_;
};

class PangoMeasure final : public office::layout::TextMeasure {
 public:
  PangoMeasure() {
    PangoFontMap* map = pango_cairo_font_map_get_default();
    context_ = pango_font_map_create_context(map);
    // Shaped positions unrounded: the hinted advances are taken glyph by
    // glyph below.
    pango_context_set_round_glyph_positions(context_, FALSE);
    layout_ = pango_layout_new(context_);
  }
  ~PangoMeasure() override {
    // Face has no destructor of its own, which lets it be moved into the map without a double
    // free. Its description is therefore freed here.
    for (auto& [key, face] : faces_) pango_font_description_free(face.description);
    for (auto& [font, glyphs] : advances_) g_object_unref(font);
    g_object_unref(layout_);
    g_object_unref(context_);
  }
  PangoMeasure(const PangoMeasure&) = delete;
  PangoMeasure& operator=(const PangoMeasure&) = delete;

  // The two unnamed parameters play no part in the result. A fragment too long to keep skips both
  // the lookup and the insert.
  float width(std::string_view text, std::size_t, bool, const office::layout::FaceRef& face) const override {
    Face& f = face_for(face);
    if (text.size() <= kLongestCachedFragment) {
      if (const auto w = f.widths.find(text)) return *w;
    }
    const float w = measure(f, text);
    if (text.size() <= kLongestCachedFragment) f.widths.insert(text, w);
    return w;
  }

 private:
  struct Face {
    PangoFontDescription* description = nullptr;
    WidthTable widths;
  };

  // The returned reference and the pointers in recent_ stay valid because an unordered_map does
  // not move its elements when it rehashes, and faces_ is never erased from.
  Face& face_for(const office::layout::FaceRef& face) const {
    // Runs of one face follow each other: the last face answers most calls.
    // Runs of a few faces alternate (body text, its bold and italic words):
    // the faces used last answer most calls.
    for (const Recent& r : recent_)
      if (r.face && r.family == face.family && r.size == face.size_pt && r.bold == face.bold && r.italic == face.italic)
        return *r.face;
    std::string key(face.family);
    key += '\0';
    // The size goes in by its bits, so two sizes that differ slightly never share a key. Bold
    // "Arial" at 12 gives "Arial", a NUL, "1094713344" and "b-".
    key += std::to_string(std::bit_cast<std::uint32_t>(face.size_pt));
    key += face.bold ? 'b' : '-';
    key += face.italic ? 'i' : '-';
    auto it = faces_.find(key);
    if (it == faces_.end()) {
      Face made;
      made.description = pango_font_description_new();
      const std::string family = family_for(face.family);
      pango_font_description_set_family(made.description, family.c_str());
      // NaN, infinity, zero and negative sizes are measured at 1, and sizes above 4096 at 4096.
      const float size = std::isfinite(face.size_pt) && face.size_pt > 0 ? std::min(face.size_pt, 4096.0f) : 1.0f;
      // The page writes the size in points as CSS pixels.
      pango_font_description_set_absolute_size(made.description, static_cast<double>(size) * PANGO_SCALE);
      pango_font_description_set_weight(made.description, face.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
      pango_font_description_set_style(made.description, face.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
      it = faces_.emplace(std::move(key), std::move(made)).first;
    }
    // The four slots are refilled in turn: the one replaced is the one filled longest ago, even if
    // it was hit just now.
    Recent& slot = recent_[next_recent_];
    next_recent_ = (next_recent_ + 1) % std::size(recent_);
    slot = Recent{&it->second, std::string(face.family), face.size_pt, face.bold, face.italic};
    return it->second;
  }

  // Asks fontconfig once per spelling of a family and keeps the answer, so a font installed later
  // is not picked up by this object.
  const std::string& family_for(std::string_view family) const {
    auto it = families_.find(family);
    if (it == families_.end()) it = families_.emplace(std::string(family), resolve_uncached(family)).first;
    return it->second;
  }

  // The page's text engine advances each glyph by the width FreeType's
  // hinter gives it (whole pixels) and adds the font's kerning unrounded:
  // the shaped glyphs' widths with their nominal advance replaced by the
  // hinted one.
  float measure(const Face& f, std::string_view text) const {
    pango_layout_set_font_description(layout_, f.description);
    // Pango takes the length as an int, so the size is capped at 2^30 bytes before the cast.
    pango_layout_set_text(layout_, text.data(), static_cast<int>(std::min<std::size_t>(text.size(), 1u << 30)));
    double total = 0;
    // Text with line breaks gives several lines, and their widths are added together.
    for (GSList* l = pango_layout_get_lines_readonly(layout_); l; l = l->next) {
      auto* line = static_cast<PangoLayoutLine*>(l->data);
      for (GSList* r = line->runs; r; r = r->next) {
        auto* run = static_cast<PangoGlyphItem*>(r->data);
        hb_font_t* hb = pango_font_get_hb_font(run->item->analysis.font);
        int xs = 0, ys = 0;
        if (hb) hb_font_get_scale(hb, &xs, &ys);
        PangoFontDescription* d = pango_font_describe_with_absolute_size(run->item->analysis.font);
        const double size_px = static_cast<double>(pango_font_description_get_size(d)) / PANGO_SCALE;
        pango_font_description_free(d);
        for (int g = 0; g < run->glyphs->num_glyphs; ++g) {
          const PangoGlyphInfo& info = run->glyphs->glyphs[g];
          const double shaped = static_cast<double>(info.geometry.width) / PANGO_SCALE;
          // Without a HarfBuzz font or scale there is no nominal advance to compute, and xs of 0
          // would divide by zero. A glyph flagged unknown has no index in the font. The shaped
          // width stands in these cases.
          if (!hb || xs == 0 || (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG)) {
            total += shaped;
            continue;
          }
          // HarfBuzz advances are in units of xs per em. With xs 16384, a size of 16 and an
          // advance of 8704, nominal is 8.5. If the shaped width is 8.25, kerning took 0.25, and a
          // hinted advance of 9 makes the glyph count 8.75.
          const double nominal = static_cast<double>(hb_font_get_glyph_h_advance(hb, info.glyph)) * size_px / xs;
          total += hinted_advance(run->item->analysis.font, info.glyph, nominal) + (shaped - nominal);
        }
      }
    }
    return static_cast<float>(total);
  }

  // The glyph's advance as FreeType's hinter gives it at the font's size,
  // kept per font and glyph: the hinter runs the font's own program.
  double hinted_advance(PangoFont* font, PangoGlyph glyph, double nominal) const {
    if (!PANGO_IS_FC_FONT(font)) return std::round(nominal);
    auto fit = advances_.find(font);
    if (fit == advances_.end()) {
      // The reference keeps the font alive while its address is a key. Otherwise a new font at the
      // same address would get the old one's advances. The destructor releases it.
      g_object_ref(font);
      fit = advances_.emplace(font, std::unordered_map<PangoGlyph, double>{}).first;
    }
    if (auto it = fit->second.find(glyph); it != fit->second.end()) return it->second;
    // Stands when the face cannot be locked or the glyph does not load, and is then kept like a
    // hinted value.
    double out = std::round(nominal);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    FT_Face face = pango_fc_font_lock_face(PANGO_FC_FONT(font));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (face) {
      // FreeType gives the advance in 64ths of a pixel, so 576 becomes 9.
      if (FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_NORMAL) == 0)
        out = static_cast<double>(face->glyph->advance.x) / 64.0;
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      pango_fc_font_unlock_face(PANGO_FC_FONT(font));
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    fit->second.emplace(glyph, out);
    return out;
  }

  PangoContext* context_ = nullptr;
  PangoLayout* layout_ = nullptr;
  mutable std::unordered_map<std::string, Face> faces_;
  mutable std::unordered_map<PangoFont*, std::unordered_map<PangoGlyph, double>> advances_;
  mutable std::unordered_map<std::string, std::string, TextHash, TextEq> families_;
  // A copy of the request beside the face it led to, compared field by field without building a
  // key. A null face marks a slot not filled yet.
  struct Recent {
    Face* face = nullptr;
    std::string family;
    float size = 0;
    bool bold = false;
    bool italic = false;
  };
  mutable Recent recent_[4];
  mutable std::size_t next_recent_ = 0;
};

}  // namespace

// Goes past the cache of PangoMeasure and asks fontconfig on each call.
std::string drawn_family(std::string_view family) { return resolve_uncached(family); }

std::shared_ptr<const office::layout::TextMeasure> page_text_measure() {
  // Built on the first call and shared by every caller, so the widths and faces kept for one are
  // reused by the next.
  static const std::shared_ptr<const office::layout::TextMeasure> measure = std::make_shared<PangoMeasure>();
  return measure;
}

}  // namespace office_ui::hosts::word
