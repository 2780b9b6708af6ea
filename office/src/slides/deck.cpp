#include "office/slides/deck.hpp"

#include <algorithm>
#include <numeric>

namespace office::slides {

namespace {

// Decodes one UTF-8 sequence at s[i]; malformed bytes count as one
// character each so that a broken text still shortens safely.
std::size_t deck_utf8_len(std::string_view s, std::size_t i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
  if (i + len > s.size()) len = 1;
  if (len == 1) {
    cp = c;
    return 1;
  }
  cp = c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      cp = c;
      return 1;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  return len;
}

bool deck_is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view transition_name(Transition t) {
  switch (t) {
    case Transition::Fade: return "Fade";
    case Transition::Push: return "Push";
    case Transition::Morph: return "Morph";
    default: return "None";
  }
}

std::string_view shape_kind_name(ShapeKind k) {
  switch (k) {
    case ShapeKind::RoundedRect: return "RoundedRect";
    case ShapeKind::Ellipse: return "Ellipse";
    case ShapeKind::ArrowRight: return "ArrowRight";
    case ShapeKind::Diamond: return "Diamond";
    default: return "Rect";
  }
}

ObjectMeta ObjectMeta::make(std::string id, std::string name, Rect rect) {
  ObjectMeta m;
  m.id = std::move(id);
  m.name = std::move(name);
  m.rect = rect;
  return m;
}

const Bytes& ImageObj::bytes() const {
  static const Bytes kNone;
  return data ? *data : kNone;
}

bool operator==(const ImageObj& a, const ImageObj& b) {
  return a.meta == b.meta && a.mime == b.mime && a.alt == b.alt && (a.data == b.data || a.bytes() == b.bytes());
}

const CellMerge* TableMerges::at(std::size_t r, std::size_t c, std::size_t cols) const {
  const std::size_t i = r * cols + c;
  if (i >= cover.size() || cover[i] < 0) return nullptr;
  return &merges[static_cast<std::size_t>(cover[i])];
}

TableMerges TableObj::merge_layout() const {
  TableMerges out;
  if (merges.empty()) return out;
  const std::size_t n_rows = rows();
  out.cover.assign(n_rows * cols, -1);
  for (const CellMerge& m : merges) {
    if (m.rows == 0 || m.cols == 0 || (m.rows == 1 && m.cols == 1)) continue;
    if (m.row >= n_rows || m.col >= cols || m.rows > n_rows - m.row || m.cols > cols - m.col) continue;
    if (out.merges.size() >= static_cast<std::size_t>(INT32_MAX)) break;
    bool free = true;
    for (std::size_t r = m.row; free && r < m.row + m.rows; ++r)
      for (std::size_t c = m.col; free && c < m.col + m.cols; ++c) free = out.cover[r * cols + c] < 0;
    if (!free) continue;
    const auto index = static_cast<std::int32_t>(out.merges.size());
    for (std::size_t r = m.row; r < m.row + m.rows; ++r)
      for (std::size_t c = m.col; c < m.col + m.cols; ++c) out.cover[r * cols + c] = index;
    out.merges.push_back(m);
  }
  return out;
}

std::size_t TableObj::rows() const { return cols == 0 ? 0 : (cells.size() + cols - 1) / cols; }

std::string_view TableObj::cell(std::size_t r, std::size_t c) const {
  const std::size_t i = r * cols + c;
  return i < cells.size() ? std::string_view(cells[i]) : std::string_view();
}

ObjectMeta& meta_of(SlideObject& o) {
  return std::visit([](auto& v) -> ObjectMeta& { return v.meta; }, o);
}
const ObjectMeta& meta_of(const SlideObject& o) {
  return std::visit([](const auto& v) -> const ObjectMeta& { return v.meta; }, o);
}

std::string Slide::title_hint() const {
  for (const auto& o : objects) {
    const auto* tb = std::get_if<TextBox>(&o);
    if (!tb || tb->text.empty()) continue;
    std::string_view line = tb->text;
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Trim Unicode white space at both ends, by code point.
    std::size_t b = 0, e = line.size();
    while (b < e) {
      char32_t cp;
      const std::size_t n = deck_utf8_len(line, b, cp);
      if (!deck_is_unicode_space(cp)) break;
      b += n;
    }
    std::size_t last_end = b;
    for (std::size_t i = b; i < e;) {
      char32_t cp;
      const std::size_t n = deck_utf8_len(line, i, cp);
      i += n;
      if (!deck_is_unicode_space(cp)) last_end = i;
    }
    line = line.substr(b, last_end - b);
    if (line.empty()) continue;
    std::size_t i = 0;
    for (int chars = 0; i < line.size() && chars < 40; ++chars) {
      char32_t cp;
      i += deck_utf8_len(line, i, cp);
    }
    return std::string(line.substr(0, i));
  }
  return "Slide " + id;
}

std::vector<std::size_t> Slide::z_order_positions() const {
  std::vector<std::size_t> pos(objects.size());
  std::iota(pos.begin(), pos.end(), std::size_t{0});
  std::stable_sort(pos.begin(), pos.end(),
                   [&](std::size_t a, std::size_t b) { return meta_of(objects[a]).z < meta_of(objects[b]).z; });
  return pos;
}

std::vector<const SlideObject*> Slide::objects_by_z() const {
  std::vector<const SlideObject*> out;
  for (std::size_t p : z_order_positions()) out.push_back(&objects[p]);
  return out;
}

std::string CommentStore::add(std::string slide_id, std::string author, std::string text, float x, float y) {
  ++counter;
  std::string id = "cmt-" + std::to_string(counter);
  comments.push_back(SlideComment{id, std::move(slide_id), std::move(author), std::move(text), x, y, false});
  return id;
}

bool CommentStore::toggle_resolved(std::string_view id) {
  for (auto& c : comments) {
    if (c.id == id) {
      c.resolved = !c.resolved;
      return true;
    }
  }
  return false;
}

std::vector<const SlideComment*> CommentStore::for_slide(std::string_view slide_id) const {
  std::vector<const SlideComment*> out;
  for (const auto& c : comments)
    if (c.slide_id == slide_id) out.push_back(&c);
  return out;
}

Deck blank_deck() {
  Deck d;
  d.title = "Untitled";
  Slide s;
  s.id = "slide-1";
  d.slides.push_back(std::move(s));
  return d;
}

}  // namespace office::slides
