// Tokenizers against the references. Descriptions shaped like the catalog's
// (Qwen2's split with NFC, digits then byte level, the 1–3-digit split,
// CLIP's lower case with "</w>" and Roberta, SentencePiece-style byte
// fallback, Metaspace, word level), with vocabularies and merges learned
// here on a small corpus, give the same ids and decodings as the reference
// tokenizers package; GGUF vocabularies ("llama" trained by SentencePiece,
// "gpt2" with merges) give the ids of the reference runtime's tokenizer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "inference/gguf.hpp"
#include "made_description.hpp"
#include "oracle.hpp"
#include "support/json.hpp"
#include "tokenizer/tokenizer.hpp"
#include "quarn_test_paths.hpp"
#include "../src/unicode.hpp"

namespace tokenizer {
namespace {

namespace fs = std::filesystem;
using support::Json;
using Ids = std::vector<std::uint32_t>;
using testing::Vocab;
using testing::learn_merges;
using testing::chars_of;
using testing::byte_level;
using testing::vocab_json;
using testing::added;
using testing::byte_level_pre;
using testing::split;
using testing::bpe_model;
using testing::description;
using testing::byte_level_post;
using testing::kLlama3Pattern;
using testing::chat_added;
using testing::qwen2_description;

const std::vector<std::string>& texts() {
  static const std::vector<std::string> t = {
      "Hello world",
      "The quick brown fox jumps over the lazy dog. It's 2024, isn't it?",
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88\xe3\x81\xa8\xe4\xb8\xad\xe6\x96\x87",
      "emoji \xf0\x9f\x98\x80\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd and \xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7!",
      "e\xcc\x81 cafe\xcc\x81 A\xcc\x8a \xc3\xbc\xcc\x88" "ber",
      "line one\r\nline two\n\n  indented\r\n",
      "spaces     runs\t\ttabs   ",
      "<|im_start|>user\nHi there<|im_end|>\n<|im_start|>assistant\n",
      "numbers 1234567 and 3.14159 or \xd9\xa3\xd9\xa4",
      "I'M SHOUTING, WE'RE fine; they'll go",
      " leading space and trailing ",
      "",
      "\xc3\x9c" "ber \xc3\xa9t\xc3\xa9 na\xc3\xafve \xce\xa3\xce\xbf\xcf\x86\xce\xaf\xce\xb1 \xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0",
  };
  return t;
}

// What the vocabularies are learned from: the texts and a paragraph more.
std::string corpus() {
  std::string c =
      "the cat sat on the mat. the dog ate the bone. a quick brown fox is quick. hello there, hello world! "
      "we're here and they're there; it's fine. numbers like 12 and 345 and 2024 appear. "
      "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97 \xe6\x97\xa5\xe6\x9c\xac \xc3\xbc" "ber caf\xc3\xa9 na\xc3\xafve "
      "line one\nline two\n";
  for (const auto& t : texts()) c += t + "\n";
  return c;
}

Vocab byte_level_vocab(int n_merges) { return testing::byte_level_vocab(corpus(), n_merges); }

Json qwen2_shape() { return qwen2_description(byte_level_vocab(300)); }

Json digits_shape() {
  Vocab v = byte_level_vocab(250);
  auto n = static_cast<std::uint32_t>(vocab_json(v.tokens).size());
  return description(
      chat_added(n), nullptr,
      Json::object({{"type", "Sequence"},
                    {"pretokenizers", Json::array({Json::object({{"type", "Digits"}, {"individual_digits", Json(true)}}),
                                                   byte_level_pre(true)})}}),
      byte_level_post(),
      Json::object({{"type", "ByteLevel"}, {"add_prefix_space", Json(true)}, {"trim_offsets", Json(true)}, {"use_regex", Json(true)}}),
      bpe_model(v, true));
}

Json llama3_shape() {
  Vocab v = byte_level_vocab(300);
  auto n = static_cast<std::uint32_t>(vocab_json(v.tokens).size());
  Json model = bpe_model(v, false);
  model.set("ignore_merges", Json(true));
  Json template_post = Json::object(
      {{"type", "TemplateProcessing"},
       {"single", Json::array({Json::object({{"SpecialToken", Json::object({{"id", "<|begin_of_text|>"}, {"type_id", Json(0)}})}}),
                               Json::object({{"Sequence", Json::object({{"id", "A"}, {"type_id", Json(0)}})}})})},
       {"pair", Json::array({Json::object({{"Sequence", Json::object({{"id", "A"}, {"type_id", Json(0)}})}}),
                             Json::object({{"Sequence", Json::object({{"id", "B"}, {"type_id", Json(1)}})}})})},
       {"special_tokens",
        Json::object({{"<|begin_of_text|>", Json::object({{"id", "<|begin_of_text|>"},
                                                          {"ids", Json::array({Json(n + 3)})},
                                                          {"tokens", Json::array({Json("<|begin_of_text|>")})}})}})}});
  Json addeds = chat_added(n);
  addeds.push_back(added(n + 3, "<|begin_of_text|>"));
  return description(
      addeds, nullptr,
      Json::object({{"type", "Sequence"}, {"pretokenizers", Json::array({split(kLlama3Pattern, "Isolated"), byte_level_pre(false)})}}),
      Json::object({{"type", "Sequence"}, {"processors", Json::array({byte_level_post(), template_post})}}),
      Json::object({{"type", "ByteLevel"}, {"add_prefix_space", Json(true)}, {"trim_offsets", Json(true)}, {"use_regex", Json(true)}}),
      model);
}

Json clip_shape() { return testing::clip_description(corpus()); }

// SentencePiece-style vocabularies: "\u2581" marks word starts, characters
// without a piece fall back to byte tokens.
Vocab spm_vocab() {
  std::vector<std::vector<std::string>> words;
  std::string c = corpus(), cur;
  auto flush = [&] {
    if (!cur.empty()) words.push_back(chars_of("\xe2\x96\x81" + cur));
    cur.clear();
  };
  for (char ch : c) {
    if (ch == ' ') {
      flush();
      continue;
    }
    cur += ch;
  }
  flush();
  Vocab v;
  v.tokens = {"<unk>", "<s>", "</s>"};
  for (int b = 0; b < 256; ++b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "<0x%02X>", b);
    v.tokens.push_back(buf);
  }
  // Only the common characters get pieces, so the others take the bytes.
  std::map<std::string, int> counts;
  for (const auto& w : words)
    for (const auto& ch : w) ++counts[ch];
  for (const auto& [ch, n] : counts)
    if (n >= 3) v.tokens.push_back(ch);
  std::set<std::string> known(v.tokens.begin(), v.tokens.end());
  for (auto& w : words)
    for (auto& ch : w)
      if (!known.contains(ch)) ch = "\x01";
  v.merges = learn_merges(words, 250);
  std::erase_if(v.merges, [&](const auto& m) { return m.first.find('\x01') != std::string::npos || m.second.find('\x01') != std::string::npos; });
  for (const auto& [a, b] : v.merges) v.tokens.push_back(a + b);
  return v;
}

Json spm_decoder() {
  return Json::object(
      {{"type", "Sequence"},
       {"decoders", Json::array({Json::object({{"type", "Replace"}, {"pattern", Json::object({{"String", "\xe2\x96\x81"}})}, {"content", " "}}),
                                 Json::object({{"type", "ByteFallback"}}), Json::object({{"type", "Fuse"}}),
                                 Json::object({{"type", "Strip"}, {"content", " "}, {"start", Json(1)}, {"stop", Json(0)}})})}});
}

Json spm_shape() {
  Vocab v = spm_vocab();
  Json model = bpe_model(v, false, Json("<unk>"));
  model.set("byte_fallback", Json(true));
  model.set("fuse_unk", Json(true));
  Json normalizer = Json::object(
      {{"type", "Sequence"},
       {"normalizers", Json::array({Json::object({{"type", "Prepend"}, {"prepend", "\xe2\x96\x81"}}),
                                    Json::object({{"type", "Replace"}, {"pattern", Json::object({{"String", " "}})}, {"content", "\xe2\x96\x81"}})})}});
  Json post = Json::object(
      {{"type", "TemplateProcessing"},
       {"single", Json::array({Json::object({{"SpecialToken", Json::object({{"id", "<s>"}, {"type_id", Json(0)}})}}),
                               Json::object({{"Sequence", Json::object({{"id", "A"}, {"type_id", Json(0)}})}})})},
       {"pair", Json::array({Json::object({{"Sequence", Json::object({{"id", "A"}, {"type_id", Json(0)}})}}),
                             Json::object({{"Sequence", Json::object({{"id", "B"}, {"type_id", Json(1)}})}})})},
       {"special_tokens", Json::object({{"<s>", Json::object({{"id", "<s>"}, {"ids", Json::array({Json(1)})},
                                                             {"tokens", Json::array({Json("<s>")})}})}})}});
  return description(Json::array({added(0, "<unk>"), added(1, "<s>"), added(2, "</s>")}), normalizer, nullptr, post,
                     spm_decoder(), model);
}

Json metaspace_shape() {
  Vocab v = spm_vocab();
  Json model = bpe_model(v, false, Json("<unk>"));
  model.set("byte_fallback", Json(true));
  Json meta = Json::object({{"type", "Metaspace"}, {"replacement", "\xe2\x96\x81"}, {"prepend_scheme", "first"}, {"split", Json(true)}});
  Json decoder = Json::object({{"type", "Metaspace"}, {"replacement", "\xe2\x96\x81"}, {"prepend_scheme", "first"}, {"split", Json(true)}});
  return description(Json::array({added(0, "<unk>"), added(1, "<s>"), added(2, "</s>"), added(static_cast<std::uint32_t>(vocab_json(v.tokens).size()), "<|im_start|>")}),
                     nullptr, meta, nullptr, decoder, model);
}

Json word_level_shape() {
  std::vector<std::string> tokens = {"[UNK]"};
  std::set<std::string> seen;
  std::string c = corpus(), cur;
  for (char ch : c) {
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      cur += ch;
    } else {
      if (!cur.empty() && seen.insert(cur).second) tokens.push_back(cur);
      cur.clear();
      std::string p(1, ch);
      if (std::ispunct(static_cast<unsigned char>(ch)) && seen.insert(p).second) tokens.push_back(p);
    }
  }
  return description(Json::array({added(static_cast<std::uint32_t>(tokens.size()), "<|im_start|>")}), nullptr,
                     Json::object({{"type", "Whitespace"}}), nullptr, nullptr,
                     Json::object({{"type", "WordLevel"}, {"vocab", vocab_json(tokens)}, {"unk_token", "[UNK]"}}));
}

