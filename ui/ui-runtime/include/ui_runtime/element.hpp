#pragma once
// Elements: the immutable description a component render returns. An element
// is a cheap shared handle; builder calls copy the node only when it is shared,
// so building a tree is linear. Attributes and text are always set as such: no
// call takes markup.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace ui_runtime {

class Event;
class Element;
using EventHandler = std::function<void(Event&)>;

inline constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

enum class NodeKind : std::uint8_t { Tag, Text, Fragment, Empty, Component, Error };

// Text the program holds for its whole run: a string literal, or a constant
// array of static storage (the constructor runs at compile time, so nothing
// shorter-lived compiles). An attribute keeps a pointer to it instead of a
// copy: a class list repeated on thousands of nodes costs no allocation each.
class StaticText {
 public:
  template <std::size_t N>
  explicit consteval StaticText(const char (&s)[N]) : data_(s), size_(std::char_traits<char>::length(s)) {}
  constexpr std::string_view view() const { return {data_, size_}; }

 private:
  const char* data_;
  std::size_t size_;
};

namespace detail {
static_assert(std::endian::native == std::endian::little, "short texts are packed as little-endian words");
// Bytes [0, n) of `p`, n at most 8, as the low bytes of a word, read with at
// most two loads. Short texts are built as whole words in registers and
// stored word by word: a record written byte by byte is read back slowly,
// since a load cannot take its bytes from several smaller stores in flight.
inline std::uint64_t low_bytes(const char* p, std::size_t n) noexcept {
  if (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return a | (std::uint64_t{b} << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint64_t{u[0]} | (std::uint64_t{u[n / 2]} << (8 * (n / 2))) | (std::uint64_t{u[n - 1]} << (8 * (n - 1)));
}
// Copies `words` 8-byte words from `from` to `to` one word at a time. A
// short text is written as words; read back with one wider load (what the
// compiler makes of a plain copy) it would wait for those stores to finish.
// The empty asm keeps each word in a register of its own, so the copies are
// not merged.
inline void copy_words(unsigned char* to, const unsigned char* from, std::size_t words) noexcept {
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t w;
    std::memcpy(&w, from + 8 * i, 8);
    asm("" : "+r"(w));
    std::memcpy(to + 8 * i, &w, 8);
  }
}
}  // namespace detail

// An attribute's value: static text pointed to, a short text held in place,
// or a longer text of its own on the heap. Most values a drawing writes
// (numbers, colours, a few words of class) are short, so a tag with several
// of them allocates nothing for its values, and the record stays small: a
// chart of ten thousand points holds forty thousand.
class AttrValue {
 public:
  AttrValue() noexcept { raw_[kTagAt] = 0; }
  AttrValue(std::string s) { assign(s); }  // NOLINT: implicit like the string it holds
  AttrValue(StaticText s) noexcept { set_far(s.view(), kStatic); }  // NOLINT
  // A value holding a copy of `s` (in place when short).
  static AttrValue copy_of(std::string_view s) {
    AttrValue v;
    v.assign(s);
    return v;
  }
  AttrValue(const AttrValue& o) {
    if (o.raw_[kTagAt] == kHeap) {
      assign(o.view());
    } else {
      detail::copy_words(raw_, o.raw_, 3);
    }
  }
  AttrValue(AttrValue&& o) noexcept {
    detail::copy_words(raw_, o.raw_, 3);
    o.raw_[kTagAt] = 0;
  }
  AttrValue& operator=(const AttrValue& o) {
    if (this != &o) *this = AttrValue(o);
    return *this;
  }
  AttrValue& operator=(AttrValue&& o) noexcept {
    if (this != &o) {
      release();
      detail::copy_words(raw_, o.raw_, 3);
      o.raw_[kTagAt] = 0;
    }
    return *this;
  }
  ~AttrValue() { release(); }

