// The picture models' blocks against the torch reference on the same random
// weights (F16 files, widened on both sides): tiny widths (32 and 64, two
// layers) and each block once at full SD 1.5 width, then both tiny UNets,
// both CLIP encoders and the VAE decoder whole, and DDIM step by step
// against numpy. One reference run serves the whole suite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <optional>

#include "inference/nn.hpp"
#include "inference/safetensors.hpp"
#include "inference/sd.hpp"
#include "oracle.hpp"
#include "sd_made.hpp"

namespace inference {
namespace {

namespace fs = std::filesystem;
using support::Json;
using testing::made_values;
using testing::relative_error;
using testing::write_made;

// Bounds relative_error for the model cases; the "ddim" case is judged in check() by absolute
// difference instead.
constexpr double kTolerance = 1e-4;

// The value count is the product of the dimensions, so {2, 32, 8, 8} gives 4096 values and an
// empty shape gives one. The seed is passed straight to made_values, and the cases use a separate
// one for each input.
FloatTensor made(std::vector<std::size_t> shape, std::uint32_t seed, float scale = 1.0f) {
  std::size_t n = 1;
  for (auto d : shape) n *= d;
  return FloatTensor{shape, made_values(n, seed, scale)};
}

// Writes the inputs as F32, so the reference reads the very bits our side computes with. The
// callback's index i is used for both lists, so e and in must keep the same order. The copy length
// is the span's, which means a tensor's values must fill its shape.
void write_inputs(const fs::path& p, const std::vector<std::pair<std::string, const FloatTensor*>>& in) {
  std::vector<StEntry> e;
  for (const auto& [name, t] : in) e.push_back({name, StDtype::F32, t->shape});
  auto r = write_safetensors(p.string(), e, [&](std::size_t i, std::span<std::uint8_t> out) {
    std::memcpy(out.data(), in[i].second->values.data(), out.size());
  });
  ASSERT_TRUE(r.has_value());
}

// The entries of one block: those of a whole model's list under its prefix.
std::vector<StEntry> under(const std::vector<StEntry>& e, const std::string& prefix) {
  // Names keep their full prefix, because the loaders in the lambdas ask for the tensors by the
  // same full names. Callers end the prefix with a dot, so that "resnets.1." could not also pick
  // up "resnets.10.".
  std::vector<StEntry> out;
  for (const auto& x : e)
    if (x.name.starts_with(prefix)) out.push_back(x);
  return out;
}

// One comparison: job tells the reference what to compute and where to write it, and ours computes
// the same thing here. An empty weights path means the case has no weights file, and ours then
// gets a null pointer.
struct Case {
  std::string name;
  Json job;
  // The map's keys are the tensor names that check() looks up in the reference's output file.
  std::function<std::map<std::string, FloatTensor>(const Safetensors*)> ours;
  fs::path weights;
};

// All state is static because GoogleTest builds a new fixture object for each test, while the
// cases and the reference's output files have to last from SetUpTestSuite to TearDownTestSuite.
class SdOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    // Without torch the setup stops here and cases_ stays null, so check() has to look at skip_
    // before it touches the list.
    if (!testing::have_torch(why)) {
      skip_ = why;
      return;
    }
    // The directory must exist before build_cases(), since add() writes the weight and input files
    // into it at once.
    dir_ = new testing::TempDir();
    cases_ = new std::vector<Case>();
    build_cases();
    Json jobs = Json::array();
    for (const auto& c : *cases_) jobs.push_back(c.job);
    // A failed run is kept as text rather than asserted here, so that each test that calls check()
    // reports the reason itself.
    if (!testing::run_sd_oracle(jobs, why)) failed_ = why;
  }
  static void TearDownTestSuite() {
    // After a skipped setup both pointers are still null, and deleting a null pointer does
    // nothing.
    delete cases_;
    delete dir_;
    cases_ = nullptr;
    dir_ = nullptr;
  }