std::string ids_text(const Ids& ids) {
  std::string s;
  for (auto id : ids) s += std::to_string(id) + " ";
  return s;
}

Ids ids_of(const Json& a) {
  Ids ids;
  for (const auto& x : a.items()) ids.push_back(static_cast<std::uint32_t>(x.as_uint()));
  return ids;
}

void compare_with_reference(const std::string& name, const Json& desc) {
  SCOPED_TRACE(name);
  std::string why;
  if (!inference::testing::ensure_tokenizers_oracle(why)) GTEST_SKIP() << why;
  const std::string json = desc.dump();
  auto t = Tokenizer::from_json(json);
  ASSERT_TRUE(t) << t.error().message;
  Json input = Json::object();
  input.set("json", json);
  Json list = Json::array();
  for (const auto& text : texts()) list.push_back(Json(text));
  input.set("texts", list);
  auto answers = inference::testing::run_node_script(
      fs::path(QUARN_SOURCE_DIR) / "ai/tokenizer/tests/oracle/tokenizers_oracle.mjs", inference::testing::tokenizers_oracle_dir(), input);
  ASSERT_TRUE(answers) << answers.error();
  ASSERT_EQ(answers->size(), texts().size());
  for (std::size_t i = 0; i < texts().size(); ++i) {
    const std::string& text = texts()[i];
    const Json& want = answers->items()[i];
    auto plain = t->encode(text, false);
    auto special = t->encode(text, true);
    ASSERT_TRUE(plain && special) << text;
    EXPECT_EQ(ids_text(*plain), ids_text(ids_of(*want.find("plain")))) << "ids of \"" << text << "\"";
    EXPECT_EQ(ids_text(*special), ids_text(ids_of(*want.find("special")))) << "ids with special tokens of \"" << text << "\"";
    const Ids theirs = ids_of(*want.find("special"));
    EXPECT_EQ(*t->decode(theirs, true), want.find("decode_skip")->as_string()) << "decoding of \"" << text << "\"";
    EXPECT_EQ(*t->decode(theirs, false), want.find("decode_keep")->as_string()) << "decoding with specials of \"" << text << "\"";
    const auto& singles = want.find("singles")->items();
    for (std::size_t k = 0; k < theirs.size() && k < singles.size(); ++k)
      EXPECT_EQ(*t->decode(Ids{theirs[k]}, true), singles[k].as_string()) << "single id " << theirs[k];
  }
}

