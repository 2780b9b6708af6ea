// Mounting and diffing. Every walk keeps its own stack of work, so a tree as
// deep as one line of outside input can make it never recurses.
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "text_format.hpp"

#include "runtime_internal.hpp"

namespace ui_runtime::detail {

MNode::~MNode() {
  std::vector<std::unique_ptr<MNode>> stack;
  for (auto& c : children) stack.push_back(std::move(c));
  children.clear();
  while (!stack.empty()) {
    auto n = std::move(stack.back());
    stack.pop_back();
    for (auto& c : n->children) stack.push_back(std::move(c));
    n->children.clear();
  }
}

namespace {

NodeKind mount_kind(const Element& e) {
  switch (e.kind()) {
    case NodeKind::Fragment:
      return e.children().empty() ? NodeKind::Empty : NodeKind::Fragment;
    case NodeKind::Error:
      return NodeKind::Empty;
    default:
      return e.kind();
  }
}

bool is_container(const MNode* n) { return n->kind == NodeKind::Fragment || n->kind == NodeKind::Component; }

std::uint64_t first_dom(const MNode* n) {
  while (is_container(n)) n = n->children.front().get();
  return n->id;
}

std::uint64_t last_dom(const MNode* n) {
  while (is_container(n)) n = n->children.back().get();
  return n->id;
}

template <typename F>
void for_top_doms(const MNode* root, F&& f) {
  std::vector<const MNode*> stack{root};
  while (!stack.empty()) {
    const MNode* n = stack.back();
    stack.pop_back();
    if (!is_container(n)) {
      f(n->id);
      continue;
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
  }
}

std::size_t top_count(const MNode* n) {
  if (!is_container(n)) return 1;
  std::size_t c = 0;
  for_top_doms(n, [&](std::uint64_t) { ++c; });
  return c;
}

struct Anchor {
  bool append;  // append to `id`, else insert before `id`
  std::uint64_t id;
};

// Where the end of `owner`'s children list sits in the page.
Anchor end_anchor(const MNode* owner) {
  if (owner->kind == NodeKind::Tag) return {true, owner->id};
  const MNode* node = owner;
  for (;;) {
    const MNode* p = node->parent;
    if (p == nullptr) return {true, 0};
    const auto& ch = p->children;
    std::size_t i = 0;
    while (i < ch.size() && ch[i].get() != node) ++i;
    for (std::size_t j = i + 1; j < ch.size(); ++j) {
      if (ch[j]) return {false, first_dom(ch[j].get())};
    }
    if (p->kind == NodeKind::Tag) return {true, p->id};
    node = p;
  }
}

void insert_at(EditEncoder& out, Anchor a, std::size_t n) {
  if (a.append) {
    out.append_to(a.id, n);
  } else {
    out.insert_before(a.id, n);
  }
}

std::string ns_for(const Element& el, const MNode* parent) {
  if (el.tag() == "svg") return std::string(kSvgNamespace);
  for (const MNode* p = parent; p != nullptr; p = p->parent) {
    if (p->kind != NodeKind::Tag) continue;
    if (p->el.tag() == "foreignObject") return {};
    return p->ns;
  }
  return {};
}

void write_listeners(EditEncoder& out, std::uint64_t id, const Element& el) {
  std::unordered_set<std::string_view> seen;
  for (const auto& l : el.listeners()) {
    if (seen.insert(l.name).second) out.new_listener(id, l.name);
  }
}

void write_tag_head(EditEncoder& out, const MNode& n) {
  out.create_element(n.id, n.el.tag(), n.ns);
  for (const auto& a : n.el.attributes()) out.set_attribute(n.id, a.name, a.ns(), a.value);
  for (const auto& p : n.el.properties()) out.set_property(n.id, p.name, p.value);
  write_listeners(out, n.id, n.el);
}

void patch_tag(EditEncoder& out, MNode& n, const Element& el) {
  const auto& olds = n.el.attributes();
  const auto& news = el.attributes();
  for (const auto& b : news) {
    // Names compare with their namespaces.
    auto it = std::find_if(olds.begin(), olds.end(), [&](const Attribute& a) { return a.name == b.name; });
    if (it == olds.end() || it->value != b.value) out.set_attribute(n.id, b.name, b.ns(), b.value);
  }
  for (const auto& a : olds) {
    auto it = std::find_if(news.begin(), news.end(), [&](const Attribute& b) { return a.name == b.name; });
    if (it == news.end()) out.remove_attribute(n.id, a.name, a.ns());
  }
  // Form properties are written at every render: the user may have typed.
  for (const auto& p : el.properties()) out.set_property(n.id, p.name, p.value);
  std::unordered_set<std::string_view> old_names, new_names;
  for (const auto& l : n.el.listeners()) old_names.insert(l.name);
  for (const auto& l : el.listeners()) {
    if (new_names.insert(l.name).second && !old_names.count(l.name)) out.new_listener(n.id, l.name);
  }
  for (const auto& l : n.el.listeners()) {
    if (!new_names.count(l.name)) {
      out.remove_listener(n.id, l.name);
      new_names.insert(l.name);  // once per name
    }
  }
}

enum class WorkType { Create, FinishTag, Diff, FinishReplace, AppendNew, Place };
enum class PlaceMode { New, Move, Stable };

struct Work {
  Work(WorkType t, Element e) : type(t), el(std::move(e)) {}
  WorkType type;
  Element el;
  std::unique_ptr<MNode>* slot = nullptr;
  MNode* parent = nullptr;
  Scope* owner = nullptr;
  std::unique_ptr<MNode> old;  // FinishReplace
  std::size_t index = 0;       // AppendNew: first new child; Place: position
  PlaceMode mode = PlaceMode::Stable;
};

class Walker {
 public:
  Walker(Runtime& rt, EditEncoder& out) : rt_(rt), out_(out) {}

  void run(Work first) {
    stack_.push_back(std::move(first));
    while (!stack_.empty()) {
      Work w = std::move(stack_.back());
      stack_.pop_back();
      switch (w.type) {
        case WorkType::Create: create(w); break;
        case WorkType::FinishTag: {
          std::size_t count = 0;
          for (auto& c : w.parent->children) count += top_count(c.get());
          out_.append_children(count);
          break;
        }
        case WorkType::Diff: diff(w); break;
        case WorkType::FinishReplace: finish_replace(w); break;
        case WorkType::AppendNew: append_new(w); break;
        case WorkType::Place: place(w); break;
      }
    }
  }

  void remove_node(std::unique_ptr<MNode>& slot) {
    for_top_doms(slot.get(), [&](std::uint64_t id) { out_.remove(id); });
    rt_.unmount(std::move(slot), &out_);
  }

 private:
  void push(WorkType t, Element el, std::unique_ptr<MNode>* slot, MNode* parent, Scope* owner) {
    Work w(t, std::move(el));
    w.slot = slot;
    w.parent = parent;
    w.owner = owner;
    stack_.push_back(std::move(w));
  }

  void create(Work& w) {
    auto n = std::make_unique<MNode>();
    MNode* raw = n.get();
    raw->kind = mount_kind(w.el);
    raw->el = w.el;
    raw->parent = w.parent;
    raw->owner = w.owner;
    *w.slot = std::move(n);
    switch (raw->kind) {
      case NodeKind::Text:
        raw->id = rt_.next_dom_id++;
        rt_.nodes[raw->id] = raw;
        out_.create_text(raw->id, raw->el.text());
        break;
      case NodeKind::Empty:
        raw->id = rt_.next_dom_id++;
        rt_.nodes[raw->id] = raw;
        out_.create_placeholder(raw->id);
        if (raw->el.kind() == NodeKind::Error) {
          log_error(detail::format("render error in {}: {}", w.owner ? w.owner->name : "Root", raw->el.text()));
        }
        break;
      case NodeKind::Tag: {
        raw->id = rt_.next_dom_id++;
        rt_.nodes[raw->id] = raw;
        raw->ns = ns_for(raw->el, raw->parent);
        write_tag_head(out_, *raw);
        const auto& ch = raw->el.children();
        check_keys(ch, w.owner);
        if (!ch.empty()) {
          raw->children.resize(ch.size());
          Work fin(WorkType::FinishTag, Element());
          fin.parent = raw;
          stack_.push_back(std::move(fin));
          for (std::size_t i = ch.size(); i-- > 0;) {
            push(WorkType::Create, ch[i], &raw->children[i], raw, w.owner);
          }
        }
        break;
      }
      case NodeKind::Fragment: {
        const auto& ch = raw->el.children();
        check_keys(ch, w.owner);
        raw->children.resize(ch.size());
        for (std::size_t i = ch.size(); i-- > 0;) {
          push(WorkType::Create, ch[i], &raw->children[i], raw, w.owner);
        }
        break;
      }
      case NodeKind::Component: {
        raw->scope = rt_.make_scope(w.owner, raw, raw->el.component_ptr());
        Element out = rt_.render_scope(*raw->scope);
        raw->children.resize(1);
        push(WorkType::Create, std::move(out), &raw->children[0], raw, raw->scope.get());
        break;
      }
      case NodeKind::Error:
        break;
    }
  }

  void diff(Work& w) {
    MNode* o = w.slot->get();
    const Element& el = w.el;
    if (o->el == el && !(o->kind == NodeKind::Component && o->scope->dirty)) return;
    NodeKind k = mount_kind(el);
    bool same = k == o->kind;
    if (same && k == NodeKind::Tag) same = o->el.tag() == el.tag();
    if (same && k == NodeKind::Component) {
      same = o->el.component_base()->type_key() == el.component_base()->type_key();
    }
    if (!same) {
      Work fin(WorkType::FinishReplace, Element());
      fin.old = std::move(*w.slot);
      fin.slot = w.slot;
      MNode* parent = fin.old->parent;
      Scope* owner = fin.old->owner;
      stack_.push_back(std::move(fin));
      push(WorkType::Create, el, w.slot, parent, owner);
      return;
    }
    switch (k) {
      case NodeKind::Text:
        if (o->el.text() != el.text()) out_.set_text(o->id, el.text());
        o->el = el;
        break;
      case NodeKind::Empty:
        o->el = el;
        break;
      case NodeKind::Tag:
        patch_tag(out_, *o, el);
        o->el = el;
        diff_children(o);
        break;
      case NodeKind::Fragment:
        o->el = el;
        diff_children(o);
        break;
      case NodeKind::Component: {
        Scope* s = o->scope.get();
        bool equal = s->props->props_equal(*el.component_base());
        if (!equal) {
          s->props = el.component_ptr();
          o->el = el;
        }
        if (equal && !s->dirty) break;
        Element out = rt_.render_scope(*s);
        push(WorkType::Diff, std::move(out), &o->children[0], o, s);
        break;
      }
      case NodeKind::Error:
        break;
    }
  }

  void finish_replace(Work& w) {
    std::size_t count = top_count(w.slot->get());
    std::vector<std::uint64_t> olds;
    for_top_doms(w.old.get(), [&](std::uint64_t id) { olds.push_back(id); });
    if (olds.size() == 1) {
      out_.replace_with(olds[0], count);
    } else {
      out_.insert_before(olds[0], count);
      for (auto id : olds) out_.remove(id);
    }
    rt_.unmount(std::move(w.old), &out_);
  }

  void append_new(Work& w) {
    MNode* o = w.parent;
    std::size_t count = 0;
    for (std::size_t i = w.index; i < o->children.size(); ++i) count += top_count(o->children[i].get());
    if (w.index > 0) {
      out_.insert_after(last_dom(o->children[w.index - 1].get()), count);
    } else {
      insert_at(out_, end_anchor(o), count);
    }
  }

  void place(Work& w) {
    if (w.mode == PlaceMode::Stable) return;
    MNode* o = w.parent;
    MNode* n = o->children[w.index].get();
    Anchor a = w.index + 1 < o->children.size() ? Anchor{false, first_dom(o->children[w.index + 1].get())}
                                                 : end_anchor(o);
    std::size_t count = 0;
    if (w.mode == PlaceMode::Move) {
      for_top_doms(n, [&](std::uint64_t id) {
        out_.push_root(id);
        ++count;
      });
    } else {
      count = top_count(n);
    }
    insert_at(out_, a, count);
  }

  static const ShortText* key_of(const Element& e) { return e.key(); }

  // Element equality without a call for the common answers: the same node,
  // or different nodes that are not both render errors.
  static bool same_element(const Element& a, const Element& b) {
    if (a.identity() == b.identity()) return true;
    return b.kind() == NodeKind::Error && a == b;
  }

  // Keys are short: held in place, two words compared without a call.
  static bool same_key(const ShortText& a, const ShortText& b) { return a == b; }

  // Rows sit apart in memory, and a walk over a long list would wait on each
  // in turn: the rows a few places ahead of `i` are asked for while this one
  // is compared (the mounted row first, then what it points at). Mounted rows
  // from `mounted` on may be empty places still to fill. Always inlined: GCC
  // drops a call whose only effect is a prefetch.
  [[gnu::always_inline]] static void prefetch_rows(const std::vector<std::unique_ptr<MNode>>& old,
                                                   std::size_t mounted, std::span<const Element> nc, std::size_t i) {
    prefetch_ahead(old, mounted, nc, i, i);
  }
  static constexpr std::size_t kNear = 4, kFar = 8;
  // The same for a walk that compares mounted row i with new row j, both
  // going up (rows below `old_end` mounted).
  [[gnu::always_inline]] static void prefetch_ahead(const std::vector<std::unique_ptr<MNode>>& old,
                                                    std::size_t old_end, std::span<const Element> nc, std::size_t i,
                                                    std::size_t j) {
    if (i + kFar < old_end) __builtin_prefetch(old[i + kFar].get());
    if (i + kNear < old_end) __builtin_prefetch(old[i + kNear]->el.identity());
    if (j + kNear < nc.size()) __builtin_prefetch(nc[j + kNear].identity());
  }
  // And for a walk going down from the ends, to `floor` in both lists.
  [[gnu::always_inline]] static void prefetch_behind(const std::vector<std::unique_ptr<MNode>>& old,
                                                     std::span<const Element> nc, std::size_t floor, std::size_t i,
                                                     std::size_t j) {
    if (i >= floor + kFar) __builtin_prefetch(old[i - kFar].get());
    if (i >= floor + kNear) __builtin_prefetch(old[i - kNear]->el.identity());
    if (j >= floor + kNear) __builtin_prefetch(nc[j - kNear].identity());
  }

  // Whether the component mounted at `o` must render again. A scope is dirty
  // exactly while it is in the runtime's dirty set, so while that set is
  // empty (a parent rendering again alone) no row's scope is read.
  bool scope_dirty(const MNode* o) const { return !rt_.dirty.empty() && o->scope->dirty; }

  // A child that provably needs nothing: the same element, or a component
  // with equal props that is not dirty. Skipping it saves a work item per row
  // when a parent renders again over a long list.
  bool unchanged(const MNode* o, const Element& el) const {
    if (same_element(o->el, el)) return !(o->kind == NodeKind::Component && scope_dirty(o));
    if (o->kind != NodeKind::Component || el.kind() != NodeKind::Component || scope_dirty(o)) return false;
    // The mounted element holds the props its scope renders.
    const auto* a = o->el.component_base();
    const auto* b = el.component_base();
    return a->props_equal(*b);  // which compares the component functions first
  }

  static void log_duplicate(std::string_view key, const Scope* owner) {
    log_error(detail::format("duplicate key \"{}\" among the children of {}; they are matched by position", key,
                             owner ? owner->name : std::string("Root")));
  }

  static void check_keys(std::span<const Element> ch, const Scope* owner) {
    if (ch.size() < 2 || ch[0].key() == nullptr) return;
    std::unordered_set<std::string_view> seen;
    seen.reserve(ch.size());
    for (const auto& e : ch) {
      if (const ShortText* k = e.key(); k != nullptr && !seen.insert(k->view()).second) {
        log_duplicate(*k, owner);
        return;
      }
    }
  }

  // The middle of both lists fully keyed (the common start and end were
  // checked as they were matched). Duplicates are looked for where keys are
  // matched by a map (the middle of a keyed diff), so an unchanged list costs
  // no hashing.
  static bool keyed_middle(const MNode* o, std::span<const Element> nc, std::size_t s, std::size_t eo,
                           std::size_t en) {
    for (std::size_t j = s; j < en; ++j) {
      if (key_of(nc[j]) == nullptr) return false;
    }
    for (std::size_t i = s; i < eo; ++i) {
      if (key_of(o->children[i]->el) == nullptr) return false;
    }
    return true;
  }

  void diff_children(MNode* o) {
    const std::span<const Element> nc = o->el.children();
    Scope* owner = o->owner;
    // Whether both lists are fully keyed is settled inside the keyed diff,
    // in its first pass where it can.
    if (!nc.empty() && !o->children.empty() && diff_keyed(o, nc, owner)) return;
    diff_unkeyed(o, nc, owner);
  }

  void diff_unkeyed(MNode* o, std::span<const Element> nc, Scope* owner) {
    std::size_t m = o->children.size(), n = nc.size();

    if (n < m) {
      for (std::size_t i = n; i < m; ++i) remove_node(o->children[i]);
      o->children.resize(n);
    }
    std::size_t common = std::min(m, n);
    if (n > m) o->children.resize(n);
    // Executed: the new tail first, then the common part right to left.
    for (std::size_t i = 0; i < common; ++i) {
      prefetch_rows(o->children, common, nc, i);
      if (!unchanged(o->children[i].get(), nc[i])) push(WorkType::Diff, nc[i], &o->children[i], o, owner);
    }
    if (n > m) {
      Work app(WorkType::AppendNew, Element());
      app.parent = o;
      app.index = m;
      stack_.push_back(std::move(app));
      for (std::size_t i = n; i-- > m;) push(WorkType::Create, nc[i], &o->children[i], o, owner);
    }
  }

  // False (nothing changed) when either list is not fully keyed or the
  // middle holds a duplicate key: the list is then matched by position.
  //
  // Each row is visited once where it can be: the common start and end are
  // matched, checked for keys and for changed rows in one pass each, and a
  // single moved row is found in one pass over the middle that also finds its
  // changed rows, so inserting, removing or moving one row in a long list
  // walks it about as often as rendering it again does.
  bool diff_keyed(MNode* o, std::span<const Element> nc, Scope* owner) {
    auto& old = o->children;
    std::size_t m = old.size(), n = nc.size();
    auto okey = [&](std::size_t i) { return old[i]->el.key()->view(); };
    auto nkey = [&](std::size_t j) { return nc[j].key()->view(); };
    std::vector<std::size_t> changed_start;
    std::size_t s = 0;
    while (s < m && s < n) {
      prefetch_rows(old, m, nc, s);
      const ShortText* a = old[s]->el.key();
      const ShortText* b = nc[s].key();
      if (a == nullptr || b == nullptr) return false;
      if (!same_key(*a, *b)) break;
      if (!unchanged(old[s].get(), nc[s])) changed_start.push_back(s);
      ++s;
    }
    if (s == m && s == n) {
      // The same keys in the same order: only the rows themselves may change.
      for (auto it = changed_start.rbegin(); it != changed_start.rend(); ++it) {
        push(WorkType::Diff, nc[*it], &old[*it], o, owner);
      }
      return true;
    }
    // The common end, from the back; its changed rows by new position.
    std::vector<std::size_t> changed_end;
    std::size_t eo = m, en = n;
    while (eo > s && en > s) {
      prefetch_behind(old, nc, s, eo - 1, en - 1);
      const ShortText* a = old[eo - 1]->el.key();
      const ShortText* b = nc[en - 1].key();
      if (a == nullptr || b == nullptr) return false;
      if (!same_key(*a, *b)) break;
      --eo;
      --en;
      if (!unchanged(old[eo].get(), nc[en])) changed_end.push_back(en);
    }
    // Pushed after the middle: executed first, right to left.
    auto push_end = [&](std::vector<std::unique_ptr<MNode>>& ch) {
      for (auto it = changed_end.rbegin(); it != changed_end.rend(); ++it) {
        push(WorkType::Diff, nc[*it], &ch[*it], o, owner);
      }
    };
    if (en > s && en - s == eo - s && en - s > 1 && move_one(o, nc, owner, s, en, changed_start)) {
      push_end(old);
      return true;
    }
    if (!keyed_middle(o, nc, s, eo, en)) return false;
    // The middle: match by key, drop the unmatched, keep the longest run of
    // nodes already in order and move the rest.
    std::vector<long> src(en - s, -1);
    if (en > s) {
      std::unordered_map<std::string_view, std::size_t> idx;
      idx.reserve(eo - s);
      for (std::size_t i = s; i < eo; ++i) {
        if (!idx.emplace(okey(i), i).second) return false;
      }
      std::unordered_set<std::string_view> seen;
      seen.reserve(en - s);
      for (std::size_t j = s; j < en; ++j) {
        if (!seen.insert(nkey(j)).second) {
          log_duplicate(nkey(j), owner);
          return false;
        }
        auto it = idx.find(nkey(j));
        if (it != idx.end()) src[j - s] = static_cast<long>(it->second);
      }
    }
    std::vector<std::unique_ptr<MNode>> v(n);
    for (std::size_t i = 0; i < s; ++i) v[i] = std::move(old[i]);
    for (std::size_t j = en; j < n; ++j) v[j] = std::move(old[j - en + eo]);

    std::vector<bool> used(m, false);
    for (long x : src) {
      if (x >= 0) used[static_cast<std::size_t>(x)] = true;
    }
    for (std::size_t i = s; i < eo; ++i) {
      if (!used[i]) remove_node(old[i]);
    }
    std::vector<bool> stable = longest_increasing(src);
    for (std::size_t j = s; j < en; ++j) {
      if (src[j - s] >= 0) v[j] = std::move(old[static_cast<std::size_t>(src[j - s])]);
    }
    o->children = std::move(v);  // the buffer moves with it: slot pointers stay valid
    auto& ch = o->children;

    // Executed right to left: each position's anchor is already in place.
    for (std::size_t i : changed_start) push(WorkType::Diff, nc[i], &ch[i], o, owner);
    // A row that stays in place with nothing changed needs no work item:
    // moving one row across a long list touches only that row.
    for (std::size_t j = s; j < en; ++j) {
      const bool fresh = src[j - s] < 0;
      const PlaceMode mode = fresh ? PlaceMode::New : (stable[j - s] ? PlaceMode::Stable : PlaceMode::Move);
      if (mode != PlaceMode::Stable) push_place(o, j, mode);
      if (fresh) {
        push(WorkType::Create, nc[j], &ch[j], o, owner);
      } else if (!unchanged(ch[j].get(), nc[j])) {
        push(WorkType::Diff, nc[j], &ch[j], o, owner);
      }
    }
    push_end(ch);
    return true;
  }

  void push_place(MNode* o, std::size_t index, PlaceMode mode) {
    Work p(WorkType::Place, Element());
    p.parent = o;
    p.index = index;
    p.mode = mode;
    stack_.push_back(std::move(p));
  }

  // The middle [s, e) of two lists of equal length when one row moved: its
  // first row became the last or its last the first, and the rows between
  // shifted by one. Checks keys and finds changed rows in the same pass,
  // then rotates the mounted rows in place. False, with nothing changed,
  // when the middle is not such a move.
  bool move_one(MNode* o, std::span<const Element> nc, Scope* owner, std::size_t s, std::size_t e,
                const std::vector<std::size_t>& changed_start) {
    auto& old = o->children;
    auto same = [](const ShortText* a, const ShortText* b) {
      return a != nullptr && b != nullptr && same_key(*a, *b);
    };
    auto okey = [&](std::size_t i) { return old[i]->el.key(); };
    auto nkey = [&](std::size_t j) { return nc[j].key(); };
    const std::size_t len = e - s;
    // Forward: old s moved to new e-1, old s+1.. are new s..; backward: old
    // e-1 moved to new s, old s.. are new s+1...
    bool forward;
    if (same(okey(s), nkey(e - 1))) {
      forward = true;
    } else if (same(okey(e - 1), nkey(s))) {
      forward = false;
    } else {
      return false;
    }
    const std::size_t old_from = forward ? s + 1 : s;
    const std::size_t new_from = forward ? s : s + 1;
    std::vector<std::size_t> changed;  // new positions
    for (std::size_t k = 0; k + 1 < len; ++k) {
      prefetch_ahead(old, e, nc, old_from + k, new_from + k);
      const MNode* a = old[old_from + k].get();
      const Element& b = nc[new_from + k];
      if (!same(a->el.key(), b.key())) return false;
      if (!unchanged(a, b)) changed.push_back(new_from + k);
    }
    const std::size_t moved_to = forward ? e - 1 : s;
    if (forward) {
      std::rotate(old.begin() + static_cast<std::ptrdiff_t>(s), old.begin() + static_cast<std::ptrdiff_t>(s + 1),
                  old.begin() + static_cast<std::ptrdiff_t>(e));
    } else {
      std::rotate(old.begin() + static_cast<std::ptrdiff_t>(s), old.begin() + static_cast<std::ptrdiff_t>(e - 1),
                  old.begin() + static_cast<std::ptrdiff_t>(e));
    }
    // Executed right to left: each position's anchor is already in place.
    for (std::size_t i : changed_start) push(WorkType::Diff, nc[i], &old[i], o, owner);
    auto it = changed.begin();
    for (std::size_t j = s; j < e; ++j) {
      if (j == moved_to) {
        push_place(o, j, PlaceMode::Move);
        if (!unchanged(old[j].get(), nc[j])) push(WorkType::Diff, nc[j], &old[j], o, owner);
      } else if (it != changed.end() && *it == j) {
        push(WorkType::Diff, nc[j], &old[j], o, owner);
        ++it;
      }
    }
    return true;
  }

  // Marks the members of one longest strictly increasing subsequence of the
  // non-negative entries.
  static std::vector<bool> longest_increasing(const std::vector<long>& a) {
    std::vector<bool> in(a.size(), false);
    std::vector<std::size_t> tails;  // indices into a
    std::vector<long> prev(a.size(), -1);
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] < 0) continue;
      auto it = std::lower_bound(tails.begin(), tails.end(), a[i],
                                 [&](std::size_t t, long v) { return a[t] < v; });
      if (it != tails.begin()) prev[i] = static_cast<long>(*(it - 1));
      if (it == tails.end()) {
        tails.push_back(i);
      } else {
        *it = i;
      }
    }
    if (tails.empty()) return in;
    for (long i = static_cast<long>(tails.back()); i >= 0; i = prev[static_cast<std::size_t>(i)]) {
      in[static_cast<std::size_t>(i)] = true;
    }
    return in;
  }

