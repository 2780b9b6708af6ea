#include "ai_core/image_session.hpp"

#include <algorithm>
#include <limits>

#include "ai_core/hashutil.hpp"

namespace ai_core::image {

namespace {

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::expected<void, Error> pull_image_spec(const ImageModelSpec& spec, ModelFetcher& fetcher, ByteCache& cache,
                                           const Progress& progress) {
  const std::uint64_t total = spec.size_bytes;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> reported;
  const auto report = [&](std::uint64_t d) {
    d = std::min(d, total);
    if (reported == d && d != 0) return;
    reported = d;
    if (progress) progress(d, total);
  };
  for (const ImageArtifact& a : spec.artifacts) {
    // Each file streams into the cache while its digest is taken, the
    // catalog's or the hub's, and is checked again whenever it loads.
    const store::FileSource f{catalog::artifact_cache_key(spec.id, a.name), a.repo ? *a.repo : spec.repo,
                              a.remote_path, a.sha256, "main", a.size_bytes};
    const std::uint64_t before = done;
    auto got = store::obtain_file(
        fetcher, cache, f, [&](std::uint64_t file_done, std::optional<std::uint64_t>) { report(add_sat(before, file_done)); },
        nullptr);
    if (!got) return std::unexpected(got.error());
    done = add_sat(done, std::max<std::uint64_t>(a.size_bytes, got->first.size()));
    report(done);
  }
  return {};
}

std::expected<std::vector<inference::Bytes>, Error> cached_image_artifacts(const ByteCache& cache,
                                                                           const ImageModelSpec& spec) {
  std::vector<inference::Bytes> out;
  for (const ImageArtifact& a : spec.artifacts) {
    auto got = cache.get(catalog::artifact_cache_key(spec.id, a.name));
    if (!got) return std::unexpected(got.error());
    if (!*got) return std::unexpected(Error::NotLoaded);
    out.push_back(std::move(**got));
  }
  return out;
}

ImageSession::ImageSession(std::unique_ptr<ImageEngine> engine, std::shared_ptr<ModelFetcher> fetcher,
                           std::shared_ptr<ByteCache> cache, ImageLookup lookup)
    : engine_(std::move(engine)), fetcher_(std::move(fetcher)), cache_(std::move(cache)), lookup_(std::move(lookup)) {}

SessionFacts ImageSession::facts() const {
  SessionFacts f;
  if (loaded_) f.loaded_id = std::string(loaded_->id);
  f.cache = cache_;
  return f;
}

std::expected<void, Error> ImageSession::pull_and_load(std::string_view id, const Progress& progress) {
  auto spec = lookup_(id);
  if (!spec) return std::unexpected(Error::UnknownModel);
  if (auto ok = pull_image_spec(**spec, *fetcher_, *cache_, progress); !ok) return ok;
  auto artifacts = cached_image_artifacts(*cache_, **spec);
  if (!artifacts) return std::unexpected(artifacts.error());
  if (auto ok = engine_->load(**spec, std::move(*artifacts)); !ok) return ok;
  loaded_ = *spec;
  return {};
}

std::unique_ptr<ImageEngine> default_image_engine() { return std::make_unique<DiffusionEngine>(); }

}  // namespace ai_core::image

namespace ai_core::image_session {

const std::string_view kLighterHint = " Try the lighter sd15 model.";

SessionLock<image::ImageSession>& SESSION =
    *new SessionLock<image::ImageSession>([]() -> std::expected<std::unique_ptr<image::ImageSession>, Error> {
  auto cache = DiskCache::user_cache();
  if (!cache) return std::unexpected(cache.error());
  return std::make_unique<image::ImageSession>(image::default_image_engine(), std::make_shared<HttpFetcher>(),
                                               std::make_shared<DiskCache>(std::move(*cache)));
});

namespace {

bool mentions_memory(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("memory") != std::string::npos;
}

}  // namespace

std::optional<std::string> load_worker(std::string id, const Progress& progress) {
  auto guard = SESSION.lock();
  if (!guard) return std::string(to_text(guard.error()));
  auto ok = (*guard)->pull_and_load(id, progress);
  guard->publish((*guard)->facts());
  if (ok) return std::nullopt;
  std::string text(to_text(ok.error()));
  if (mentions_memory(text) || id == "sdxl-lightning") text += kLighterHint;
  return text;
}

std::expected<image::GeneratedImage, std::string> generate_worker(std::string prompt) {
  auto guard = SESSION.lock();
  if (!guard) return std::unexpected(std::string(to_text(guard.error())));
  const ImageModelSpec* spec = (*guard)->loaded_spec();
  if (!spec) return std::unexpected(std::string(to_text(Error::NotLoaded)));
  auto image = (*guard)->engine().generate(prompt, image::settings_for(spec->kind));
  if (image) return std::move(*image);
  std::string text(to_text(image.error()));
  if (mentions_memory(text)) text += kLighterHint;
  return std::unexpected(std::move(text));
}

}  // namespace ai_core::image_session