TEST(TokenizerOracle, Qwen2SplitWithNfc) { compare_with_reference("qwen2", qwen2_shape()); }
TEST(TokenizerOracle, DigitsThenByteLevel) { compare_with_reference("digits", digits_shape()); }
TEST(TokenizerOracle, OneToThreeDigitSplit) { compare_with_reference("llama3", llama3_shape()); }
TEST(TokenizerOracle, ClipLowercaseSuffixAndRoberta) { compare_with_reference("clip", clip_shape()); }
TEST(TokenizerOracle, SentencePieceStyleByteFallback) { compare_with_reference("spm", spm_shape()); }
TEST(TokenizerOracle, Metaspace) { compare_with_reference("metaspace", metaspace_shape()); }
TEST(TokenizerOracle, WordLevel) { compare_with_reference("wordlevel", word_level_shape()); }

// GGUF vocabularies against the reference runtime's tokenizer.
GgufVocab to_vocab(const inference::testing::MadeVocab& m) {
  GgufVocab v;
  v.model = m.model;
  v.tokens = m.tokens;
  v.scores = m.scores;
  v.types = m.types;
  v.merges = m.merges;
  v.pre = m.pre;
  v.bos = m.bos;
  v.eos = m.eos;
  v.add_bos = m.add_bos;
  v.add_space_prefix = m.add_space_prefix;
  return v;
}

