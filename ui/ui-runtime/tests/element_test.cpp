// Building elements: children keep their order and identity however they are
// added, a shared element is copied before it changes, attributes replace by
// name and namespace, and a long chain of only children drops without
// recursion.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ui_runtime/element.hpp"

namespace ui_runtime {
namespace {

std::vector<const void*> identities(std::span<const Element> list) {
  std::vector<const void*> out;
  for (const Element& e : list) out.push_back(e.identity());
  return out;
}

std::vector<Element> texts(int n, const std::string& prefix) {
  std::vector<Element> out;
  for (int i = 0; i < n; ++i) out.push_back(text(prefix + std::to_string(i)));
  return out;
}

TEST(Element, ChildrenKeepOrderAndIdentityHoweverTheyAreAdded) {
  // Counts around one child (kept in the node), a few (a short list) and
  // more than a short list holds.
  for (int n : {0, 1, 2, 3, 32, 33, 100}) {
    SCOPED_TRACE(n);
    const std::vector<Element> first = texts(n, "a");
    const std::vector<Element> second = texts(n, "b");
    std::vector<const void*> want = identities(first);
    for (const void* id : identities(second)) want.push_back(id);

    Element one_by_one = h("p");
    for (const Element& e : first) one_by_one.child(e);
    for (const Element& e : second) one_by_one.child(e);
    EXPECT_EQ(identities(one_by_one.children()), want);

    Element as_lists = h("p");
    as_lists.children(first).children(second);
    EXPECT_EQ(identities(as_lists.children()), want);

    Element taken = h("p");
    std::vector<Element> buffer = first;
    taken.take_children(buffer);
    EXPECT_TRUE(buffer.empty());
    buffer = second;
    taken.take_children(buffer);
    EXPECT_EQ(identities(taken.children()), want);

    Element mixed = fragment(first);
    for (const Element& e : second) mixed.child(e);
    EXPECT_EQ(identities(mixed.children()), want);
  }
}

TEST(Element, ASharedElementIsCopiedBeforeItChanges) {
  for (int n : {0, 1, 2, 40}) {
    SCOPED_TRACE(n);
    Element original = h("ul");
    original.children(texts(n, "x")).cls("list");
    const std::vector<const void*> before = identities(original.children());

    Element copy = original;
    copy.child(text("more")).cls("changed");
    EXPECT_EQ(identities(original.children()), before);
    ASSERT_EQ(original.attributes().size(), 1u);
    EXPECT_EQ(original.attributes()[0].value, "list");

    ASSERT_EQ(copy.children().size(), before.size() + 1);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(copy.children()[i].identity(), before[i]);
    EXPECT_EQ(copy.children().back().text(), "more");
    EXPECT_EQ(copy.attributes()[0].value, "changed");
  }
}

TEST(Element, AttributeValuesOfEveryLengthAndRoomKeepTheirTexts) {
  // Values around the length held in place, static ones, copies of a view
  // and a long one; tags made with less, as much and more room than they
  // use, and one copied when shared.
  const std::string long_text(300, 'q');
  const std::vector<std::string> values = {"", "a", "abc", "abcdefg", "abcdefgh", "0123456789abcdef",
                                           "0123456789abcdefghijk", "0123456789abcdefghijkl",
                                           "0123456789abcdefghijklm", long_text};
  for (std::size_t room : {std::size_t{0}, std::size_t{2}, std::size_t{5}, std::size_t{12}}) {
    SCOPED_TRACE(room);
    Element e = h("circle", room);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::string name = "a" + std::to_string(i);
      if (i % 3 == 0) {
        e.attr(name, values[i]);
      } else if (i % 3 == 1) {
        e.attr(name, AttrValue::copy_of(values[i]));
      } else {
        e.attr(name, StaticText("static"));
        e.attr(name, AttrValue(values[i]));  // replaces in place
      }
    }
    e.attr_ns("href", long_text, "http://www.w3.org/1999/xlink").flag("hidden", true);
    Element shared = e;
    shared.attr("a1", StaticText("changed")).flag("hidden", false);
    for (const Element* el : {&e, &shared}) {
      const auto attrs = el->attributes();
      ASSERT_EQ(attrs.size(), values.size() + (el == &e ? 2 : 1));
      for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(attrs[i].name, "a" + std::to_string(i));
        EXPECT_TRUE(attrs[i].ns().empty());
        EXPECT_EQ(attrs[i].value.view(), el == &shared && i == 1 ? std::string("changed") : values[i]) << i;
      }
      EXPECT_EQ(attrs[values.size()].ns(), "http://www.w3.org/1999/xlink");
      EXPECT_EQ(attrs[values.size()].value, long_text);
    }
    EXPECT_EQ(e.tag(), "circle");
  }
  // Values copied and moved keep their texts and leave a moved-from value
  // empty.
  for (const std::string& v : values) {
    AttrValue a = AttrValue::copy_of(v);
    AttrValue b = a;
    AttrValue c = std::move(a);
    EXPECT_EQ(b, v);
    EXPECT_EQ(c, v);
    EXPECT_TRUE(a.empty());  // NOLINT: read after the move on purpose
    b = c;
    c = AttrValue(StaticText("s"));
    EXPECT_EQ(b, v);
    EXPECT_EQ(c, "s");
  }
}