  std::string_view view() const noexcept {
    const unsigned char tag = raw_[kTagAt];
    if (tag <= kSmallMax) return {reinterpret_cast<const char*>(raw_), tag};
    const char* p = nullptr;
    std::size_t n = 0;
    std::memcpy(&p, raw_, sizeof p);
    std::memcpy(&n, raw_ + sizeof p, sizeof n);
    return {p, n};
  }
  operator std::string_view() const { return view(); }  // NOLINT: read as text
  bool empty() const { return view().empty(); }
  friend bool operator==(const AttrValue& a, const AttrValue& b) { return a.view() == b.view(); }
  friend bool operator==(const AttrValue& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const AttrValue& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const AttrValue& a, const char* b) { return a.view() == b; }

 private:
  // raw_[23] tells the form: 0 to 22 the length of a text held in place;
  // otherwise raw_ holds a pointer and a length, to static text or to a
  // heap copy of our own.
  static constexpr std::size_t kSmallMax = 22;
  static constexpr std::size_t kTagAt = 23;
  static constexpr unsigned char kStatic = 0xFE;
  static constexpr unsigned char kHeap = 0xFF;

  void assign(std::string_view s) {
    const std::size_t n = s.size();
    if (n <= kSmallMax) {
      // Three words, the length in the last one's top byte.
      const char* p = s.data();
      const std::uint64_t w0 = detail::low_bytes(p, n < 8 ? n : 8);
      const std::uint64_t w1 = n > 8 ? detail::low_bytes(p + 8, n < 16 ? n - 8 : 8) : 0;
      const std::uint64_t w2 = (n > 16 ? detail::low_bytes(p + 16, n - 16) : 0) | (std::uint64_t{n} << 56);
      std::memcpy(raw_, &w0, 8);
      std::memcpy(raw_ + 8, &w1, 8);
      std::memcpy(raw_ + 16, &w2, 8);
      return;
    }
    char* p = new char[n];
    std::memcpy(p, s.data(), n);
    set_far({p, n}, kHeap);
  }
  void set_far(std::string_view s, unsigned char tag) noexcept {
    const char* p = s.data();
    const std::size_t n = s.size();
    std::memcpy(raw_, &p, sizeof p);
    std::memcpy(raw_ + sizeof p, &n, sizeof n);
    raw_[kTagAt] = tag;
  }
  void release() noexcept {
    if (raw_[kTagAt] == kHeap) delete[] view().data();
    raw_[kTagAt] = 0;
  }

  alignas(8) unsigned char raw_[24];
};

// A short text held in place: a tag's name, a key, an attribute's name.
// Nearly always a short word ("li", "circle", "1234", "stroke-width") held
// in two words, so a node's header stays small and comparing two of them
// compares two words; a text longer than 15 bytes has a copy of its own on
// the heap. An attribute's name may carry a namespace (rare: "xlink:href"),
// held with the name on the heap, so the attribute record needs no field
// for it. Reads as text like the string it replaces.
class ShortText {
 public:
  ShortText() noexcept { clear_raw(); }
  ShortText(std::string_view s) { assign(s); }                       // NOLINT: implicit like a string
  ShortText(const std::string& s) { assign(s); }                     // NOLINT
  ShortText(std::string&& s) { assign(std::move(s)); }               // NOLINT
  ShortText(const char* s) { assign(std::string_view(s)); }          // NOLINT
  // `name` in namespace `ns`; a plain name when `ns` is empty.
  static ShortText qualified(std::string name, std::string ns) {
    if (ns.empty()) return ShortText(std::move(name));
    ShortText t;
    t.set_far(new Qualified{std::move(name), std::move(ns)}, kQualified);
    return t;
  }
  ShortText(const ShortText& o) {
    if (o.tag() == kHeap) {
      clear_raw();
      set_far(new std::string(*o.heap()), kHeap);
    } else if (o.tag() == kQualified) {
      clear_raw();
      set_far(new Qualified(*o.qual()), kQualified);
    } else {
      detail::copy_words(raw_, o.raw_, 2);
    }
  }
  ShortText(ShortText&& o) noexcept {
    detail::copy_words(raw_, o.raw_, 2);
    o.clear_raw();
  }
  ShortText& operator=(const ShortText& o) {
    if (this != &o) *this = ShortText(o);
    return *this;
  }
  ShortText& operator=(ShortText&& o) noexcept {
    if (this != &o) {
      release();
      detail::copy_words(raw_, o.raw_, 2);
      o.clear_raw();
    }
    return *this;
  }
  ~ShortText() { release(); }