void compare_gguf_vocab(const inference::testing::MadeVocab& made, const std::vector<std::string>& special_texts) {
  std::string why;
  if (!inference::testing::ensure_llama_oracle(why)) GTEST_SKIP() << why;
  inference::testing::TempDir dir;
  inference::testing::ModelShape shape;
  shape.embed = 64;
  shape.heads = 2;
  shape.kv_heads = 1;
  shape.ffn = 64;
  shape.layers = 1;
  shape.vocab_override = made;
  const fs::path file = dir / "vocab.gguf";
  inference::testing::write_file(file, inference::testing::make_model(shape, 1));
  auto t = Tokenizer::from_gguf_vocab(to_vocab(made));
  ASSERT_TRUE(t) << t.error().message;
  Json jobs = Json::array();
  std::vector<std::pair<std::string, bool>> cases;
  for (const auto& text : texts()) cases.emplace_back(text, false);
  for (const auto& text : special_texts) cases.emplace_back(text, true);
  for (const auto& [text, special] : cases) {
    Json job = Json::object();
    job.set("model", file.string());
    job.set("mode", "tokenize");
    job.set("text", text);
    job.set("special", Json(special));
    jobs.push_back(job);
  }
  auto answers = inference::testing::run_llama_oracle(jobs);
  ASSERT_TRUE(answers) << answers.error();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [text, special] = cases[i];
    // The runtime's tokenize adds no BOS; with special tokens parsed it
    // matches them in the text as ours always does.
    auto ours = t->encode(text, false);
    ASSERT_TRUE(ours) << text;
    if (!special && text.find("<|") != std::string::npos) continue;
    EXPECT_EQ(ids_text(*ours), ids_text(ids_of(*answers->items()[i].find("ids")))) << "\"" << text << "\"";
    auto back = t->decode(*ours, true);
    ASSERT_TRUE(back);
  }
}

TEST(GgufVocabOracle, LlamaFromATrainedSentencePieceModel) {
  inference::testing::TempDir dir;
  std::ofstream(dir / "corpus.txt") << corpus() << corpus();
  const std::string cmd = "/usr/bin/python3 '" + (fs::path(QUARN_SOURCE_DIR) / "ai/tokenizer/tests/oracle/train_spm.py").string() +
                          "' '" + (dir / "corpus.txt").string() + "' 500 '" + dir.path().string() + "' > '" +
                          (dir / "vocab.json").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "the SentencePiece trainer failed";
  std::ifstream in(dir / "vocab.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto j = support::parse_json(text);
  ASSERT_TRUE(j);
  inference::testing::MadeVocab made;
  made.model = "llama";
  for (const auto& x : j->find("tokens")->items()) made.tokens.push_back(x.as_string());
  for (const auto& x : j->find("scores")->items()) made.scores.push_back(static_cast<float>(x.as_float()));
  for (const auto& x : j->find("types")->items()) made.types.push_back(static_cast<std::int32_t>(x.as_int()));
  compare_gguf_vocab(made, {"</s>Once upon a time<s>"});
}

TEST(GgufVocabOracle, Gpt2WithMerges) {
  Vocab v = byte_level_vocab(300);
  inference::testing::MadeVocab made;
  made.model = "gpt2";
  made.pre = "qwen2";
  std::set<std::string> seen;
  for (const auto& tok : v.tokens)
    if (seen.insert(tok).second) made.tokens.push_back(tok);
  for (const auto& [a, b] : v.merges) made.merges.push_back(a + " " + b);
  made.types.assign(made.tokens.size(), 1);
  for (const char* s : {"<|endoftext|>", "<|im_start|>", "<|im_end|>"}) {
    made.tokens.push_back(s);
    made.types.push_back(3);
  }
  made.bos = static_cast<std::uint32_t>(made.tokens.size() - 3);
  made.eos = made.bos;
  made.add_bos = false;
  compare_gguf_vocab(made, {"<|im_start|>user\nHi there<|im_end|>\n<|im_start|>assistant\n"});
}

}  // namespace
}  // namespace tokenizer
