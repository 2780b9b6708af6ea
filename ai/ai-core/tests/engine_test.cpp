// The text engine on small made models: the prompt read in batches, a
// conversation that reads only its new ids, the 32-token reply limit, the end id, tokenizers from the file, a failed load
// that keeps the model before it, SmolLM3's private file, long prompts, and
// reply pieces that never split a character.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <fstream>

#include "ai_core/engine.hpp"
#include "ai_core/prompt.hpp"
#include "made_chat.hpp"
#include "inference/gguf.hpp"
#include "oracle.hpp"
#include "support/encoding.hpp"
#include "support/json.hpp"
#include "tokenizer/tokenizer.hpp"
#include "../../tokenizer/src/unicode.hpp"

namespace ai_core {
namespace {

namespace fs = std::filesystem;
using inference::Value;
using inference::testing::ModelShape;

ModelShape tiny_shape(inference::Family f = inference::Family::Llama, std::size_t context = 128) {
  ModelShape s = inference::testing::small_model_shape(f);
  s.layers = f == inference::Family::SmolLm3 ? 4 : 2;
  s.vocab = 320;
  s.context = context;
  s.output_scale = 0.5f;
  return s;
}

// The file's bytes with metadata keys set (or, without a value, removed).
std::vector<std::uint8_t> with_keys(const std::vector<std::uint8_t>& bytes,
                                    const std::vector<std::pair<std::string, std::optional<Value>>>& keys) {
  auto g = inference::Gguf::read(inference::Bytes::own(bytes));
  EXPECT_TRUE(g);
  inference::GgufWriter w;
  for (const auto& e : g->metadata()) {
    bool dropped = false;
    for (const auto& [k, v] : keys) dropped |= k == e.key && !v;
    if (!dropped) w.set(e.key, e.value);
  }
  for (const auto& [k, v] : keys)
    if (v) w.set(k, *v);
  for (const auto& t : g->tensors())
    w.add_tensor(t.name, t.dims, t.type, std::vector<std::uint8_t>(t.data, t.data + t.byte_size));
  return w.finish();
}

inference::Bytes bytes_of(std::vector<std::uint8_t> v) { return inference::Bytes::own(std::move(v)); }
inference::Bytes text_bytes(const std::string& s) { return bytes_of(std::vector<std::uint8_t>(s.begin(), s.end())); }

// A word-level description over the words w0 .. w319, split at white space.
std::string word_tokenizer_json() {
  std::string vocab;
  for (int i = 0; i < 320; ++i) vocab += (i ? "," : "") + std::string("\"w") + std::to_string(i) + "\":" + std::to_string(i);
  return R"({"normalizer":null,"pre_tokenizer":{"type":"WhitespaceSplit"},"model":{"type":"WordLevel","vocab":{)" + vocab +
         R"(},"unk_token":"w0"}})";
}

std::string words(std::size_t n, std::size_t from = 3) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i ? " w" : "w") + std::to_string(from + i % 300);
  return s;
}

const ChatModelSpec& spec(std::string_view id) { return **catalog::get(id); }

// A reply's pieces, up to the first nothing.
std::vector<std::string> reply(GgufEngine& e) {
  std::vector<std::string> pieces;
  for (int guard = 0; guard < 200; ++guard) {
    auto p = e.next_token();
    EXPECT_TRUE(p) << (p ? "" : to_text(p.error()));
    if (!p || !*p) break;
    pieces.push_back(**p);
  }
  return pieces;
}

// An end id no model of 320 tokens can produce, so replies run to the limit.
const std::pair<std::string, std::optional<Value>> kNoEnd = {"tokenizer.ggml.eos_token_id", Value::of_u32(100000)};

