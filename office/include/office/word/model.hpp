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
// is held in a block of its own, and the blocks in runs of at most a few
// dozen, which copies of the list share: copying a long document (an undo
// step) copies one pointer per run, and a paragraph reached for change is
// copied first (with its run's pointers) when another list still holds it.
// A paragraph's block is its identity: while two lists hold the same block
// the paragraph is equal in both, which lets a cache skip comparing its
// text.
class ParagraphList {
  using Slot = std::shared_ptr<Paragraph>;
  using Chunk = std::vector<Slot>;

 public:
  using value_type = Paragraph;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Paragraph&;
  using const_reference = const Paragraph&;

  template <bool Const>
  class Iter {
    using List = std::conditional_t<Const, const ParagraphList, ParagraphList>;

   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Paragraph;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const Paragraph&, Paragraph&>;
    using pointer = std::conditional_t<Const, const Paragraph*, Paragraph*>;

    Iter() = default;
    Iter(List* list, std::size_t index) : list_(list), index_(index) { list_->locate(index_, chunk_, offset_); }
    // A writable iterator reads as a read-only one.
    template <bool C = Const, typename = std::enable_if_t<C>>
    Iter(const Iter<false>& o) : list_(o.list_), index_(o.index_), chunk_(o.chunk_), offset_(o.offset_) {}

    reference operator*() const {
      if constexpr (Const) return *(*list_->chunks_[chunk_])[offset_];
      else return list_->unshared_at(chunk_, offset_);
    }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }
    Iter& operator++() {
      ++index_;
      if (++offset_ == list_->chunks_[chunk_]->size()) {
        ++chunk_;
        offset_ = 0;
      }
      return *this;
    }
    Iter operator++(int) { Iter t = *this; ++*this; return t; }
    Iter& operator--() {
      --index_;
      if (offset_ == 0) offset_ = list_->chunks_[--chunk_]->size();
      --offset_;
      return *this;
    }
    Iter operator--(int) { Iter t = *this; --*this; return t; }
    Iter& operator+=(difference_type n) {
      index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
      list_->locate(index_, chunk_, offset_);
      return *this;
    }
    Iter& operator-=(difference_type n) { return *this += -n; }
    friend Iter operator+(Iter a, difference_type n) { return a += n; }
    friend Iter operator+(difference_type n, Iter a) { return a += n; }
    friend Iter operator-(Iter a, difference_type n) { return a -= n; }
    friend difference_type operator-(const Iter& a, const Iter& b) {
      return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.index_ == b.index_; }
    friend auto operator<=>(const Iter& a, const Iter& b) { return a.index_ <=> b.index_; }
    std::size_t index() const { return index_; }
    // The block of the paragraph here, for telling it by its identity.
    bool same_block(const std::shared_ptr<const Paragraph>& block) const {
      return (*list_->chunks_[chunk_])[offset_] == block;
    }

   private:
    template <bool>
    friend class Iter;
    List* list_ = nullptr;
    std::size_t index_ = 0;
    std::size_t chunk_ = 0;
    std::size_t offset_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  ParagraphList() = default;
  ParagraphList(std::vector<Paragraph> paragraphs);  // NOLINT: used as the vector it stands for
  ParagraphList(std::initializer_list<Paragraph> paragraphs) : ParagraphList(std::vector<Paragraph>(paragraphs)) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void reserve(std::size_t) {}
  void clear() {
    chunks_.clear();
    ends_.clear();
    size_ = 0;
  }

  const Paragraph& operator[](std::size_t i) const { return *slot(i); }
  Paragraph& operator[](std::size_t i) {
    std::size_t c = 0, o = 0;
    locate(i, c, o);
    return unshared_at(c, o);
  }
  const Paragraph& front() const { return (*this)[0]; }
  Paragraph& front() { return (*this)[0]; }
  const Paragraph& back() const { return (*this)[size_ - 1]; }
  Paragraph& back() { return (*this)[size_ - 1]; }
  // The block paragraph `i` is held in, for telling an unchanged paragraph
  // by its identity: a holder keeps the block, so its address is never
  // taken by another paragraph meanwhile, and the paragraph is copied
  // before it changes.
  std::shared_ptr<const Paragraph> shared(std::size_t i) const { return slot(i); }
  bool same_block(std::size_t i, const std::shared_ptr<const Paragraph>& block) const { return slot(i) == block; }

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size_); }

  void push_back(Paragraph paragraph) { insert_slot(size_, std::make_shared<Paragraph>(std::move(paragraph))); }
  template <typename... Args>
  Paragraph& emplace_back(Args&&... args) {
    insert_slot(size_, std::make_shared<Paragraph>(std::forward<Args>(args)...));
    return *chunks_.back()->back();
  }
  iterator insert(const_iterator at, Paragraph paragraph) {
    const std::size_t i = at.index();
    insert_slot(i, std::make_shared<Paragraph>(std::move(paragraph)));
    return iterator(this, i);
  }
  template <typename It>
  iterator insert(const_iterator at, It first, It last) {
    const std::size_t i = at.index();
    std::size_t k = i;
    for (; first != last; ++first) insert_slot(k++, std::make_shared<Paragraph>(*first));
    return iterator(this, i);
  }
  iterator erase(const_iterator at) { return erase(at, at + 1); }
  iterator erase(const_iterator first, const_iterator last);

  friend bool operator==(const ParagraphList& a, const ParagraphList& b);

 private:
  // Where paragraph `i` is: its run and its place in the run; past the end,
  // one run past the last.
  void locate(std::size_t i, std::size_t& chunk, std::size_t& offset) const;
  const Slot& slot(std::size_t i) const {
    std::size_t c = 0, o = 0;
    locate(i, c, o);
    return (*chunks_[c])[o];
  }
  Paragraph& unshared_at(std::size_t chunk, std::size_t offset);
  // A run of this list's own, copied first when another list holds it.
  Chunk& own_chunk(std::size_t chunk);
  void insert_slot(std::size_t i, Slot slot);
  void renumber(std::size_t from_chunk);

  std::vector<std::shared_ptr<Chunk>> chunks_;
  // One past each run's last paragraph.
  std::vector<std::size_t> ends_;
  std::size_t size_ = 0;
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
