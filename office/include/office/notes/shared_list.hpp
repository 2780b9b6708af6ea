#pragma once
// A list of values whose copies share what they did not change. A copy
// costs one counted pointer; each element is a piece of its own, so a write
// copies the list of pieces once (when another copy holds it) and then the
// one element written (when another copy holds that), never the others.
// The editor's undo keeps a copy of the workspace for every step: with its
// pages, blocks, objects and strokes in these lists, a typed letter copies
// the path to its block, and dropping the oldest step frees only the
// pieces no other step holds.
//
// Reading looks like a std::vector's. Iterators are read-only even on a
// non-const list, so a walk never copies what it only reads; a write names
// its element: `mut(i)`, the non-const `operator[]`, `front()`, `back()`
// and `writable()` make an element the list's own before handing it out. A reference from
// them stays the list's own until the list is copied again.
#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace office::notes::model {

template <typename T>
class SharedList {
  using Slot = std::shared_ptr<T>;
  using Slots = std::vector<Slot>;

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const T&;
  using const_reference = const T&;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return **it_; }
    pointer operator->() const { return it_->get(); }
    reference operator[](difference_type n) const { return *it_[n]; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator t = *this;
      ++it_;
      return t;
    }
    const_iterator& operator--() {
      --it_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator t = *this;
      --it_;
      return t;
    }
    const_iterator& operator+=(difference_type n) {
      it_ += n;
      return *this;
    }
    const_iterator& operator-=(difference_type n) {
      it_ -= n;
      return *this;
    }
    friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
    friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
    friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.it_ - b.it_; }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.it_ == b.it_; }
    friend std::strong_ordering operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.it_ <=> b.it_;
    }

   private:
    friend class SharedList;
    explicit const_iterator(typename Slots::const_iterator it) : it_(it) {}
    typename Slots::const_iterator it_{};
  };
  using iterator = const_iterator;

  SharedList() = default;
  SharedList(std::initializer_list<T> items) : SharedList(items.begin(), items.end()) {}
  // A vector's elements become the list's pieces.
  SharedList(std::vector<T> items) {  // NOLINT(google-explicit-constructor): built like the vector it was
    if (items.empty()) return;
    auto slots = std::make_shared<Slots>();
    slots->reserve(items.size());
    for (T& item : items) slots->push_back(std::make_shared<T>(std::move(item)));
    slots_ = std::move(slots);
  }
  template <std::input_iterator It>
  SharedList(It first, It last) {
    for (; first != last; ++first) push_back(T(*first));
  }

  size_type size() const { return slots_ ? slots_->size() : 0; }
  bool empty() const { return size() == 0; }

  const_iterator begin() const { return const_iterator(slots().begin()); }
  const_iterator end() const { return const_iterator(slots().end()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  const T& operator[](size_type i) const { return *slots()[i]; }
  const T& front() const { return *slots().front(); }
  const T& back() const { return *slots().back(); }
  T& operator[](size_type i) { return mut(i); }
  T& front() { return mut(0); }
  T& back() { return mut(size() - 1); }

  // Element `i`, made this list's own for writing.
  T& mut(size_type i) {
    Slot& slot = own()[i];
    if (slot.use_count() > 1) slot = std::make_shared<T>(std::as_const(*slot));
    return *slot;
  }
  size_type index_of(const_iterator it) const { return static_cast<size_type>(it - begin()); }

  // Every element in turn, each made the list's own as it is reached: for
  // a walk that writes them all (`for (T& x : list.writable())`).
  class Writable {
   public:
    class iterator {
     public:
      T& operator*() const { return list_->mut(i_); }
      iterator& operator++() {
        ++i_;
        return *this;
      }
      bool operator==(const iterator& o) const { return i_ == o.i_; }

     private:
      friend class Writable;
      iterator(SharedList* list, size_type i) : list_(list), i_(i) {}
      SharedList* list_;
      size_type i_;
    };
    iterator begin() const { return iterator(list_, 0); }
    iterator end() const { return iterator(list_, list_->size()); }

   private:
    friend class SharedList;
    explicit Writable(SharedList* list) : list_(list) {}
    SharedList* list_;
  };
  Writable writable() { return Writable(this); }

  void reserve(size_type n) { own().reserve(n); }
  void clear() { slots_.reset(); }
  void push_back(T item) { own().push_back(std::make_shared<T>(std::move(item))); }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    return *own().emplace_back(std::make_shared<T>(std::forward<Args>(args)...));
  }
  void pop_back() { own().pop_back(); }
  iterator insert(const_iterator pos, T item) {
    const difference_type at = pos - begin();
    Slots& s = own();
    return iterator(s.insert(s.begin() + at, std::make_shared<T>(std::move(item))));
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    const difference_type a = first - begin(), b = last - begin();
    Slots& s = own();
    return iterator(s.erase(s.begin() + a, s.begin() + b));
  }
  // Drops the elements `pred` holds true of; returns how many.
  template <typename Pred>
  size_type erase_if(Pred pred) {
    if (empty()) return 0;
    const size_type before = size();
    std::vector<size_type> gone;
    for (size_type i = 0; i < before; ++i) {
      if (pred(std::as_const(*this)[i])) gone.push_back(i);
    }
    if (gone.empty()) return 0;
    Slots& s = own();
    size_type out = 0, next = 0;
    for (size_type i = 0; i < before; ++i) {
      if (next < gone.size() && gone[next] == i) {
        ++next;
        continue;
      }
      if (out != i) s[out] = std::move(s[i]);
      ++out;
    }
    s.resize(out);
    return gone.size();
  }
  void resize(size_type n) {
    if (n == size()) return;
    Slots& s = own();
    if (n < s.size()) {
      s.resize(n);
      return;
    }
    s.reserve(n);
    while (s.size() < n) s.push_back(std::make_shared<T>());
  }

  // Whether element `i` of this list and element `j` of `other` are one
  // piece: then they are equal without reading them.
  bool shares(size_type i, const SharedList& other, size_type j) const { return slots()[i] == other.slots()[j]; }
  // Whether the two lists are one list of pieces.
  bool same_list(const SharedList& other) const { return slots_ == other.slots_ || (empty() && other.empty()); }

  std::vector<T> to_vector() const { return std::vector<T>(begin(), end()); }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    if (a.same_list(b)) return true;
    const Slots& x = a.slots();
    const Slots& y = b.slots();
    if (x.size() != y.size()) return false;
    for (size_type i = 0; i < x.size(); ++i) {
      if (x[i] != y[i] && !(*x[i] == *y[i])) return false;
    }
    return true;
  }

 private:
  const Slots& slots() const {
    static const Slots none;
    return slots_ ? *slots_ : none;
  }
  // The list of pieces, this list's own.
  Slots& own() {
    if (!slots_) slots_ = std::make_shared<Slots>();
    else if (slots_.use_count() > 1) slots_ = std::make_shared<Slots>(*slots_);
    return *slots_;
  }

  std::shared_ptr<Slots> slots_;
};

}  // namespace office::notes::model