TEST(Engine, CallsBeforeLoadAndStart) {
  GgufEngine e;
  EXPECT_EQ(e.next_token().error(), Error::NotLoaded);
  EXPECT_EQ(e.start("hello").error(), Error::NotLoaded);
  EXPECT_EQ(e.device(), ComputeDevice::cpu());
  ASSERT_TRUE(e.load(spec("smollm2-135m"), bytes_of(inference::testing::make_model(tiny_shape(), 1)),
                     text_bytes(word_tokenizer_json())));
  auto nothing = e.next_token();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->has_value());
  EXPECT_EQ(e.start(" \n\t ").error(), Error::InvalidInput);
  EXPECT_EQ(e.forward_range(inference::Device::Cpu, 0, 1).error(), Error::Engine) << "no tokens yet";
}

TEST(Engine, PromptInBatchesThenThirtyTwoPieces) {
  GgufEngine e;
  ASSERT_TRUE(e.load(spec("smollm2-135m"),
                     bytes_of(with_keys(inference::testing::make_model(tiny_shape(inference::Family::Llama, 1024), 2), {kNoEnd})),
                     text_bytes(word_tokenizer_json())));
  const std::size_t n = GgufEngine::kPromptBatch + 40;
  ASSERT_TRUE(e.start(words(n)));
  EXPECT_EQ(e.prompt_length(), n);
  auto p1 = e.next_token();
  ASSERT_TRUE(p1 && *p1);
  EXPECT_EQ(**p1, "");
  EXPECT_EQ(e.position(), GgufEngine::kPromptBatch);
  auto p2 = e.next_token();
  ASSERT_TRUE(p2 && *p2);
  EXPECT_FALSE((*p2)->empty()) << "the first real piece comes with the second batch";
  EXPECT_EQ(e.position(), n);
  EXPECT_EQ(e.generated(), 1u);
  auto rest = reply(e);
  EXPECT_EQ(rest.size(), 31u) << "32 pieces in all, then nothing";
  EXPECT_EQ(e.generated(), 32u);
  EXPECT_FALSE(e.generating());
  auto after = e.next_token();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());

  // Without spaces between the words, pieces joined are the whole decoding.
  std::string joined = **p2;
  for (const auto& p : rest) joined += p;
  auto tok = tokenizer::Tokenizer::from_json(word_tokenizer_json());
  EXPECT_EQ(joined, *tok->decode(e.tokens().subspan(e.prompt_length()), true));

  // A new prompt keeps the ids it shares with what was read; the last id is
  // read again for the logits.
  ASSERT_TRUE(e.start(words(3)));
  EXPECT_EQ(e.position(), 2u);
  EXPECT_EQ(e.generated(), 0u);
  EXPECT_TRUE(e.generating());
  e.reset();
  EXPECT_TRUE(e.tokens().empty());
  EXPECT_FALSE(e.generating());
  EXPECT_TRUE(e.loaded());
  ASSERT_TRUE(e.start(words(3)));
  EXPECT_EQ(e.position(), 0u) << "after a reset nothing is kept";
}

