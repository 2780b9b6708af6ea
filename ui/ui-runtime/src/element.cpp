#include "ui_runtime/element.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ostream>

namespace ui_runtime {

namespace detail {

// Properties and listeners: form fields and buttons have them, most tags do
// not, so they sit apart and a tag without them stays small.
struct FormParts {
  std::vector<Property> props;
  std::vector<Listener> listeners;
};

// A tag's attributes: in the node's own allocation when the builder said
// how many it sets (a drawing's shapes: one allocation per shape), else in
// an array from the node free lists that grows as attributes come.
class AttrList {
 public:
  AttrList() = default;
  AttrList(const AttrList& o) {
    reserve(o.size_);
    for (const Attribute& a : o) ::new (static_cast<void*>(data_ + size_++)) Attribute(a);
  }
  AttrList& operator=(const AttrList&) = delete;
  ~AttrList() {
    clear();
    if (!in_node_ && data_ != nullptr) node_release(data_, cap_ * sizeof(Attribute));
  }
  // Room of the node's own, before any attribute is added.
  void use_room(void* room, std::uint32_t n) {
    data_ = static_cast<Attribute*>(room);
    cap_ = n;
    in_node_ = true;
  }
  Attribute* begin() { return data_; }
  Attribute* end() { return data_ + size_; }
  const Attribute* begin() const { return data_; }
  const Attribute* end() const { return data_ + size_; }
  std::span<const Attribute> view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  void reserve(std::size_t n) {
    if (n <= cap_) return;
    auto* fresh = static_cast<Attribute*>(node_allocate(n * sizeof(Attribute)));
    for (std::uint32_t i = 0; i < size_; ++i) {
      ::new (static_cast<void*>(fresh + i)) Attribute(std::move(data_[i]));
      data_[i].~Attribute();
    }
    if (!in_node_ && data_ != nullptr) node_release(data_, cap_ * sizeof(Attribute));
    data_ = fresh;
    cap_ = static_cast<std::uint32_t>(n);
    in_node_ = false;
  }
  Attribute& emplace_back(AttrName&& name, AttrValue&& value) {
    grow_for_one();
    return *::new (static_cast<void*>(data_ + size_++)) Attribute{std::move(name), std::move(value)};
  }
  // A short name without a namespace, its words stored into the record.
  void emplace_back_short(std::uint64_t w0, std::uint64_t w1, AttrValue&& value) {
    grow_for_one();
    ::new (static_cast<void*>(data_ + size_++)) Attribute{AttrName::from_words(w0, w1), std::move(value)};
  }
  template <typename Pred>
  void erase_if(Pred pred) {
    std::uint32_t kept = 0;
    for (std::uint32_t i = 0; i < size_; ++i) {
      if (pred(data_[i])) continue;
      if (kept != i) data_[kept] = std::move(data_[i]);
      ++kept;
    }
    while (size_ > kept) data_[--size_].~Attribute();
  }
  void clear() noexcept {
    while (size_ > 0) data_[--size_].~Attribute();
  }

 private:
  void grow_for_one() {
    // Most tags get one attribute, their class: the first gets a list of one.
    if (size_ == cap_) reserve(cap_ == 0 ? 1 : 2 * static_cast<std::size_t>(cap_));
  }

  Attribute* data_ = nullptr;
  std::uint32_t size_ = 0;
  // Whether the room is the node's own shares the capacity's word: the list
  // is two words, not three.
  std::uint32_t cap_ : 31 = 0;
  std::uint32_t in_node_ : 1 = 0;
};

struct TagNode : ParentNode {
  TagNode() = default;
  explicit TagNode(std::string_view t) : tag(t) {}
  // A copy keeps its attributes in an array of its own, not in room.
  TagNode(const TagNode& o) : ParentNode(o), tag(o.tag), attrs(o.attrs) {
    room = 0;
    if (o.form) form = std::make_unique<FormParts>(*o.form);
  }
  ShortText tag;
  AttrList attrs;
  std::unique_ptr<FormParts> form;  // null: none of either