TEST(Element, TagsAndKeysOfEveryLengthKeepTheirTexts) {
  // Around the length held in place, and a long one; through a copy of a
  // shared element and of a shared component placement.
  const std::vector<std::string> texts = {"", "a", "li", "polyline", "foreignObject", "linearGradient_",
                                          "animateTransform", std::string(70, 'k')};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    Element tag = h(t).key(t);
    ASSERT_NE(tag.key(), nullptr);
    EXPECT_EQ(tag.tag(), t);
    EXPECT_EQ(*tag.key(), t);
    Element shared = tag;
    shared.key(t + "!").cls("x");
    EXPECT_EQ(*tag.key(), t);
    EXPECT_EQ(*shared.key(), t + "!");
    EXPECT_EQ(shared.tag(), t);
    EXPECT_FALSE(*tag.key() == *shared.key());
    EXPECT_EQ(*tag.key(), ShortText(t));

    Element row = fragment().key(t);
    Element again = row;
    again.key(t);
    EXPECT_EQ(*row.key(), *again.key());
    EXPECT_EQ(row.tag(), "");
  }
  // A name in a namespace is another name than the same text without one.
  const AttrName plain("href"), linked = AttrName::qualified("href", "http://www.w3.org/1999/xlink");
  const AttrName linked_copy = linked;
  EXPECT_FALSE(plain == linked);
  EXPECT_EQ(linked, linked_copy);
  EXPECT_EQ(linked.view(), "href");
  EXPECT_EQ(linked_copy.ns(), "http://www.w3.org/1999/xlink");
  EXPECT_TRUE(AttrName::qualified("href", "") == plain);
}

TEST(Element, AttributesReplaceByNameAndNamespace) {
  static constexpr char kHref[] = "http://www.w3.org/1999/xlink";
  Element e = h("use");
  e.cls(StaticText{"a"})
      .attr("id", "first")
      .cls("b")
      .attr_ns("href", "#one", kHref)
      .attr("href", StaticText{"#plain"})
      .attr_ns("href", "#two", kHref)
      .attr("id", StaticText{"second"})
      .flag("hidden", true);
  struct Want {
    const char* name;
    const char* ns;
    const char* value;
  };
  const Want want[] = {{"class", "", "b"}, {"id", "", "second"}, {"href", kHref, "#two"},
                       {"href", "", "#plain"}, {"hidden", "", ""}};
  ASSERT_EQ(e.attributes().size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(e.attributes()[i].name, want[i].name) << i;
    EXPECT_EQ(e.attributes()[i].ns(), want[i].ns) << i;
    EXPECT_EQ(e.attributes()[i].value, want[i].value) << i;
  }
  e.flag("hidden", false);
  EXPECT_EQ(e.attributes().size(), std::size(want) - 1);
  // A text has no attributes to set.
  Element t = text("x");
  t.cls(StaticText{"ignored"}).attr("id", "ignored");
  EXPECT_TRUE(t.attributes().empty());
}