// The word-level ChatML tokenizer of the chat tests, decoded with spaces
// between words, so a reply's text encodes back to the reply's ids.
std::string spaced_chat_tokenizer_json() {
  std::string json = testing::chat_tokenizer_json();
  json.insert(json.size() - 1, R"(,"decoder":{"type":"WordPiece","prefix":"##","cleanup":false})");
  return json;
}

// A scripted chat: each turn reads only the ids after those already read,
// and its reply is the one an engine loaded afresh for the whole
// conversation gives, id for id. A reset or an edit earlier in the
// conversation reads again from where it differs.
TEST(Engine, AConversationReadsOnlyItsNewIds) {
  ModelShape shape = tiny_shape(inference::Family::Qwen3, 1024);
  shape.output_scale = 0.25f;
  const auto weights = inference::testing::make_model(shape, 12);
  const std::string tok_json = spaced_chat_tokenizer_json();
  auto tok = tokenizer::Tokenizer::from_json(tok_json);
  ASSERT_TRUE(tok) << tok.error().message;
  auto encode = [&](const std::string& s) { return *tok->encode(s, true); };
  const ChatModelSpec& qwen = spec("qwen3-0.6b-q4");
  auto loaded = [&] {
    auto e = std::make_unique<GgufEngine>();
    EXPECT_TRUE(e->load(qwen, bytes_of(weights), text_bytes(tok_json)));
    return e;
  };
  auto chat = loaded();
  std::vector<ChatTurn> history;
  std::size_t held = 0;  // ids read for the conversation so far
  for (int turn = 0; turn < 6; ++turn) {
    history.push_back({words(5 + turn, 10 + 20 * turn), ChatRole::User});
    const std::string prompt = prompt::render_prompt(PromptStyle::ChatMl, history);
    const auto ids = encode(prompt);
    ASSERT_GE(ids.size(), held);
    ASSERT_TRUE(std::equal(chat->tokens().begin(), chat->tokens().begin() + static_cast<std::ptrdiff_t>(held), ids.begin()))
        << "turn " << turn << ": the prompt starts with the conversation read so far";
    const std::size_t before = chat->ids_read();
    ASSERT_TRUE(chat->start(prompt));
    auto first = chat->next_token();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(chat->ids_read() - before, ids.size() - held) << "turn " << turn << " reads only its new ids";
    std::string text = **first;
    for (const auto& p : reply(*chat)) text += p;

    auto fresh = loaded();
    ASSERT_TRUE(fresh->start(prompt));
    reply(*fresh);
    EXPECT_EQ(fresh->ids_read(), ids.size() + fresh->generated() - (fresh->generated() == GgufEngine::kMaxReplyTokens));
    ASSERT_TRUE(std::ranges::equal(chat->tokens(), fresh->tokens())) << "turn " << turn;
    ASSERT_GT(chat->generated(), 0u);
    // The last id chosen is read only when a reply continues past it.
    held = chat->tokens().size() - (chat->generated() == GgufEngine::kMaxReplyTokens ? 1 : 0);
    history.push_back({text, ChatRole::Assistant});
  }

  // Editing the first message reads the conversation again from the edit on.
  history[0].text = "w299 " + history[0].text;
  history.push_back({"w7", ChatRole::User});
  const std::string edited = prompt::render_prompt(PromptStyle::ChatMl, history);
  const std::size_t unchanged = encode("<|im_start|>user\n").size();
  std::size_t before = chat->ids_read();
  ASSERT_TRUE(chat->start(edited));
  ASSERT_TRUE(chat->next_token());
  EXPECT_EQ(chat->ids_read() - before, encode(edited).size() - unchanged);

  // After a reset (a cleared chat) everything is read.
  chat->reset();
  history.resize(1);
  const std::string cleared = prompt::render_prompt(PromptStyle::ChatMl, history);
  before = chat->ids_read();
  ASSERT_TRUE(chat->start(cleared));
  ASSERT_TRUE(chat->next_token());
  EXPECT_EQ(chat->ids_read() - before, encode(cleared).size());
}

TEST(Engine, TheEndIdEndsTheReplyUnstored) {
  GgufEngine e;
  // The id the model chooses first becomes the end id of a second file.
  auto file = inference::testing::make_model(tiny_shape(), 3);
  ASSERT_TRUE(e.load(spec("smollm2-135m"), bytes_of(file), text_bytes(word_tokenizer_json())));
  ASSERT_TRUE(e.start(words(5)));
  ASSERT_TRUE(e.next_token());
  ASSERT_EQ(e.generated(), 1u);
  const auto first = e.tokens().back();
  GgufEngine f;
  ASSERT_TRUE(f.load(spec("smollm2-135m"),
                     bytes_of(with_keys(file, {{"tokenizer.ggml.eos_token_id", Value::of_u32(first)}})),
                     text_bytes(word_tokenizer_json())));
  EXPECT_EQ(f.eos_id(), first);
  ASSERT_TRUE(f.start(words(5)));
  auto p = f.next_token();
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->has_value());
  EXPECT_EQ(f.tokens().size(), 5u) << "the end id is not stored";
  EXPECT_FALSE(f.generating());
}

