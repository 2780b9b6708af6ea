/*
 * Generates PNG pictures from text prompts with Stable Diffusion models, and finds picture
 * requests in chat text. DiffusionEngine::load checks the artifacts, writes them to a private
 * folder, maps them back and builds a LoadedSd, which generate needs. generate encodes the prompt
 * and an unconditional sequence, denoises random latents with the UNet, decodes them with the VAE
 * and packs the pixels as PNG. The engine's State holds the model, thread pool, optional seeded
 * noise source and last trace; load and generate replace the model and the trace only when they
 * succeed.
 */
#include "ai_core/image.hpp"

#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "inference/nn.hpp"
#include "inference/safetensors.hpp"
#include "inference/thread_pool.hpp"
#include "tokenizer/tokenizer.hpp"

namespace ai_core::image {

namespace fs = std::filesystem;
namespace sd = inference::sd;

namespace {

// Stands in for the id of "<|endoftext|>" when the tokenizer has no such token, both as padding
// and as end id.
constexpr std::uint32_t kDefaultPad = 49407;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the caller's text, so the result lives no longer than that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Any text becomes text the tokenizer takes: ill-formed UTF-8 is replaced
// and NUL bytes become spaces.
std::string clean_prompt(std::string_view prompt) {
  std::string s = tokenizer::utf8_lossy(prompt);
  std::replace(s.begin(), s.end(), '\0', ' ');
  return s;
}

std::expected<sd::ClipOutput, Error> run_encoder(const sd::ClipTextModel& encoder, std::vector<std::uint32_t> ids,
                                                 std::uint32_t eos, inference::ThreadPool* pool) {
  inference::IdTensor t;
  // The shape is taken before ids is moved away; after the move its size could no longer be relied
  // on.
  t.shape = {1, ids.size()};
  t.values = std::move(ids);
  auto out = encoder.forward(pool, t, eos);
  if (!out) return std::unexpected(Error::Engine);
  return std::move(*out);
}

std::uint32_t eos_of(const tokenizer::Tokenizer& tok) {
  return tok.token_to_id("<|endoftext|>").value_or(kDefaultPad);
}

// Stacks two tensors of shape 1 × … into 2 × ….
inference::FloatTensor stack2(const inference::FloatTensor& a, const inference::FloatTensor& b) {
  // Only a's shape is read, so both tensors must have the same shape. The batch is the outermost
  // dimension, so appending b's values is enough.
  inference::FloatTensor t;
  t.shape = a.shape;
  t.shape[0] = 2;
  t.values = a.values;
  t.values.insert(t.values.end(), b.values.begin(), b.values.end());
  return t;
}

// Joins B × T × a and B × T × b into B × T × (a + b).
inference::FloatTensor join_last(const inference::FloatTensor& a, const inference::FloatTensor& b) {
  // b must have as many rows as a. For 2 × 77 × 768 and 2 × 77 × 1280, rows is 154 and each joined
  // row holds 2048 values.
  const std::size_t wa = a.shape.back(), wb = b.shape.back(), rows = a.size() / wa;
  inference::FloatTensor t;
  t.shape = a.shape;
  t.shape.back() = wa + wb;
  t.values.resize(rows * (wa + wb));
  for (std::size_t r = 0; r < rows; ++r) {
    std::memcpy(t.values.data() + r * (wa + wb), a.values.data() + r * wa, wa * sizeof(float));
    std::memcpy(t.values.data() + r * (wa + wb) + wa, b.values.data() + r * wb, wb * sizeof(float));
  }
  return t;
}

// The second half of a batch of two.
inference::FloatTensor second_half(const inference::FloatTensor& t) {
  inference::FloatTensor h;
  h.shape = t.shape;
  h.shape[0] = 1;
  // generate puts the unconditional part first, so the half kept here is the prompt's.
  const std::size_t n = t.size() / 2;
  h.values.assign(t.values.begin() + static_cast<std::ptrdiff_t>(n), t.values.end());
  return h;
}

struct PngSink {
  std::vector<std::uint8_t> bytes;
};

// libpng calls this for each chunk of output; the io pointer is the sink given to
// png_set_write_fn.
void png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->bytes.insert(sink->bytes.end(), data, data + length);
}

// Nothing to flush, as the bytes are already in memory. It must still be passed: given a null
// flush function, libpng may fall back on its own, which takes the io pointer for a FILE.
void png_flush(png_structp) {}

// libpng reports its failures by a long jump back here, so nothing with a
// destructor lives between the setjmp and the calls.
bool encode_png_into(PngSink* sink, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // setjmp returns 0 at first and non-zero after a libpng failure, so this branch cleans up for
  // the calls below it. Bytes already in the sink stay there, and the caller must drop them when
  // false is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, png_write, png_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb + static_cast<std::size_t>(y) * width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Reads the kernel's estimate of memory that can still be used. Where it cannot be read, SIZE_MAX
// is returned, so the check in load lets the model through.
std::size_t mem_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::size_t value = 0;
  std::string unit;
  while (in >> key >> value) {
    // Takes the rest of the line, as some lines end in a unit and others have none; reading the
    // unit with >> would swallow the next key.
    std::getline(in, unit);
    // The kernel gives this figure in units of 1024 bytes.
    if (key == "MemAvailable:") return value * 1024;
  }
  return SIZE_MAX;
}

// A private folder (0700) for one load, removed with its files however the
// load ends.
class PrivateDir {
 public:
  bool make() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return false;
    // mkdtemp replaces the six X characters in this string itself, so it must be a writable
    // buffer.
    std::string tmpl = (base / "ai-core-image-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return false;
    // Set only once the folder exists, so the destructor removes nothing when make has failed.
    path_ = tmpl;
    return true;
  }
  ~PrivateDir() {
    if (path_.empty()) return;
    // With an error code remove_all reports failures without a filesystem exception, which must
    // not leave a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool write_private(const fs::path& p, const inference::Bytes& bytes) {
  // O_EXCL refuses a name that already exists, O_NOFOLLOW refuses a symbolic link, and 0600 keeps
  // the file to its owner.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::uint8_t* d = bytes.data();
  std::size_t left = bytes.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, d, left);
    // A signal may interrupt the call before it has written anything; that is no failure, so it is
    // tried again. A short write just moves d and left on.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    d += n;
    left -= static_cast<std::size_t>(n);
  }
  // close can report a write error that came late, so its result counts as well.
  if (::close(fd) != 0) ok = false;
  return ok;
}