TEST(Element, AttributeNamesOfEveryLengthReplaceByTheirWholeText) {
  // Lengths around those held in place (up to 15 bytes) and on the heap,
  // names that share all but their last byte, and one name that is the
  // start of another.
  const std::vector<std::string> names = {"d", "cx", "fill", "viewBox", "font-siz", "font-size", "aria-labelledby",
                                          "aria-labelledbx", "stroke-dasharray", "stroke-dasharrax",
                                          "preserveAspectRatio", std::string(40, 'n'), std::string(41, 'n')};
  for (std::size_t room : {std::size_t{0}, std::size_t{4}}) {
    SCOPED_TRACE(room);
    Element e = h("g", room);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i % 2 == 0) {
        e.attr(std::string_view(names[i]), AttrValue::copy_of("first"));
      } else {
        e.attr(std::string(names[i]), "first");
      }
    }
    // Set again, by each kind of name: the same places, new values.
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i % 3 == 0) {
        e.attr(std::string_view(names[i]), StaticText("again"));
      } else if (i % 3 == 1) {
        e.attr(std::string(names[i]), std::to_string(i));
      } else {
        e.attr_ns(std::string(names[i]), std::to_string(i), "");
      }
    }
    Element shared = e;
    shared.flag(names[8], false).flag(names[1], false);
    for (const Element* el : {&e, &shared}) {
      std::vector<std::string> want_names;
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (el == &shared && (i == 8 || i == 1)) continue;
        want_names.push_back(names[i]);
      }
      const auto attrs = el->attributes();
      ASSERT_EQ(attrs.size(), want_names.size());
      for (std::size_t k = 0; k < attrs.size(); ++k) {
        EXPECT_EQ(attrs[k].name, want_names[k]);
        EXPECT_EQ(attrs[k].name.size(), want_names[k].size());
        EXPECT_TRUE(attrs[k].ns().empty());
      }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(e.attributes()[i].value, i % 3 == 0 ? std::string("again") : std::to_string(i)) << names[i];
    }
  }
  // Names copied and moved keep their texts, a moved-from name is empty,
  // and equal texts are equal names whichever way they were made.
  for (const std::string& n : names) {
    AttrName a(n);
    AttrName b = a;
    AttrName c = std::move(a);
    EXPECT_EQ(b, n);
    EXPECT_EQ(c, b);
    EXPECT_TRUE(a.empty());  // NOLINT: read after the move on purpose
    EXPECT_EQ(a, AttrName(""));
    a = c;
    EXPECT_EQ(AttrName(std::string_view(n)), AttrName(std::string(n)));
    EXPECT_FALSE(AttrName(n + "x") == a);
    EXPECT_FALSE(AttrName(n.substr(0, n.size() - 1)) == a);
  }
}

struct SharedRowProps {
  std::string label;
  friend bool operator==(const SharedRowProps&, const SharedRowProps&) = default;
};
Element SharedRow(const SharedRowProps& p) { return h("li").child(text(p.label)); }

TEST(Element, HandlesCopiedAndDroppedOnSeveralThreadsKeepTheTreeUntilTheLast) {
  // A component placement, a keyed tag with children and a text, shared by
  // threads that copy and drop handles to them at once: the count may lose
  // no change, or a node goes while a handle still reads it.
  Element tree =
      h("ul").key("list").children({component(SharedRow, SharedRowProps{"first"}).key("a"), text("second"), h("li")});
  const Element shared_row = tree.children()[0];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&tree, &shared_row] {
      for (int i = 0; i < 20000; ++i) {
        Element a = tree;
        Element b = shared_row;
        Element c = a.children()[1];
        Element d = std::move(b);
        (void)d;
        (void)c;
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(tree.children().size(), 3u);
  EXPECT_EQ(*tree.key(), "list");
  EXPECT_EQ(tree.children()[0].identity(), shared_row.identity());
  EXPECT_EQ(*shared_row.key(), "a");
  EXPECT_EQ(tree.children()[1].text(), "second");
  // The last handles go here: the tree drops whole.
  Element alone = shared_row;
  tree = Element();
  EXPECT_EQ(alone.component_base()->name(), "SharedRow");
}

TEST(Element, ALongChainOfOnlyChildrenDropsWithoutRecursion) {
  Element chain = text("leaf");
  for (int i = 0; i < 200000; ++i) chain = std::move(h(i % 2 == 0 ? "span" : "em").child(std::move(chain)));
  EXPECT_EQ(chain.children().size(), 1u);
  chain = Element();  // would overflow the stack if each level released the next
  EXPECT_TRUE(chain.is_empty());
}

}  // namespace
}  // namespace ui_runtime