  FormParts& form_parts() {
    if (!form) form = std::make_unique<FormParts>();
    return *form;
  }
};

// A tag may have room for a few attributes in its own allocation, right
// after the node (`room` says how many): a drawing's shape is then one
// allocation. A copy (made when a shared element is changed) has none.
static_assert(sizeof(TagNode) % alignof(Attribute) == 0);
constexpr std::size_t kMaxRoom = 8;  // keeps the node within the free lists' sizes
std::size_t tag_node_bytes(std::size_t room) { return sizeof(TagNode) + room * sizeof(Attribute); }

struct TextNode final : Node {
  std::string text;  // of a text, or a render error's message
};

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif
#else
constexpr bool kPooled = true;
#endif

struct FreeBlock {
  FreeBlock* next;
};

// Free lists by size in steps of 16 bytes up to 512; larger nodes go to the
// allocator. At most 16 MiB are kept per thread.
struct NodePool {
  static constexpr std::size_t kStep = 16;
  static constexpr std::size_t kClasses = 32;
  static constexpr std::size_t kMaxKeptBytes = std::size_t{16} << 20;
  FreeBlock* heads[kClasses] = {};
  std::size_t kept_bytes = 0;
  ~NodePool();
};

// Trivially destructible, so it can still be read while the thread's
// objects are destroyed (an element held by a static outlives the pool).
thread_local bool t_pool_gone = false;
thread_local NodePool t_pool;

NodePool::~NodePool() {
  t_pool_gone = true;
  for (FreeBlock*& head : heads) {
    while (head != nullptr) {
      FreeBlock* next = head->next;
      ::operator delete(static_cast<void*>(head));
      head = next;
    }
  }
}

std::size_t size_class(std::size_t bytes) { return (bytes + NodePool::kStep - 1) / NodePool::kStep - 1; }

}  // namespace

void* node_allocate(std::size_t bytes) {
  if (kPooled && bytes != 0 && !t_pool_gone) {
    const std::size_t c = size_class(bytes);
    if (c < NodePool::kClasses) {
      NodePool& pool = t_pool;
      if (FreeBlock* b = pool.heads[c]) {
        pool.heads[c] = b->next;
        pool.kept_bytes -= (c + 1) * NodePool::kStep;
        return b;
      }
      return ::operator new((c + 1) * NodePool::kStep);
    }
  }
  return ::operator new(bytes);
}

void node_release(void* p, std::size_t bytes) noexcept {
  if (kPooled && bytes != 0 && !t_pool_gone) {
    const std::size_t c = size_class(bytes);
    if (c < NodePool::kClasses) {
      NodePool& pool = t_pool;
      const std::size_t rounded = (c + 1) * NodePool::kStep;
      if (pool.kept_bytes + rounded <= NodePool::kMaxKeptBytes) {
        auto* b = static_cast<FreeBlock*>(p);
        b->next = pool.heads[c];
        pool.heads[c] = b;
        pool.kept_bytes += rounded;
        return;
      }
    }
  }
  ::operator delete(p);
}

void ChildList::reserve(std::size_t n) {
  if (adopted()) {
    many_->reserve(n);
    return;
  }
  if (n <= capacity()) return;
  auto* fresh = static_cast<Element*>(node_allocate(n * sizeof(Element)));
  Element* from = begin();
  for (std::uint32_t i = 0; i < size_; ++i) {
    ::new (static_cast<void*>(fresh + i)) Element(std::move(from[i]));
    from[i].~Element();
  }
  release();
  data_ = fresh;
  cap_ = static_cast<std::uint32_t>(n);
}

void ChildList::adopt(std::vector<Element>&& list) {
  release();
  many_ = new std::vector<Element>(std::move(list));
  cap_ = kAdopted;
}

void ChildList::clear() noexcept {
  if (adopted()) {
    many_->clear();
    return;
  }
  for (Element& e : *this) e.~Element();
  size_ = 0;
}

void ChildList::release() noexcept {
  if (adopted()) {
    delete many_;
  } else if (cap_ > 0) {
    node_release(data_, cap_ * sizeof(Element));
  }
  cap_ = 0;
}

ParentNode::~ParentNode() {
  if (!has_children()) return;
  // Nodes still to release their children, last in first out: the first few
  // wait in place, so dropping a paragraph of text runs allocates nothing.
  // Each holds the node's last handle.
  struct Pending {
    std::array<Node*, 16> near;
    std::size_t count = 0;
    std::vector<Node*> far;
    bool empty() const { return count == 0; }
    void push_back(Node* n) {
      if (count < near.size()) {
        near[count] = n;
      } else {
        far.push_back(n);
      }
      ++count;
    }
    Node* pop() {
      --count;
      if (count >= near.size()) {
        Node* n = far.back();
        far.pop_back();
        return n;
      }
      return near[count];
    }
  } stack;
  // A last reference to a leaf (a component placement or a node without
  // children) is dropped in place (its own release returns at once); only
  // nodes with children of their own wait on the stack.
  auto take = [&stack](auto& list) {
    for (auto& c : list) {
      Node* n = c.node_;
      if (n != nullptr && unshared(n)) {
        c.node_ = nullptr;
        if (!holds_children(n->kind) || !static_cast<ParentNode&>(*n).has_children()) {
          destroy_node(n);
        } else {
          stack.push_back(n);
        }
      }
    }
    list.clear();
  };
  auto take_all = [&take](ParentNode& p) { take(p.kids); };
  take_all(*this);
  while (!stack.empty()) {
    Node* n = stack.pop();
    take_all(static_cast<ParentNode&>(*n));
    destroy_node(n);  // its children gone, it returns at once
  }
}

void destroy_node(Node* n) noexcept {
  switch (n->kind) {
    case NodeKind::Text:
    case NodeKind::Error: {
      auto* t = static_cast<TextNode*>(n);
      t->~TextNode();
      node_release(t, sizeof(TextNode));
      return;
    }
    case NodeKind::Component:
      if (n->copied) {
        auto* c = static_cast<ComponentCopyNode*>(n);
        c->~ComponentCopyNode();
        node_release(c, sizeof(ComponentCopyNode));
      } else {
        n->comp()->release_node(n);
      }
      return;
    case NodeKind::Tag:
    case NodeKind::Fragment:
    case NodeKind::Empty: {
      auto* t = static_cast<TagNode*>(n);
      const std::size_t bytes = tag_node_bytes(t->room);
      t->~TagNode();
      node_release(t, bytes);
      return;
    }
  }
}

std::string demangle(const std::type_info& t) {
  int status = 0;
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && d != nullptr) ? std::string(d) : std::string(t.name());
  std::free(d);
  return out;
}

