/*
 * Holds the fixed tables of chat and image models and answers lookups by id and by target. The
 * lookups hand out pointers and references into these static tables, so callers never free them
 * and they stay valid while the program runs. For a chat entry, download_check decides from its
 * digest and revision how a download can be verified, and check_text words that result for the
 * user. The key functions at the end turn a model id into the cache names its files are stored
 * under.
 */
#include "ai_core/catalog.hpp"

#include <array>

namespace ai_core {

namespace {

// The digest of a file whose published value has not been taken into the
// table yet. It is not 64 hexadecimal digits, so the download check refuses
// the file rather than accepting it unchecked.
constexpr std::string_view kDigestPending = "digest-not-yet-recorded";

// The order within a target list does not change what entries_for returns, which only asks whether
// the target is present.
constexpr ModelTarget kWebNative[] = {ModelTarget::Web, ModelTarget::Native};
constexpr ModelTarget kNativeWeb[] = {ModelTarget::Native, ModelTarget::Web};
constexpr ModelTarget kNative[] = {ModelTarget::Native};

// Every file is a GGUF of llama.cpp's making, which carries its own
// vocabulary and merges: no entry needs a separate tokenizer file. The
// commits of the hub's repositories are not recorded yet, so the hub's
// published digest is taken for its "main" revision.
const std::array<ChatModelSpec, 7> kChatModels = {{
    {"tinyllama-stories-15m", "TinyLlama Stories 15M Q4", "ggml-org/tiny-llamas", "stories15M-q4_0.gguf",
     "6151b1929d7f5aa3385d9ddef3393e55587c0a55de661562322bc51dfda93a04", 19077344, std::nullopt, std::nullopt,
     std::nullopt, std::nullopt, kWebNative, ModelArch::Llama, PromptStyle::Plain},
    {"smollm2-135m", "SmolLM2 135M Instruct Q4_K_M", "unsloth/SmolLM2-135M-Instruct-GGUF",
     "SmolLM2-135M-Instruct-Q4_K_M.gguf", "ed5fa30c487b282ec156c29062f1222e5c20875a944ac98289dbd242e947f747",
     105000000, std::nullopt, std::nullopt, std::nullopt, "About 100 MB download; quick to load on any desktop.",
     kWebNative, ModelArch::Llama, PromptStyle::ChatMl, "main", false},
    {"qwen3-0.6b-q4", "Qwen3 0.6B Q4_K_M", "unsloth/Qwen3-0.6B-GGUF", "Qwen3-0.6B-Q4_K_M.gguf", kDigestPending,
     397000000, std::nullopt, std::nullopt, std::nullopt, "About 380 MB download; runs well on most desktops.",
     kNativeWeb, ModelArch::Qwen3, PromptStyle::ChatMl, "main", false},
    {"smollm2-1.7b", "SmolLM2 1.7B Instruct Q4_K_M", "unsloth/SmolLM2-1.7B-Instruct-GGUF",
     "SmolLM2-1.7B-Instruct-Q4_K_M.gguf", kDigestPending, 1055609504, std::nullopt, std::nullopt, std::nullopt,
     "About 1.06 GB; wants about 2 GB of free memory.", kNative, ModelArch::Llama, PromptStyle::ChatMl},
    {"qwen25-1.5b-q4", "Qwen2.5 1.5B Instruct Q4_K_M", "Qwen/Qwen2.5-1.5B-Instruct-GGUF",
     "qwen2.5-1.5b-instruct-q4_k_m.gguf", kDigestPending, 1117320736, std::nullopt, std::nullopt, std::nullopt,
     "About 1.12 GB; wants about 2 GB of free memory.", kNative, ModelArch::Qwen2, PromptStyle::ChatMl},
    {"qwen25-3b-q4", "Qwen2.5 3B Instruct Q4_K_M", "Qwen/Qwen2.5-3B-Instruct-GGUF", "qwen2.5-3b-instruct-q4_k_m.gguf",
     kDigestPending, 2104932768, std::nullopt, std::nullopt, std::nullopt,
     "About 2.1 GB; wants about 4 GB of free memory.", kNative, ModelArch::Qwen2, PromptStyle::ChatMl},
    {"smollm3-3b-q4", "SmolLM3 3B Q4_K_M", "unsloth/SmolLM3-3B-GGUF", "SmolLM3-3B-Q4_K_M.gguf", kDigestPending,
     1915306528, std::nullopt, std::nullopt, std::nullopt, "About 1.92 GB; wants about 4 GB of free memory.", kNative,
     ModelArch::SmolLm3, PromptStyle::ChatMl},
}};

// The last number of each row is a size in bytes, and the model's total below is their sum:
// 1719125304 + 167335342 + 246144864 + 2224041 = 2134829551. Change a row and the total has to
// follow. The tokenizer row names a repository other than the model's own.
constexpr ImageArtifact kSd15Artifacts[] = {
    {"unet/diffusion_pytorch_model.fp16.safetensors", "unet.fp16.safetensors", kDigestPending, std::nullopt, 1719125304},
    {"vae/diffusion_pytorch_model.fp16.safetensors", "vae.fp16.safetensors", kDigestPending, std::nullopt, 167335342},
    {"text_encoder/model.fp16.safetensors", "text_encoder.fp16.safetensors", kDigestPending, std::nullopt, 246144864},
    {"tokenizer.json", "tokenizer.json", kDigestPending, "openai/clip-vit-base-patch32", 2224041},
};

// Here the five sizes add up to 6940235433, the total in the "sdxl-lightning" entry.
constexpr ImageArtifact kSdxlArtifacts[] = {
    {"unet/diffusion_pytorch_model.fp16.safetensors", "unet.fp16.safetensors", kDigestPending, std::nullopt, 5135149760},
    {"vae/diffusion_pytorch_model.fp16.safetensors", "vae.fp16.safetensors", kDigestPending, std::nullopt, 167335342},
    {"text_encoder/model.fp16.safetensors", "text_encoder.fp16.safetensors", kDigestPending, std::nullopt, 246144152},
    {"text_encoder_2/model.fp16.safetensors", "text_encoder_2.fp16.safetensors", kDigestPending, std::nullopt,
     1389382176},
    {"tokenizer.json", "tokenizer.json", kDigestPending, "openai/clip-vit-large-patch14", 2224003},
};

// The first entry is what default_web returns, so it has to stay one that lists the Web target.
const std::array<ImageModelSpec, 2> kImageModels = {{
    {"sd15", "Stable Diffusion 1.5", "stable-diffusion-v1-5/stable-diffusion-v1-5",
     "About 2.1 GB download; draws pictures on this computer's processor.", kSd15Artifacts, kWebNative,
     2134829551, ImageModelKind::Sd15},
    {"sdxl-lightning", "SDXL Lightning 4-step", "stabilityai/stable-diffusion-xl-base-1.0",
     "Desktop GPU / high VRAM. Multi-GB download. Prefer sd15 on modest hardware.", kSdxlArtifacts, kWebNative,
     6940235433, ImageModelKind::Sdxl},
}};

// Keeps the table's order and returns pointers to its rows, so the table passed in must outlive
// the result. Of the chat models, Web gives the first three and Native all seven.
template <class Spec>
std::vector<const Spec*> entries_for(std::span<const Spec> table, ModelTarget target) {
  std::vector<const Spec*> out;
  for (const auto& s : table)
    for (auto t : s.targets)
      if (t == target) {
        out.push_back(&s);
        // One match is enough; going on would add an entry twice if its list repeated a target.
        break;
      }
  return out;
}

}  // namespace

// Takes exactly 64 lowercase hexadecimal digits. An uppercase digest is refused, so table entries
// must be in lowercase; the pending marker already fails on its length of 23.
bool is_usable_digest(std::string_view sha256) {
  if (sha256.size() != 64) return false;
  for (char c : sha256)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

namespace catalog {
// An empty id is InvalidInput, an id not in the table UnknownModel. The match is exact and the
// first one wins, so ids must be unique.
std::expected<const ChatModelSpec*, Error> get(std::string_view id) {
  if (id.empty()) return std::unexpected(Error::InvalidInput);
  for (const auto& s : kChatModels)
    if (s.id == id) return &s;
  return std::unexpected(Error::UnknownModel);
}
std::vector<const ChatModelSpec*> list_for(ModelTarget target) {
  return entries_for(std::span<const ChatModelSpec>(kChatModels), target);
}
// The first row of kChatModels is the default, so reordering the table changes it.
const ChatModelSpec& default_web() { return kChatModels.front(); }
std::span<const ChatModelSpec> all() { return kChatModels; }
bool offered(const ChatModelSpec& spec) { return download_check(spec) != DigestCheck::None; }
// A usable digest in the table wins over the hub's. "smollm2-135m" has 64 digits and gives
// Catalog; "qwen3-0.6b-q4" has the pending marker but the revision "main", so it gives Hub. With
// neither the result is None, and offered leaves the entry out.
DigestCheck download_check(const ChatModelSpec& spec) {
  if (is_usable_digest(spec.sha256)) return DigestCheck::Catalog;
  if (!spec.revision.empty()) return DigestCheck::Hub;
  return DigestCheck::None;
}
// GgufEngine::load compares this text exactly with the file's "general.architecture", so a changed
// spelling makes matching files fail as WrongFamily. The return after the switch covers a value
// outside the enum.
std::string_view architecture_key(ModelArch arch) {
  switch (arch) {
    case ModelArch::Llama: return "llama";
    case ModelArch::Qwen2: return "qwen2";
    case ModelArch::Qwen3: return "qwen3";
    case ModelArch::SmolLm3: return "smollm3";
  }
  return "llama";
}
}  // namespace catalog

// The revision is used for Hub alone: "main" ends the sentence with "(revision main)."; an empty
// one just closes it with a full stop.
std::string check_text(DigestCheck check, std::string_view revision) {
  switch (check) {
    case DigestCheck::Catalog: return "Checked against the catalog's SHA-256 digest.";
    case DigestCheck::Hub:
      return "Checked against the SHA-256 digest the model hub publishes" +
             (revision.empty() ? std::string(".") : " (revision " + std::string(revision) + ").");
    case DigestCheck::None: return "Not verified: no digest is known for this model.";
  }
  return {};
}

namespace image::catalog {
// Unlike the chat lookup, an empty id is UnknownModel here, since no row has one.
std::expected<const ImageModelSpec*, Error> get(std::string_view id) {
  for (const auto& s : kImageModels)
    if (s.id == id) return &s;
  return std::unexpected(Error::UnknownModel);
}
std::vector<const ImageModelSpec*> list_for(ModelTarget target) {
  return entries_for(std::span<const ImageModelSpec>(kImageModels), target);
}
const ImageModelSpec& default_web() { return kImageModels.front(); }
std::span<const ImageModelSpec> all() { return kImageModels; }
// The slash gives each model its own folder in the disk cache: "sd15" and "vae.fp16.safetensors"
// become "sd15/vae.fp16.safetensors".
std::string artifact_cache_key(std::string_view model_id, std::string_view artifact_name) {
  return std::string(model_id) + "/" + std::string(artifact_name);
}
}  // namespace image::catalog

namespace store {
// The name is fixed whatever the hub calls the file, so "smollm2-135m" is stored as
// "smollm2-135m/weights.gguf". Changing it, or a model's id, means files already cached are no
// longer found.
std::string weight_cache_key(std::string_view model_id) { return std::string(model_id) + "/weights.gguf"; }
std::string tokenizer_cache_key(std::string_view model_id) { return std::string(model_id) + "/tokenizer.json"; }
}  // namespace store

}  // namespace ai_core