TEST(Engine, EndIdFromEveryKeyType) {
  inference::Value neg = Value::of_i32(-5);
  inference::Value u64 = Value::of_u64((1ull << 40) + 7);
  struct Case {
    std::optional<Value> value;
    std::uint32_t want;
  };
  const Case cases[] = {{Value::of_u32(9), 9},  {Value::of_i32(11), 11}, {u64, 7},
                        {neg, 2},               {std::nullopt, 2},       {Value::of_string("9"), 2},
                        {Value::of_f32(9.0f), 2}};
  const auto base = inference::testing::make_model(tiny_shape(), 4);
  for (const auto& c : cases) {
    GgufEngine e;
    ASSERT_TRUE(e.load(spec("smollm2-135m"), bytes_of(with_keys(base, {{"tokenizer.ggml.eos_token_id", c.value}})),
                       text_bytes(word_tokenizer_json())));
    EXPECT_EQ(e.eos_id(), c.want);
  }
}

TEST(Engine, TokenizerFromTheFile) {
  const auto base = inference::testing::make_model(tiny_shape(), 5);
  // A file that names its model gets it: words become pieces, not unknowns.
  GgufEngine named;
  ASSERT_TRUE(named.load(spec("tinyllama-stories-15m"), bytes_of(base), std::nullopt));
  ASSERT_TRUE(named.start("Once upon a time"));
  auto ids = named.tokens();
  ASSERT_GE(ids.size(), 2u);
  EXPECT_EQ(ids[0], 1u) << "BOS first";
  for (auto id : ids) EXPECT_NE(id, 0u) << "no unknown token";

  // A file that names none is a word list whose unknown is the first token.
  GgufEngine plain;
  ASSERT_TRUE(plain.load(spec("tinyllama-stories-15m"), bytes_of(with_keys(base, {{"tokenizer.ggml.model", std::nullopt}})),
                         std::nullopt));
  ASSERT_TRUE(plain.start("Once upon a time"));
  EXPECT_EQ(std::vector<std::uint32_t>(plain.tokens().begin(), plain.tokens().end()), (std::vector<std::uint32_t>{0}));

  struct Bad {
    const char* what;
    std::vector<std::pair<std::string, std::optional<Value>>> keys;
  };
  const Bad bad[] = {
      {"no tokens", {{"tokenizer.ggml.tokens", std::nullopt}}},
      {"tokens of the wrong type", {{"tokenizer.ggml.tokens", Value::of_f32s({1.0f})}}},
      {"no tokens at all", {{"tokenizer.ggml.tokens", Value::of_strings({})}}},
      {"an unknown model", {{"tokenizer.ggml.model", Value::of_string("bert")}}},
  };
  for (const auto& b : bad) {
    GgufEngine e;
    auto r = e.load(spec("tinyllama-stories-15m"), bytes_of(with_keys(base, b.keys)), std::nullopt);
    ASSERT_FALSE(r) << b.what;
    EXPECT_EQ(r.error(), Error::Tokenizer) << b.what;
  }
}

