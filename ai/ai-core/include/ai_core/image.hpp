#pragma once
// What the image session and the AI host use of the image engine and the
// image intent: the engine's interface, its settings and result, and the
// reading of a chat message as a picture request.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_core/catalog.hpp"
#include "ai_core/error.hpp"
#include "inference/bytes.hpp"

namespace ai_core::image {

struct ImageGenOptions {
  std::uint32_t steps = 20;
  double guidance_scale = 7.5;
  std::uint32_t width = 512;
  std::uint32_t height = 512;
};

struct GeneratedImage {
  std::vector<std::uint8_t> bytes;
  std::string mime = "image/png";
};

class ImageEngine {
 public:
  virtual ~ImageEngine() = default;
  // The bytes of every artifact, in catalog order.
  virtual std::expected<void, Error> load(const ImageModelSpec& spec, std::vector<inference::Bytes> artifacts) = 0;
  virtual std::expected<GeneratedImage, Error> generate(std::string_view prompt, const ImageGenOptions& options) = 0;
};

// The engine the process-wide image session is made with.
std::unique_ptr<ImageEngine> make_diffusion_engine();

// The picture's prompt when the message asks for one ("draw me a cat",
// "/image: a fox"), else none.
std::optional<std::string> parse_image_intent(std::string_view message);

}  // namespace ai_core::image
