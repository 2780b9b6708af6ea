#pragma once
// The test kit: an in-memory DOM that applies the very batch bytes the page
// gets, XPath queries over it, event simulation that answers whether the
// default was prevented, render counters and a virtual clock.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui_runtime/clock.hpp"
#include "ui_runtime/document.hpp"
#include "ui_runtime/mounted.hpp"
#include "ui_runtime/edits.hpp"
#include "ui_runtime/events.hpp"
#include "ui_runtime/virtual_dom.hpp"

namespace ui_runtime::testing {

// What the kit does with a failed expectation of its own (a batch that does
// not apply, an XPath that names no element). Default: a fatal error; tests
// install one that reports a test failure.
using FailureHandler = std::function<void(const std::string&)>;
FailureHandler set_failure_handler(FailureHandler handler);

struct DomNode {
  enum class Kind : std::uint8_t { Element, Text, Placeholder };
  Kind kind = Kind::Element;
  std::uint64_t id = 0;
  std::string tag;  // element tag; text of a text node
  std::string ns;
  std::vector<std::pair<std::string, std::string>> attributes;  // in the order first set
  std::map<std::string, std::string> properties;
  std::set<std::string> listeners;
  DomNode* parent = nullptr;
  std::vector<DomNode*> children;
};

class TestDom {
 public:
  TestDom();
  ~TestDom();
  TestDom(const TestDom&) = delete;
  TestDom& operator=(const TestDom&) = delete;

  // Applies one batch. A malformed batch or an operation on a node that does
  // not exist fails with a clear text (the DOM may then be partly changed).
  std::expected<void, std::string> apply(std::span<const std::uint8_t> batch);

  // The root's children in the shared serial form: <tag a="v">...</tag>, text
  // escaped, placeholders as <!--placeholder-->, SVG tags as svg:tag.
  std::string serialize() const;
  std::string serialize(std::uint64_t id) const;

  // Element ids matching an XPath 1.0 expression over the root's children
  // (the root is the document element "uiroot").
  std::vector<std::uint64_t> query(std::string_view xpath) const;

  const DomNode* node(std::uint64_t id) const;
  bool exists(std::uint64_t id) const { return node(id) != nullptr; }
  std::size_t node_count() const { return nodes_.size(); }
  // Text content of a node and its descendants.
  std::string text_content(std::uint64_t id) const;
  std::optional<std::string> attribute(std::uint64_t id, std::string_view name) const;
  std::optional<std::string> property(std::uint64_t id, std::string_view name) const;
  // Elements that got a "mounted" listener in the last applied batch.
  const std::vector<std::uint64_t>& newly_mounted() const { return mounted_; }

 private:
  std::expected<DomNode*, std::string> get(std::uint64_t id);
  void detach(DomNode* n);
  void forget(DomNode* n);
  std::unordered_map<std::uint64_t, std::unique_ptr<DomNode>> nodes_;
  struct Template {
    std::vector<std::unique_ptr<DomNode>> all;
    std::vector<DomNode*> roots;
  };
  std::map<std::uint64_t, Template> templates_;
  std::vector<std::uint64_t> mounted_;
  mutable bool xml_dirty_ = true;
  struct Xml;
  mutable std::unique_ptr<Xml> xml_;
};

// One script evaluated in the test page; the test plays the page's part.
class TestEvaluation {
 public:
  explicit TestEvaluation(std::string script);
  const std::string& script() const { return script_; }
  // The script returns `result` / throws `error` / calls uihost.send(value).
  void reply(support::Json result);
  void fail(std::string error);
  void send_to_host(support::Json value);
  // The page lets the script go, as when its evaluation fails or the page
  // is gone: the result fails with `error` (unless already given) and every
  // wait for a further value ends with an error.
  void drop(std::string error);
  // What the host sent with Evaluator::send, in order.
  const std::vector<support::Json>& received() const { return received_; }
  bool answered() const { return answered_; }

 private:
  friend class TestEvaluatorBackend;
  friend class TestDocument;
  std::string script_;
  std::vector<support::Json> received_;
  bool answered_ = false;
  std::optional<Sender<support::Json>> values_;
  std::optional<Sender<EvalResult<support::Json>>> result_;
  std::shared_ptr<class TestEvaluatorBackend> backend_;
};

struct HeadElement {
  std::string tag;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::optional<std::string> contents;
};

// The document of the test page: records titles, head elements and scripts;
// a responder answers scripts as they are evaluated.
class TestDocument final : public Document {
 public:
  Evaluator eval(std::string script) override;
  void set_title(std::string title) override { title_ = std::move(title); }
  void create_head_element(std::string tag, std::vector<std::pair<std::string, std::string>> attributes,
                           std::optional<std::string> contents) override {
    head_.push_back(HeadElement{std::move(tag), std::move(attributes), std::move(contents)});
  }
  void set_responder(std::function<void(TestEvaluation&)> responder) { responder_ = std::move(responder); }
  const std::vector<std::shared_ptr<TestEvaluation>>& evaluations() const { return evals_; }
  const std::string& title() const { return title_; }
  const std::vector<HeadElement>& head() const { return head_; }