  static fs::path path(const std::string& n) { return *dir_ / n; }

  // Registers one case: the files are written now, but ours only runs later, from check(). The
  // inputs list serves just for writing the file; the lambda holds its own pointers to the same
  // tensors. The tensor names in weights and the keys in params have to match what the reference
  // expects for this kind.
  static void add(std::string name, const std::string& kind, Json params, const std::vector<StEntry>& weights,
                  std::uint32_t seed, const std::vector<std::pair<std::string, const FloatTensor*>>& inputs,
                  std::function<std::map<std::string, FloatTensor>(const Safetensors*)> ours) {
    const fs::path w = path(name + ".w.safetensors"), in = path(name + ".in.safetensors");
    if (!weights.empty()) write_made(w, weights, seed);
    write_inputs(in, inputs);
    Json job = Json::object({{"kind", kind},
                             {"params", std::move(params)},
                             {"inputs", in.string()},
                             {"out", path(name + ".out.safetensors").string()}});
    // The key is left out altogether for a case without weights, in step with the empty path
    // stored in the Case below.
    if (!weights.empty()) job.set("weights", Json(w.string()));
    // The name is moved from only here, after the three file paths have been built from it.
    cases_->push_back({std::move(name), std::move(job), std::move(ours), weights.empty() ? fs::path() : w});
  }

  static void build_cases();

  // Runs our side of a case and compares each output.
  void check(const std::string& name) {
    // GTEST_SKIP and the ASSERT macros return from check() only, not from the test that called it.
    // A test with several cases therefore goes on to the next one, which skips or fails by itself.
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(failed_.empty()) << failed_;
    const Case* c = nullptr;
    for (const auto& x : *cases_)
      if (x.name == name) c = &x;
    ASSERT_NE(c, nullptr) << name;
    // Declared outside the block because ours receives a pointer into it, so the reader has to
    // stay alive through that call.
    std::optional<Safetensors> w;
    if (!c->weights.empty()) {
      auto b = Bytes::map_file(c->weights.string());
      ASSERT_TRUE(b.has_value());
      auto st = Safetensors::read(std::move(*b));
      ASSERT_TRUE(st.has_value()) << st.error().message;
      w = std::move(*st);
    }
    auto ours = c->ours(w ? &*w : nullptr);
    // The output path is read back from the job, so it is the very path the reference was told to
    // write to.
    auto ob = Bytes::map_file(c->job.find("out")->as_string());
    ASSERT_TRUE(ob.has_value());
    auto ref = Safetensors::read(std::move(*ob));
    ASSERT_TRUE(ref.has_value());
    ASSERT_FALSE(ours.empty()) << name << ": our side failed";
    // The loop follows our keys: each one must exist in the reference file, while a tensor that
    // only the reference wrote goes unnoticed. A new output has to be returned by the lambda to be
    // compared. Sizes are compared rather than shapes.
    for (const auto& [key, t] : ours) {
      auto r = ref->load_f32(key);
      ASSERT_TRUE(r.has_value()) << name << " " << key;
      ASSERT_EQ(r->size(), t.size()) << name << " " << key;
      if (name == "ddim") {
        // The scheduler is exact arithmetic: each value within 1e-6.
        float worst = 0;
        for (std::size_t i = 0; i < t.size(); ++i) worst = std::max(worst, std::abs(t.values[i] - r->values[i]));
        EXPECT_LE(worst, 1e-6f) << key;
      } else {
        EXPECT_LE(relative_error(t.values, r->values), kTolerance) << name << " " << key;
      }
    }
  }

  static testing::TempDir* dir_;
  static std::vector<Case>* cases_;
  static std::string skip_, failed_;
};

testing::TempDir* SdOracle::dir_ = nullptr;
std::vector<Case>* SdOracle::cases_ = nullptr;
std::string SdOracle::skip_;
std::string SdOracle::failed_;

// The pool every case runs on: four threads, as the machine allows.
ThreadPool& pool() {
  static ThreadPool p(4);
  return p;
}

