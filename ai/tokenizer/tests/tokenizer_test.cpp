// Tokenizers on small hand-made descriptions: the UTF-8 rules of decoding,
// the parts that change ids, GGUF vocabularies, and hostile descriptions.
#include <gtest/gtest.h>

#include "tokenizer/tokenizer.hpp"

namespace tokenizer {
namespace {

using Ids = std::vector<std::uint32_t>;

// Lossy decoding writes one U+FFFD (EF BF BD) for a cut-off start of a character, however many
// bytes it has, and one for a byte that fits nowhere. The tail is the number of bytes at the end
// that further input could still complete. "a" E4 B8 holds two bytes of a three-byte character, so
// it gives one mark and a tail of 2. E0 must be followed by A0 to BF, so E0 80 gives two marks and
// a tail of 0.
TEST(Utf8, LossyAndIncompleteTails) {
  struct Case {
    std::string bytes, lossy;
    std::size_t tail;
  };
  const Case cases[] = {
      {"abc", "abc", 0},
      {"\xc3\xbc", "\xc3\xbc", 0},
      {"\xc3", "\xef\xbf\xbd", 1},
      {"a\xe4\xb8", "a\xef\xbf\xbd", 2},
      {"\xf0\x9f\x98", "\xef\xbf\xbd", 3},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", 0},
      {"\x80", "\xef\xbf\xbd", 0},
      {"\xe0\x80", "\xef\xbf\xbd\xef\xbf\xbd", 0},  // overlong: never completes
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", 0},  // a surrogate
      {"\xe4\xb8x", "\xef\xbf\xbdx", 0},
      {"\xff", "\xef\xbf\xbd", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
    EXPECT_EQ(incomplete_utf8_tail(c.bytes), c.tail) << c.bytes;
  }
}

// A byte-level BPE over "hello world" with a few merges, two added tokens
// and a template that puts "<s>" first.
std::string byte_level_json(const std::string& post) {
  return R"({"version":"1.0","added_tokens":[
      {"id":20,"content":"<s>","special":true},
      {"id":21,"content":"<|x|>","special":false,"lstrip":true}],
    "normalizer":null,
    "pre_tokenizer":{"type":"ByteLevel","add_prefix_space":false,"use_regex":true},
    "post_processor":)" + post + R"(,
    "decoder":{"type":"ByteLevel"},
    "model":{"type":"BPE","vocab":{"h":0,"e":1,"l":2,"o":3,"\u0120":4,"w":5,"r":6,"d":7,
      "he":8,"ll":9,"hell":10,"hello":11,"\u0120w":12,"or":13,"\u0120wor":14,"\u0120world":15,"!":16,
      "\u00c3":17,"\u00bc":18,"\u0120worl":19},
      "merges":["h e","l l","he ll","hell o","\u0120 w","o r",["\u0120w","or"],"\u0120wor l","\u0120worl d"]}})";
}