  std::string_view view() const noexcept {
    const unsigned char t = tag();
    if (t <= kSmallMax) return {reinterpret_cast<const char*>(raw_), t};
    if (t == kHeap) return *heap();
    return qual()->name;
  }
  // The namespace of an attribute's name; empty for most, and always for
  // tags and keys.
  std::string_view ns() const noexcept { return tag() == kQualified ? std::string_view(qual()->ns) : std::string_view(); }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: read as text
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return tag() == 0; }
  bool starts_with(std::string_view p) const noexcept { return view().starts_with(p); }
  bool ends_with(std::string_view p) const noexcept { return view().ends_with(p); }

  // The two words a text of at most 15 bytes is held as (false for a longer
  // one), and the text held as them: a builder compares and stores a name
  // in registers, without a copy in memory that is read back at once.
  static bool short_words(std::string_view s, std::uint64_t& w0, std::uint64_t& w1) noexcept {
    const std::size_t n = s.size();
    if (n > kSmallMax) return false;
    w0 = detail::low_bytes(s.data(), n < 8 ? n : 8);
    w1 = (n > 8 ? detail::low_bytes(s.data() + 8, n - 8) : 0) | (std::uint64_t{n} << 56);
    return true;
  }
  static ShortText from_words(std::uint64_t w0, std::uint64_t w1) noexcept {
    ShortText a;
    a.set_words(w0, w1);
    return a;
  }
  // Whether this is the short text of these words (so never a namespaced
  // name).
  bool has_words(std::uint64_t w0, std::uint64_t w1) const noexcept { return word(0) == w0 && word(1) == w1; }

