// Whatever the Markdown, only the renderer's own elements and attributes come
// out, links only to accepted destinations and pictures only from the text.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "parlora_ui/components/markdown_view.hpp"

namespace {

using ui_runtime::Element;
using ui_runtime::NodeKind;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}

bool allowed_attribute(std::string_view tag, std::string_view name) {
  if (name == "class") return true;
  if (tag == "a") return name == "href" || name == "target" || name == "rel";
  if (tag == "img") return name == "src" || name == "alt" || name == "title";
  if (tag == "input") return name == "type" || name == "checked" || name == "disabled";
  return false;
}

void check(const Element& e) {
  static const std::set<std::string, std::less<>> tags = {"p",  "h1",   "h2",    "h3",    "h4",    "blockquote", "ol",
                                             "ul", "li",   "input", "pre",   "code",  "span",       "hr",
                                             "br", "div",  "table", "thead", "tbody", "tr",         "th",
                                             "td", "em",   "strong", "s",    "a",     "img"};
  if (e.kind() == NodeKind::Text) return;
  if (e.kind() != NodeKind::Tag) std::abort();
  if (!tags.contains(e.tag())) std::abort();
  if (!e.listeners().empty() || !e.properties().empty()) std::abort();
  for (const auto& a : e.attributes()) {
    if (!allowed_attribute(e.tag(), a.name) || !a.ns().empty()) std::abort();
    if (a.name == "href") {
      std::string t = lower(trim(a.value));
      if (!(t.empty() || t[0] == '#' || t.starts_with("https://") || t.starts_with("http://") ||
            t.starts_with("mailto:"))) {
        std::abort();
      }
    }
    if (a.name == "src" && !lower(trim(a.value)).starts_with("data:image/")) std::abort();
    if (a.name == "type" && a.value != "checkbox") std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<const Element*> todo;
  auto blocks = parlora_ui::components::markdown_view::markdown_blocks(text);
  for (const auto& b : blocks) todo.push_back(&b);
  while (!todo.empty()) {
    const Element* e = todo.back();
    todo.pop_back();
    check(*e);
    for (const auto& c : e->children()) todo.push_back(&c);
  }
  return 0;
}
