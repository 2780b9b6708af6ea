#include "tree.hpp"

#include <algorithm>
#include <utility>

namespace markdown_test {

using ui_runtime::Element;
using ui_runtime::NodeKind;

namespace {

void escape_into(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
}

// Iterative, as trees of outside input may be deep.
void shape_into(std::string& out, const Element& root, bool with_classes) {
  struct Frame {
    const Element* e;
    std::size_t next;
  };
  std::vector<Frame> stack;
  auto open = [&](const Element& e) {
    if (e.kind() == NodeKind::Text) {
      escape_into(out, e.text());
      return false;
    }
    if (e.kind() != NodeKind::Tag && e.kind() != NodeKind::Fragment) return false;
    if (e.kind() == NodeKind::Tag) {
      out.append("<").append(e.tag());
      for (const auto& a : e.attributes()) {
        if (a.name == "class" && !with_classes) continue;
        out += " " + a.name + "=\"";
        escape_into(out, a.value.view());
        out += "\"";
      }
      out += ">";
    }
    return true;
  };
  if (!open(root)) return;
  stack.push_back({&root, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.e->children().size()) {
      const Element& c = f.e->children()[f.next++];
      if (open(c)) stack.push_back({&c, 0});
      continue;
    }
    if (f.e->kind() == NodeKind::Tag) out.append("</").append(f.e->tag()).append(">");
    stack.pop_back();
  }
}

}  // namespace

std::string shape(const Element& e, bool with_classes) {
  std::string out;
  shape_into(out, e, with_classes);
  return out;
}

std::string shape(const std::vector<Element>& list, bool with_classes) {
  std::string out;
  for (const auto& e : list) shape_into(out, e, with_classes);
  return out;
}

std::string text_of(const std::vector<Element>& list) {
  std::string out;
  std::vector<const Element*> todo;
  for (auto it = list.rbegin(); it != list.rend(); ++it) todo.push_back(&*it);
  while (!todo.empty()) {
    const Element* e = todo.back();
    todo.pop_back();
    if (e->kind() == NodeKind::Text) out += e->text();
    for (auto it = e->children().rbegin(); it != e->children().rend(); ++it) todo.push_back(&*it);
  }
  return out;
}

void each_element(const std::vector<Element>& list, const std::function<void(const Element&)>& f) {
  std::vector<const Element*> todo;
  for (auto it = list.rbegin(); it != list.rend(); ++it) todo.push_back(&*it);
  while (!todo.empty()) {
    const Element* e = todo.back();
    todo.pop_back();
    if (e->kind() == NodeKind::Tag) f(*e);
    for (auto it = e->children().rbegin(); it != e->children().rend(); ++it) todo.push_back(&*it);
  }
}

std::string attr(const Element& e, const std::string& name) {
  for (const auto& a : e.attributes()) {
    if (a.name == name) return std::string(a.value.view());
  }
  return {};
}

bool has_attr(const Element& e, const std::string& name) {
  return std::any_of(e.attributes().begin(), e.attributes().end(), [&](const auto& a) { return a.name == name; });
}

std::size_t depth_of(const std::vector<Element>& list) {
  std::size_t best = 0;
  std::vector<std::pair<const Element*, std::size_t>> todo;
  for (const auto& e : list) todo.push_back({&e, 1});
  while (!todo.empty()) {
    auto [e, d] = todo.back();
    todo.pop_back();
    if (e->kind() != NodeKind::Tag) continue;
    best = std::max(best, d);
    for (const auto& c : e->children()) todo.push_back({&c, d + 1});
  }
  return best;
}

}  // namespace markdown_test