  // The same text in the same namespace. Short texts are held with their
  // unused bytes cleared, so two of them compare as two words.
  friend bool operator==(const ShortText& a, const ShortText& b) noexcept {
    if (a.tag() != b.tag()) return false;
    if (a.tag() <= kSmallMax) return a.word(0) == b.word(0) && a.word(1) == b.word(1);
    if (a.tag() == kHeap) return *a.heap() == *b.heap();
    return a.qual()->name == b.qual()->name && a.qual()->ns == b.qual()->ns;
  }
  friend bool operator==(const ShortText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const ShortText& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const ShortText& a, const char* b) noexcept { return a.view() == b; }
  friend std::string operator+(const char* a, const ShortText& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const std::string& a, const ShortText& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(std::string&& a, const ShortText& b) { return std::move(a.append(b.view())); }
  friend std::string operator+(const ShortText& a, const char* b) { return std::string(a.view()).append(b); }
  friend std::string operator+(const ShortText& a, const std::string& b) { return std::string(a.view()).append(b); }

 private:
  struct Qualified {
    std::string name;
    std::string ns;
  };
  static constexpr std::size_t kSmallMax = 15;
  static constexpr std::size_t kTagAt = 15;
  static constexpr unsigned char kQualified = 0xFE;
  static constexpr unsigned char kHeap = 0xFF;

  unsigned char tag() const noexcept { return raw_[kTagAt]; }
  std::uint64_t word(std::size_t i) const noexcept {
    std::uint64_t w;
    std::memcpy(&w, raw_ + 8 * i, 8);
    return w;
  }
  const std::string* heap() const noexcept {
    const std::string* p = nullptr;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  const Qualified* qual() const noexcept {
    const Qualified* p = nullptr;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  void clear_raw() noexcept { std::memset(raw_, 0, sizeof raw_); }
  void set_words(std::uint64_t w0, std::uint64_t w1) noexcept {
    std::memcpy(raw_, &w0, 8);
    std::memcpy(raw_ + 8, &w1, 8);
  }
  // Two words, the length in the second one's top byte; a longer text on
  // the heap.
  void assign(std::string_view s) {
    std::uint64_t w0, w1;
    if (short_words(s, w0, w1)) {
      set_words(w0, w1);
    } else {
      clear_raw();
      set_far(new std::string(s), kHeap);
    }
  }
  void assign(std::string&& s) {
    if (s.size() <= kSmallMax) {
      assign(std::string_view(s));
    } else {
      clear_raw();
      set_far(new std::string(std::move(s)), kHeap);
    }
  }
  template <typename T>
  void set_far(const T* p, unsigned char t) noexcept {
    std::memcpy(raw_, &p, sizeof p);
    raw_[kTagAt] = t;
  }
  // Inline: nearly every text is held in place, and dropping a node drops
  // several of them.
  [[gnu::always_inline]] void release() noexcept {
    if (tag() >= kQualified) [[unlikely]] release_far();
  }
  [[gnu::noinline]] void release_far() noexcept {
    if (tag() == kHeap) {
      delete heap();
    } else {
      delete qual();
    }
  }

  alignas(8) unsigned char raw_[16];
};
std::ostream& operator<<(std::ostream& out, const ShortText& text);

// An attribute's name, with its namespace if it has one.
using AttrName = ShortText;

// One attribute: 40 bytes, a chart of ten thousand points holds forty
// thousand.
struct Attribute {
  AttrName name;
  AttrValue value;
  std::string_view ns() const noexcept { return name.ns(); }  // empty: no namespace
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

// A form property written at every render of its element: "value", "checked"
// or "selected". Booleans travel as "true"/"false".
struct Property {
  std::string name;
  std::string value;
  friend bool operator==(const Property&, const Property&) = default;
};

struct Listener {
  std::string name;
  EventHandler handler;
};

namespace detail {
// The type-erased component placement: function, props, equality and render.
struct Node;
struct ComponentBase {
  explicit ComponentBase(const void* key) : type_key_(key) {}
  virtual ~ComponentBase() = default;
  // The component function: read without a call, since a parent over a
  // long list compares it for every row.
  const void* type_key() const { return type_key_; }
  virtual const std::string& name() const = 0;
  virtual bool props_equal(const ComponentBase& other) const = 0;
  virtual Element render() const = 0;
  // Destroys the node this placement lives in and returns its memory.
  virtual void release_node(Node* n) const noexcept = 0;

 private:
  const void* type_key_;
};
struct ComponentCopyNode;
struct ParentNode;

// What every node has. Tags, fragments and placeholders are a larger node
// with their children, tag, attributes, properties and listeners, texts and
// render errors one with their text (both private to the element code); a
// component placement is this part and its placement in one allocation, so a
// long list of rows stays small: a parent over 10 000 rows builds and drops
// one such node per row at every render. The node counts its own handles
// (no separate count block beside it, no virtual call to drop it), and a
// copy starts with a count of its own.
struct Node {
  Node() = default;
  Node(const Node& o) noexcept : kind(o.kind), has_key(o.has_key), copied(o.copied), comp_offset(o.comp_offset), key(o.key) {}
  Node& operator=(const Node& o) {
    if (this != &o) {
      kind = o.kind;
      has_key = o.has_key;
      copied = o.copied;
      comp_offset = o.comp_offset;
      key = o.key;
    }
    return *this;
  }
  // The handles to this node, changed atomically: an element may be dropped
  // on another thread.
  std::uint32_t refs = 1;
  NodeKind kind = NodeKind::Empty;
  bool has_key = false;
  // A component placement copied from a shared one (to give it another key):
  // its placement lives in the node it was copied from.
  bool copied = false;
  union {
    // Component, not copied: where the placement sits in this node's own
    // allocation, in bytes from the node.
    std::uint8_t comp_offset = 0;
    // Tag: how many attributes the node's own allocation has room for.
    std::uint8_t room;
  };
  ShortText key;

  inline const ComponentBase* comp() const;
};

// Destroys a node whose last handle went and returns its memory.
void destroy_node(Node* n) noexcept;
inline void retain(Node* n) noexcept {
  if (n != nullptr) __atomic_fetch_add(&n->refs, 1, __ATOMIC_RELAXED);
}
inline bool unshared(const Node* n) noexcept { return __atomic_load_n(&n->refs, __ATOMIC_ACQUIRE) == 1; }
inline void release(Node* n) noexcept {
  if (n == nullptr) return;
  // The only handle: no other thread can take one, so no locked operation
  // (dropping a tree just built is this case for every node).
  if (unshared(n) || __atomic_sub_fetch(&n->refs, 1, __ATOMIC_ACQ_REL) == 0) destroy_node(n);
}
}  // namespace detail

class ComponentRef;

class Element {
 public:
  // The empty placeholder.
  Element();
  Element(const Element& o) noexcept : node_(o.node_) { detail::retain(node_); }
  Element(Element&& o) noexcept : node_(o.node_) { o.node_ = nullptr; }
  Element& operator=(const Element& o) noexcept {
    detail::retain(o.node_);
    detail::Node* old = node_;
    node_ = o.node_;
    detail::release(old);
    return *this;
  }
  Element& operator=(Element&& o) noexcept {
    if (this != &o) {
      detail::Node* old = node_;
      node_ = o.node_;
      o.node_ = nullptr;
      detail::release(old);
    }
    return *this;
  }
  ~Element() { detail::release(node_); }

  inline NodeKind kind() const;
  bool is_empty() const { return kind() == NodeKind::Empty; }
  std::string_view tag() const;             // Tag only
  const std::string& text() const;          // Text: its text; Error: the message
  inline const ShortText* key() const;      // null when unkeyed
  std::span<const Attribute> attributes() const;
  const std::vector<Property>& properties() const;
  const std::vector<Listener>& listeners() const;
  inline std::span<const Element> children() const;
  inline const detail::ComponentBase* component_base() const;
  // The placement, kept alive with this element's node.
  ComponentRef component_ptr() const;

  // Builders (on tags; a fragment takes children and a key too).
  Element& attr(std::string name, std::string value);
  Element& attr(std::string_view name, StaticText value);
  // Any value, e.g. `AttrValue::copy_of(text)` for a text held elsewhere:
  // a short one is copied into the attribute without a string of its own.
  Element& attr(std::string_view name, AttrValue value);
  Element& attr_ns(std::string name, std::string value, std::string ns);
  // Present with the empty value when true, absent when false.
  Element& flag(std::string name, bool on);
  Element& cls(std::string value) { return attr("class", std::move(value)); }
  Element& cls(StaticText value) { return attr("class", value); }
  Element& id(std::string value) { return attr("id", std::move(value)); }
  Element& value(std::string v);
  Element& checked(bool on);
  Element& selected(bool on);
  Element& on(std::string event_name, EventHandler handler);
  Element& child(Element e);
  Element& children(std::vector<Element> list);
  // Moves `buffer`'s elements in as children and empties it, keeping its
  // room: a builder that reuses one buffer for many parents allocates only
  // the parents' own lists.
  Element& take_children(std::vector<Element>& buffer);
  Element& text_child(std::string text);
  Element& key(std::string k) &;
  // On a temporary (`component(...).key(k)` pushed into a list) the result
  // moves on instead of being copied.
  Element&& key(std::string k) && {
    // A node just built is not shared: keyed in place, without the copy
    // check's call.
    if (detail::unshared(node_)) {
      set_key(std::move(k));
      return std::move(*this);
    }
    return std::move(key(std::move(k)));
  }

  // Element props compare by identity; render errors by their text.
  friend bool operator==(const Element& a, const Element& b);

  // The identity of the shared node (for tests and diagnostics).
  const void* identity() const { return node_; }

 private:
  friend struct detail::ParentNode;
  friend Element h(std::string_view tag);
  friend Element h(std::string_view tag, std::size_t attributes);
  friend Element text(std::string t);
  friend Element fragment(std::vector<Element> children);
  friend Element empty();
  friend Element render_error(std::string message);
  template <typename P>
  friend Element component(Element (*f)(const P&), P props);
  // Takes the node's first handle.
  explicit Element(detail::Node* n) noexcept : node_(n) {}
  // The node to change, copied first when shared.
  detail::Node& mut() { return detail::unshared(node_) ? *node_ : copy_shared(); }
  detail::Node& copy_shared();
  inline void set_key(std::string&& k);
  detail::Node* node_;
};

// A component placement and the element whose node holds it: a scope keeps
// its props this way.
class ComponentRef {
 public:
  ComponentRef() = default;
  const detail::ComponentBase* operator->() const { return ptr_; }
  const detail::ComponentBase& operator*() const { return *ptr_; }
  const detail::ComponentBase* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  friend class Element;
  ComponentRef(Element holder, const detail::ComponentBase* p) : holder_(std::move(holder)), ptr_(p) {}
  Element holder_;
  const detail::ComponentBase* ptr_ = nullptr;
};

namespace detail {
// Element nodes come and go by the ten thousand when a parent renders again
// over a long list: each render builds a node per row and drops the last
// render's. Each thread keeps released nodes on a free list per size, so
// building and dropping one costs a few instructions instead of a trip
// through the general allocator's bins. The lists are bounded and freed when
// the thread ends; a node released on another thread joins that thread's
// lists. Under the address sanitizer every node goes to the allocator, so
// use-after-free stays visible.
void* node_allocate(std::size_t bytes);
void node_release(void* p, std::size_t bytes) noexcept;

// A node of type T made in memory from the free lists, with its first handle.
template <typename T, typename... A>
T* new_node(A&&... args) {
  static_assert(alignof(T) <= alignof(std::max_align_t));
  struct Guard {
    void* p;
    ~Guard() {
      if (p != nullptr) node_release(p, sizeof(T));
    }
  } guard{node_allocate(sizeof(T))};
  T* n = ::new (guard.p) T(std::forward<A>(args)...);
  guard.p = nullptr;
  return n;
}

// Tags, fragments and placeholders have children; texts, render errors and
// component placements do not (a text is a small node of its own: a long
// answer has thousands).
inline bool holds_children(NodeKind k) { return k == NodeKind::Tag || k == NodeKind::Fragment || k == NodeKind::Empty; }

// Children of a tag, a fragment or a placeholder. Most tags wrap one text or
// one inline element: an only child sits in the list itself, where the
// pointer to more would be, so the list is no larger than a vector and
// wrapping a text allocates nothing for it. A few more move to an array from
// the node free lists; a long list handed over whole is kept as it came,
// without a copy, and then holds them all.
class ChildList {
 public:
  static constexpr std::size_t kMaxFew = 32;  // the largest array the free lists keep
  ChildList() noexcept {}  // NOLINT: the union's members start unset
  ChildList(const ChildList& o) {
    if (o.adopted()) {
      many_ = new std::vector<Element>(*o.many_);
      cap_ = kAdopted;
      return;
    }
    reserve(o.size_);
    for (const Element& e : o) push_back(Element(e));
  }
  ChildList& operator=(const ChildList&) = delete;
  ~ChildList() {
    // Inline for none or an only child, what most nodes have.
    if (cap_ == 0) {
      if (size_ == 1) one_.~Element();
      return;
    }
    clear();
    release();
  }
  std::size_t size() const { return adopted() ? many_->size() : size_; }
  bool empty() const { return size() == 0; }
  std::size_t capacity() const { return adopted() ? many_->capacity() : cap_ == 0 ? 1 : cap_; }
  Element* begin() { return cap_ == 0 ? &one_ : adopted() ? many_->data() : data_; }
  Element* end() { return begin() + size(); }
  const Element* begin() const { return cap_ == 0 ? &one_ : adopted() ? many_->data() : data_; }
  const Element* end() const { return begin() + size(); }
  std::span<const Element> view() const { return {begin(), size()}; }
  void reserve(std::size_t n);
  void push_back(Element&& e) {
    if (adopted()) {
      many_->push_back(std::move(e));
      return;
    }
    if (size_ == capacity()) reserve(2 * capacity());
    ::new (static_cast<void*>(begin() + size_)) Element(std::move(e));
    ++size_;
  }
  // Takes `list` whole; only while empty.
  void adopt(std::vector<Element>&& list);
  void clear() noexcept;

 private:
  static constexpr std::uint32_t kAdopted = 0xFFFFFFFF;
  bool adopted() const { return cap_ == kAdopted; }
  void release() noexcept;
  union {
    Element one_;                  // cap_ 0: the only child, when size_ is 1
    Element* data_;                // cap_ > 0: room for cap_ children
    std::vector<Element>* many_;   // cap_ kAdopted: a list taken whole
  };
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 0;
};

// Tags, fragments and placeholders: a node and its children.
struct ParentNode : Node {
  ChildList kids;
  std::span<const Element> children() const { return kids.view(); }
  bool has_children() const { return !kids.empty(); }
  ParentNode() = default;
  ParentNode(const ParentNode& o) : Node(o), kids(o.kids) {}
  ParentNode& operator=(const ParentNode&) = delete;
  // Releases children without recursion: a tree may be one line of outside
  // input deep.
  ~ParentNode();
};

// A component placement copied from a shared node; `owner` keeps the
// original, which holds the placement, alive.
struct ComponentCopyNode final : Node {
  const ComponentBase* placement = nullptr;
  Element owner;
};

inline const ComponentBase* Node::comp() const {
  if (kind != NodeKind::Component) return nullptr;
  if (copied) return static_cast<const ComponentCopyNode*>(this)->placement;
  return reinterpret_cast<const ComponentBase*>(reinterpret_cast<const char*>(this) + comp_offset);
}

std::string demangle(const std::type_info& t);
// "ComposerProps" names the component "Composer".
std::string component_name_from_props(const std::type_info& t);

template <typename P>
struct ComponentImpl final : ComponentBase {
  using Fn = Element (*)(const P&);
  P props;
  // The function is the type key itself: a row's node need not hold it twice.
  ComponentImpl(Fn f, P&& p) : ComponentBase(reinterpret_cast<const void*>(f)), props(std::move(p)) {}
  const std::string& name() const override {
    static const std::string n = component_name_from_props(typeid(P));
    return n;
  }
  bool props_equal(const ComponentBase& other) const override {
    // The same function means the same props type.
    if (other.type_key() != type_key()) return false;
    return static_cast<const ComponentImpl<P>&>(other).props == props;
  }
  Element render() const override { return reinterpret_cast<Fn>(const_cast<void*>(type_key()))(props); }
  void release_node(Node* n) const noexcept override;
};
}  // namespace detail

// An element of the HTML namespace (inside an "svg" element: the SVG one).
Element h(std::string_view tag);
// The same with room for `attributes` attributes made with the node: a
// builder that knows how many it sets (a drawing's shapes) allocates once.
Element h(std::string_view tag, std::size_t attributes);
Element text(std::string t);
Element fragment(std::vector<Element> children = {});
Element empty();
// What a render that failed returns; shown as an empty placeholder and logged.
Element render_error(std::string message);

// Places component `f` with `props`; add `.key(...)` for keyed lists.
inline NodeKind Element::kind() const { return node_->kind; }
inline void Element::set_key(std::string&& k) {
  node_->has_key = true;
  node_->key = std::move(k);
}
inline const ShortText* Element::key() const { return node_->has_key ? &node_->key : nullptr; }
inline std::span<const Element> Element::children() const {
  if (!detail::holds_children(node_->kind)) return {};
  return static_cast<const detail::ParentNode&>(*node_).children();
}
inline const detail::ComponentBase* Element::component_base() const { return node_->comp(); }

namespace detail {
template <typename P>
struct ComponentNode final : Node {
  // The placement's offset fits the node's one byte for it.
  static_assert(alignof(ComponentImpl<P>) <= 64);
  ComponentImpl<P> impl;
  ComponentNode(Element (*f)(const P&), P&& p) : impl(f, std::move(p)) {
    kind = NodeKind::Component;
    comp_offset = static_cast<std::uint8_t>(reinterpret_cast<const char*>(static_cast<const ComponentBase*>(&impl)) -
                                            reinterpret_cast<const char*>(static_cast<const Node*>(this)));
  }
};

template <typename P>
void ComponentImpl<P>::release_node(Node* n) const noexcept {
  auto* node = static_cast<ComponentNode<P>*>(n);
  node->~ComponentNode<P>();
  node_release(node, sizeof(ComponentNode<P>));
}
}  // namespace detail

template <typename P>
Element component(Element (*f)(const P&), P props) {
  return Element(detail::new_node<detail::ComponentNode<P>>(f, std::move(props)));
}

}  // namespace ui_runtime