// The artifact's name as a plain file name inside the folder: a catalog
// name never holds a separator, but nothing outside the folder is written
// whatever it holds.
std::string safe_name(std::string_view name, std::size_t index) {
  std::string s;
  for (char c : name) s += (c == '/' || c == '\\' || c == '\0') ? '_' : c;
  if (s.empty() || s == "." || s == "..") s = "artifact";
  // The index keeps artifacts of the same name apart: "a/b" at index 0 becomes "0-a_b", at index 1
  // "1-a_b".
  return std::to_string(index) + "-" + s;
}

}  // namespace

// The SDXL guidance of 1.0 makes guidance_on false, so its default runs the UNet on a batch of
// one. The other default, 7.5, uses a batch of two.
ImageGenOptions settings_for(ImageModelKind kind) {
  if (kind == ImageModelKind::Sdxl) return ImageGenOptions{4, 1.0, 1024, 1024};
  return ImageGenOptions{20, 7.5, 512, 512};
}

bool guidance_on(ImageModelKind kind, double guidance_scale) {
  // At scale 1 the guidance formula u + (c - u) * 1 is just c, so SDXL can skip the unconditional
  // half. Other kinds keep guidance on at any scale.
  return !(kind == ImageModelKind::Sdxl && guidance_scale <= 1.0);
}

// clip2 stays unset, as this kind uses one text encoder.
SdConfigs sd15_configs() {
  SdConfigs c;
  c.unet = sd::unet_sd15();
  c.vae = sd::vae_sd();
  c.clip = sd::clip_sd15();
  c.latent_scale = 0.18215f;
  return c;
}

// Both text encoders are set; load refuses an SDXL model whose configs lack clip2.
SdConfigs sdxl_configs() {
  SdConfigs c;
  c.unet = sd::unet_sdxl();
  c.vae = sd::vae_sd();
  c.clip = sd::clip_sdxl_l();
  c.clip2 = sd::clip_sdxl_g();
  // SDXL's VAE was trained at this scale; 0.18215 would wash its pictures out.
  c.latent_scale = 0.13025f;
  return c;
}

