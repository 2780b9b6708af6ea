/*
 * Makes reproducible random safetensors files and tiny model configurations, and hands comparison
 * jobs to a Python torch process. Weights come from a seeded generator through a callback that the
 * file writer calls per entry, so whole files never sit in memory as floats. Configurations are
 * turned into JSON for the jobs, the job list is written to disk, and only its path is sent to the
 * process. That process is shared by the availability check and the runs, and starts on whichever
 * comes first. The full-size files are kept in a cache folder and made only where absent.
 */
#include "sd_made.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "inference/types.hpp"
#include "oracle_server.hpp"
#include "quarn_test_paths.hpp"

namespace inference::testing {

namespace fs = std::filesystem;
using support::Json;

namespace {

// Xor-shifts and multiplications by odd constants are each reversible, so distinct inputs give
// distinct outputs. Zero maps to zero, which is why callers advance or alter the state before
// using it.
std::uint64_t mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Advances the caller's state by an odd step, then keeps the top 24 bits of the mixed value.
// Dividing by 2^23 and subtracting 1 gives [-1, 1): 0 becomes -1, 8388608 becomes 0, and 16777215
// stays just under 1. Each result fits a float exactly, so the narrowing loses nothing.
float uniform(std::uint64_t& s) {
  s += 0x9e3779b97f4a7c15ull;
  return static_cast<float>(static_cast<double>(mix(s) >> 40) / 8388608.0 - 1.0);
}

bool ends_with(const std::string& s, std::string_view t) { return s.size() >= t.size() && s.ends_with(t); }

}  // namespace

std::vector<float> made_values(std::size_t n, std::uint32_t seed, float scale) {
  std::uint64_t s = mix(seed + 1);
  std::vector<float> v(n);
  for (auto& x : v) x = uniform(s) * scale;
  return v;
}

// The callback owns copies of the entries and the seed, so it may outlive the caller's arguments.
// The index it receives must refer to the same order of entries.
std::function<void(std::size_t, std::span<std::uint8_t>)> made_weights(const std::vector<StEntry>& entries,
                                                                       std::uint32_t seed) {
  return [entries, seed](std::size_t i, std::span<std::uint8_t> out) {
    const StEntry& e = entries[i];
    // The stream depends only on the seed and the entry's index, so entries can be filled in any
    // order with the same result. Reordering or inserting entries changes the weights of those
    // that move.
    std::uint64_t s = mix((static_cast<std::uint64_t>(seed) << 32) ^ (i * 0x632be59bd9b4e019ull));
    // Fan-in is the product of all dimensions after the first. A {64, 32, 3, 3} kernel has 32 * 3
    // * 3 = 288, so its values lie within about 0.059 of zero.
    std::size_t fan = 1;
    for (std::size_t d = 1; d < e.shape.size(); ++d) fan *= e.shape[d];
    float base = 0, scale;
    // Tested before the general matrix case, which would otherwise scale embeddings by their
    // width. One-dimensional entries then split by name: ".weight" gives 0.9 to 1.1, anything else
    // -0.1 to 0.1.
    if (ends_with(e.name, "embedding.weight") && e.name.starts_with("text_model"))
      scale = 0.5f;
    else if (e.shape.size() == 1)
      scale = 0.1f, base = (ends_with(e.name, ".weight") ? 1.0f : 0.0f);
    else
      scale = 1.0f / std::sqrt(static_cast<float>(fan));
    const std::size_t n = out.size() / st_dtype_bytes(e.dtype);
    // Drawn a run at a time and converted together (the processor's own
    // half conversion where it has one).
    constexpr std::size_t kRun = 4096;
    float run[kRun];
    // The last run may be short: 5000 values go as 4096 and then 904. The generator state carries
    // over between runs, so the run length does not affect the values.
    for (std::size_t k0 = 0; k0 < n; k0 += kRun) {
      const std::size_t m = std::min(kRun, n - k0);
      for (std::size_t k = 0; k < m; ++k) run[k] = base + scale * uniform(s);
      if (e.dtype == StDtype::F32) {
        std::memcpy(out.data() + 4 * k0, run, 4 * m);
      } else if (e.dtype == StDtype::F16) {
        floats_to_halves(run, out.data() + 2 * k0, m);
      } else {
        for (std::size_t k = 0; k < m; ++k) {
          const std::uint16_t h = float_to_bf16(run[k]);
          std::memcpy(out.data() + 2 * (k0 + k), &h, 2);
        }
      }
    }
  };
}

// Has no way to report an error, so a failed write ends the test program at once.
void write_made(const fs::path& p, const std::vector<StEntry>& entries, std::uint32_t seed) {
  auto r = write_safetensors(p.string(), entries, made_weights(entries, seed));
  if (!r) std::abort();
}

sd::UNetConfig tiny_unet_sd15() {
  sd::UNetConfig u;
  u.channels = {32, 64};
  u.depth = {1, 0};
  u.mid_depth = 1;
  u.heads = {2, 2};
  u.cross_dim = 32;
  u.time_proj = 32;
  u.time_embed = 128;
  return u;
}

// Differs from the SD 1.5 one in more than size: it sets a head width instead of a list of head
// counts, projects linearly, and turns on the added embedding, which brings in the pooled and
// time-id sizes.
sd::UNetConfig tiny_unet_sdxl() {
  sd::UNetConfig u;
  u.channels = {32, 64};
  u.depth = {0, 2};
  u.mid_depth = 2;
  u.head_dim = 16;
  u.cross_dim = 48;
  u.linear_projection = true;
  u.time_proj = 32;
  u.time_embed = 128;
  u.added_embedding = true;
  u.pooled_dim = 32;
  u.time_id_dim = 8;
  return u;
}

sd::VaeConfig tiny_vae() {
  sd::VaeConfig v;
  v.channels = {32, 32, 64, 64};
  v.layers_per_block = 1;
  return v;
}

// Two heads are fixed here, so `width` should be even.
sd::ClipConfig tiny_clip(std::size_t vocab, std::size_t width, sd::Activation act, bool projection) {
  sd::ClipConfig c;
  c.vocab = vocab;
  c.width = width;
  c.ffn = 2 * width;
  c.layers = 2;
  c.heads = 2;
  c.projection = width;
  c.activation = act;
  c.with_projection = projection;
  return c;
}

namespace {
Json sizes(const std::vector<std::size_t>& v) {
  Json a = Json::array();
  for (auto x : v) a.push_back(Json(static_cast<unsigned long long>(x)));
  return a;
}
Json n(std::size_t v) { return Json(static_cast<unsigned long long>(v)); }
}  // namespace

// The keys are a contract with the Python script. The fields cross_dim, time_embed and pooled_dim
// are not sent.
Json unet_json(const sd::UNetConfig& c) {
  return Json::object({{"channels", sizes(c.channels)},
                       {"depth", sizes(c.depth)},
                       {"mid_depth", n(c.mid_depth)},
                       {"layers_per_block", n(c.layers_per_block)},
                       {"heads", sizes(c.heads)},
                       {"head_dim", n(c.head_dim)},
                       {"groups", n(c.groups)},
                       {"linear_projection", Json(c.linear_projection)},
                       {"time_proj", n(c.time_proj)},
                       {"added_embedding", Json(c.added_embedding)},
                       {"time_id_dim", n(c.time_id_dim)}});
}

Json vae_json(const sd::VaeConfig& c) {
  return Json::object({{"channels", sizes(c.channels)}, {"layers_per_block", n(c.layers_per_block)}, {"groups", n(c.groups)}});
}

Json clip_json(const sd::ClipConfig& c) {
  return Json::object({{"layers", n(c.layers)},
                       {"heads", n(c.heads)},
                       {"activation", c.activation == sd::Activation::QuickGelu ? "quick_gelu" : "gelu"}});
}

Json ddim_json(const sd::DdimConfig& c) {
  return Json::object({{"train_steps", n(c.train_steps)},
                       {"beta_start", Json(c.beta_start)},
                       {"beta_end", Json(c.beta_end)},
                       {"steps_offset", n(c.steps_offset)}});
}

namespace {

// The torch reference, imported once for the program.
OracleServer& sd_server() {
  // Built on the first call and kept until the program exits, when its destructor closes the input
  // and waits for the process to end.
  static OracleServer server(
      {"/usr/bin/python3", (fs::path(QUARN_SOURCE_DIR) / "ai/inference/tests/oracle/sd_oracle.py").string(), "--serve"});
  return server;
}

}  // namespace

// The first call blocks until the process reports ready or closes its answer pipe. A process that
// later dies makes this false too, and it is not started again.
bool have_torch(std::string& why) {
  if (sd_server().ready()) return true;
  why = "python3-torch and python3-numpy are not installed (scripts/install-deps)";
  return false;
}

bool run_sd_oracle(const Json& jobs, std::string& why) {
  // The list goes beside the first job's output, so that job must have an "out" path. A later call
  // for the same folder overwrites it.
  const fs::path list = fs::path(jobs.items().empty() ? "" : jobs.items()[0].find("out")->as_string()).parent_path() /
                        "jobs.json";
  {
    // The inner scope closes the stream, so the list is on disk before the process is asked to
    // read it.
    std::ofstream out(list);
    out << jobs.dump();
  }
  const std::string answer = sd_server().ask(list.string());
  if (answer == "ok") return true;
  why = "the torch reference failed" + (answer.empty() ? std::string(" (it is not running)") : ": " + answer);
  return false;
}

// Unequal lengths give infinity, so they fail any finite bound. An all-zero `b` would divide by
// zero, so the plain norm of `a` is returned instead: {3, 4} against {0, 0} gives 5.
double relative_error(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size()) return INFINITY;
  double num = 0, den = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    num += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    den += static_cast<double>(b[i]) * b[i];
  }
  return den == 0 ? std::sqrt(num) : std::sqrt(num / den);
}

}  // namespace inference::testing

