#pragma once
// Reading rendered element trees back in tests: a compact serial form, text
// and the elements of a tree.
#include <functional>
#include <string>
#include <vector>

#include <ui_runtime/element.hpp>

namespace markdown_test {

// <tag a="v">children</tag> with text escaped; classes only when asked.
std::string shape(const ui_runtime::Element& e, bool with_classes = false);
std::string shape(const std::vector<ui_runtime::Element>& list, bool with_classes = false);
// All text of the tree, in order.
std::string text_of(const std::vector<ui_runtime::Element>& list);
// Every tag element of the trees, depth first, without recursion.
void each_element(const std::vector<ui_runtime::Element>& list, const std::function<void(const ui_runtime::Element&)>& f);
// The value of attribute `name`, or empty.
std::string attr(const ui_runtime::Element& e, const std::string& name);
bool has_attr(const ui_runtime::Element& e, const std::string& name);
// The largest number of nested tag elements.
std::size_t depth_of(const std::vector<ui_runtime::Element>& list);

}  // namespace markdown_test