TEST(Engine, AFailedLoadKeepsTheModelBefore) {
  GgufEngine e;
  const auto good = inference::testing::make_model(tiny_shape(), 6);
  ASSERT_TRUE(e.load(spec("smollm2-135m"), bytes_of(good), text_bytes(word_tokenizer_json())));
  ASSERT_TRUE(e.start(words(4)));
  struct Bad {
    const char* what;
    inference::Bytes weights;
    std::optional<inference::Bytes> tok;
    Error want;
  };
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  std::vector<Bad> bad;
  bad.push_back({"empty weights", inference::Bytes(), text_bytes(word_tokenizer_json()), Error::Engine});
  bad.push_back({"truncated weights", bytes_of(truncated), text_bytes(word_tokenizer_json()), Error::Engine});
  bad.push_back({"empty tokenizer", bytes_of(good), inference::Bytes(), Error::Tokenizer});
  bad.push_back({"broken tokenizer", bytes_of(good), text_bytes("{\"model\":{}}"), Error::Tokenizer});
  bad.push_back({"another family's file", bytes_of(good), text_bytes(word_tokenizer_json()), Error::WrongFamily});
  for (std::size_t i = 0; i < bad.size(); ++i) {
    const ChatModelSpec& s = i + 1 == bad.size() ? spec("qwen25-1.5b-q4") : spec("smollm2-1.7b");
    auto r = e.load(s, bad[i].weights, bad[i].tok);
    ASSERT_FALSE(r) << bad[i].what;
    EXPECT_EQ(r.error(), bad[i].want) << bad[i].what;
    EXPECT_EQ(e.model_id(), "smollm2-135m") << bad[i].what;
  }
  EXPECT_TRUE(e.generating()) << "the reply in progress is untouched";
  auto p = e.next_token();
  ASSERT_TRUE(p && *p) << "the first model still answers";
}

TEST(Engine, LlamaWithoutKeyValueHeadsUsesTheHeadCount) {
  ModelShape s = tiny_shape();
  s.kv_heads = s.heads;
  auto file = with_keys(inference::testing::make_model(s, 7), {{"llama.attention.head_count_kv", std::nullopt}});
  GgufEngine e;
  ASSERT_TRUE(e.load(spec("smollm2-135m"), bytes_of(file), text_bytes(word_tokenizer_json())));
  ASSERT_TRUE(e.start(words(3)));
  ASSERT_TRUE(e.next_token());
}

TEST(Engine, SmolLm3GoesThroughAPrivateFile) {
  inference::testing::TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  // A link planted where a predictable name would point elsewhere.
  const fs::path victim = tmp / "victim.txt";
  std::ofstream(victim) << "keep";
  const std::string planted = "ai-core-smollm3-3b-q4-" + std::to_string(::getpid()) + ".gguf";
  fs::create_symlink(victim, tmp / planted);
  GgufEngine e;
  auto r = e.load(spec("smollm3-3b-q4"),
                  bytes_of(inference::testing::make_model(tiny_shape(inference::Family::SmolLm3), 8)),
                  text_bytes(word_tokenizer_json()));
  if (old) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(r);
  EXPECT_EQ(e.arch(), ModelArch::SmolLm3);
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp.path())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{planted, "victim.txt"})) << "the private folder and its file are gone";
  ASSERT_TRUE(e.start(words(6)));
  auto p = e.next_token();
  ASSERT_TRUE(p && *p);
}

// However small the context, a long prompt keeps its BOS and its newest
// ids with room left for a reply, and a reply that fills the context ends
// there instead of failing.
TEST(Engine, ALongPromptKeepsItsBosAndNewestIdsInAnyContext) {
  for (const std::size_t context : {16u, 32u, 48u, 128u}) {
    SCOPED_TRACE(context);
    GgufEngine e;
    ASSERT_TRUE(e.load(spec("smollm2-135m"),
                       bytes_of(inference::testing::make_model(tiny_shape(inference::Family::Llama, context), 9)),
                       std::nullopt));
    ASSERT_TRUE(e.start(words(200)));
    const std::size_t room = context - std::min<std::size_t>(GgufEngine::kReplyRoom, context / 2);
    EXPECT_EQ(e.prompt_length(), room);
    EXPECT_EQ(e.tokens().front(), 1u) << "the BOS id stays first";
    std::size_t guard = 0;
    for (;; ++guard) {
      ASSERT_LT(guard, 1000u);
      auto p = e.next_token();
      ASSERT_TRUE(p) << to_text(p.error());
      if (!*p) break;
    }
    EXPECT_LE(e.tokens().size(), context + 1);
  }
}

