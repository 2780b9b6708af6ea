#pragma once
// The catalogs of downloadable models: seven language models for the chat
// and two image models, constant tables in catalog order. Everything else
// names a model by its id.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai_core/error.hpp"

namespace ai_core {

enum class ModelTarget { Web, Native };
enum class ModelArch { Llama, Qwen2, Qwen3, SmolLm3 };
enum class PromptStyle { Plain, ChatMl };

// A chat model's file on the model hub. Without a tokenizer file the
// tokenizer is the vocabulary the GGUF file carries. Without a usable digest
// the file is checked against the SHA-256 the hub publishes for `revision`;
// an entry with neither is not offered for download. `size_bytes` is the
// file's exact size when `exact_size`, else a rounded figure for the eye.
struct ChatModelSpec {
  std::string_view id;
  std::string_view label;
  std::string_view repo;
  std::string_view file;
  std::string_view sha256;
  std::uint64_t size_bytes = 0;
  std::optional<std::string_view> tokenizer_repo, tokenizer_file, tokenizer_sha256;
  std::optional<std::string_view> note;
  std::span<const ModelTarget> targets;
  ModelArch arch = ModelArch::Llama;
  PromptStyle prompt_style = PromptStyle::Plain;
  std::string_view revision = "main";
  bool exact_size = true;
};

// The check a model file passed (or, before it loads, will pass).
enum class DigestCheck { Catalog, Hub, None };
// "Checked against the catalog's SHA-256 digest.", "Checked against the
// SHA-256 digest the model hub publishes (revision main).", "Not verified:
// no digest is known for this model."
std::string check_text(DigestCheck check, std::string_view revision = {});

enum class ImageModelKind { Sd15, Sdxl };

struct ImageArtifact {
  std::string_view remote_path;
  std::string_view name;
  std::string_view sha256;
  std::optional<std::string_view> repo;
  std::uint64_t size_bytes = 0;
};

struct ImageModelSpec {
  std::string_view id;
  std::string_view label;
  std::string_view repo;
  std::string_view note;
  std::span<const ImageArtifact> artifacts;
  std::span<const ModelTarget> targets;
  std::uint64_t size_bytes = 0;
  ImageModelKind kind = ImageModelKind::Sd15;
};

// Whether a digest text is one the download check can use: 64 lowercase
// hexadecimal digits. Entries whose published digest is not known yet hold
// a value that fails this, so nothing unchecked is ever accepted.
bool is_usable_digest(std::string_view sha256);

namespace catalog {
// The entry with exactly that id; an empty id is InvalidInput, any other
// unknown id UnknownModel.
std::expected<const ChatModelSpec*, Error> get(std::string_view id);
std::vector<const ChatModelSpec*> list_for(ModelTarget target);
const ChatModelSpec& default_web();
std::span<const ChatModelSpec> all();
// Whether the entry's file can be checked when downloaded: by its own digest
// or by the hub's for a named revision.
bool offered(const ChatModelSpec& spec);
// The check a download of the entry makes.
DigestCheck download_check(const ChatModelSpec& spec);
// The GGUF "general.architecture" of the entry's family.
std::string_view architecture_key(ModelArch arch);
}  // namespace catalog

namespace image::catalog {
// Every id that is not listed, the empty one included, is UnknownModel.
std::expected<const ImageModelSpec*, Error> get(std::string_view id);
std::vector<const ImageModelSpec*> list_for(ModelTarget target);
const ImageModelSpec& default_web();
std::span<const ImageModelSpec> all();
std::string artifact_cache_key(std::string_view model_id, std::string_view artifact_name);
}  // namespace image::catalog

namespace store {
std::string weight_cache_key(std::string_view model_id);
std::string tokenizer_cache_key(std::string_view model_id);
}  // namespace store

}  // namespace ai_core
