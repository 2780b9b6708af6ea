#include "ui_runtime/testing.hpp"

#include <pugixml.hpp>

#include <mutex>

#include "text_format.hpp"

namespace ui_runtime::testing {

namespace {
std::mutex g_failure_mutex;
FailureHandler& failure_handler() {
  static FailureHandler h;
  return h;
}
void fail(const std::string& message) {
  FailureHandler h;
  {
    std::lock_guard l(g_failure_mutex);
    h = failure_handler();
  }
  if (h) {
    h(message);
  } else {
    fatal("test kit: " + message);
  }
}
}  // namespace

FailureHandler set_failure_handler(FailureHandler handler) {
  std::lock_guard l(g_failure_mutex);
  return std::exchange(failure_handler(), std::move(handler));
}

struct TestDom::Xml {
  pugi::xml_document doc;
  std::unordered_map<pugi::xml_node_struct*, std::uint64_t> ids;
};

TestDom::TestDom() {
  auto root = std::make_unique<DomNode>();
  root->tag = "main";
  nodes_[0] = std::move(root);
}

TestDom::~TestDom() = default;

const DomNode* TestDom::node(std::uint64_t id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : it->second.get();
}

std::expected<DomNode*, std::string> TestDom::get(std::uint64_t id) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return std::unexpected(detail::format("no node with id {}", id));
  return it->second.get();
}

void TestDom::detach(DomNode* n) {
  if (n->parent == nullptr) return;
  auto& ch = n->parent->children;
  ch.erase(std::find(ch.begin(), ch.end(), n));
  n->parent = nullptr;
}

void TestDom::forget(DomNode* n) {
  detach(n);
  std::vector<DomNode*> stack{n};
  std::vector<std::uint64_t> ids;
  while (!stack.empty()) {
    DomNode* p = stack.back();
    stack.pop_back();
    ids.push_back(p->id);
    for (auto* c : p->children) stack.push_back(c);
  }
  for (auto id : ids) nodes_.erase(id);
}

namespace {
std::unique_ptr<DomNode> shallow_copy(const DomNode& n) {
  auto c = std::make_unique<DomNode>();
  c->kind = n.kind;
  c->tag = n.tag;
  c->ns = n.ns;
  c->attributes = n.attributes;
  c->properties = n.properties;
  c->listeners = n.listeners;
  return c;
}
}  // namespace