std::string component_name_from_props(const std::type_info& t) {
  std::string n = demangle(t);
  if (auto lt = n.find('<'); lt != std::string::npos) n.resize(lt);
  if (auto p = n.rfind("::"); p != std::string::npos) n = n.substr(p + 2);
  constexpr std::string_view suffix = "Props";
  if (n.size() > suffix.size() && n.ends_with(suffix)) n.resize(n.size() - suffix.size());
  return n;
}

}  // namespace detail

namespace {
const std::string kEmptyString;

const std::vector<Property> kNoProperties;
const std::vector<Listener> kNoListeners;

detail::TagNode* make(NodeKind k, std::string_view tag = {}) {
  // The tag is built with the node, in place.
  auto* n = detail::new_node<detail::TagNode>(tag);
  n->kind = k;
  return n;
}

detail::TextNode* make_text(NodeKind k, std::string&& t) {
  auto* n = detail::new_node<detail::TextNode>();
  n->kind = k;
  n->text = std::move(t);
  return n;
}

bool is_text(NodeKind k) { return k == NodeKind::Text || k == NodeKind::Error; }

// The tag part of a node; none for a component placement, a text or an error.
const detail::TagNode* tag_part(const detail::Node& n) {
  return detail::holds_children(n.kind) ? static_cast<const detail::TagNode*>(&n) : nullptr;
}
}  // namespace

Element::Element() {
  // One shared placeholder node: builders copy it before changing it. Its
  // first handle is never dropped, so it lives until the program ends.
  static detail::Node* const shared_empty = make(NodeKind::Empty);
  node_ = shared_empty;
  detail::retain(node_);
}

detail::Node& Element::copy_shared() {
  if (node_->kind == NodeKind::Component) {
    auto* copy = detail::new_node<detail::ComponentCopyNode>();
    static_cast<detail::Node&>(*copy) = *node_;
    copy->copied = true;
    copy->placement = node_->comp();
    copy->owner = node_->copied ? static_cast<const detail::ComponentCopyNode&>(*node_).owner : *this;
    *this = Element(copy);
  } else if (is_text(node_->kind)) {
    *this = Element(detail::new_node<detail::TextNode>(static_cast<const detail::TextNode&>(*node_)));
  } else {
    *this = Element(detail::new_node<detail::TagNode>(static_cast<const detail::TagNode&>(*node_)));
  }
  return *node_;
}

