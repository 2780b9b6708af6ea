// The batch decoder and the test DOM reject malformed batches clearly.
#include <string>
#include <vector>

#include "kit.hpp"

namespace ui_runtime {
namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<std::uint8_t> out;
  for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(Edits, EncodedOperationsDecodeBack) {
  EditEncoder enc;
  enc.create_element(300, "div", "");
  enc.set_attribute(300, "title", "", "a\"b");
  enc.create_text(301, "héllo");
  enc.append_children(1);
  enc.append_to(0, 1);
  enc.set_property(300, "value", "x");
  enc.load_template(2, 1, kMaxEditNumber);
  auto d = decode_batch(enc.take());
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->size(), 7u);
  EXPECT_EQ((*d)[0].id, 300u);
  EXPECT_EQ((*d)[0].name, "div");
  EXPECT_EQ((*d)[1].value, "a\"b");
  EXPECT_EQ((*d)[2].value, "héllo");
  EXPECT_EQ((*d)[4].n, 1u);
  EXPECT_EQ((*d)[6].tmpl, 2u);
  EXPECT_EQ((*d)[6].id, kMaxEditNumber);
  EXPECT_TRUE(enc.empty());
}

// Text that is not UTF-8 (a file's name or content) goes as U+FFFD, so the
// page, which reads batches strictly, always decodes what it is sent.
TEST(Edits, TextThatIsNotUtf8GoesAsReplacementCharacters) {
  EditEncoder enc;
  enc.create_text(1, "a\xff" "b\xe2\x82");
  enc.set_attribute(1, "ti\xc0tle", "", "\xed\xa0\x80");
  auto d = decode_batch(enc.take());
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ((*d)[0].value, "a\uFFFDb\uFFFD");
  EXPECT_EQ((*d)[1].name, "ti\uFFFDtle");
  EXPECT_EQ((*d)[1].value, "\uFFFD\uFFFD\uFFFD");
}

TEST(Edits, MalformedBatchesFailWithAReason) {
  struct Case {
    std::vector<std::uint8_t> batch;
    std::string error;
  };
  std::vector<Case> cases = {
      {bytes({}), "missing \"QE\" header"},
      {bytes({'Q', 'E', 2}), "unsupported edit batch version 2"},
      {bytes({'Q', 'E', 1, 99}), "unknown edit operation 99 at byte 3"},
      {bytes({'Q', 'E', 1, 2, 5}), "ends inside an operation"},
      {bytes({'Q', 'E', 1, 2, 5, 4, 'a'}), "runs past the end"},
      {bytes({'Q', 'E', 1, 2, 5, 1, 0xff}), "not UTF-8"},
      {bytes({'Q', 'E', 1, 4, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 1}), "too large"},
  };
  for (const auto& c : cases) {
    auto d = decode_batch(c.batch);
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().find(c.error), std::string::npos) << d.error();
  }
}

TEST(Edits, TheTestDomRejectsOperationsOnMissingNodes) {
  struct Case {
    void (*write)(EditEncoder&);
    std::string error;
  };
  std::vector<Case> cases = {
      {[](EditEncoder& e) { e.set_text(5, "x"); }, "no node with id 5"},
      {[](EditEncoder& e) { e.append_to(0, 1); }, "1 nodes asked of a stack of 0"},
      {[](EditEncoder& e) {
         e.create_text(1, "a");
         e.create_text(1, "b");
       },
       "id 1 is already in use"},
      {[](EditEncoder& e) {
         e.create_text(1, "a");
         e.create_text(2, "b");
         e.append_children(1);
       },
       "children added to a text node"},
      {[](EditEncoder& e) { e.remove(0); }, "the root cannot be removed"},
  };
  for (const auto& c : cases) {
    testing::TestDom dom;
    EditEncoder enc;
    c.write(enc);
    auto r = dom.apply(enc.take());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

TEST(Edits, TemplatesCopyWithConsecutiveIds) {
  testing::TestDom dom;
  EditEncoder enc;
  enc.create_element(1, "li", "");
  enc.set_attribute(1, "class", "", "row");
  enc.create_text(2, "x");
  enc.append_children(1);
  enc.save_template(7, 1);
  enc.load_template(7, 0, 10);
  enc.load_template(7, 0, 20);
  enc.append_to(0, 2);
  enc.set_text(21, "y");
  ASSERT_TRUE(dom.apply(enc.take()));
  EXPECT_EQ(dom.serialize(), "<li class=\"row\">x</li><li class=\"row\">y</li>");
  EXPECT_FALSE(dom.exists(1));
}

}  // namespace
}  // namespace ui_runtime