std::expected<void, std::string> TestDom::apply(std::span<const std::uint8_t> batch) {
  xml_dirty_ = true;
  mounted_.clear();
  auto edits = decode_batch(batch);
  if (!edits) return std::unexpected(edits.error());
  std::vector<DomNode*> stack;
  auto pop_n = [&](std::uint64_t n) -> std::expected<std::vector<DomNode*>, std::string> {
    if (n > stack.size()) return std::unexpected(detail::format("{} nodes asked of a stack of {}", n, stack.size()));
    std::vector<DomNode*> out(stack.end() - static_cast<std::ptrdiff_t>(n), stack.end());
    stack.resize(stack.size() - n);
    return out;
  };
  auto fresh = [&](std::uint64_t id) -> std::expected<DomNode*, std::string> {
    if (id == 0 || nodes_.count(id)) return std::unexpected(detail::format("id {} is already in use", id));
    auto n = std::make_unique<DomNode>();
    n->id = id;
    DomNode* raw = n.get();
    nodes_[id] = std::move(n);
    return raw;
  };
  auto insert_at = [&](DomNode* parent, std::size_t pos, const std::vector<DomNode*>& list)
      -> std::expected<void, std::string> {
    if (parent->kind != DomNode::Kind::Element) return std::unexpected("children added to a text node");
    for (DomNode* c : list) {
      for (DomNode* a = parent; a != nullptr; a = a->parent) {
        if (a == c) return std::unexpected("a node was inserted into itself");
      }
    }
    for (DomNode* c : list) {
      if (c->parent == parent) {
        auto& ch = parent->children;
        auto at = static_cast<std::size_t>(std::find(ch.begin(), ch.end(), c) - ch.begin());
        if (at < pos) --pos;
      }
      detach(c);
    }
    parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(pos), list.begin(), list.end());
    for (DomNode* c : list) c->parent = parent;
    return {};
  };
  auto index_in_parent = [](DomNode* n) {
    auto& ch = n->parent->children;
    return static_cast<std::size_t>(std::find(ch.begin(), ch.end(), n) - ch.begin());
  };
  for (const Edit& e : *edits) {
    switch (e.op) {
      case EditOp::CreateElement: {
        auto n = fresh(e.id);
        if (!n) return std::unexpected(n.error());
        (*n)->tag = e.name;
        (*n)->ns = e.ns;
        stack.push_back(*n);
        break;
      }
      case EditOp::CreateText: {
        auto n = fresh(e.id);
        if (!n) return std::unexpected(n.error());
        (*n)->kind = DomNode::Kind::Text;
        (*n)->tag = e.value;
        stack.push_back(*n);
        break;
      }
      case EditOp::CreatePlaceholder: {
        auto n = fresh(e.id);
        if (!n) return std::unexpected(n.error());
        (*n)->kind = DomNode::Kind::Placeholder;
        stack.push_back(*n);
        break;
      }
      case EditOp::PushRoot: {
        auto n = get(e.id);
        if (!n) return std::unexpected(n.error());
        stack.push_back(*n);
        break;
      }
      case EditOp::AppendChildren: {
        auto list = pop_n(e.n);
        if (!list) return std::unexpected(list.error());
        if (stack.empty()) return std::unexpected("append with no parent on the stack");
        if (auto r = insert_at(stack.back(), stack.back()->children.size(), *list); !r) return r;
        break;
      }
      case EditOp::AppendTo:
      case EditOp::InsertBefore:
      case EditOp::InsertAfter:
      case EditOp::ReplaceWith: {
        auto target = get(e.id);
        if (!target) return std::unexpected(target.error());
        auto list = pop_n(e.n);
        if (!list) return std::unexpected(list.error());
        DomNode* t = *target;
        if (e.op == EditOp::AppendTo) {
          if (auto r = insert_at(t, t->children.size(), *list); !r) return r;
          break;
        }
        if (t->parent == nullptr) return std::unexpected(detail::format("node {} has no parent", e.id));
        for (DomNode* c : *list) {
          if (c == t) return std::unexpected("a node was placed next to itself");
        }
        std::size_t pos = index_in_parent(t) + (e.op == EditOp::InsertAfter ? 1 : 0);
        if (auto r = insert_at(t->parent, pos, *list); !r) return r;
        if (e.op == EditOp::ReplaceWith) forget(t);
        break;
      }
      case EditOp::Remove: {
        if (e.id == 0) return std::unexpected("the root cannot be removed");
        auto n = get(e.id);
        if (!n) return std::unexpected(n.error());
        std::erase(stack, *n);
        forget(*n);
        break;
      }
      case EditOp::SetAttribute: {
        auto n = get(e.id);
        if (!n) return std::unexpected(n.error());
        auto& attrs = (*n)->attributes;
        auto it = std::find_if(attrs.begin(), attrs.end(), [&](auto& a) { return a.first == e.name; });
        if (it == attrs.end()) {
          attrs.emplace_back(e.name, e.value);
        } else {
          it->second = e.value;
        }
        break;
      }
      case EditOp::RemoveAttribute: {
        auto n = get(e.id);
        if (!n) return std::unexpected(n.error());
        std::erase_if((*n)->attributes, [&](auto& a) { return a.first == e.name; });
        break;
      }
      case EditOp::SetProperty: {
        auto n = get(e.id);
        if (!n) return std::unexpected(n.error());
        (*n)->properties[e.name] = e.value;
        break;
      }
      case EditOp::SetText: {
        auto n = get(e.id);
        if (!n) return std::unexpected(n.error());
        if ((*n)->kind != DomNode::Kind::Text) return std::unexpected(detail::format("node {} is not text", e.id));
        (*n)->tag = e.value;
        break;
      }
      case EditOp::NewListener: {
        auto n = get(e.id);
        if (!n) return std::unexpected(n.error());
        (*n)->listeners.insert(e.name);
        if (e.name == "mounted") mounted_.push_back(e.id);
        break;
      }
      case EditOp::RemoveListener: {
        auto n = get(e.id);
        if (!n) return std::unexpected(n.error());
        (*n)->listeners.erase(e.name);
        break;
      }
      case EditOp::SaveTemplate: {
        auto list = pop_n(e.n);
        if (!list) return std::unexpected(list.error());
        Template t;
        for (DomNode* r : *list) {
          auto top = shallow_copy(*r);
          t.roots.push_back(top.get());
          std::vector<std::pair<const DomNode*, DomNode*>> work{{r, top.get()}};
          t.all.push_back(std::move(top));
          while (!work.empty()) {
            auto [src, dst] = work.back();
            work.pop_back();
            for (const DomNode* c : src->children) {
              auto cc = shallow_copy(*c);
              cc->parent = dst;
              dst->children.push_back(cc.get());
              work.emplace_back(c, cc.get());
              t.all.push_back(std::move(cc));
            }
          }
        }
        templates_[e.tmpl] = std::move(t);
        for (DomNode* r : *list) forget(r);
        break;
      }
      case EditOp::LoadTemplate: {
        auto it = templates_.find(e.tmpl);
        if (it == templates_.end()) return std::unexpected(detail::format("no template {}", e.tmpl));
        const auto& roots = it->second.roots;
        if (e.n >= roots.size()) return std::unexpected(detail::format("template {} has no root {}", e.tmpl, e.n));
        std::uint64_t next = e.id;
        std::vector<std::pair<const DomNode*, DomNode*>> work;
        auto top = fresh(next++);
        if (!top) return std::unexpected(top.error());
        {
          auto copy = shallow_copy(*roots[e.n]);
          copy->id = (*top)->id;
          *(*top) = std::move(*copy);
        }
        work.emplace_back(roots[e.n], *top);
        // Document order: a stack visited children first to last.
        while (!work.empty()) {
          auto [src, dst] = work.back();
          work.pop_back();
          std::vector<std::pair<const DomNode*, DomNode*>> kids;
          for (const DomNode* c : src->children) {
            auto cn = fresh(next++);
            if (!cn) return std::unexpected(cn.error());
            auto copy = shallow_copy(*c);
            copy->id = (*cn)->id;
            *(*cn) = std::move(*copy);
            (*cn)->parent = dst;
            dst->children.push_back(*cn);
            kids.emplace_back(c, *cn);
          }
          for (auto k = kids.rbegin(); k != kids.rend(); ++k) work.push_back(*k);
        }
        stack.push_back(*top);
        break;
      }
    }
  }
  return {};
}