// The config's own pad token wins if the tokenizer knows it, then "<|endoftext|>", then
// kDefaultPad.
std::uint32_t padding_id(const tokenizer::Tokenizer& tok, const sd::ClipConfig& cfg) {
  if (cfg.pad_token)
    if (auto id = tok.token_to_id(*cfg.pad_token)) return *id;
  return tok.token_to_id("<|endoftext|>").value_or(kDefaultPad);
}

std::expected<std::vector<std::uint32_t>, Error> prompt_ids(const tokenizer::Tokenizer& tok, std::string_view prompt,
                                                            std::uint32_t pad_id, std::size_t max_length) {
  auto ids = tok.encode(clean_prompt(prompt), true);
  if (!ids) return std::unexpected(Error::Tokenizer);
  // resize pads as well as cuts: at a max_length of 77, 10 ids gain 67 pad ids, and 100 ids lose
  // their last 23.
  ids->resize(max_length, pad_id);
  return std::move(*ids);
}

// Stands for an empty prompt: the start token, then padding only. If the tokenizer has no start
// token, the whole sequence is padding.
std::vector<std::uint32_t> uncond_ids(const tokenizer::Tokenizer& tok, std::uint32_t pad_id, std::size_t max_length) {
  std::vector<std::uint32_t> ids(max_length, pad_id);
  if (!ids.empty())
    if (auto bos = tok.token_to_id("<|startoftext|>")) ids[0] = *bos;
  return ids;
}

std::expected<sd::ClipOutput, Error> encode_prompt(const tokenizer::Tokenizer& tok, const sd::ClipTextModel& encoder,
                                                   std::string_view prompt, std::uint32_t pad_id,
                                                   std::size_t max_length, inference::ThreadPool* pool) {
  auto ids = prompt_ids(tok, prompt, pad_id, max_length);
  if (!ids) return std::unexpected(ids.error());
  return run_encoder(encoder, std::move(*ids), eos_of(tok), pool);
}

std::expected<sd::ClipOutput, Error> encode_uncond(const tokenizer::Tokenizer& tok, const sd::ClipTextModel& encoder,
                                                   std::uint32_t pad_id, std::size_t max_length,
                                                   inference::ThreadPool* pool) {
  return run_encoder(encoder, uncond_ids(tok, pad_id, max_length), eos_of(tok), pool);
}

// ---- the engine ----

struct LoadedSd {
  tokenizer::Tokenizer tok;
  sd::ClipTextModel clip;
  std::optional<sd::ClipTextModel> clip2;
  sd::UNet unet;
  sd::VaeDecoder vae;
  SdConfigs configs;
  std::string id;
  ImageModelKind kind = ImageModelKind::Sd15;
};

struct DiffusionEngine::State {
  SdConfigs sd15, sdxl;
  // With a seed, one source serves the engine for its whole life and each generate draws from it.
  // Without one, generate makes a fresh source for each picture.
  std::optional<sd::NormalSource> seeded;
  std::unique_ptr<LoadedSd> model;
  std::unique_ptr<inference::ThreadPool> pool;
  GenerationTrace trace;
};

namespace {
std::size_t default_threads() {
  // hardware_concurrency may return 0 when the count is unknown; max turns that into 1. The result
  // lies between 1 and 4, so 16 cores still give 4.
  const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
  return std::min<std::size_t>(4, hw);
}
}  // namespace

DiffusionEngine::DiffusionEngine() : DiffusionEngine(sd15_configs(), sdxl_configs(), std::nullopt) {}

DiffusionEngine::DiffusionEngine(SdConfigs sd15, SdConfigs sdxl, std::optional<std::uint64_t> seed)
    : state_(std::make_unique<State>()) {
  state_->sd15 = std::move(sd15);
  state_->sdxl = std::move(sdxl);
  if (seed) state_->seeded.emplace(*seed);
  state_->pool = std::make_unique<inference::ThreadPool>(default_threads());
}

DiffusionEngine::~DiffusionEngine() = default;

bool DiffusionEngine::loaded() const { return state_->model != nullptr; }
// The view points into the loaded model's id, so the next successful load ends its life.
std::string_view DiffusionEngine::model_id() const { return state_->model ? state_->model->id : std::string_view(); }
std::optional<ImageModelKind> DiffusionEngine::kind() const {
  if (!state_->model) return std::nullopt;
  return state_->model->kind;
}
void DiffusionEngine::set_threads(std::size_t threads) {
  // Zero is raised to 1, and the former pool is destroyed here.
  state_->pool = std::make_unique<inference::ThreadPool>(std::max<std::size_t>(1, threads));
}
// The reference stays tied to the engine; the next successful generate changes what it shows.
const GenerationTrace& DiffusionEngine::last_trace() const { return state_->trace; }