 private:
  std::vector<std::shared_ptr<TestEvaluation>> evals_;
  std::function<void(TestEvaluation&)> responder_;
  std::string title_;
  std::vector<HeadElement> head_;
};

// Answers for mounted elements: rectangles and scroll figures by id; scroll
// and focus requests are recorded. An id without an answer fails the way the
// page fails for an element it no longer knows.
class TestElements final : public MountedBackend {
 public:
  struct Figures {
    Rect rect;
    Size2 scroll_size;
    Point2 scroll_offset;
  };
  void set(std::uint64_t id, Figures f) { figures_[id] = f; }
  Task<MountedResult<Rect>> client_rect(std::uint64_t id) override;
  Task<MountedResult<Size2>> scroll_size(std::uint64_t id) override;
  Task<MountedResult<Point2>> scroll_offset(std::uint64_t id) override;
  Task<MountedResult<void>> scroll_to(std::uint64_t id, ScrollBehavior behavior) override;
  Task<MountedResult<void>> set_focus(std::uint64_t id, bool focus) override;
  const std::vector<std::pair<std::uint64_t, ScrollBehavior>>& scrolls() const { return scrolls_; }
  const std::vector<std::pair<std::uint64_t, bool>>& focus_calls() const { return focus_; }

 private:
  std::map<std::uint64_t, Figures> figures_;
  std::vector<std::pair<std::uint64_t, ScrollBehavior>> scrolls_;
  std::vector<std::pair<std::uint64_t, bool>> focus_;
};

// A page in a test: a VirtualDom on a virtual clock whose batches a TestDom
// applies, with a TestDocument and TestElements provided.
class TestApp {
 public:
  explicit TestApp(Element root);
  template <typename P>
  TestApp(Element (*root)(const P&), P props) : TestApp(component(root, std::move(props))) {}
  ~TestApp();

  template <typename T>
  void provide_root_context(T value) {
    vdom_->provide_root_context(std::move(value));
  }

  VirtualDom& vdom() { return *vdom_; }
  TestDom& dom() { return dom_; }
  TestDocument& document() { return *document_; }
  TestElements& elements() { return *elements_; }
  VirtualClock& clock() { return *clock_; }

  // The first batch (a no-op after the first call; other calls start it).
  void start();
  // Runs ready tasks, renders and applies batches until nothing is left.
  void settle();
  // Moves the virtual clock on by `ms`, stopping at every timer due on the way.
  void advance(std::int64_t ms);

  // Dispatches an event to the element `xpath` names (exactly one) and
  // settles; answers whether the default was prevented.
  bool dispatch(std::string_view xpath, std::string_view name, EventPayload payload, bool bubbles = true);
  bool dispatch_to(std::uint64_t id, std::string_view name, EventPayload payload, bool bubbles = true);
  bool click(std::string_view xpath);
  bool key_down(std::string_view xpath, std::string key, bool shift = false);
  // An "input" event with the whole new value, as a form control reports it.
  bool input(std::string_view xpath, std::string value);

  std::vector<std::uint64_t> find(std::string_view xpath);
  // The one element `xpath` names; a test failure when there is not exactly one.
  std::uint64_t find_one(std::string_view xpath);
  std::string html();
  std::string text(std::string_view xpath);
  std::uint64_t renders(std::string_view component) {
    start();
    return vdom_->render_count(component);
  }
  std::size_t batches_applied() const { return batches_; }
  // Keeps every batch applied from now on (for replaying them elsewhere).
  void keep_batches() { keep_ = true; }
  std::vector<std::vector<std::uint8_t>>& batches() { return kept_; }

 private:
  void apply(std::vector<std::uint8_t> batch);
  std::shared_ptr<VirtualClock> clock_;
  std::shared_ptr<TestDocument> document_;
  std::shared_ptr<TestElements> elements_;
  std::unique_ptr<VirtualDom> vdom_;
  TestDom dom_;
  EditEncoder encoder_;
  bool started_ = false;
  std::size_t batches_ = 0;
  bool keep_ = false;
  std::vector<std::vector<std::uint8_t>> kept_;
};

// Event data for simulated events.
MouseData mouse_at(double x = 0, double y = 0);
KeyboardData key(std::string key, bool shift = false);
FormData form_value(std::string value);

}  // namespace ui_runtime::testing