  Runtime& rt_;
  EditEncoder& out_;
  std::vector<Work> stack_;
};

}  // namespace

void Runtime::unmount(std::unique_ptr<MNode> n, EditEncoder* out) {
  (void)out;
  if (!n) return;
  std::vector<MNode*> order;
  std::vector<MNode*> stack{n.get()};
  while (!stack.empty()) {
    MNode* p = stack.back();
    stack.pop_back();
    order.push_back(p);
    for (auto& c : p->children) {
      if (c) stack.push_back(c.get());
    }
  }
  // Descendants leave before their ancestors.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    MNode* p = *it;
    if (p->id != 0) nodes.erase(p->id);
    if (p->scope) drop_scope(*p->scope);
  }
}

void mount_root(Runtime& rt, EditEncoder& out) {
  Walker w(rt, out);
  Work first(WorkType::Create, rt.root_element);
  first.slot = &rt.root;
  first.owner = rt.root_scope.get();
  w.run(std::move(first));
  out.append_to(0, top_count(rt.root.get()));
}

void remount_root(Runtime& rt, EditEncoder& out) {
  struct Item {
    MNode* n;
    bool finish;
  };
  std::vector<Item> stack{{rt.root.get(), false}};
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    MNode* n = it.n;
    if (it.finish) {
      std::size_t count = 0;
      for (auto& c : n->children) count += top_count(c.get());
      out.append_children(count);
      continue;
    }
    if (!is_container(n)) {
      rt.nodes.erase(n->id);
      n->id = rt.next_dom_id++;
      rt.nodes[n->id] = n;
    }
    switch (n->kind) {
      case NodeKind::Text: out.create_text(n->id, n->el.text()); break;
      case NodeKind::Empty: out.create_placeholder(n->id); break;
      case NodeKind::Tag:
        write_tag_head(out, *n);
        if (!n->children.empty()) {
          stack.push_back({n, true});
          for (auto c = n->children.rbegin(); c != n->children.rend(); ++c) stack.push_back({c->get(), false});
        }
        break;
      default:
        for (auto c = n->children.rbegin(); c != n->children.rend(); ++c) stack.push_back({c->get(), false});
        break;
    }
  }
  out.append_to(0, top_count(rt.root.get()));
}

void rerender(Runtime& rt, Scope& s, EditEncoder& out) {
  Element el = rt.render_scope(s);
  Walker w(rt, out);
  Work d(WorkType::Diff, std::move(el));
  d.slot = &s.node->children[0];
  d.parent = s.node;
  d.owner = &s;
  w.run(std::move(d));
}

MNode* find_node(Runtime& rt, std::uint64_t id) {
  auto it = rt.nodes.find(id);
  return it == rt.nodes.end() ? nullptr : it->second;
}

}  // namespace ui_runtime::detail