// Artifacts are found by position: 0 the UNet, 1 the VAE, 2 the text encoder, 3 the second text
// encoder for SDXL, and the last one the tokenizer. Everything is built in locals, so a failed
// load leaves the former model in use.
std::expected<void, Error> DiffusionEngine::load(const ImageModelSpec& spec, std::vector<inference::Bytes> artifacts) {
  if (artifacts.size() != spec.artifacts.size()) return std::unexpected(Error::InvalidInput);
  if (spec.kind == ImageModelKind::Sdxl && artifacts.size() < 5) return std::unexpected(Error::InvalidInput);
  if (spec.kind == ImageModelKind::Sd15 && artifacts.size() < 4) return std::unexpected(Error::InvalidInput);
  for (const auto& a : artifacts)
    if (a.empty()) return std::unexpected(Error::Engine);

  // Declared before the mappings, so it is destroyed after them.
  PrivateDir dir;
  if (!dir.make()) return std::unexpected(Error::Cache);
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < artifacts.size(); ++i) {
    fs::path p = dir.path() / safe_name(spec.artifacts[i].name, i);
    if (!write_private(p, artifacts[i])) return std::unexpected(Error::Cache);
    files.push_back(p);
  }
  // The contents are on disk now. Letting go of the buffers here keeps them from taking up memory
  // while the weights are read and measured.
  artifacts.clear();

  auto tok_bytes = inference::Bytes::map_file(files.back().string());
  if (!tok_bytes) return std::unexpected(Error::Cache);
  auto tok = tokenizer::Tokenizer::from_json(
      std::string_view(reinterpret_cast<const char*>(tok_bytes->data()), tok_bytes->size()));
  if (!tok) return std::unexpected(Error::Tokenizer);

  const SdConfigs& cfg = spec.kind == ImageModelKind::Sdxl ? state_->sdxl : state_->sd15;
  if (spec.kind == ImageModelKind::Sdxl && !cfg.clip2) return std::unexpected(Error::Engine);
  const std::size_t weights = spec.kind == ImageModelKind::Sdxl ? 4 : 3;
  std::vector<inference::Safetensors> st;
  std::size_t need = 0;
  for (std::size_t i = 0; i < weights; ++i) {
    auto bytes = inference::Bytes::map_file(files[i].string());
    if (!bytes) return std::unexpected(Error::Cache);
    auto file = inference::Safetensors::read(std::move(*bytes));
    if (!file) return std::unexpected(Error::Engine);
    // Adds up the size of the weights as 32-bit floats, which can exceed the file: weights stored
    // as 16-bit floats take twice the room.
    need += file->f32_bytes();
    st.push_back(std::move(*file));
  }
  // The widened weights must fit: running out of memory half-way would end
  // the program, so a load that cannot fit fails before it allocates.
  if (need > mem_available()) return std::unexpected(Error::Engine);

  // The small files first, so a broken one is found before the UNet is read.
  auto clip = sd::ClipTextModel::load(st[2], cfg.clip);
  if (!clip) return std::unexpected(Error::Engine);
  std::optional<sd::ClipTextModel> clip2;
  if (spec.kind == ImageModelKind::Sdxl) {
    // The two encoders' outputs are joined along the last axis, so their widths must add up to
    // what the UNet's cross-attention takes: 768 and 1280 need a cross_dim of 2048. The pooled
    // size matters only if the UNet has the added embedding.
    if (cfg.clip.width + cfg.clip2->width != cfg.unet.cross_dim ||
        (cfg.unet.added_embedding && cfg.clip2->projection != cfg.unet.pooled_dim))
      return std::unexpected(Error::Engine);
    auto c2 = sd::ClipTextModel::load(st[3], *cfg.clip2);
    if (!c2) return std::unexpected(Error::Engine);
    clip2 = std::move(*c2);
  } else if (cfg.clip.width != cfg.unet.cross_dim) {
    return std::unexpected(Error::Engine);
  }
  auto vae = sd::VaeDecoder::load(st[1], cfg.vae);
  if (!vae) return std::unexpected(Error::Engine);
  auto unet = sd::UNet::load(st[0], cfg.unet);
  if (!unet) return std::unexpected(Error::Engine);
  auto m = std::make_unique<LoadedSd>(LoadedSd{std::move(*tok), std::move(*clip), std::move(clip2), std::move(*unet),
                                               std::move(*vae), cfg, std::string(spec.id), spec.kind});
  // The former model is freed only here, so while loading both may be in memory.
  state_->model = std::move(m);
  return {};
}

