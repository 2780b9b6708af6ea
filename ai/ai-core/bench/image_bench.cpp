// The image engine's tensor work against torch on SD 1.5's full shapes
// (random F16 weights under the published names, made once and kept in
// ~/.cache/quarn-bench-models, or $QUARN_BENCH_MODELS), with the same
// threads (1 and 4):
// - one UNet step at 64 × 64 latents, batch 2: our time over torch's, goal
//   at most 1.0;
// - the VAE decode of 64 × 64 latents to 512 × 512: our time over torch's
//   (medians of rounds taken in turn), goal at most 1.0;
// - the UNet step's rate (the products' floating-point operations per
//   second) over OpenBLAS's sgemm on 2048² matrices in the same run, goal
//   at least 0.7.
// Each figure is printed as "<name> = <x> (goal at least|most <g>)", with
// MISSED when it is missed. QUARN_BENCH_SMOKE=1 runs the tiny configurations
// on files made in a temporary folder with 2 threads in place of 4 (more
// threads than a loaded test machine's processors spend the run waiting for
// each other), and the goals are not judged.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "inference/nn.hpp"
#include "inference/safetensors.hpp"
#include "inference/sd.hpp"
#include "oracle.hpp"
#include "sd_made.hpp"

namespace {

namespace fs = std::filesystem;
namespace it = inference::testing;
namespace sd = inference::sd;
using Clock = std::chrono::steady_clock;
using support::Json;

bool smoke() { return std::getenv("QUARN_BENCH_SMOKE") != nullptr; }
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Goal {
  std::string name;
  double value;
  double goal;
  bool at_most;
};
std::vector<Goal>& goals() {
  static std::vector<Goal> g;
  return g;
}

struct Files {
  fs::path unet, vae;
  sd::UNetConfig ucfg;
  sd::VaeConfig vcfg;
  std::size_t latent;  // latent height and width
};

std::expected<Files, std::string> files() {
  if (smoke()) {
    static it::TempDir tmp;
    Files f{tmp / "unet.safetensors", tmp / "vae.safetensors", it::tiny_unet_sd15(), it::tiny_vae(), 8};
    if (!fs::exists(f.unet)) {
      it::write_made(f.unet, sd::unet_tensors(f.ucfg, inference::StDtype::F16), 1);
      it::write_made(f.vae, sd::vae_tensors(f.vcfg, inference::StDtype::F16), 2);
    }
    return f;
  }
  auto dir = it::full_sd15_files();
  if (!dir) return std::unexpected(dir.error());
  return Files{*dir / "unet.fp16.safetensors", *dir / "vae.fp16.safetensors", sd::unet_sd15(), sd::vae_sd(), 64};
}

std::expected<inference::Safetensors, std::string> open(const fs::path& p) {
  auto b = inference::Bytes::map_file(p.string());
  if (!b) return std::unexpected(b.error().message);
  auto st = inference::Safetensors::read(std::move(*b));
  if (!st) return std::unexpected(st.error().message);
  return std::move(*st);
}

void write_inputs(const fs::path& p, const std::vector<std::pair<std::string, const inference::FloatTensor*>>& in) {
  std::vector<inference::StEntry> e;
  for (const auto& [name, t] : in) e.push_back({name, inference::StDtype::F32, t->shape});
  (void)inference::write_safetensors(p.string(), e, [&](std::size_t i, std::span<std::uint8_t> out) {
    std::memcpy(out.data(), in[i].second->values.data(), out.size());
  });
}

// Torch's best time of `rounds` on the job, weights read beforehand.
std::expected<double, std::string> torch_seconds(Json job, std::size_t threads, int rounds) {
  static it::TempDir tmp;
  static int count = 0;
  const fs::path out = tmp / ("out" + std::to_string(count++));
  job.set("out", Json(out.string()));
  job.set("threads", Json(static_cast<unsigned long long>(threads)));
  job.set("rounds", Json(rounds));
  std::string why;
  if (!it::run_sd_oracle(Json::array({job}), why)) return std::unexpected(why);
  auto st = open(out);
  if (!st) return std::unexpected(st.error());
  return st->load_f32("seconds")->values[0];
}

// OpenBLAS's sgemm rate on square matrices with that many threads, through
// the library the system's BLAS alternative names.
std::expected<double, std::string> blas_rate(std::size_t threads) {
  void* lib = ::dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return std::unexpected("libopenblas.so.0 is not installed (libopenblas0-pthread)");
  using Sgemm = void (*)(int, int, int, int, int, int, float, const float*, int, const float*, int, float, float*, int);
  using SetThreads = void (*)(int);
  auto sgemm = reinterpret_cast<Sgemm>(::dlsym(lib, "cblas_sgemm"));
  auto set_threads = reinterpret_cast<SetThreads>(::dlsym(lib, "openblas_set_num_threads"));
  if (sgemm == nullptr || set_threads == nullptr) return std::unexpected("OpenBLAS lacks cblas_sgemm");
  set_threads(static_cast<int>(threads));
  const int n = smoke() ? 256 : 2048;
  const auto a = it::made_values(static_cast<std::size_t>(n) * n, 1), b = it::made_values(static_cast<std::size_t>(n) * n, 2);
  std::vector<float> c(static_cast<std::size_t>(n) * n);
  double best = 1e30;
  for (int r = 0; r < 4; ++r) {
    auto t0 = Clock::now();
    sgemm(101 /* row major */, 111 /* no transpose */, 111, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n);
    best = std::min(best, seconds_since(t0));
  }
  return 2.0 * n * n * static_cast<double>(n) / best;
}

void BM_UNetStep(benchmark::State& state) {
  const std::size_t threads = static_cast<std::size_t>(state.range(0));
  auto f = files();
  if (!f) return state.SkipWithError(f.error().c_str());
  std::string why;
  if (!it::have_torch(why)) return state.SkipWithError(why.c_str());
  auto st = open(f->unet);
  if (!st) return state.SkipWithError(st.error().c_str());
  auto unet = sd::UNet::load(*st, f->ucfg);
  if (!unet) return state.SkipWithError(unet.error().message.c_str());
  const std::size_t s = f->latent;
  inference::FloatTensor x{{2, 4, s, s}, it::made_values(2 * 4 * s * s, 3)};
  inference::FloatTensor ctx{{2, 77, f->ucfg.cross_dim}, it::made_values(2 * 77 * f->ucfg.cross_dim, 4)};
  inference::ThreadPool pool(threads);
  double ours = 1e30;
  std::uint64_t flops = 0;
  for (auto _ : state) {
    for (int r = 0; r < 2; ++r) {
      const std::uint64_t f0 = inference::nn::product_flops();
      auto t0 = Clock::now();
      auto y = unet->forward(&pool, x, 501.0f, ctx);
      const double t = seconds_since(t0);
      if (!y) return state.SkipWithError(y.error().message.c_str());
      flops = inference::nn::product_flops() - f0;
      ours = std::min(ours, t);
    }
  }
  static it::TempDir tmp;
  const fs::path in = tmp / ("unet_in" + std::to_string(threads));
  write_inputs(in, {{"x", &x}, {"ctx", &ctx}});
  auto theirs = torch_seconds(Json::object({{"kind", "unet"},
                                            {"weights", f->unet.string()},
                                            {"inputs", in.string()},
                                            {"params", Json::object({{"unet", it::unet_json(f->ucfg)}, {"t", Json(501)}})}}),
                              threads, 2);
  if (!theirs) return state.SkipWithError(theirs.error().c_str());
  auto blas = blas_rate(threads);
  if (!blas) return state.SkipWithError(blas.error().c_str());
  const std::string t = "_t" + std::to_string(threads);
  state.counters["ours_s"] = ours;
  state.counters["torch_s"] = *theirs;
  goals().push_back({"unet_step" + t, ours / *theirs, 1.0, true});
  goals().push_back({"unet_flop_rate_over_sgemm" + t, static_cast<double>(flops) / ours / *blas, 0.7, false});
  std::printf("unet step%s: ours %.3f s, torch %.3f s, %.1f GFLOP/s against sgemm's %.1f\n", t.c_str(), ours, *theirs,
              static_cast<double>(flops) / ours / 1e9, *blas / 1e9);
}

void BM_VaeDecode(benchmark::State& state) {
  const std::size_t threads = static_cast<std::size_t>(state.range(0));
  auto f = files();
  if (!f) return state.SkipWithError(f.error().c_str());
  std::string why;
  if (!it::have_torch(why)) return state.SkipWithError(why.c_str());
  auto st = open(f->vae);
  if (!st) return state.SkipWithError(st.error().c_str());
  auto vae = sd::VaeDecoder::load(*st, f->vcfg);
  if (!vae) return state.SkipWithError(vae.error().message.c_str());
  const std::size_t s = f->latent;
  inference::FloatTensor z{{1, 4, s, s}, it::made_values(4 * s * s, 5, 3.0f)};
  inference::ThreadPool pool(threads);
  static it::TempDir tmp;
  const fs::path in = tmp / ("vae_in" + std::to_string(threads));
  write_inputs(in, {{"z", &z}});
  const Json job = Json::object({{"kind", "vae"},
                                 {"weights", f->vae.string()},
                                 {"inputs", in.string()},
                                 {"params", Json::object({{"vae", it::vae_json(f->vcfg)}})}});
  // Ours and torch's decodes take turns, so a change in the machine's load
  // falls on both; the medians of the rounds are compared.
  std::vector<double> mine, torch;
  for (auto _ : state) {
    for (int r = 0; r < 3; ++r) {
      auto t0 = Clock::now();
      auto y = vae->forward(&pool, z);
      if (!y) return state.SkipWithError(y.error().message.c_str());
      mine.push_back(seconds_since(t0));
      auto theirs = torch_seconds(job, threads, 1);
      if (!theirs) return state.SkipWithError(theirs.error().c_str());
      torch.push_back(*theirs);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double ours = median(mine);
  const double theirs = median(torch);
  const std::string t = "_t" + std::to_string(threads);
  state.counters["ours_s"] = ours;
  state.counters["torch_s"] = theirs;
  goals().push_back({"vae_decode" + t, ours / theirs, 1.0, true});
  std::printf("vae decode%s: ours %.3f s, torch %.3f s\n", t.c_str(), ours, theirs);
}

}  // namespace

int main(int argc, char** argv) {
  for (int threads : {1, smoke() ? 2 : 4}) {
    benchmark::RegisterBenchmark("BM_UNetStep", BM_UNetStep)->Arg(threads)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_VaeDecode", BM_VaeDecode)->Arg(threads)->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& g : goals()) {
    const bool missed = g.at_most ? g.value > g.goal : g.value < g.goal;
    std::printf("%s = %.3f (goal %s %.1f)%s\n", g.name.c_str(), g.value, g.at_most ? "at most" : "at least", g.goal,
                !smoke() && missed ? " MISSED" : "");
  }
  return 0;
}