TEST(Tokenizer, ByteLevelBpeAddedTokensAndTemplate) {
  const std::string post =
      R"({"type":"TemplateProcessing","single":[{"SpecialToken":{"id":"<s>","type_id":0}},{"Sequence":{"id":"A","type_id":0}}],
         "special_tokens":{"<s>":{"id":"<s>","ids":[20],"tokens":["<s>"]}}})";
  auto t = Tokenizer::from_json(byte_level_json(post));
  ASSERT_TRUE(t) << t.error().message;
  auto ids = t->encode("hello world!", false);
  ASSERT_TRUE(ids) << ids.error().message;
  EXPECT_EQ(*ids, (Ids{11, 15, 16}));
  // The flag turns on the template, which puts 20 in front.
  EXPECT_EQ(*t->encode("hello", true), (Ids{20, 11}));
  // "<s>" written in the text becomes 20 even with the flag off. No id stands for the space before
  // "<|x|>", because that token's lstrip takes it.
  EXPECT_EQ(*t->encode("<s>hello <|x|>!", false), (Ids{20, 11, 21, 16}));
  // The flag leaves out special tokens, here 20. The rest need not be the ids encoding would
  // choose: 14, 2 and 7 spell " world" as well as 15 does.
  EXPECT_EQ(*t->decode(Ids{20, 11, 14, 2, 7}, true), "hello world");
  EXPECT_EQ(*t->decode(Ids{11, 15, 16}, true), "hello world!");
  EXPECT_EQ(*t->decode(Ids{20, 11}, false), "<s>hello");
  // "ü" is two bytes: one id alone is half a character.
  EXPECT_EQ(*t->encode("\xc3\xbc", false), (Ids{17, 18}));
  EXPECT_EQ(*t->decode(Ids{17}, false), "\xef\xbf\xbd");
  // The raw byte comes back unchanged here, where decode has to put U+FFFD.
  EXPECT_EQ(*t->decode_bytes(Ids{17}, false), "\xc3");
  EXPECT_EQ(*t->decode(Ids{17, 18}, false), "\xc3\xbc");
  EXPECT_EQ(t->token_to_id("hello"), 11u);
  EXPECT_EQ(t->token_to_id("<s>"), 20u);
  // The token's own text is returned, still in the byte-level alphabet: C4 A0 is U+0120, not a
  // space.
  EXPECT_EQ(t->id_to_token(15), "\xc4\xa0world");
  // An id without a token fails the whole call instead of being skipped.
  EXPECT_FALSE(t->decode(Ids{99}, false));
  EXPECT_FALSE(t->encode("\xff", false)) << "not UTF-8";
}

TEST(Tokenizer, HostileDescriptionsAreRefused) {
  const std::string ok = byte_level_json("null");
  // The unchanged description must load, or the refusals below would prove nothing about the one
  // spot each edit changes.
  ASSERT_TRUE(Tokenizer::from_json(ok));
  // Replaces the first match only, so `from` must be long enough to pick its place:
  // {"type":"ByteLevel"} with its closing brace finds the decoder, as the pre-tokenizer's object
  // goes on with a comma.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = ok;
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // The two merge cases differ: "z" is no token at all, while "h" and "o" both are and "ho" is
  // not. 4000000000 still fits an unsigned 32-bit id.
  const std::pair<const char*, std::string> cases[] = {
      {"unknown pre-tokenizer", with(R"({"type":"ByteLevel","add_prefix_space")", R"({"type":"Mystery","add_prefix_space")")},
      {"unknown decoder", with(R"({"type":"ByteLevel"})", R"({"type":"Mystery"})")},
      {"unknown model", with(R"("type":"BPE")", R"("type":"Unigram")")},
      {"unknown normalizer", with(R"("normalizer":null)", R"("normalizer":{"type":"Mystery"})")},
      {"merge of unknown tokens", with(R"("h e")", R"("h z")")},
      {"merge whose result is unknown", with(R"("h e")", R"("h o")")},
      {"merge without a space", with(R"("h e")", R"("he")")},
      {"refused pattern",
       with(R"("normalizer":null)", R"("normalizer":{"type":"Replace","pattern":{"Regex":"(unclosed"},"content":""})")},
      {"empty vocabulary", R"({"model":{"type":"BPE","vocab":{},"merges":[]}})"},
      {"id far out of range", with(R"("h":0)", R"("h":4000000000)")},
      {"added token far out of range", with(R"({"id":20,)", R"({"id":99999999,)")},
      {"unknown token not in the vocabulary", with(R"("type":"BPE",)", R"("type":"BPE","unk_token":"<nope>",)")},
      {"not JSON", "{"},
      {"no model", R"({"version":"1.0"})"},
      {"template naming an unknown token",
       with(R"("post_processor":null)",
            R"("post_processor":{"type":"TemplateProcessing","single":[{"SpecialToken":{"id":"<q>"}}],"special_tokens":{}})")},
  };
  for (const auto& [what, json] : cases) EXPECT_FALSE(Tokenizer::from_json(json)) << what;
}

TEST(Tokenizer, NormalizersAndSplitsChangeWhatTheModelSees) {
  // Word level over lower-cased, NFC-composed words split on white space.
  const std::string json = R"({"normalizer":{"type":"Sequence","normalizers":[{"type":"NFC"},{"type":"Lowercase"},
      {"type":"Replace","pattern":{"String":"!"},"content":""}]},
    "pre_tokenizer":{"type":"WhitespaceSplit"},
    "model":{"type":"WordLevel","vocab":{"<unk>":0,"caf\u00e9":1,"ok":2},"unk_token":"<unk>"}})";
  auto t = Tokenizer::from_json(json);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(*t->encode("CAFE\xcc\x81 ok!  other", false), (Ids{1, 2, 0}));
  // Without a decoder the tokens are joined by spaces.
  EXPECT_EQ(*t->decode(Ids{1, 2}, false), "caf\xc3\xa9 ok");
}

