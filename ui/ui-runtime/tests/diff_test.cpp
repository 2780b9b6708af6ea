// The patched DOM after random list changes equals a fresh render, keyed
// nodes keep their identity, and deep trees mount without recursion.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kit.hpp"
#include "ui_runtime/virtual_dom.hpp"

namespace ui_runtime {
namespace {

using testing::TestApp;
using testing::TestDom;

struct Item {
  int key;
  std::string text;
  int shape;  // 0: one li, 1: a keyed fragment of two nodes, 2: a keyed component, 3: an unkeyed li
  friend bool operator==(const Item&, const Item&) = default;
};

struct RowProps {
  std::string text;
  friend bool operator==(const RowProps&, const RowProps&) = default;
};
Element Row(const RowProps& p) { return h("li").cls("row").child(text(p.text)); }

Element render_item(const Item& it) {
  std::string k = std::to_string(it.key);
  // Every other key is longer than a key held in place, and they all share
  // their first sixteen bytes.
  std::string key = it.key % 2 == 1 ? "a-long-row-key--" + k : k;
  switch (it.shape) {
    case 1: return fragment({h("li").attr("data-k", k).child(text(it.text)), text("|")}).key(key);
    case 2: return component(Row, RowProps{it.text}).key(key);
    case 3: return h("li").attr("data-u", k).child(text(it.text));
    default: return h("li").attr("data-k", k).child(text(it.text)).key(key);
  }
}

struct ListProps {
  Signal<std::vector<Item>>* out;
  std::vector<Item> initial;
  bool wrap_in_fragment;
  friend bool operator==(const ListProps& a, const ListProps& b) { return a.out == b.out; }
};

Element List(const ListProps& p) {
  auto items = use_signal(p.initial);
  *p.out = items;
  std::vector<Element> children;
  for (const auto& it : items.read()) children.push_back(render_item(it));
  if (p.wrap_in_fragment) {
    // The list sits in a fragment between two siblings: its end is not its parent's end.
    return h("div").children({text("before"), fragment(std::move(children)), text("after")});
  }
  return h("ul").children(std::move(children));
}

std::vector<std::uint64_t> ids_by_key(TestDom& dom) {
  std::vector<std::uint64_t> out;
  for (auto id : dom.query("//*[@data-k]")) out.push_back(id);
  return out;
}

class RandomLists : public ::testing::TestWithParam<std::tuple<unsigned, bool>> {};

TEST_P(RandomLists, PatchedDomEqualsAFreshRenderAndKeepsKeyedNodes) {
  auto [seed, wrapped] = GetParam();
  std::mt19937 rng(seed);
  Signal<std::vector<Item>> items;
  std::vector<Item> initial;
  int next_key = 0;
  for (int i = 0; i < 8; ++i) initial.push_back({next_key++, "t" + std::to_string(i), i % 3});
  TestApp app(List, ListProps{&items, initial, wrapped});
  app.start();
  for (int step = 0; step < 60; ++step) {
    auto list = items.peek();
    int ops = 1 + static_cast<int>(rng() % 4);
    for (int o = 0; o < ops; ++o) {
      unsigned what = rng() % 5;
      if (what == 0 || list.empty()) {
        auto pos = list.empty() ? 0 : rng() % (list.size() + 1);
        list.insert(list.begin() + pos, Item{next_key++, "n" + std::to_string(step), static_cast<int>(rng() % 3)});
      } else if (what == 1) {
        list.erase(list.begin() + rng() % list.size());
      } else if (what == 2) {
        auto from = rng() % list.size();
        auto it = list[from];
        list.erase(list.begin() + from);
        list.insert(list.begin() + rng() % (list.size() + 1), it);
      } else if (what == 3) {
        list[rng() % list.size()].text = "c" + std::to_string(step);
      } else {
        std::shuffle(list.begin(), list.end(), rng);
      }
    }
    // Where each surviving key's element is now, by id.
    std::map<int, std::uint64_t> before;
    for (auto id : ids_by_key(app.dom())) before[std::stoi(*app.dom().attribute(id, "data-k"))] = id;
    items.set(list);
    app.settle();

    Signal<std::vector<Item>> fresh_items;
    TestApp fresh(List, ListProps{&fresh_items, list, wrapped});
    ASSERT_EQ(app.html(), fresh.html()) << "seed " << seed << " step " << step;
    for (auto id : ids_by_key(app.dom())) {
      int k = std::stoi(*app.dom().attribute(id, "data-k"));
      if (before.count(k)) {
        EXPECT_EQ(before[k], id) << "key " << k << " lost its node";
      }
    }
  }
  // A page reload gets the same tree again, with fresh ids.
  TestDom reloaded;
  EditEncoder enc;
  app.vdom().rebuild(enc);
  ASSERT_TRUE(reloaded.apply(enc.take()));
  EXPECT_EQ(reloaded.serialize(), app.html());
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomLists,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u, 5u), ::testing::Bool()));