namespace {
// The tag part to change, copied first when shared; none for a component
// placement, a text or an error, whose attributes, properties and listeners
// mean nothing.
detail::TagNode* tag_mut(detail::Node& n) {
  return detail::holds_children(n.kind) ? static_cast<detail::TagNode*>(&n) : nullptr;
}
}  // namespace

std::string_view Element::tag() const {
  return node_->kind == NodeKind::Tag ? tag_part(*node_)->tag.view() : std::string_view();
}
const std::string& Element::text() const {
  return is_text(node_->kind) ? static_cast<const detail::TextNode&>(*node_).text : kEmptyString;
}
std::span<const Attribute> Element::attributes() const {
  const auto* t = tag_part(*node_);
  if (t == nullptr) return {};
  return t->attrs.view();
}
const std::vector<Property>& Element::properties() const {
  const auto* t = tag_part(*node_);
  return t != nullptr && t->form ? t->form->props : kNoProperties;
}
const std::vector<Listener>& Element::listeners() const {
  const auto* t = tag_part(*node_);
  return t != nullptr && t->form ? t->form->listeners : kNoListeners;
}
ComponentRef Element::component_ptr() const {
  const detail::ComponentBase* comp = node_->comp();
  if (comp == nullptr) return {};
  // A copied placement's node holds the original.
  return ComponentRef(*this, comp);
}

Element& Element::attr(std::string name, std::string value) {
  return attr_ns(std::move(name), std::move(value), {});
}

std::ostream& operator<<(std::ostream& out, const ShortText& text) { return out << text.view(); }

namespace {
// Sets attribute `name` in namespace `ns`, in its place when the tag has it
// already, else added at the end. The name is built once, in the form it is
// kept in, and compared in that form (two words for a short one).
void set_long_attr(detail::TagNode& n, AttrName&& name, AttrValue&& value) {
  for (auto& a : n.attrs) {
    if (a.name == name) {
      a.value = std::move(value);
      return;
    }
  }
  n.attrs.emplace_back(std::move(name), std::move(value));
}

template <typename Name>
void set_attr(detail::TagNode& n, Name&& text, AttrValue&& value) {
  std::uint64_t w0 = 0, w1 = 0;
  if (!AttrName::short_words(text, w0, w1)) {
    set_long_attr(n, AttrName(std::forward<Name>(text)), std::move(value));
    return;
  }
  for (auto& a : n.attrs) {
    if (a.name.has_words(w0, w1)) {
      a.value = std::move(value);
      return;
    }
  }
  n.attrs.emplace_back_short(w0, w1, std::move(value));
}

// `name` is in its namespace already.
void set_attr_ns(detail::TagNode& n, AttrName&& name, AttrValue&& value) {
  for (auto& a : n.attrs) {
    if (a.name == name) {
      a.value = std::move(value);
      return;
    }
  }
  n.attrs.emplace_back(std::move(name), std::move(value));
}
}  // namespace

Element& Element::attr(std::string_view name, StaticText value) {
  if (auto* n = tag_mut(mut())) set_attr(*n, name, AttrValue(value));
  return *this;
}

Element& Element::attr(std::string_view name, AttrValue value) {
  if (auto* n = tag_mut(mut())) set_attr(*n, name, std::move(value));
  return *this;
}

Element& Element::attr_ns(std::string name, std::string value, std::string ns) {
  if (auto* n = tag_mut(mut())) {
    if (ns.empty()) {
      set_attr(*n, std::move(name), AttrValue(std::move(value)));
    } else {
      set_attr_ns(*n, AttrName::qualified(std::move(name), std::move(ns)), AttrValue(std::move(value)));
    }
  }
  return *this;
}

Element& Element::flag(std::string name, bool on) {
  if (on) return attr(std::move(name), "");
  auto* n = tag_mut(mut());
  if (n != nullptr) n->attrs.erase_if([&](const Attribute& a) { return a.name == name && a.ns().empty(); });
  return *this;
}

