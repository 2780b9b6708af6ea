#pragma once
// A byte string for key material that zeroes its storage before giving it up.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

namespace support {

// A std::vector of bytes, usable wherever one is read (`const std::vector&`,
// spans, ==, the JSON and text codecs), that overwrites its buffer with zeros,
// spare capacity included, before the buffer is released: on destruction,
// on every assignment and whenever its own members grow or shrink the
// storage. `clear()` zeroes at once and keeps the capacity.
//
// Only what goes through this type is covered: a copy into a plain vector is
// an ordinary vector, and a plain `std::vector&` bound to it can still resize
// or reallocate it without wiping.
class SecretBytes : public std::vector<std::uint8_t> {
 public:
  using Base = std::vector<std::uint8_t>;
  using Base::Base;

  SecretBytes() noexcept = default;
  // Implicit, so that plain byte strings (function results, JSON reads) can
  // be stored into secret fields as they are.
  SecretBytes(const Base& bytes) : Base(bytes) {}
  SecretBytes(Base&& bytes) noexcept : Base(std::move(bytes)) {}
  SecretBytes(const SecretBytes&) = default;
  SecretBytes(SecretBytes&&) noexcept = default;
  ~SecretBytes() { wipe(); }

  SecretBytes& operator=(const SecretBytes& other) { return replace(SecretBytes(other)); }
  SecretBytes& operator=(const Base& other) { return replace(SecretBytes(other)); }
  SecretBytes& operator=(std::initializer_list<std::uint8_t> bytes) {
    return replace(SecretBytes(bytes));
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept { return take(std::move(other)); }
  SecretBytes& operator=(Base&& other) noexcept { return take(std::move(other)); }

  void assign(size_type n, std::uint8_t value) { replace(SecretBytes(n, value)); }
  template <std::input_iterator It>
  void assign(It first, It last) {
    replace(SecretBytes(first, last));
  }
  void assign(std::initializer_list<std::uint8_t> bytes) { replace(SecretBytes(bytes)); }

  // Zeroes the whole buffer now and leaves the string empty; the capacity stays.
  void clear() noexcept { wipe(); }

  void reserve(size_type n) {
    if (n > capacity()) move_to(n);
  }
  void shrink_to_fit() {
    if (capacity() > size()) move_to(size());
  }
  void resize(size_type n) {
    make_room_for(n);
    Base::resize(n);
  }
  void resize(size_type n, std::uint8_t value) {
    make_room_for(n);
    Base::resize(n, value);
  }
  void push_back(std::uint8_t value) {
    make_room_for(size() + 1);
    Base::push_back(value);
  }
  std::uint8_t& emplace_back(std::uint8_t value) {
    push_back(value);
    return back();
  }

  iterator insert(const_iterator pos, std::uint8_t value) { return insert(pos, size_type{1}, value); }
  iterator insert(const_iterator pos, size_type n, std::uint8_t value) {
    const auto at = pos - cbegin();
    make_room_for(size() + n);
    return Base::insert(cbegin() + at, n, value);
  }
  template <std::forward_iterator It>
  iterator insert(const_iterator pos, It first, It last) {
    const auto at = pos - cbegin();
    make_room_for(size() + static_cast<size_type>(std::distance(first, last)));
    return Base::insert(cbegin() + at, first, last);
  }
  iterator insert(const_iterator pos, std::initializer_list<std::uint8_t> bytes) {
    return insert(pos, bytes.begin(), bytes.end());
  }
  iterator emplace(const_iterator pos, std::uint8_t value) { return insert(pos, value); }

 private:
  // Zeroes every byte of the buffer, capacity included, and empties the string.
  void wipe() noexcept;

  // The fresh buffer takes the contents; the old one leaves in `fresh`,
  // whose destructor wipes it.
  SecretBytes& replace(SecretBytes&& fresh) noexcept {
    Base::swap(fresh);
    return *this;
  }
  SecretBytes& take(Base&& other) noexcept {
    if (&other != static_cast<Base*>(this)) {
      wipe();
      Base::operator=(std::move(other));
    }
    return *this;
  }

  // Copies the contents into a buffer of `new_capacity` and wipes the old one.
  void move_to(size_type new_capacity);
  // Grows as a vector would, doubling, but through move_to.
  void make_room_for(size_type n) {
    if (n > capacity()) move_to(n > 2 * capacity() ? n : 2 * capacity());
  }
};

}  // namespace support
