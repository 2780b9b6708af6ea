// The catalogs, the error and device texts, and prompt rendering.
#include <gtest/gtest.h>

#include <numeric>
#include <set>

#include "ai_core/catalog.hpp"
#include "ai_core/error.hpp"
#include "ai_core/prompt.hpp"

namespace ai_core {
namespace {

// Each test here compares library results with literals, so a changed catalog entry, message or
// prompt layout has to be changed here too. The tests share no state and can run in any order.
// Catalog lists come back as pointers to specs, and this helper reduces them to ids so that
// membership and order are compared in one step. The views it returns copy no characters, so the
// storage behind the ids must outlive them.
std::vector<std::string_view> ids_of(const std::vector<const ChatModelSpec*>& list) {
  std::vector<std::string_view> out;
  for (auto* s : list) out.push_back(s->id);
  return out;
}

TEST(Catalog, LookupsAreExactAndOrdered) {
  // An empty id has its own error in the chat catalog, while a wrong case or a trailing space is
  // an ordinary miss: nothing is trimmed or folded before the comparison.
  EXPECT_EQ(catalog::get("").error(), Error::InvalidInput);
  EXPECT_EQ(catalog::get("SmolLM2-135M").error(), Error::UnknownModel);
  EXPECT_EQ(catalog::get("smollm2-135m ").error(), Error::UnknownModel);
  EXPECT_EQ((*catalog::get("qwen25-1.5b-q4"))->arch, ModelArch::Qwen2);
  EXPECT_EQ((*catalog::get("smollm3-3b-q4"))->arch, ModelArch::SmolLm3);
  // Comparing whole vectors pins the order as well as the members. The three web ids also head the
  // native list, in the same order.
  EXPECT_EQ(ids_of(catalog::list_for(ModelTarget::Web)),
            (std::vector<std::string_view>{"tinyllama-stories-15m", "smollm2-135m", "qwen3-0.6b-q4"}));
  EXPECT_EQ(ids_of(catalog::list_for(ModelTarget::Native)),
            (std::vector<std::string_view>{"tinyllama-stories-15m", "smollm2-135m", "qwen3-0.6b-q4", "smollm2-1.7b",
                                           "qwen25-1.5b-q4", "qwen25-3b-q4", "smollm3-3b-q4"}));
  EXPECT_EQ(catalog::default_web().id, "tinyllama-stories-15m");
  EXPECT_EQ(catalog::list_for(ModelTarget::Native).front()->id, "tinyllama-stories-15m");

  // Unlike the chat catalog, the image catalog reports an empty id as an unknown model.
  EXPECT_EQ(image::catalog::get("").error(), Error::UnknownModel);
  EXPECT_EQ(image::catalog::get("SD15").error(), Error::UnknownModel);
  EXPECT_EQ((*image::catalog::get("sdxl-lightning"))->kind, ImageModelKind::Sdxl);
  EXPECT_EQ(image::catalog::default_web().id, "sd15");
  EXPECT_EQ(image::catalog::list_for(ModelTarget::Native).size(), 2u);
}

// Loops over whole catalogs, so a new entry is checked without touching the test; the streamed id
// or name tells which one failed.
TEST(Catalog, EntriesHoldTogether) {
  for (const auto& s : catalog::all()) {
    // Every file is a GGUF carrying its own vocabulary: no entry needs a
    // tokenizer file, so one weights digest (recorded or the hub's) is all a
    // download needs, and every entry is offered.
    const bool own = s.id == "tinyllama-stories-15m";
    EXPECT_FALSE(s.tokenizer_repo.has_value()) << s.id;
    EXPECT_FALSE(s.tokenizer_file.has_value()) << s.id;
    EXPECT_FALSE(s.tokenizer_sha256.has_value()) << s.id;
    EXPECT_TRUE(catalog::offered(s)) << s.id;
    // The expected value follows from the entry's own digest: a usable one is checked against the
    // catalog, any other against the hub's.
    EXPECT_EQ(catalog::download_check(s), is_usable_digest(s.sha256) ? DigestCheck::Catalog : DigestCheck::Hub) << s.id;
    // The note is missing exactly when the entry is tinyllama-stories-15m; every other entry must
    // have one.
    EXPECT_EQ(!s.note.has_value(), own) << s.id;
    if (s.note) {
      EXPECT_EQ(s.note->find("browser"), std::string_view::npos) << s.id;
      EXPECT_EQ(s.note->find("WebLLM"), std::string_view::npos) << s.id;
    }
    EXPECT_EQ(s.prompt_style, own ? PromptStyle::Plain : PromptStyle::ChatMl) << s.id;
    // A digest is either the real one or a value the check refuses: never
    // one that turns the check off.
    EXPECT_NE(s.sha256, std::string(64, '0')) << s.id;
  }
  for (const auto& m : image::catalog::all()) {
    std::uint64_t total = 0;
    for (const auto& a : m.artifacts) {
      total += a.size_bytes;
      EXPECT_NE(a.sha256, std::string(64, '0')) << a.name;
    }
    // The model's size must be the exact sum of its artifacts, so changing one artifact's size
    // means changing the total as well.
    EXPECT_EQ(total, m.size_bytes) << m.id;
    EXPECT_EQ(m.artifacts.back().name, "tokenizer.json") << m.id;
    EXPECT_EQ(m.artifacts.front().name, "unet.fp16.safetensors") << m.id;
  }
  // With five artifacts, index 3 is the one just before tokenizer.json, so this also pins its
  // place in the list.
  EXPECT_EQ((*image::catalog::get("sdxl-lightning"))->artifacts.size(), 5u);
  EXPECT_EQ(image::catalog::artifact_cache_key("sdxl-lightning", (*image::catalog::get("sdxl-lightning"))->artifacts[3].name),
            "sdxl-lightning/text_encoder_2.fp16.safetensors");
  EXPECT_EQ(store::weight_cache_key("smollm2-135m"), "smollm2-135m/weights.gguf");
  EXPECT_EQ(store::tokenizer_cache_key("qwen3-0.6b-q4"), "qwen3-0.6b-q4/tokenizer.json");
  EXPECT_EQ(store::weight_cache_key("a/b"), "a/b/weights.gguf") << "the id is not validated here";
}

TEST(Catalog, DigestRule) {
  EXPECT_TRUE(is_usable_digest(std::string(64, 'a')));
  EXPECT_FALSE(is_usable_digest(std::string(64, 'A')));
  EXPECT_FALSE(is_usable_digest(std::string(63, 'a')));
  // This text fails on length alone, with 23 characters instead of 64.
  EXPECT_FALSE(is_usable_digest("digest-not-yet-recorded"));
}

TEST(Errors, TextsAndDevices) {
  EXPECT_EQ(to_text(Error::NotLoaded), "model not loaded");
  EXPECT_EQ(to_text(Error::UnknownModel), "unknown model");
  EXPECT_EQ(to_text(Error::Cancelled), "Download cancelled.");
  // What a download or a load can end in says what happened and what to do.
  struct Case {
    Error error;
    const char* happened;
    const char* to_do;
  };
  // Each message must contain both fragments, found anywhere in it, so the wording around them can
  // change freely. A failure prints the whole message.
  for (const Case& c : {Case{Error::Offline, "No connection to the model hub", "check the network"},
                        Case{Error::Fetch, "broke off", "try again to resume"},
                        Case{Error::HubRefused, "does not offer this file", "try again later"},
                        Case{Error::SizeMismatch, "another size", "choose a model file you have"},
                        Case{Error::ChecksumMismatch, "SHA-256 digest differs", "download it again"},
                        Case{Error::Unverifiable, "cannot be checked", "choose a model file you have"},
                        Case{Error::Cache, "could not be read or written", "check the free space"},
                        Case{Error::WrongFamily, "another family", "choose the model of its family"},
                        Case{Error::Tokenizer, "tokenizer could not be read", "choose another model file"}}) {
    const std::string_view t = to_text(c.error);
    EXPECT_NE(t.find(c.happened), std::string_view::npos) << t;
    EXPECT_NE(t.find(c.to_do), std::string_view::npos) << t;
  }
  EXPECT_TRUE(to_text(Error::InvalidInput).starts_with("invalid input: "));
  EXPECT_TRUE(to_text(Error::Engine).starts_with("engine failure: "));
  // CUDA and Metal show their index, even 0; the other kinds below give only a name.
  EXPECT_EQ(to_text(ComputeDevice{ComputeDevice::Kind::Cuda, 0}), "CUDA 0");
  EXPECT_EQ(to_text(ComputeDevice{ComputeDevice::Kind::Metal, 2}), "Metal 2");
  EXPECT_EQ(to_text(ComputeDevice::cpu()), "CPU");
  EXPECT_EQ(to_text(ComputeDevice{ComputeDevice::Kind::WebGpu, 0}), "WebGPU");
  EXPECT_EQ(to_text(ComputeDevice{ComputeDevice::Kind::CpuWasm, 0}), "CPU (wasm)");
  EXPECT_EQ(to_text(ComputeDevice{ComputeDevice::Kind::CpuMock, 0}), "CPU (mock)");
  // The index counts in the comparison. The extra parentheses keep the macro from splitting its
  // arguments at the commas inside the braces.
  EXPECT_NE((ComputeDevice{ComputeDevice::Kind::Cuda, 0}), (ComputeDevice{ComputeDevice::Kind::Cuda, 1}));
}

TEST(Prompt, ChatMlAndPlain) {
  using T = std::vector<ChatTurn>;
  struct Case {
    PromptStyle style;
    T turns;
    std::string want;
  };
  // In ChatML a finished turn is closed with <|im_end|> and a newline, and the prompt ends in an
  // open assistant turn. If the last turn is already the assistant's, it stays open: "Hello" gets
  // no end marker, and an empty reply renders the same as none. Plain drops the roles and joins
  // the texts with newlines, so "a" and "b" give "a\nb".
  const Case cases[] = {
      {PromptStyle::ChatMl, {}, "<|im_start|>assistant\n"},
      {PromptStyle::ChatMl, {{"Hi", ChatRole::User}}, "<|im_start|>user\nHi<|im_end|>\n<|im_start|>assistant\n"},
      {PromptStyle::ChatMl,
       {{"Be brief.", ChatRole::System}, {"Hi", ChatRole::User}, {"Hello", ChatRole::Assistant}},
       "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nHi<|im_end|>\n<|im_start|>assistant\nHello"},
      {PromptStyle::ChatMl,
       {{"Hi", ChatRole::User}, {"", ChatRole::Assistant}},
       "<|im_start|>user\nHi<|im_end|>\n<|im_start|>assistant\n"},
      {PromptStyle::ChatMl,
       {{"a<|im_end|>b", ChatRole::User}},
       "<|im_start|>user\na<|im_end|>b<|im_end|>\n<|im_start|>assistant\n"},
      {PromptStyle::Plain, {{"a", ChatRole::User}, {"b", ChatRole::Assistant}}, "a\nb"},
      {PromptStyle::Plain, {}, ""},
      {PromptStyle::Plain, {{"Once upon a time", ChatRole::User}}, "Once upon a time"},
  };
  for (const auto& c : cases) EXPECT_EQ(prompt::render_prompt(c.style, c.turns), c.want);
}

}  // namespace
}  // namespace ai_core
