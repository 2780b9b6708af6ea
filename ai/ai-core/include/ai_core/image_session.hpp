#pragma once
// The image session: the image model of the process, its artifacts pulled
// into the disk cache with their digests checked, and the two worker bodies
// the AI host runs on threads of their own.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_core/cache.hpp"
#include "ai_core/catalog.hpp"
#include "ai_core/image.hpp"
#include "ai_core/session_lock.hpp"
#include "ai_core/store.hpp"

namespace ai_core::image {

using ImageLookup = std::function<std::expected<const ImageModelSpec*, Error>(std::string_view)>;

// Every artifact in catalog order, each fetched only when missing and
// stored only once its digest matched; progress runs once from 0 to the
// entry's total over all files.
std::expected<void, Error> pull_image_spec(const ImageModelSpec& spec, ModelFetcher& fetcher, ByteCache& cache,
                                           const Progress& progress);
// NotLoaded when one is missing.
std::expected<std::vector<inference::Bytes>, Error> cached_image_artifacts(const ByteCache& cache,
                                                                           const ImageModelSpec& spec);
// The engine the process-wide session is made with.
std::unique_ptr<ImageEngine> default_image_engine();

class ImageSession {
 public:
  ImageSession(std::unique_ptr<ImageEngine> engine, std::shared_ptr<ModelFetcher> fetcher,
               std::shared_ptr<ByteCache> cache, ImageLookup lookup = catalog::get);
  std::expected<void, Error> pull_and_load(std::string_view id, const Progress& progress);
  const ImageModelSpec* loaded_spec() const { return loaded_; }
  ImageEngine& engine() { return *engine_; }
  SessionFacts facts() const;

 private:
  std::unique_ptr<ImageEngine> engine_;
  std::shared_ptr<ModelFetcher> fetcher_;
  std::shared_ptr<ByteCache> cache_;
  ImageLookup lookup_;
  const ImageModelSpec* loaded_ = nullptr;
};

}  // namespace ai_core::image

namespace ai_core::image_session {

// Never destroyed, as the text session.
extern SessionLock<image::ImageSession>& SESSION;

// " Try the lighter sd15 model."
extern const std::string_view kLighterHint;

// None on success, else the failure's text with the hint for a lack of
// memory and for any failure of "sdxl-lightning".
std::optional<std::string> load_worker(std::string id, const Progress& progress);
// Holds the lock for the whole generation.
std::expected<image::GeneratedImage, std::string> generate_worker(std::string prompt);

}  // namespace ai_core::image_session
