#include "office/word/model.hpp"

#include <algorithm>

namespace office::model {

std::size_t char_count(std::string_view text) {
  if (text.empty()) return 0;
  // A character starts at the first byte and at every later byte that is
  // not a continuation byte.
  std::size_t n = 1;
  for (std::size_t i = 1; i < text.size(); ++i) n += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
  return n;
}

std::size_t byte_at_char(std::string_view text, std::size_t index) {
  if (index == 0) return 0;
  std::size_t seen = 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (++seen == index) return i;
  }
  return text.size();
}

Run Run::plain(std::string text) {
  Run r;
  r.text = std::move(text);
  return r;
}

Run Run::styled(std::string text, const RunStyle& style) {
  return Run{std::move(text), style.font_family, style.size_pt, style.bold, style.italic, style.underline};
}

void Paragraph::ensure_run() {
  if (runs.empty()) runs.push_back(Run::plain({}));
}

std::string Paragraph::plain_text() const {
  std::string out;
  std::size_t total = 0;
  for (const auto& r : runs) total += r.text.size();
  out.reserve(total);
  for (const auto& r : runs) out += r.text;
  return out;
}

std::size_t Paragraph::char_len() const {
  std::size_t n = 0;
  for (const auto& r : runs) n += char_count(r.text);
  return n;
}

namespace {

// Runs are filled to this many paragraphs and split in two past twice as
// many: an undo step copies a pointer per run, a change a run's pointers.
constexpr std::size_t kRunLength = 32;

}  // namespace

ParagraphList::ParagraphList(std::vector<Paragraph> paragraphs) {
  for (Paragraph& p : paragraphs) push_back(std::move(p));
}

void ParagraphList::locate(std::size_t i, std::size_t& chunk, std::size_t& offset) const {
  if (i >= size_) {
    chunk = chunks_.size();
    offset = 0;
    return;
  }
  chunk = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), i) - ends_.begin());
  offset = i - (chunk == 0 ? 0 : ends_[chunk - 1]);
}

ParagraphList::Chunk& ParagraphList::own_chunk(std::size_t chunk) {
  std::shared_ptr<Chunk>& c = chunks_[chunk];
  if (c.use_count() != 1) c = std::make_shared<Chunk>(*c);
  return *c;
}

Paragraph& ParagraphList::unshared_at(std::size_t chunk, std::size_t offset) {
  Slot& s = own_chunk(chunk)[offset];
  if (s.use_count() != 1) s = std::make_shared<Paragraph>(*s);
  return *s;
}

void ParagraphList::renumber(std::size_t from_chunk) {
  for (std::size_t c = from_chunk; c < chunks_.size(); ++c)
    ends_[c] = (c == 0 ? 0 : ends_[c - 1]) + chunks_[c]->size();
  size_ = ends_.empty() ? 0 : ends_.back();
}

void ParagraphList::insert_slot(std::size_t i, Slot slot) {
  std::size_t c = 0;
  std::size_t o = 0;
  if (i >= size_) {
    // At the end: into the last run while it has room.
    if (chunks_.empty() || chunks_.back()->size() >= kRunLength) {
      chunks_.push_back(std::make_shared<Chunk>());
      chunks_.back()->reserve(kRunLength);
      ends_.push_back(size_);
    }
    c = chunks_.size() - 1;
    o = chunks_[c]->size();
  } else {
    locate(i, c, o);
  }
  Chunk& chunk = own_chunk(c);
  chunk.insert(chunk.begin() + static_cast<std::ptrdiff_t>(o), std::move(slot));
  if (chunk.size() > 2 * kRunLength) {
    auto half = std::make_shared<Chunk>(std::make_move_iterator(chunk.begin() + kRunLength),
                                        std::make_move_iterator(chunk.end()));
    chunk.resize(kRunLength);
    chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(half));
    ends_.insert(ends_.begin() + static_cast<std::ptrdiff_t>(c) + 1, 0);
  }
  renumber(c);
}

ParagraphList::iterator ParagraphList::erase(const_iterator first, const_iterator last) {
  const std::size_t a = first.index();
  const std::size_t b = std::min(last.index(), size_);
  if (a >= b) return iterator(this, a);
  std::size_t c = 0;
  std::size_t o = 0;
  locate(a, c, o);
  const std::size_t from = c;
  std::size_t left = b - a;
  while (left > 0) {
    const std::size_t in_run = chunks_[c]->size() - o;
    const std::size_t take = std::min(in_run, left);
    if (o == 0 && take == chunks_[c]->size()) {
      // A whole run goes.
      chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
      ends_.erase(ends_.begin() + static_cast<std::ptrdiff_t>(c));
    } else {
      Chunk& chunk = own_chunk(c);
      chunk.erase(chunk.begin() + static_cast<std::ptrdiff_t>(o), chunk.begin() + static_cast<std::ptrdiff_t>(o + take));
      ++c;
    }
    o = 0;
    left -= take;
  }
  renumber(from);
  return iterator(this, a);
}

bool operator==(const ParagraphList& a, const ParagraphList& b) {
  if (a.size_ != b.size_) return false;
  std::size_t ca = 0, oa = 0, cb = 0, ob = 0;
  for (std::size_t i = 0; i < a.size_;) {
    const ParagraphList::Chunk& x = *a.chunks_[ca];
    const ParagraphList::Chunk& y = *b.chunks_[cb];
    if (oa == 0 && ob == 0 && &x == &y) {
      // A run both lists share at the same place is equal at once.
      i += x.size();
      ++ca;
      ++cb;
      continue;
    }
    if (x[oa] != y[ob] && !(*x[oa] == *y[ob])) return false;
    ++i;
    if (++oa == x.size()) {
      ++ca;
      oa = 0;
    }
    if (++ob == y.size()) {
      ++cb;
      ob = 0;
    }
  }
  return true;
}

Document Document::from_paragraphs(ParagraphList paragraphs) {
  Document d;
  d.paragraphs = std::move(paragraphs);
  if (d.paragraphs.empty()) d.paragraphs.emplace_back();
  return d;
}

}  // namespace office::model