std::expected<GeneratedImage, Error> DiffusionEngine::generate(std::string_view prompt, const ImageGenOptions& options) {
  if (!state_->model) return std::unexpected(Error::NotLoaded);
  if (trim(prompt).empty()) return std::unexpected(Error::InvalidInput);
  const LoadedSd& m = *state_->model;
  inference::ThreadPool* pool = state_->pool.get();
  const std::size_t levels = m.configs.unet.channels.size();
  // The latents are 8 times smaller than the picture, and each UNet level after the first halves
  // them again. Four levels give 8 << 3 = 64, so 512 passes and 520 is refused.
  const std::size_t multiple = 8u << (levels - 1);
  if (options.width == 0 || options.height == 0 || options.width % multiple != 0 || options.height % multiple != 0 ||
      options.width > 4096 || options.height > 4096)
    return std::unexpected(Error::InvalidInput);
  // Filled locally and stored at the end, so a failed run leaves the last trace as it was.
  GenerationTrace trace;

  // Text embeddings: the unconditional half first, then the prompt's.
  const std::uint32_t pad = padding_id(m.tok, m.configs.clip);
  const std::size_t max_len = m.configs.clip.positions;
  auto cond = encode_prompt(m.tok, m.clip, prompt, pad, max_len, pool);
  if (!cond) return std::unexpected(cond.error());
  auto uncond = encode_uncond(m.tok, m.clip, pad, max_len, pool);
  if (!uncond) return std::unexpected(uncond.error());
  inference::FloatTensor context, pooled;
  if (m.kind == ImageModelKind::Sdxl) {
    auto cond2 = encode_prompt(m.tok, *m.clip2, prompt, pad, max_len, pool);
    if (!cond2) return std::unexpected(cond2.error());
    auto uncond2 = encode_uncond(m.tok, *m.clip2, pad, max_len, pool);
    if (!uncond2) return std::unexpected(uncond2.error());
    // SDXL takes the penultimate layer of both encoders, joined by width, and the pooled vector of
    // the second one alone. The other kind takes the last layer of its single encoder.
    context = join_last(stack2(uncond->penultimate, cond->penultimate),
                        stack2(uncond2->penultimate, cond2->penultimate));
    pooled = stack2(uncond2->pooled, cond2->pooled);
  } else {
    context = stack2(uncond->last, cond->last);
  }
  // Recorded before the halves are cut, so the trace holds both even when guidance is off.
  trace.embeddings = context;

  const bool cfg = guidance_on(m.kind, options.guidance_scale);
  if (!cfg) {
    context = second_half(context);
    if (!pooled.values.empty()) pooled = second_half(pooled);
  }
  const std::size_t batch = cfg ? 2 : 1;
  inference::FloatTensor time_ids;
  if (m.configs.unet.added_embedding) {
    time_ids.shape = {batch, 6};
    for (std::size_t b = 0; b < batch; ++b)
      for (float v : {static_cast<float>(options.height), static_cast<float>(options.width), 0.0f, 0.0f,
                      static_cast<float>(options.height), static_cast<float>(options.width)})
        time_ids.values.push_back(v);
  }

  sd::Ddim ddim(m.configs.ddim, options.steps);
  inference::FloatTensor latents;
  // A 512 × 512 picture has latents of 4 × 64 × 64, which is 16384 noise values.
  const std::size_t lh = options.height / 8, lw = options.width / 8;
  latents.shape = {1, 4, lh, lw};
  if (state_->seeded) {
    latents.values = state_->seeded->take(4 * lh * lw);
  } else {
    std::random_device rd;
    // random_device yields 32 bits a call, so two calls fill the 64-bit seed.
    const std::uint64_t seed = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    latents.values = sd::NormalSource(seed).take(4 * lh * lw);
  }
  // Brings the unit noise to the strength the scheduler expects at its first step.
  for (float& v : latents.values) v *= ddim.init_noise_sigma();
  trace.initial_latents = latents;

  for (std::size_t t : ddim.timesteps()) {
    // Both halves start from the same latents; they differ only in the text context, and the UNet
    // predicts the noise for both in one run.
    inference::FloatTensor input = cfg ? stack2(latents, latents) : latents;
    trace.unet_batches.push_back(input.shape[0]);
    auto noise = m.unet.forward(pool, input, static_cast<float>(t), context,
                                pooled.values.empty() ? nullptr : &pooled,
                                time_ids.values.empty() ? nullptr : &time_ids);
    if (!noise) return std::unexpected(Error::Engine);
    inference::FloatTensor eps;
    if (cfg) {
      const std::size_t n = latents.size();
      eps.shape = latents.shape;
      eps.values.resize(n);
      const float g = static_cast<float>(options.guidance_scale);
      for (std::size_t i = 0; i < n; ++i) {
        const float u = noise->values[i], c = noise->values[n + i];
        // The first n values are the unconditional prediction, the next n the prompt's. Guidance
        // goes past the prompt's: u = 0.1, c = 0.3 and g = 7.5 give 0.1 + 0.2 * 7.5 = 1.6.
        eps.values[i] = u + (c - u) * g;
      }
    } else {
      eps = std::move(*noise);
    }
    latents = ddim.step(eps, t, latents);
  }

  // Undoes the scale the latents have during diffusion; the decoder expects them unscaled.
  for (float& v : latents.values) v /= m.configs.latent_scale;
  auto image = m.vae.forward(pool, latents);
  if (!image) return std::unexpected(Error::Engine);
  const std::size_t oh = image->shape[2], ow = image->shape[3];
  // The loops below index by these sizes and by three channels, so a decoder output of another
  // shape must stop here.
  if (image->shape[1] != 3 || oh != options.height || ow != options.width) return std::unexpected(Error::Engine);
  std::vector<std::uint8_t> rgb(oh * ow * 3);
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t i = 0; i < oh * ow; ++i) {
      // Maps -1…1 to 0…1. The clamp keeps overshoot from leaving the byte's range in the cast
      // below, which truncates: 0 becomes 0.5, then 127.
      const float v = std::clamp(image->values[c * oh * ow + i] / 2.0f + 0.5f, 0.0f, 1.0f);
      // The decoder gives one whole plane per channel, while PNG rows need R, G and B side by
      // side.
      rgb[i * 3 + c] = static_cast<std::uint8_t>(v * 255.0f);
    }
  PngSink sink;
  if (!encode_png_into(&sink, rgb.data(), static_cast<std::uint32_t>(ow), static_cast<std::uint32_t>(oh)))
    return std::unexpected(Error::Engine);
  state_->trace = std::move(trace);
  return GeneratedImage{std::move(sink.bytes), "image/png"};
}