// Unwraps a result inside the lambdas, which have no way to return an error. On failure there is
// no T to hand back, so it records the message and aborts, which ends the whole test program and
// not just this case.
template <class T>
T must(std::expected<T, Error> r) {
  if (!r) {
    ADD_FAILURE() << r.error().message;
    std::abort();
  }
  return std::move(*r);
}

using Out = std::map<std::string, FloatTensor>;

// Inputs live as long as the suite: the cases' lambdas read them.
std::vector<std::unique_ptr<FloatTensor>>& inputs() {
  // Each tensor is held through a unique_ptr, so growing the vector moves the pointers but not the
  // tensors. Addresses handed out by keep() earlier stay valid.
  static std::vector<std::unique_ptr<FloatTensor>> v;
  return v;
}
// Takes ownership and returns an address that the lambdas can capture by value.
const FloatTensor* keep(FloatTensor t) {
  inputs().push_back(std::make_unique<FloatTensor>(std::move(t)));
  return inputs().back().get();
}

// Only the two level widths and the time embedding's width change. With in = 32 and out = 64,
// down_blocks.1.resnets.0 goes from 32 to 64 channels, and the unequal widths are what call for
// the shortcut.
sd::UNetConfig resnet_pair(std::size_t in, std::size_t out, std::size_t temb) {
  sd::UNetConfig u = testing::tiny_unet_sd15();
  u.channels = {in, out};
  u.time_embed = temb;
  return u;
}

