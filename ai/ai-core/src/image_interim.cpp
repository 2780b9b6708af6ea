// What the image session and the AI host use of the image engine until the
// diffusion engine's sources are part of this library: an engine that
// refuses every load, the settings of each kind and the picture-request
// rule.
#include <array>

#include "ai_core/image.hpp"
#include "ai_core/image_session.hpp"

namespace ai_core::image {

namespace {

class NoDiffusionEngine final : public ImageEngine {
 public:
  std::expected<void, Error> load(const ImageModelSpec&, std::vector<inference::Bytes>) override {
    return std::unexpected(Error::Engine);
  }
  std::expected<GeneratedImage, Error> generate(std::string_view, const ImageGenOptions&) override {
    return std::unexpected(Error::NotLoaded);
  }
};

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
std::string_view trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::unique_ptr<ImageEngine> default_image_engine() { return std::make_unique<NoDiffusionEngine>(); }

ImageGenOptions settings_for(ImageModelKind kind) {
  if (kind == ImageModelKind::Sdxl) return ImageGenOptions{4, 1.0, 1024, 1024};
  return ImageGenOptions{20, 7.5, 512, 512};
}

std::optional<std::string> parse_image_intent(std::string_view message) {
  const std::string_view m = trim(message);
  if (m.empty()) return std::nullopt;
  std::string lower(m);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (m.size() < 6) return std::nullopt;
  if (lower.starts_with("/image")) {
    std::size_t at = 6;
    while (at < m.size() && m[at] == ':') ++at;
    const std::string_view rest = trim(m.substr(at));
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
  }
  static constexpr std::array<std::string_view, 9> kPrefixes = {
      "draw me an ",          "draw me a ",          "draw me ",          "generate an image of ",
      "generate a picture of ", "create an image of ", "create a picture of ", "make an image of ",
      "make a picture of "};
  for (std::string_view p : kPrefixes) {
    if (!std::string_view(lower).starts_with(p)) continue;
    const std::string_view prompt = trim(m.substr(p.size()));
    if (prompt.empty()) return std::nullopt;
    if (p == "draw me ") {
      std::string pl(prompt);
      for (char& c : pl)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (pl == "a" || pl == "an") return std::nullopt;
    }
    return std::string(prompt);
  }
  return std::nullopt;
}

}  // namespace ai_core::image