// Moving one row of many is a constant number of operations.
TEST(Diff, MovingOneKeyedRowIsOneMove) {
  Signal<std::vector<Item>> items;
  std::vector<Item> initial;
  for (int i = 0; i < 200; ++i) initial.push_back({i, "t", 0});
  TestApp app(List, ListProps{&items, initial, false});
  app.start();
  auto list = items.peek();
  std::rotate(list.begin() + 10, list.begin() + 11, list.begin() + 150);  // row 10 moves to 149
  items.set(list);
  EditEncoder enc;
  app.vdom().render_dirty(enc);
  auto edits = decode_batch(enc.take());
  ASSERT_TRUE(edits);
  EXPECT_LE(edits->size(), 3u);
}

// One row moves while rows before it, between, after it and the row itself
// change: the page equals a fresh render, keyed rows keep their nodes and the
// batch holds the move and the changed texts only. A list with an unkeyed row
// is matched by position and still renders right.
TEST(Diff, OneMovedRowAmongChangedRows) {
  struct Case {
    const char* what;
    int from, to;
    std::vector<int> changed;  // by key
    int unkeyed = -1;          // this key's row has no key
  };
  const std::vector<Case> cases = {
      {"forward across the list", 10, 149, {5, 60, 10, 180}},
      {"backward across the list", 149, 10, {5, 60, 149, 180}},
      {"two neighbours swap", 10, 11, {10, 11, 12}},
      {"the first row to the end", 0, 199, {0, 100}},
      {"the last row to the front", 199, 0, {199, 1}},
      {"an unkeyed row in the middle", 10, 149, {60}, 50},
      {"an unkeyed row after the move", 10, 149, {60}, 190},
      {"an unkeyed row before the move", 10, 149, {60}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Signal<std::vector<Item>> items;
    std::vector<Item> initial;
    for (int i = 0; i < 200; ++i) initial.push_back({i, "t" + std::to_string(i), i == c.unkeyed ? 3 : i % 3});
    TestApp app(List, ListProps{&items, initial, false});
    app.start();
    std::map<int, std::uint64_t> before;
    for (auto id : ids_by_key(app.dom())) before[std::stoi(*app.dom().attribute(id, "data-k"))] = id;

    auto list = items.peek();
    auto it = list[static_cast<std::size_t>(c.from)];
    list.erase(list.begin() + c.from);
    list.insert(list.begin() + c.to, it);
    for (auto& row : list) {
      if (std::count(c.changed.begin(), c.changed.end(), row.key)) row.text = "changed";
    }
    items.set(list);
    EditEncoder enc;
    app.vdom().render_dirty(enc);
    auto batch = enc.take();
    auto edits = decode_batch(batch);
    ASSERT_TRUE(edits);
    ASSERT_TRUE(app.dom().apply(batch));

    Signal<std::vector<Item>> fresh_items;
    TestApp fresh(List, ListProps{&fresh_items, list, false});
    EXPECT_EQ(app.html(), fresh.html());
    if (c.unkeyed >= 0) continue;
    EXPECT_LE(edits->size(), 3 + c.changed.size());
    for (auto id : ids_by_key(app.dom())) {
      int k = std::stoi(*app.dom().attribute(id, "data-k"));
      EXPECT_EQ(before[k], id) << "key " << k << " lost its node";
    }
  }
}

TEST(Diff, DuplicateKeysAreLoggedAndStillRender) {
  std::vector<std::string> logged;
  auto prev = set_log_sink([&](const std::string& m) { logged.push_back(m); });
  Signal<std::vector<Item>> items;
  TestApp app(List, ListProps{&items, {{1, "a", 0}, {1, "b", 0}}, false});
  EXPECT_EQ(app.html(), "<ul><li data-k=\"1\">a</li><li data-k=\"1\">b</li></ul>");
  set_log_sink(prev);
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged[0].find("duplicate key \"a-long-row-key--1\""), std::string::npos);
}

// ---- deep trees ----

struct DeepProps {
  int depth;
  friend bool operator==(const DeepProps&, const DeepProps&) = default;
};

Element Deep(const DeepProps& p) {
  auto label = use_signal(std::string("x"));
  Element inner = h("span").child(text(label.read()));
  for (int i = 0; i < p.depth; ++i) inner = h("div").child(std::move(inner));
  return h("section").on("click", [label](Event&) { label.set("y"); }).child(std::move(inner));
}

TEST(Diff, AHundredThousandDeepTreeMountsPatchesAndUnmounts) {
  constexpr int kDepth = 100000;
  TestApp app(Deep, DeepProps{kDepth});
  app.start();
  EXPECT_EQ(app.dom().node_count(), static_cast<std::size_t>(kDepth + 4));  // root, section, divs, span, text
  auto html = app.html();
  EXPECT_EQ(html.size(), std::string("<section></section>").size() + kDepth * std::string("<div></div>").size() +
                             std::string("<span>x</span>").size());
  app.dispatch("/uiroot/section", "click", testing::mouse_at());
  EXPECT_NE(app.html().find("<span>y</span>"), std::string::npos);
}

}  // namespace
}  // namespace ui_runtime