// Runs once, from SetUpTestSuite. The lambdas are called long after this function has returned, so
// they capture by value; a tensor reaches them as a pointer from keep(), never as a reference to a
// local.
void SdOracle::build_cases() {
  using namespace sd;
  const UNetConfig full = unet_sd15();
  const auto full_unet = unet_tensors(full, StDtype::F16);
  const UNetConfig t15 = testing::tiny_unet_sd15(), txl = testing::tiny_unet_sdxl();

  // Resnets: tiny with a shortcut, and full width (640 → 1280, the time
  // embedding 1280 wide).
  for (auto [name, cfg, prefix, in, out, hw] :
       {std::tuple{"resnet_tiny", resnet_pair(32, 64, 128), "down_blocks.1.resnets.0.", 32, 64, 8},
        std::tuple{"resnet_full", full, "down_blocks.2.resnets.0.", 640, 1280, 8}}) {
    // A batch of two, so that mixing up the batch rows would show in the result.
    const FloatTensor* x = keep(made({2, std::size_t(in), std::size_t(hw), std::size_t(hw)}, 11));
    const FloatTensor* t = keep(made({2, cfg.time_embed}, 12));
    const std::string p = prefix;
    const std::size_t i = in, o = out, te = cfg.time_embed;
    // Groups and eps appear twice, here for the reference and as 32 and 1e-5f in the load call
    // below. Both must be changed together, or the two sides compute different things.
    add(name, "resnet", Json::object({{"prefix", p}, {"groups", Json(32)}, {"eps", Json(1e-5)}}),
        under(unet_tensors(cfg, StDtype::F16), p), 1, {{"x", x}, {"temb", t}}, [=](const Safetensors* st) {
          auto r = must(Resnet::load(*st, p, i, o, te, 32, 1e-5f));
          return Out{{"y", r(&pool(), *x, t)}};
        });
  }
  // Transformers: tiny with 1×1 projections (two blocks), tiny with linear
  // ones and a 48-wide context, and full width (320, 8 heads, context 768).
  {
    UNetConfig two = t15;
    // Two blocks at the first level and none at the second; only the first level's transformer is
    // loaded by this case.
    two.depth = {2, 0};
    for (auto [name, cfg, prefix, ch, hw, ctx_len] :
         {std::tuple{"transformer_tiny", two, "down_blocks.0.attentions.0.", 32, 8, 7},
          std::tuple{"transformer_tiny_linear", txl, "down_blocks.1.attentions.0.", 64, 4, 9},
          std::tuple{"transformer_full", full, "down_blocks.0.attentions.0.", 320, 16, 77}}) {
      // Finds the level whose heads and depth apply: 0 if the width is that of the first level,
      // otherwise 1. It has to agree with the down_blocks number in the prefix, so 320 with the
      // full configuration gives level 0. A case from a third level would need another rule.
      const std::size_t c = ch, level = cfg.channels[0] == c ? 0 : 1;
      const FloatTensor* x = keep(made({2, c, std::size_t(hw), std::size_t(hw)}, 21));
      const FloatTensor* ctx = keep(made({2, std::size_t(ctx_len), cfg.cross_dim}, 22));
      const std::string p = prefix;
      const UNetConfig u = cfg;
      // Heads, depth and the kind of projection come from the same configuration as the load call,
      // so the two sides cannot drift apart here.
      add(name, "transformer2d",
          Json::object({{"prefix", p},
                        {"heads", Json(static_cast<unsigned long long>(u.heads_at(level)))},
                        {"depth", Json(static_cast<unsigned long long>(u.depth[level]))},
                        {"groups", Json(32)},
                        {"linear_projection", Json(u.linear_projection)}}),
          under(unet_tensors(u, StDtype::F16), p), 2, {{"x", x}, {"ctx", ctx}}, [=](const Safetensors* st) {
            auto t = must(Transformer2d::load(*st, p, c, u.depth[level], u.heads_at(level), u));
            return Out{{"y", t(&pool(), *x, *ctx)}};
          });
    }
  }
  // Down and up sampling, tiny and full.
  for (auto [name, cfg, prefix, ch, hw, down] :
       {std::tuple{"down_tiny", t15, "down_blocks.0.downsamplers.0.conv", 32, 8, true},
        std::tuple{"down_full", full, "down_blocks.0.downsamplers.0.conv", 320, 16, true},
        std::tuple{"up_tiny", t15, "up_blocks.0.upsamplers.0.conv", 64, 4, false},
        std::tuple{"up_full", full, "up_blocks.2.upsamplers.0.conv", 640, 8, false}}) {
    const std::size_t c = ch;
    const bool d = down;
    const FloatTensor* x = keep(made({2, c, std::size_t(hw), std::size_t(hw)}, 31));
    const std::string p = prefix;
    // The prefix has no final dot because Conv2d::load takes the layer's name; the dot is added
    // only for picking the tensors out of the list.
    add(name, d ? "down" : "up", Json::object({{"prefix", p}}), under(unet_tensors(cfg, StDtype::F16), p + "."), 3,
        {{"x", x}}, [=](const Safetensors* st) {
          // Going down the convolution itself halves the size with stride 2. Going up it keeps
          // stride 1, and the doubling comes from the upsampling before it.
          auto conv = must(Conv2d::load(*st, p, c, c, 3, d ? 2 : 1));
          // Up: the convolution reads the upsampling in place; the built
          // upsampling must give the same.
          if (!d) {
            FloatTensor built = conv(&pool(), nn::upsample_nearest2x(&pool(), *x));
            FloatTensor fused = conv.upsampled(&pool(), *x);
            // This compares our two ways with each other, under a tighter bound than kTolerance.
            // Only the fused result goes on to be compared with the reference.
            EXPECT_LE(relative_error(fused.values, built.values), 1e-6);
            return Out{{"y", fused}};
          }
          return Out{{"y", conv(&pool(), *x)}};
        });
  }
  // Time embeddings: SD 1.5 at full width, and SDXL's added embedding of
  // the pooled text and the six size numbers (tiny).
  {
    const FloatTensor* pooled = keep(made({2, txl.pooled_dim}, 41));
    // One row of six numbers per batch entry. The rows differ, so taking the numbers from the
    // wrong row would change the output.
    const FloatTensor* ids = keep(FloatTensor{{2, 6}, {64, 64, 0, 0, 64, 64, 128, 96, 8, 4, 128, 96}});
    for (auto [name, cfg, extra] : {std::tuple{"time_full", full, false}, std::tuple{"time_sdxl_tiny", txl, true}}) {
      const UNetConfig u = cfg;
      const bool e = extra;
      // Gathers the two groups of layers that the lambda reads; a prefix that matches nothing adds
      // no entries.
      auto entries = under(unet_tensors(u, StDtype::F16), "time_embedding.");
      for (const auto& x : under(unet_tensors(u, StDtype::F16), "add_embedding.")) entries.push_back(x);
      std::vector<std::pair<std::string, const FloatTensor*>> in;
      if (e) in = {{"pooled", pooled}, {"time_ids", ids}};
      else in = {{"unused", pooled}};
      add(name, "time", Json::object({{"unet", testing::unet_json(u)}, {"t", Json(951)}, {"batch", Json(2)}}), entries,
          4, in, [=](const Safetensors* st) {
            // Only the embedding's tensors are in the file: load it through
            // a model whose other blocks are absent would fail, so the
            // layers are read one by one.
            auto l1 = must(Linear::load(*st, "time_embedding.linear_1", u.time_proj, u.time_embed, true));
            auto l2 = must(Linear::load(*st, "time_embedding.linear_2", u.time_embed, u.time_embed, true));
            // Two copies of 951, matching "t" and "batch" in the job above.
            std::vector<float> ts(2, 951.0f);
            FloatTensor h = l1(&pool(), nn::timestep_embedding(ts, u.time_proj, true, 0));
            nn::silu_inplace(&pool(), h);
            h = l2(&pool(), h);
            if (e) {
              auto a1 = must(Linear::load(*st, "add_embedding.linear_1", u.pooled_dim + 6 * u.time_id_dim, u.time_embed, true));
              auto a2 = must(Linear::load(*st, "add_embedding.linear_2", u.time_embed, u.time_embed, true));
              // The twelve numbers are embedded as one flat list, giving twelve pieces of
              // time_id_dim values. Pieces 0 to 5 belong to batch row 0 and pieces 6 to 11 to row
              // 1.
              FloatTensor te = nn::timestep_embedding(ids->values, u.time_id_dim, true, 0);
              FloatTensor a{{2, u.pooled_dim + 6 * u.time_id_dim}, {}};
              // Builds each row as the pooled text followed by its six embedded numbers. For b = 1
              // the second part runs from 6 × time_id_dim to 12 × time_id_dim. The order matters,
              // because each column meets its own weights in add_embedding.linear_1.
              for (std::size_t b = 0; b < 2; ++b) {
                a.values.insert(a.values.end(), pooled->values.begin() + b * u.pooled_dim,
                                pooled->values.begin() + (b + 1) * u.pooled_dim);
                a.values.insert(a.values.end(), te.values.begin() + b * 6 * u.time_id_dim,
                                te.values.begin() + (b + 1) * 6 * u.time_id_dim);
              }
              FloatTensor g = a1(&pool(), a);
              nn::silu_inplace(&pool(), g);
              // The added embedding joins after the second layer of the time embedding, and no
              // activation follows the sum.
              nn::add_inplace(&pool(), h, a2(&pool(), g));
            }
            return Out{{"y", h}};
          });
    }
  }
  // CLIP layers (tiny quick GELU, full width) and both encoders whole.
  for (auto [name, cfg] : {std::tuple{"clip_layer_tiny", testing::tiny_clip(50, 32, Activation::QuickGelu, false)},
                           std::tuple{"clip_layer_full", clip_sd15()}}) {
    const ClipConfig c = cfg;
    // The layer is fed made hidden states directly, so no token embedding takes part.
    const FloatTensor* x = keep(made({2, 77, c.width}, 51));
    const std::string p = "text_model.encoder.layers.0.";
    add(name, "clip_layer", Json::object({{"prefix", p}, {"clip", testing::clip_json(c)}}),
        under(clip_tensors(c, StDtype::F16), p), 5, {{"x", x}}, [=](const Safetensors* st) {
          auto l = must(ClipLayer::load(*st, p, c));
          return Out{{"y", l(&pool(), *x)}};
        });
  }
  for (auto [name, cfg] : {std::tuple{"clip_l_tiny", testing::tiny_clip(60, 32, Activation::QuickGelu, false)},
                           std::tuple{"clip_g_tiny", testing::tiny_clip(60, 64, Activation::Gelu, true)}}) {
    const ClipConfig c = cfg;
    // Row 0 holds its end id in the middle, row 1 none (pooled at the end).
    FloatTensor ids{{2, 77}, {}};
    // The remainder keeps these ids within 0 to 57, so 58 and 59 appear only where the next lines
    // put them. Row 1, which starts at index 77, therefore holds no 59.
    for (std::size_t i = 0; i < 154; ++i) ids.values.push_back(static_cast<float>((i * 7 + 3) % 58));
    ids.values[0] = 58;
    // Row 0 gets the end id twice, at positions 10 and 40, so the choice between them is compared
    // with the reference as well.
    ids.values[10] = 59;
    ids.values[40] = 59;
    const FloatTensor* idp = keep(ids);
    add(name, "clip", Json::object({{"clip", testing::clip_json(c)}, {"eos", Json(59)}}), clip_tensors(c, StDtype::F16),
        6, {{"ids", idp}}, [=](const Safetensors* st) {
          auto m = must(ClipTextModel::load(*st, c));
          IdTensor t{{2, 77}, {}};
          // The ids travelled as floats because write_inputs only writes F32. Whole numbers this
          // small are exact in a float, so the cast gives back the same ids.
          for (float v : idp->values) t.values.push_back(static_cast<std::uint32_t>(v));
          auto o = must(m.forward(&pool(), t, 59));
          // All three outputs are compared, so a wrong pooling position shows under its own key
          // even when the hidden states agree.
          return Out{{"last", o.last}, {"penultimate", o.penultimate}, {"pooled", o.pooled}};
        });
  }
  // The VAE's attention at full width (512), and the tiny decoder whole.
  {
    const VaeConfig v = vae_sd();
    const std::string p = "decoder.mid_block.attentions.0.";
    const FloatTensor* x = keep(made({1, 512, 8, 8}, 61));
    add("vae_attention_full", "vae_attention", Json::object({{"prefix", p}, {"groups", Json(32)}}),
        under(vae_tensors(v, StDtype::F16), p), 7, {{"x", x}}, [=](const Safetensors* st) {
          auto a = must(VaeAttention::load(*st, p, 512, 32, 1e-6f));
          return Out{{"y", a(&pool(), *x)}};
        });
    const VaeConfig tv = testing::tiny_vae();
    const FloatTensor* z = keep(made({1, 4, 4, 4}, 62, 2.0f));
    add("vae_tiny", "vae", Json::object({{"vae", testing::vae_json(tv)}}), vae_tensors(tv, StDtype::F16), 8, {{"z", z}},
        [=](const Safetensors* st) {
          auto d = must(VaeDecoder::load(*st, tv));
          // Both loading and the forward pass can fail, hence a must() around each.
          return Out{{"y", must(d.forward(&pool(), *z))}};
        });
  }
  // Both tiny UNets whole (middle block included), batch 2.
  {
    const FloatTensor* x = keep(made({2, 4, 8, 8}, 71));
    const FloatTensor* c15 = keep(made({2, 77, t15.cross_dim}, 72));
    const FloatTensor* cxl = keep(made({2, 77, txl.cross_dim}, 73));
    const FloatTensor* pooled = keep(made({2, txl.pooled_dim}, 74));
    const FloatTensor* ids = keep(FloatTensor{{2, 6}, {64, 64, 0, 0, 64, 64, 64, 64, 0, 0, 64, 64}});
    // The step 501 is given to the reference here and to our forward call below; the two have to
    // stay equal. The same goes for 251 in the SDXL case.
    add("unet_sd15_tiny", "unet", Json::object({{"unet", testing::unet_json(t15)}, {"t", Json(501)}}),
        unet_tensors(t15, StDtype::F16), 9, {{"x", x}, {"ctx", c15}}, [=](const Safetensors* st) {
          auto u = must(UNet::load(*st, t15));
          return Out{{"y", must(u.forward(&pool(), *x, 501.0f, *c15))}};
        });
    add("unet_sdxl_tiny", "unet", Json::object({{"unet", testing::unet_json(txl)}, {"t", Json(251)}}),
        unet_tensors(txl, StDtype::F16), 10, {{"x", x}, {"ctx", cxl}, {"pooled", pooled}, {"time_ids", ids}},
        [=](const Safetensors* st) {
          auto u = must(UNet::load(*st, txl));
          // SDXL's pooled text and size numbers go in as two further arguments, which the SD 1.5
          // call above leaves out.
          return Out{{"y", must(u.forward(&pool(), *x, 251.0f, *cxl, pooled, ids))}};
        });
  }
  // DDIM: every one of 20 steps from the same latents and noise.
  {
    const FloatTensor* x = keep(made({1, 4, 8, 8}, 81, 2.0f));
    const FloatTensor* eps = keep(made({1, 4, 8, 8}, 82));
    // There are no weights: the empty list makes add() write no weights file, and check() passes a
    // null pointer that the lambda ignores. The name matters too, as check() picks the absolute
    // comparison by it.
    add("ddim", "ddim", Json::object({{"ddim", testing::ddim_json(DdimConfig{})}, {"steps", Json(20)}}), {}, 0,
        {{"x", x}, {"eps", eps}}, [=](const Safetensors*) {
          Ddim d(DdimConfig{}, 20);
          Out o;
          FloatTensor ts{{20}, {}};
          for (std::size_t i = 0; i < d.timesteps().size(); ++i) {
            ts.values.push_back(static_cast<float>(d.timesteps()[i]));
            // Each step starts from the same x rather than from the previous result, so an error
            // cannot build up, and the key of a failing value names the step that caused it.
            o["step" + std::to_string(i)] = d.step(*eps, d.timesteps()[i], *x);
          }
          // The list of steps is compared too, so a wrong schedule shows up directly and not only
          // through the latents.
          o["timesteps"] = ts;
          return o;
        });
  }
}

