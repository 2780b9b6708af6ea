#pragma once
// Made chat models for the store, session and host tests: a small Llama
// file in F32 whose end id is the ChatML end mark, its word-level
// tokenizer.json with the ChatML marks, and catalog entries that name
// files served by the test's own server with those files' digests.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ai_core/catalog.hpp"
#include "ai_core/hashutil.hpp"
#include "oracle.hpp"

namespace ai_core::testing {

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Words w0 .. w(n-1) split at white space, "<|im_start|>" as id 1 and
// "<|im_end|>" as id 2, the file's end id.
inline std::string chat_tokenizer_json(std::size_t words = 320) {
  std::string vocab;
  for (std::size_t i = 0; i < words; ++i) vocab += (i ? "," : "") + std::string("\"w") + std::to_string(i) + "\":" + std::to_string(i);
  return R"({"added_tokens":[{"id":1,"content":"<|im_start|>","single_word":false,"lstrip":false,"rstrip":false,"normalized":false,"special":true},)"
         R"({"id":2,"content":"<|im_end|>","single_word":false,"lstrip":false,"rstrip":false,"normalized":false,"special":true}],)"
         R"("normalizer":null,"pre_tokenizer":{"type":"WhitespaceSplit"},"model":{"type":"WordLevel","vocab":{)" +
         vocab + R"(},"unk_token":"w0"}})";
}

// Peaked logits, so greedy choices never rest on a near tie.
inline std::vector<std::uint8_t> make_chat_model(std::uint32_t seed, std::size_t layers = 2) {
  inference::testing::ModelShape s = inference::testing::small_model_shape(inference::Family::Llama);
  s.layers = layers;
  s.vocab = 320;
  s.context = 256;
  s.output_scale = 0.25f;
  return inference::testing::make_model(s, seed);
}

// Catalog entries of the tests, kept alive with their texts.
class TestCatalog {
 public:
  // A ChatML entry whose weights (and tokenizer, when given) are served
  // under "<repo>/resolve/main/<file>".
  const ChatModelSpec& chat(const std::string& id, const std::string& label, const std::vector<std::uint8_t>& weights,
                            const std::vector<std::uint8_t>* tokenizer, std::string weights_digest = {}) {
    ChatModelSpec s;
    s.id = keep(id);
    s.label = keep(label);
    s.repo = keep("test/" + id);
    s.file = keep("model.gguf");
    s.sha256 = keep(weights_digest.empty() ? hashutil::sha256_hex(weights) : weights_digest);
    s.size_bytes = weights.size();
    if (tokenizer) {
      s.tokenizer_repo = keep("test/" + id + "-tok");
      s.tokenizer_file = keep("tokenizer.json");
      s.tokenizer_sha256 = keep(hashutil::sha256_hex(*tokenizer));
    }
    s.targets = kNative;
    s.arch = ModelArch::Llama;
    s.prompt_style = PromptStyle::ChatMl;
    chats_.push_back(s);
    return chats_.back();
  }
  const ImageModelSpec& image(const std::string& id, const std::string& label, ImageModelKind kind,
                              const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& files) {
    auto& arts = artifacts_.emplace_back();
    std::uint64_t total = 0;
    for (const auto& [name, bytes] : files) {
      ImageArtifact a;
      a.remote_path = keep("files/" + name);
      a.name = keep(name);
      a.sha256 = keep(hashutil::sha256_hex(bytes));
      a.size_bytes = bytes.size();
      total += bytes.size();
      arts.push_back(a);
    }
    ImageModelSpec m;
    m.id = keep(id);
    m.label = keep(label);
    m.repo = keep("test/" + id);
    m.note = keep("");
    m.artifacts = arts;
    m.targets = kNative;
    m.size_bytes = total;
    m.kind = kind;
    images_.push_back(m);
    return images_.back();
  }
  std::expected<const ChatModelSpec*, Error> find_chat(std::string_view id) const {
    if (id.empty()) return std::unexpected(Error::InvalidInput);
    for (const auto& s : chats_)
      if (s.id == id) return &s;
    return std::unexpected(Error::UnknownModel);
  }
  std::expected<const ImageModelSpec*, Error> find_image(std::string_view id) const {
    for (const auto& s : images_)
      if (s.id == id) return &s;
    return std::unexpected(Error::UnknownModel);
  }

 private:
  std::string_view keep(std::string s) { return texts_.emplace_back(std::move(s)); }
  static constexpr ModelTarget kNative[] = {ModelTarget::Native};
  std::deque<std::string> texts_;
  std::deque<ChatModelSpec> chats_;
  std::deque<ImageModelSpec> images_;
  std::deque<std::vector<ImageArtifact>> artifacts_;
};

}  // namespace ai_core::testing