TEST(Engine, ALongPromptKeepsItsNewestIds) {
  GgufEngine e;
  ASSERT_TRUE(e.load(spec("smollm2-135m"), bytes_of(inference::testing::make_model(tiny_shape(inference::Family::Llama, 64), 9)),
                     text_bytes(word_tokenizer_json())));
  ASSERT_TRUE(e.start(words(50)));
  EXPECT_EQ(e.prompt_length(), 32u);
  EXPECT_EQ(e.tokens().front(), 3u + 18u) << "the first 18 ids are dropped";
  auto pieces = reply(e);
  EXPECT_FALSE(pieces.empty());
  EXPECT_LE(e.tokens().size(), 64u);
}

std::string tokenizer_test_byte(std::uint8_t b) { return tokenizer::unicode::byte_to_char(b); }

// A byte-level description whose ids are mostly single bytes. The ids the
// made model of seed 20 answers "cafe" with (164 twice, then 309) stand for
// the bytes F0 and 9F: a four-byte character arrives over four ids, after a
// lead byte that never completes.
std::string byte_tokenizer_json() {
  std::vector<std::string> tokens;
  std::set<std::string> seen;
  auto add = [&](const std::string& t) {
    if (seen.insert(t).second) tokens.push_back(t);
  };
  for (int b = 0; b < 256; ++b) add(tokenizer_test_byte(static_cast<std::uint8_t>(b)));
  for (int b = 0; tokens.size() < 320; ++b)
    add(tokenizer_test_byte(static_cast<std::uint8_t>('a' + b % 26)) + tokenizer_test_byte(static_cast<std::uint8_t>(0xc3 + b / 26)));
  std::swap(tokens[164], tokens[0xf0]);
  std::swap(tokens[309], tokens[0x9f]);
  std::string vocab;
  for (std::size_t id = 0; id < tokens.size(); ++id)
    vocab += (id ? "," : "") + support::quote_json_string(tokens[id]) + ":" + std::to_string(id);
  return R"({"pre_tokenizer":{"type":"ByteLevel","add_prefix_space":false,"trim_offsets":true,"use_regex":true},"decoder":{"type":"ByteLevel"},"model":{"type":"BPE","vocab":{)" +
         vocab + R"(},"merges":[]}})";
}

TEST(Engine, PiecesNeverSplitACharacterAndJoinToTheWholeDecoding) {
  auto tok = tokenizer::Tokenizer::from_json(byte_tokenizer_json());
  ASSERT_TRUE(tok) << tok.error().message;
  int held = 0;
  for (std::uint32_t seed = 20; seed < 26; ++seed) {
    GgufEngine e;
    ASSERT_TRUE(e.load(spec("smollm2-135m"), bytes_of(with_keys(inference::testing::make_model(tiny_shape(), seed), {kNoEnd})),
                       text_bytes(byte_tokenizer_json())));
    ASSERT_TRUE(e.start("cafe"));
    std::string joined;
    const auto pieces = reply(e);
    if (seed == 20) {
      ASSERT_GE(pieces.size(), 4u);
      EXPECT_EQ(pieces[0], "") << "a lead byte waits";
      EXPECT_EQ(pieces[1], "\xef\xbf\xbd") << "a lead byte that never completed";
      EXPECT_EQ(pieces[2], "");
      EXPECT_EQ(pieces[3], "");
    }
    for (const auto& p : pieces) {
      EXPECT_TRUE(support::is_valid_utf8(p));
      held += p.empty();
      joined += p;
    }
    EXPECT_EQ(joined, *tok->decode(e.tokens().subspan(e.prompt_length()), true)) << "seed " << seed;
  }
  EXPECT_GT(held, 0) << "no reply held back a character; the case went untested";
}

}  // namespace
}  // namespace ai_core