// Splits as the reference draws them: a run of Metaspace marks stays one
// mark a piece with only the last joined to the word after it, and a
// pattern that can match the empty string splits between characters.
TEST(Tokenizer, SplitsOfRunsAndOfEmptyMatches) {
  // A word-level model looks up whole pieces, so the ids show where the cuts fell. A run of marks
  // kept in one piece would show as 10, or as 4 with the "b" after it.
  const std::string vocab =
      R"("vocab":{"<unk>":0,"\u2581a":1,"\u2581":2,"\u2581b":3,"\u2581\u2581b":4,"a":5,"b":6,"c":7,"abc":8,"xx":9,"\u2581\u2581":10},"unk_token":"<unk>")";
  const auto with_pre = [&](const std::string& pre) {
    return R"({"pre_tokenizer":)" + pre + R"(,"model":{"type":"WordLevel",)" + vocab + "}}";
  };
  const std::string metaspace = with_pre(R"({"type":"Metaspace","replacement":"\u2581","prepend_scheme":"always","split":true})");
  // In "axxb" the pattern matches "xx", which stays one piece (9); in "abc" it matches nothing but
  // empty strings, which still part the letters.
  const std::string empty_regex = with_pre(R"({"type":"Split","pattern":{"Regex":"x*"},"behavior":"Isolated","invert":false})");
  // The string matches one mark at a time. The first is followed by another match and stays alone
  // (2); the second joins the "b" (3).
  const std::string merged = with_pre(R"({"type":"Split","pattern":{"String":"\u2581"},"behavior":"MergedWithNext","invert":false})");
  struct Case {
    const std::string* json;
    const char* text;
    Ids ids;
  };
  // The last text is written as two literals because "b" is a hex digit and would be read as part
  // of the \x81 escape.
  for (const Case& c : {Case{&metaspace, "a  b", {1, 2, 3}}, Case{&metaspace, "a b", {1, 3}},
                        Case{&metaspace, "a   b", {1, 2, 2, 3}}, Case{&metaspace, "a  ", {1, 2, 2}},
                        Case{&empty_regex, "abc", {5, 6, 7}}, Case{&empty_regex, "axxb", {5, 9, 6}},
                        Case{&merged, "\xe2\x96\x81\xe2\x96\x81" "b", {2, 3}}}) {
    auto t = Tokenizer::from_json(*c.json);
    ASSERT_TRUE(t) << t.error().message;
    auto ids = t->encode(c.text, false);
    ASSERT_TRUE(ids) << c.text;
    EXPECT_EQ(*ids, c.ids) << c.text << " in " << *c.json;
  }
}

TEST(GgufVocab, PlainWordListLooksUpTheWholeText) {
  GgufVocab v;
  v.tokens = {"<unk>", "Once", "upon", "Once upon a time"};
  auto t = Tokenizer::from_gguf_vocab(v);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t->encode("Once upon a time", true), (Ids{3}));
  // Both words are tokens, but their joined text is not, so the answer is the unknown id 0.
  EXPECT_EQ(*t->encode("Once upon", true), (Ids{0}));
  GgufVocab empty;
  EXPECT_FALSE(Tokenizer::from_gguf_vocab(empty));
  GgufVocab other;
  // A model kind that is not supported is refused even though it has tokens.
  other.model = "bert";
  other.tokens = {"a"};
  EXPECT_FALSE(Tokenizer::from_gguf_vocab(other));
}