namespace inference::testing {

std::expected<fs::path, std::string> full_sd15_files() {
  const char* env = std::getenv("QUARN_BENCH_MODELS");
  const char* home = std::getenv("HOME");
  const fs::path root = env != nullptr ? fs::path(env) : fs::path(home ? home : "/tmp") / ".cache" / "quarn-bench-models";
  const fs::path dir = root / "sd15-full-f16-v1";
  struct File {
    const char* name;
    std::vector<StEntry> entries;
    std::uint32_t seed;
  };
  // Different seeds keep entries with the same index in two files from drawing the same numbers.
  const std::vector<File> files = {{"unet.fp16.safetensors", sd::unet_tensors(sd::unet_sd15(), StDtype::F16), 1},
                                   {"vae.fp16.safetensors", sd::vae_tensors(sd::vae_sd(), StDtype::F16), 2},
                                   {"text_encoder.fp16.safetensors", sd::clip_tensors(sd::clip_sd15(), StDtype::F16), 3}};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string());
  for (const auto& f : files) {
    const fs::path p = dir / f.name;
    // An existing file is reused without looking inside. After a change to the seeds, shapes or
    // drawing rules, the folder needs a new name, or old files stay in use.
    if (fs::exists(p)) continue;
    // Checked before each missing file, because the previous one has already used some of the
    // space.
    auto space = fs::space(dir, ec);
    if (ec || space.available < (std::uintmax_t{3} << 30)) return std::unexpected("less than 3 GB free under " + dir.string());
    // Written under a temporary name, so an interrupted run leaves no
    // half-made file behind the real name.
    const fs::path tmp = dir / (std::string(f.name) + ".part");
    auto r = write_safetensors(tmp.string(), f.entries, made_weights(f.entries, f.seed));
    if (!r) return std::unexpected(r.error().message);
    fs::rename(tmp, p, ec);
    if (ec) return std::unexpected("cannot rename " + tmp.string());
  }
  return dir;
}

}  // namespace inference::testing