// ---- picture requests in chat text ----

std::optional<std::string> parse_image_intent(std::string_view message) {
  const std::string_view text = trim(message);
  if (text.empty()) return std::nullopt;
  // The lowered copy serves for matching only. Lowering ASCII letters keeps the length, so
  // positions found in it also hold in text, and the prompt keeps its capitals.
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (text.size() < 6) return std::nullopt;
  if (lower.starts_with("/image")) {
    std::size_t at = 6;
    while (at < text.size() && text[at] == ':') ++at;
    std::string_view rest = trim(text.substr(at));
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
  }
  // The first match wins, so "draw me " must come after the forms with an article: "draw me an
  // owl" should give "owl", not "an owl".
  static constexpr std::string_view kPrefixes[] = {
      "draw me an ",           "draw me a ",          "draw me ",          "generate an image of ",
      "generate a picture of ", "create an image of ", "create a picture of ", "make an image of ",
      "make a picture of ",
  };
  for (std::string_view p : kPrefixes) {
    if (!std::string_view(lower).starts_with(p)) continue;
    std::string_view rest = trim(text.substr(p.size()));
    if (rest.empty()) return std::nullopt;
    if (p == "draw me ") {
      std::string l(rest);
      for (char& c : l)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // The message was trimmed, so "draw me a" has lost the space that "draw me a " needs and
      // matches "draw me " instead. A lone article names no subject, so this is no request.
      if (l == "a" || l == "an") return std::nullopt;
    }
    return std::string(rest);
  }
  return std::nullopt;
}

}  // namespace ai_core::image