TEST(GgufVocab, LlamaMergesByScoreWithBytesAndSpacePrefix) {
  GgufVocab v;
  v.model = "llama";
  v.tokens = {"<unk>", "<s>", "</s>"};
  v.types = {2, 3, 3};
  // The byte tokens follow the three above, so byte b has id 3 + b. A type is pushed with each
  // token to keep the two lists in step.
  for (int b = 0; b < 256; ++b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "<0x%02X>", b);
    v.tokens.push_back(buf);
    v.types.push_back(6);
  }
  const std::vector<std::string> pieces = {"\xe2\x96\x81", "O", "n", "c", "e", "On", "ce", "Once", "\xe2\x96\x81Once",
                                           "u", "p", "o", "up", "\xe2\x96\x81up", "\xe2\x96\x81upo", "\xe2\x96\x81upon"};
  for (const auto& p : pieces) {
    v.tokens.push_back(p);
    v.types.push_back(1);
  }
  // Done after the last token is added, so that there is a score for each one.
  v.scores.assign(v.tokens.size(), 0.0f);
  // The id of a piece is its position. `p` must be a token: a text that is not found gives the
  // size of the list, one past the last id.
  auto at = [&](const std::string& p) { return static_cast<std::uint32_t>(std::find(v.tokens.begin(), v.tokens.end(), p) - v.tokens.begin()); };
  // The higher score merges first: "On" (-1) and "ce" (-1.5) are formed before "Once" (-2), and
  // the space mark joins last (-3).
  v.scores[at("On")] = -1;
  v.scores[at("ce")] = -1.5;
  v.scores[at("Once")] = -2;
  v.scores[at("\xe2\x96\x81Once")] = -3;
  v.scores[at("up")] = -1;
  v.scores[at("\xe2\x96\x81up")] = -2;
  v.scores[at("\xe2\x96\x81upo")] = -5;
  v.scores[at("\xe2\x96\x81upon")] = -4;
  v.bos = 1;
  v.eos = 2;
  v.unk = 0;
  auto t = Tokenizer::from_gguf_vocab(v);
  ASSERT_TRUE(t) << t.error().message;
  // The best-scored neighbours merge first: "up" before "\u2581up", and
  // "\u2581upo" (the only merge left) before "\u2581upon".
  auto ids = t->encode("Once upon", true);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (Ids{1, at("\xe2\x96\x81Once"), at("\xe2\x96\x81upon")}));
  EXPECT_EQ(*t->encode("upo Onc", false), (Ids{at("\xe2\x96\x81upo"), at("\xe2\x96\x81"), at("On"), at("c")}));
  // The unknown token's own text in the input is the unknown id, as a
  // control token's is its id.
  auto unk = t->encode("upo<unk>", false);
  ASSERT_TRUE(unk);
  EXPECT_EQ(*unk, (Ids{at("\xe2\x96\x81upo"), 0}));
  // Text that is nothing but a control token gets no space prefix.
  EXPECT_EQ(*t->encode("<s>", false), (Ids{1}));
  // "ü" has no piece: its two bytes stand in, and decoding joins them again.
  auto bytes = t->encode("\xc3\xbc", false);
  ASSERT_TRUE(bytes);
  // The ids are 198 and 191, after the mark of the space prefix.
  EXPECT_EQ(*bytes, (Ids{at("\xe2\x96\x81"), 3 + 0xc3, 3 + 0xbc}));
  EXPECT_EQ(*t->decode(*bytes, true), "\xc3\xbc");
  // Decoding drops the leading 1 as a special token, and the space that the prefix had added.
  EXPECT_EQ(*t->decode(*ids, true), "Once upon");
  EXPECT_EQ(*t->decode(Ids{3 + 0xc3}, true), "\xef\xbf\xbd");
  // A special token in the text is that token, and the space prefix comes
  // again after it.
  EXPECT_EQ(*t->encode("Once</s>up", false), (Ids{at("\xe2\x96\x81Once"), 2, at("\xe2\x96\x81up")}));
}

}  // namespace
}  // namespace tokenizer