namespace {
Element& set_prop(Element& e, detail::Node& node, std::string name, std::string value) {
  auto* n = tag_mut(node);
  if (n == nullptr) return e;
  auto& props = n->form_parts().props;
  for (auto& p : props) {
    if (p.name == name) {
      p.value = std::move(value);
      return e;
    }
  }
  props.push_back(Property{std::move(name), std::move(value)});
  return e;
}
}  // namespace

Element& Element::value(std::string v) { return set_prop(*this, mut(), "value", std::move(v)); }
Element& Element::checked(bool on) { return set_prop(*this, mut(), "checked", on ? "true" : "false"); }
Element& Element::selected(bool on) { return set_prop(*this, mut(), "selected", on ? "true" : "false"); }

Element& Element::on(std::string event_name, EventHandler handler) {
  if (auto* n = tag_mut(mut())) {
    n->form_parts().listeners.push_back(Listener{std::move(event_name), std::move(handler)});
  }
  return *this;
}

namespace {
// The children to change; none for a component placement, which renders its
// own, nor for a text or an error.
detail::ParentNode* children_mut(detail::Node& n) {
  return detail::holds_children(n.kind) ? &static_cast<detail::ParentNode&>(n) : nullptr;
}

// Appends the elements of `list`, moved, to the list in use.
void append_children(detail::ParentNode& p, std::vector<Element>& list) {
  auto& to = p.kids;
  // Exact for a first list; doubling for lists added one after another.
  const std::size_t need = to.size() + list.size();
  if (need > to.capacity()) to.reserve(to.empty() ? need : std::max(need, 2 * to.capacity()));
  for (Element& e : list) to.push_back(std::move(e));
}
}  // namespace

Element& Element::child(Element e) {
  if (auto* p = children_mut(mut())) p->kids.push_back(std::move(e));
  return *this;
}

Element& Element::children(std::vector<Element> list) {
  auto* p = children_mut(mut());
  if (p == nullptr) return *this;
  if (!p->has_children() && list.size() > detail::ChildList::kMaxFew) {
    p->kids.adopt(std::move(list));
  } else {
    append_children(*p, list);
  }
  return *this;
}

Element& Element::take_children(std::vector<Element>& buffer) {
  if (auto* p = children_mut(mut())) append_children(*p, buffer);
  buffer.clear();
  return *this;
}

Element& Element::text_child(std::string t) { return child(ui_runtime::text(std::move(t))); }

Element& Element::key(std::string k) & {
  auto& n = mut();
  n.has_key = true;
  n.key = std::move(k);
  return *this;
}


bool operator==(const Element& a, const Element& b) {
  if (a.node_ == b.node_) return true;
  if (a.node_->kind == NodeKind::Error && b.node_->kind == NodeKind::Error) return a.text() == b.text();
  return false;
}

Element h(std::string_view tag) { return Element(make(NodeKind::Tag, tag)); }

Element h(std::string_view tag, std::size_t attributes) {
  if (attributes == 0) return h(tag);
  if (attributes > detail::kMaxRoom) {
    // A longer list is reserved at once instead.
    auto* n = make(NodeKind::Tag, tag);
    Element e(n);
    n->attrs.reserve(attributes);
    return e;
  }
  const std::size_t bytes = detail::tag_node_bytes(attributes);
  struct Guard {
    void* p;
    std::size_t bytes;
    ~Guard() {
      if (p != nullptr) detail::node_release(p, bytes);
    }
  } guard{detail::node_allocate(bytes), bytes};
  auto* n = ::new (guard.p) detail::TagNode(tag);
  guard.p = nullptr;
  n->kind = NodeKind::Tag;
  n->room = static_cast<std::uint8_t>(attributes);
  n->attrs.use_room(reinterpret_cast<unsigned char*>(n) + sizeof(detail::TagNode), static_cast<std::uint32_t>(attributes));
  return Element(n);
}

Element text(std::string t) {
  return Element(make_text(NodeKind::Text, std::move(t)));
}

Element fragment(std::vector<Element> children) {
  Element e(make(NodeKind::Fragment));
  e.children(std::move(children));
  return e;
}

Element empty() { return Element(); }

Element render_error(std::string message) {
  return Element(make_text(NodeKind::Error, std::move(message)));
}

}  // namespace ui_runtime
