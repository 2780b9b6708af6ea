#include "office/word/model.hpp"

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

ParagraphList::ParagraphList(std::vector<Paragraph> paragraphs) {
  slots_.reserve(paragraphs.size());
  for (Paragraph& p : paragraphs) slots_.push_back(std::make_shared<Paragraph>(std::move(p)));
}

bool operator==(const ParagraphList& a, const ParagraphList& b) {
  if (a.slots_.size() != b.slots_.size()) return false;
  for (std::size_t i = 0; i < a.slots_.size(); ++i)
    if (a.slots_[i] != b.slots_[i] && !(*a.slots_[i] == *b.slots_[i])) return false;
  return true;
}

Document Document::from_paragraphs(ParagraphList paragraphs) {
  Document d;
  d.paragraphs = std::move(paragraphs);
  if (d.paragraphs.empty()) d.paragraphs.emplace_back();
  return d;
}

}  // namespace office::model