namespace {
void escape(std::string& out, std::string_view s, bool attr) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attr) {
          out += "&quot;";
        } else {
          out += c;
        }
        break;
      default: out += c;
    }
  }
}

std::string tag_name(const DomNode& n) {
  if (n.ns == kSvgNamespace) return "svg:" + n.tag;
  return n.tag;
}

void serialize_children(std::string& out, const DomNode& root) {
  struct Item {
    const DomNode* n;
    bool close;
  };
  std::vector<Item> stack;
  for (auto it = root.children.rbegin(); it != root.children.rend(); ++it) stack.push_back({*it, false});
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    const DomNode& n = *item.n;
    if (item.close) {
      out += "</" + tag_name(n) + ">";
      continue;
    }
    switch (n.kind) {
      case DomNode::Kind::Text: escape(out, n.tag, false); break;
      case DomNode::Kind::Placeholder: out += "<!--placeholder-->"; break;
      case DomNode::Kind::Element:
        out += "<" + tag_name(n);
        for (const auto& [k, v] : n.attributes) {
          out += " " + k + "=\"";
          escape(out, v, true);
          out += "\"";
        }
        out += ">";
        stack.push_back({&n, true});
        for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back({*it, false});
        break;
    }
  }
}
}  // namespace

std::string TestDom::serialize() const { return serialize(0); }

std::string TestDom::serialize(std::uint64_t id) const {
  const DomNode* n = node(id);
  if (n == nullptr) return {};
  std::string out;
  serialize_children(out, *n);
  return out;
}

