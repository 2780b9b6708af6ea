#pragma once
// The word-processing document: paragraphs of uniformly formatted runs,
// each paragraph tagged with one of the five styles. Values; a document's
// copy shares its paragraphs with the original until either changes one.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "office/word/style.hpp"

namespace office::model {

using style::Alignment;
using style::StyleId;

// The formatting of a run without its text.
struct RunStyle {
  std::string font_family = "Calibri";
  float size_pt = 11;
  bool bold = false;
  bool italic = false;
  bool underline = false;

  bool operator==(const RunStyle&) const = default;
};

struct Run {
  // May hold a line feed or a tab that came from a DOCX break or tab.
  std::string text;
  std::string font_family = "Calibri";
  float size_pt = 11;
  bool bold = false;
  bool italic = false;
  bool underline = false;

  static Run plain(std::string text);
  static Run styled(std::string text, const RunStyle& style);
  RunStyle run_style() const { return {font_family, size_pt, bold, italic, underline}; }
  // Same face, size (floating-point equality) and emphasis.
  bool same_format(const Run& o) const {
    return bold == o.bold && italic == o.italic && underline == o.underline && size_pt == o.size_pt &&
           font_family == o.font_family;
  }

  bool operator==(const Run&) const = default;
};

struct Paragraph {
  std::vector<Run> runs;
  StyleId style = StyleId::Normal;
  // Absent: the style's alignment.
  std::optional<Alignment> alignment;
  // 0: not a list item; 1 and more: nesting depth.
  std::uint8_t list_level = 0;

  // One empty default run when there is none.
  void ensure_run();
  std::string plain_text() const;
  // Unicode scalar values over all runs.
  std::size_t char_len() const;

  bool operator==(const Paragraph&) const = default;
};

// The paragraphs of a document, used like a vector of them. Each paragraph
// is held in a block of its own that copies of the list share: copying a
// long document (an undo step) copies one pointer per paragraph, and a
// paragraph reached for change is copied first when another list still
// holds it. A paragraph's block is its identity: while two lists hold the
// same block the paragraph is equal in both, which lets a cache skip
// comparing its text.
class ParagraphList {
  using Slot = std::shared_ptr<Paragraph>;

 public:
  using value_type = Paragraph;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Paragraph&;
  using const_reference = const Paragraph&;

  template <bool Const>
  class Iter {
    using Base = std::conditional_t<Const, std::vector<Slot>::const_iterator, std::vector<Slot>::iterator>;

   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Paragraph;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const Paragraph&, Paragraph&>;
    using pointer = std::conditional_t<Const, const Paragraph*, Paragraph*>;

    Iter() = default;
    explicit Iter(Base it) : it_(it) {}
    // A writable iterator reads as a read-only one.
    template <bool C = Const, typename = std::enable_if_t<C>>
    Iter(const Iter<false>& o) : it_(o.base()) {}

    reference operator*() const {
      if constexpr (Const) return **it_;
      else return unshared(*it_);
    }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }
    Iter& operator++() { ++it_; return *this; }
    Iter operator++(int) { Iter t = *this; ++it_; return t; }
    Iter& operator--() { --it_; return *this; }
    Iter operator--(int) { Iter t = *this; --it_; return t; }
    Iter& operator+=(difference_type n) { it_ += n; return *this; }
    Iter& operator-=(difference_type n) { it_ -= n; return *this; }
    friend Iter operator+(Iter a, difference_type n) { return a += n; }
    friend Iter operator+(difference_type n, Iter a) { return a += n; }
    friend Iter operator-(Iter a, difference_type n) { return a -= n; }
    friend difference_type operator-(const Iter& a, const Iter& b) { return a.it_ - b.it_; }
    friend bool operator==(const Iter& a, const Iter& b) { return a.it_ == b.it_; }
    friend auto operator<=>(const Iter& a, const Iter& b) { return a.it_ <=> b.it_; }
    Base base() const { return it_; }

   private:
    Base it_{};
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  ParagraphList() = default;
  ParagraphList(std::vector<Paragraph> paragraphs);  // NOLINT: used as the vector it stands for
  ParagraphList(std::initializer_list<Paragraph> paragraphs) : ParagraphList(std::vector<Paragraph>(paragraphs)) {}

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  void reserve(std::size_t n) { slots_.reserve(n); }
  void clear() { slots_.clear(); }

  const Paragraph& operator[](std::size_t i) const { return *slots_[i]; }
  Paragraph& operator[](std::size_t i) { return unshared(slots_[i]); }
  const Paragraph& at(std::size_t i) const { return *slots_.at(i); }
  Paragraph& at(std::size_t i) { return unshared(slots_.at(i)); }
  const Paragraph& front() const { return *slots_.front(); }
  Paragraph& front() { return unshared(slots_.front()); }
  const Paragraph& back() const { return *slots_.back(); }
  Paragraph& back() { return unshared(slots_.back()); }
  // The block paragraph `i` is held in, for telling an unchanged paragraph
  // by its identity: a holder keeps the block, so its address is never
  // taken by another paragraph meanwhile, and the paragraph is copied
  // before it changes.
  std::shared_ptr<const Paragraph> shared(std::size_t i) const { return slots_[i]; }
  bool same_block(std::size_t i, const std::shared_ptr<const Paragraph>& block) const { return slots_[i] == block; }

  const_iterator begin() const { return const_iterator(slots_.begin()); }
  const_iterator end() const { return const_iterator(slots_.end()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  iterator begin() { return iterator(slots_.begin()); }
  iterator end() { return iterator(slots_.end()); }

  void push_back(Paragraph paragraph) { slots_.push_back(std::make_shared<Paragraph>(std::move(paragraph))); }
  template <typename... Args>
  Paragraph& emplace_back(Args&&... args) {
    return *slots_.emplace_back(std::make_shared<Paragraph>(std::forward<Args>(args)...));
  }
  iterator insert(const_iterator at, Paragraph paragraph) {
    return iterator(slots_.insert(at.base(), std::make_shared<Paragraph>(std::move(paragraph))));
  }
  template <typename It>
  iterator insert(const_iterator at, It first, It last) {
    std::vector<Slot> made;
    for (; first != last; ++first) made.push_back(std::make_shared<Paragraph>(*first));
    return iterator(slots_.insert(at.base(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end())));
  }
  iterator erase(const_iterator at) { return iterator(slots_.erase(at.base())); }
  iterator erase(const_iterator first, const_iterator last) { return iterator(slots_.erase(first.base(), last.base())); }

  friend bool operator==(const ParagraphList& a, const ParagraphList& b);

 private:
  static Paragraph& unshared(Slot& slot) {
    if (slot.use_count() != 1) slot = std::make_shared<Paragraph>(*slot);
    return *slot;
  }

  std::vector<Slot> slots_;
};

struct Document {
  // Never empty.
  ParagraphList paragraphs;

  // An empty list gives one empty Normal paragraph.
  static Document from_paragraphs(ParagraphList paragraphs);
  // The sample handbook the word processor shows off with (seven
  // paragraphs: title, headings, bold and italic runs).
  static Document sample_handbook();

  bool operator==(const Document&) const = default;
};

// Unicode scalar values in UTF-8 text. A character starts at the first
// byte and at every later byte that is not a continuation byte, so text
// that is not UTF-8 still has a length and no offset splits nothing.
std::size_t char_count(std::string_view text);
// The byte index where character `index` starts; the text's size when the
// text has no more characters.
std::size_t byte_at_char(std::string_view text, std::size_t index);

}  // namespace office::model