// The names have to match those given to add(); check() fails on a name it cannot find.
TEST_F(SdOracle, ResnetTinyAndFullWidth) {
  check("resnet_tiny");
  check("resnet_full");
}
TEST_F(SdOracle, TransformerSelfAndCrossAttentionWithGeglu) {
  check("transformer_tiny");
  check("transformer_tiny_linear");
  check("transformer_full");
}
TEST_F(SdOracle, DownAndUpSampling) {
  // A fatal failure leaves only check(), so the remaining names in the loop are still tried.
  for (const char* n : {"down_tiny", "down_full", "up_tiny", "up_full"}) check(n);
}
TEST_F(SdOracle, TimestepAndSdxlSizeEmbeddings) {
  check("time_full");
  check("time_sdxl_tiny");
}
TEST_F(SdOracle, ClipLayersAndBothEncoders) {
  for (const char* n : {"clip_layer_tiny", "clip_layer_full", "clip_l_tiny", "clip_g_tiny"}) check(n);
}
TEST_F(SdOracle, VaeAttentionAndDecoder) {
  check("vae_attention_full");
  check("vae_tiny");
}
TEST_F(SdOracle, WholeUNetsWithTheirMiddle) {
  check("unet_sd15_tiny");
  check("unet_sdxl_tiny");
}
TEST_F(SdOracle, DdimEveryStepAgainstNumpy) { check("ddim"); }

}  // namespace
}  // namespace inference