std::string TestDom::text_content(std::uint64_t id) const {
  const DomNode* root = node(id);
  if (root == nullptr) return {};
  std::string out;
  std::vector<const DomNode*> stack{root};
  while (!stack.empty()) {
    const DomNode* n = stack.back();
    stack.pop_back();
    if (n->kind == DomNode::Kind::Text) out += n->tag;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

std::optional<std::string> TestDom::attribute(std::uint64_t id, std::string_view name) const {
  const DomNode* n = node(id);
  if (n == nullptr) return std::nullopt;
  for (const auto& [k, v] : n->attributes) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::optional<std::string> TestDom::property(std::uint64_t id, std::string_view name) const {
  const DomNode* n = node(id);
  if (n == nullptr) return std::nullopt;
  auto it = n->properties.find(std::string(name));
  if (it == n->properties.end()) return std::nullopt;
  return it->second;
}

std::vector<std::uint64_t> TestDom::query(std::string_view xpath) const {
  if (xml_dirty_ || !xml_) {
    xml_ = std::make_unique<Xml>();
    auto top = xml_->doc.append_child("uiroot");
    xml_->ids[top.internal_object()] = 0;
    std::vector<std::pair<const DomNode*, pugi::xml_node>> stack{{node(0), top}};
    while (!stack.empty()) {
      auto [n, x] = stack.back();
      stack.pop_back();
      for (const DomNode* c : n->children) {
        switch (c->kind) {
          case DomNode::Kind::Text: {
            auto t = x.append_child(pugi::node_pcdata);
            t.set_value(c->tag.c_str());
            xml_->ids[t.internal_object()] = c->id;
            break;
          }
          case DomNode::Kind::Placeholder: {
            auto t = x.append_child(pugi::node_comment);
            t.set_value("placeholder");
            xml_->ids[t.internal_object()] = c->id;
            break;
          }
          case DomNode::Kind::Element: {
            auto e = x.append_child(c->tag.c_str());
            for (const auto& [k, v] : c->attributes) e.append_attribute(k.c_str()).set_value(v.c_str());
            xml_->ids[e.internal_object()] = c->id;
            stack.emplace_back(c, e);
            break;
          }
        }
      }
    }
    xml_dirty_ = false;
  }
  std::vector<std::uint64_t> out;
  pugi::xpath_node_set set;
  try {
    set = xml_->doc.select_nodes(std::string(xpath).c_str());
  } catch (const pugi::xpath_exception& e) {
    fail(detail::format("bad XPath {}: {}", xpath, e.what()));
    return out;
  }
  for (const auto& n : set) {
    auto it = xml_->ids.find(n.node().internal_object());
    if (it != xml_->ids.end()) out.push_back(it->second);
  }
  return out;
}

// ---- TestApp ----

TestApp::TestApp(Element root)
    : clock_(std::make_shared<VirtualClock>()),
      document_(std::make_shared<TestDocument>()),
      elements_(std::make_shared<TestElements>()),
      vdom_(std::make_unique<VirtualDom>(std::move(root), clock_)) {
  vdom_->provide_root_context(std::shared_ptr<Document>(document_));
}

TestApp::~TestApp() = default;

void TestApp::apply(std::vector<std::uint8_t> batch) {
  auto r = dom_.apply(batch);
  if (keep_) kept_.push_back(batch);
  ++batches_;
  if (!r) fail(detail::format("batch {} did not apply: {}", batches_, r.error()));
  // The page reports "mounted" for elements that listen for it.
  for (auto id : std::vector<std::uint64_t>(dom_.newly_mounted())) {
    std::shared_ptr<const HostPayload> m = std::make_shared<MountedPayload>(MountedElement(id, elements_));
    vdom_->handle_event("mounted", std::make_shared<const EventPayload>(std::move(m)), id, false);
  }
}

void TestApp::start() {
  if (started_) return;
  started_ = true;
  vdom_->rebuild(encoder_);
  apply(encoder_.take());
  settle();
}

void TestApp::settle() {
  start();
  for (int round = 0; round < 1000; ++round) {
    bool work = vdom_->wait_for_work();
    if (!work && !vdom_->has_dirty()) return;
    vdom_->render_dirty(encoder_);
    if (!encoder_.empty()) apply(encoder_.take());
  }
  fail("the page did not settle after 1000 rounds");
}

void TestApp::advance(std::int64_t ms) {
  start();
  std::int64_t target = clock_->now_ms() + ms;
  for (;;) {
    auto next = vdom_->next_timer_in_ms();
    if (!next || clock_->now_ms() + *next > target) break;
    clock_->advance(*next);
    settle();
  }
  clock_->set(target);
  settle();
}

bool TestApp::dispatch_to(std::uint64_t id, std::string_view name, EventPayload payload, bool bubbles) {
  start();
  bool prevented = vdom_->handle_event(name, std::make_shared<const EventPayload>(std::move(payload)), id, bubbles);
  settle();
  return prevented;
}

bool TestApp::dispatch(std::string_view xpath, std::string_view name, EventPayload payload, bool bubbles) {
  return dispatch_to(find_one(xpath), name, std::move(payload), bubbles);
}

bool TestApp::click(std::string_view xpath) { return dispatch(xpath, "click", mouse_at()); }

bool TestApp::key_down(std::string_view xpath, std::string k, bool shift) {
  return dispatch(xpath, "keydown", key(std::move(k), shift));
}

bool TestApp::input(std::string_view xpath, std::string value) {
  return dispatch(xpath, "input", form_value(std::move(value)));
}

std::vector<std::uint64_t> TestApp::find(std::string_view xpath) {
  start();
  return dom_.query(xpath);
}

std::uint64_t TestApp::find_one(std::string_view xpath) {
  auto ids = find(xpath);
  if (ids.size() != 1) {
    fail(detail::format("XPath {} matched {} nodes in {}", xpath, ids.size(), dom_.serialize()));
    return ids.empty() ? ~std::uint64_t{0} : ids[0];
  }
  return ids[0];
}

std::string TestApp::html() {
  start();
  return dom_.serialize();
}

std::string TestApp::text(std::string_view xpath) { return dom_.text_content(find_one(xpath)); }

// ---- scripted evaluation ----

class TestEvaluatorBackend final : public EvaluatorBackend {
 public:
  TestEvaluatorBackend(TestEvaluation* owner, Receiver<support::Json> values,
                       Receiver<EvalResult<support::Json>> result)
      : owner_(owner), values_(std::move(values)), result_(std::move(result)) {}
  EvalResult<void> send(const support::Json& value) override {
    if (owner_ == nullptr) return std::unexpected(EvalError{"the page no longer holds the script"});
    owner_->received_.push_back(value);
    return {};
  }
  Task<EvalResult<support::Json>> recv() override {
    auto v = co_await values_.recv();
    if (!v) co_return std::unexpected(EvalError{"Receive channel closed"});
    co_return std::move(*v);
  }
  Task<EvalResult<support::Json>> join() override {
    if (joined_) co_return std::unexpected(EvalError{"the result was already taken"});
    joined_ = true;
    auto v = co_await result_.recv();
    if (!v) co_return std::unexpected(EvalError{"the script ended without a result"});
    co_return std::move(*v);
  }
  TestEvaluation* owner_;

 private:
  Receiver<support::Json> values_;
  Receiver<EvalResult<support::Json>> result_;
  bool joined_ = false;
};

TestEvaluation::TestEvaluation(std::string script) : script_(std::move(script)) {
  auto [vtx, vrx] = channel<support::Json>();
  auto [rtx, rrx] = channel<EvalResult<support::Json>>();
  values_.emplace(std::move(vtx));
  result_.emplace(std::move(rtx));
  backend_ = std::make_shared<TestEvaluatorBackend>(this, std::move(vrx), std::move(rrx));
}

void TestEvaluation::reply(support::Json result) {
  if (answered_) return;
  answered_ = true;
  result_->send(std::move(result));
}

void TestEvaluation::fail(std::string error) {
  if (answered_) return;
  answered_ = true;
  result_->send(std::unexpected(EvalError{std::move(error)}));
}

void TestEvaluation::send_to_host(support::Json value) {
  if (values_) values_->send(std::move(value));
}

void TestEvaluation::drop(std::string error) {
  fail(std::move(error));
  values_.reset();
}

Evaluator TestDocument::eval(std::string script) {
  auto e = std::make_shared<TestEvaluation>(std::move(script));
  evals_.push_back(e);
  if (responder_) responder_(*e);
  return Evaluator(e->backend_);
}

namespace {
template <typename T>
Task<MountedResult<T>> ready(MountedResult<T> v) {
  co_return v;
}
MountedError not_found() { return MountedError{"Failed to query the element"}; }
}  // namespace

Task<MountedResult<Rect>> TestElements::client_rect(std::uint64_t id) {
  auto it = figures_.find(id);
  if (it == figures_.end()) return ready<Rect>(std::unexpected(not_found()));
  return ready<Rect>(it->second.rect);
}
Task<MountedResult<Size2>> TestElements::scroll_size(std::uint64_t id) {
  auto it = figures_.find(id);
  if (it == figures_.end()) return ready<Size2>(std::unexpected(not_found()));
  return ready<Size2>(it->second.scroll_size);
}
Task<MountedResult<Point2>> TestElements::scroll_offset(std::uint64_t id) {
  auto it = figures_.find(id);
  if (it == figures_.end()) return ready<Point2>(std::unexpected(not_found()));
  return ready<Point2>(it->second.scroll_offset);
}
Task<MountedResult<void>> TestElements::scroll_to(std::uint64_t id, ScrollBehavior behavior) {
  scrolls_.emplace_back(id, behavior);
  if (!figures_.count(id)) return ready<void>(std::unexpected(not_found()));
  return ready<void>({});
}
Task<MountedResult<void>> TestElements::set_focus(std::uint64_t id, bool focus) {
  focus_.emplace_back(id, focus);
  if (!figures_.count(id)) return ready<void>(std::unexpected(not_found()));
  return ready<void>({});
}

MouseData mouse_at(double x, double y) {
  MouseData d;
  d.client_x = x;
  d.client_y = y;
  return d;
}

KeyboardData key(std::string k, bool shift) {
  KeyboardData d;
  d.key = std::move(k);
  d.code = d.key;
  d.modifiers.shift = shift;
  return d;
}

FormData form_value(std::string value) {
  FormData d;
  d.value = std::move(value);
  return d;
}

}  // namespace ui_runtime::testing
