// The safetensors reader on made and broken files, the product and the
// convolution against plain loops on awkward sizes, DDIM's timesteps, and
// loading a model whose file lacks or misshapes a tensor.
#include <gtest/gtest.h>

#include <cstring>

#include "inference/nn.hpp"
#include "inference/safetensors.hpp"
#include "inference/sd.hpp"
#include "inference/types.hpp"
#include "sd_made.hpp"

namespace inference {
namespace {

// Lays out a safetensors file by hand: eight bytes of header length, the JSON, then zeros as data.
// Nothing checks that the header fits the data, which is what lets the tests below describe broken
// files.
std::vector<std::uint8_t> file_of(const std::string& header_json, std::size_t data_bytes) {
  std::vector<std::uint8_t> out(8);
  const std::uint64_t n = header_json.size();
  // The length is stored with its lowest byte first: 300 gives 0x2C, 0x01 and six zeros.
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  out.insert(out.end(), header_json.begin(), header_json.end());
  out.resize(out.size() + data_bytes, 0);
  return out;
}

TEST(Safetensors, ReadsEachDtypeWidenedToFloats) {
  // The entry "z" has a zero dimension, so it covers a tensor with no data at all.
  std::vector<StEntry> e = {{"a", StDtype::F16, {2, 3}}, {"b", StDtype::BF16, {4}}, {"c", StDtype::F32, {1, 2}}, {"z", StDtype::F32, {0}}};
  auto bytes = safetensors_bytes(e, [](std::size_t i, std::span<std::uint8_t> out) {
    // The divisor is the element size. For "z" (i = 3) it would be wrong, but its span is empty
    // and the loop does not run.
    for (std::size_t k = 0; k < out.size() / (i == 2 ? 4 : 2); ++k) {
      // These are multiples of one half, small enough to be exact in all three types, which is why
      // the checks below can ask for equality. For "b", i = 1 gives 10 × 0.5 − 1 = 4, then 4.5, 5
      // and 5.5.
      const float v = static_cast<float>(i * 10 + k) * 0.5f - 1.0f;
      if (i == 0) {
        std::uint16_t h = float_to_half(v);
        std::memcpy(out.data() + 2 * k, &h, 2);
      } else if (i == 1) {
        std::uint16_t h = float_to_bf16(v);
        std::memcpy(out.data() + 2 * k, &h, 2);
      } else {
        std::memcpy(out.data() + 4 * k, &v, 4);
      }
    }
  });
  auto st = Safetensors::read(Bytes::own(bytes));
  ASSERT_TRUE(st.has_value()) << st.error().message;
  ASSERT_EQ(st->tensors().size(), 4u);
  auto a = st->load_f32("a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->shape, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(a->values, (std::vector<float>{-1, -0.5f, 0, 0.5f, 1, 1.5f}));
  EXPECT_EQ(st->load_f32("b")->values, (std::vector<float>{4, 4.5f, 5, 5.5f}));
  EXPECT_EQ(st->load_f32("c")->values, (std::vector<float>{9, 9.5f}));
  EXPECT_EQ(st->load_f32("z")->size(), 0u);
  EXPECT_FALSE(st->load_f32("missing").has_value());
  // Counts the size after widening: 12 elements of four bytes make 48, although "a" and "b" take
  // only two bytes per element in the file.
  EXPECT_EQ(st->f32_bytes(), (6 + 4 + 2) * 4u);
}

TEST(Safetensors, KeepsIntegerTensorsButNeverWidensThem) {
  // Text encoders saved by some tools carry their position ids as int64.
  auto st = Safetensors::read(Bytes::own(file_of(
      R"({"text_model.embeddings.position_ids":{"dtype":"I64","shape":[1,3],"data_offsets":[0,24]},"w":{"dtype":"F32","shape":[1],"data_offsets":[24,28]}})", 28)));
  ASSERT_TRUE(st.has_value()) << st.error().message;
  EXPECT_FALSE(st->load_f32("text_model.embeddings.position_ids").has_value());
  EXPECT_TRUE(st->load_f32("w").has_value());
  // Only the single float of "w" counts; the 24 bytes of integers are left out.
  EXPECT_EQ(st->f32_bytes(), 4u);
  // Two int64 values need 16 bytes and the offsets give 8, so the length rule holds for integer
  // tensors as well.
  EXPECT_FALSE(Safetensors::read(Bytes::own(file_of(R"({"a":{"dtype":"I64","shape":[2],"data_offsets":[0,8]}})", 8))).has_value());
}

TEST(Safetensors, RefusesBrokenHeaders) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  // The buffer has 16 bytes, 8 for the length and 8 spaces after it. A claimed length of 9 is
  // therefore just one byte too long.
  auto with_length = [](std::uint64_t n) {
    std::vector<std::uint8_t> b(16, ' ');
    for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    return b;
  };
  // In "overlapping", bytes 4 to 8 belong to both tensors; in "overlapping inside", "b" and "c"
  // only touch each other but both lie within "a". The F16 case needs 3 × 2 = 6 bytes and is given
  // 8. The huge dimensions multiply to 2^64, which no longer fits in 64 bits, so a plain product
  // would wrap to zero.
  const std::vector<Case> cases = {
      {"shorter than the length", {1, 2, 3}},
      {"header past the file", with_length(9)},
      {"header over 100 MiB", with_length((100u << 20) + 1)},
      {"not JSON", file_of("{\"a\": [", 0)},
      {"not an object", file_of("[1, 2]", 0)},
      {"offsets outside the data", file_of(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", 4)},
      {"offsets backwards", file_of(R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[4,0]}})", 8)},
      {"overlapping", file_of(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})", 12)},
      {"overlapping inside", file_of(R"({"a":{"dtype":"F32","shape":[4],"data_offsets":[0,16]},"b":{"dtype":"F32","shape":[1],"data_offsets":[4,8]},"c":{"dtype":"F32","shape":[1],"data_offsets":[8,12]}})", 16)},
      {"unknown dtype", file_of(R"({"a":{"dtype":"F17","shape":[1],"data_offsets":[0,8]}})", 8)},
      {"length not shape × dtype", file_of(R"({"a":{"dtype":"F16","shape":[3],"data_offsets":[0,8]}})", 8)},
      {"negative dimension", file_of(R"({"a":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", 4)},
      {"huge dimensions", file_of(R"({"a":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,4]}})", 4)},
      {"duplicate names", file_of(R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]},"a":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})", 8)},
      {"missing offsets", file_of(R"({"a":{"dtype":"F32","shape":[1]}})", 4)},
  };
  // Only the refusal is checked, not which rule caused it; the label tells which file was let
  // through.
  for (const auto& c : cases) EXPECT_FALSE(Safetensors::read(Bytes::own(c.bytes)).has_value()) << c.what;
  // Metadata and empty tensors at one offset are fine.
  EXPECT_TRUE(Safetensors::read(Bytes::own(file_of(
                  R"({"__metadata__":{"format":"pt"},"a":{"dtype":"F32","shape":[0],"data_offsets":[0,0]},"b":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})",
                  4)))
                  .has_value());
}

TEST(Nn, ProductMatchesPlainLoopsOnAwkwardSizes) {
  ThreadPool pool(3);
  for (auto [m, n, k] : {std::tuple{1, 1, 1}, std::tuple{13, 33, 7}, std::tuple{100, 70, 300}, std::tuple{25, 300, 513}}) {
    const auto a = testing::made_values(static_cast<std::size_t>(m * k), 1);
    const auto b = testing::made_values(static_cast<std::size_t>(k * n), 2);
    // B read transposed (n × k in memory), C accumulated onto ones.
    std::vector<float> c(static_cast<std::size_t>(m * n), 1.0f);
    // The two numbers in a MatView are the steps to the next row and the next column. For B they
    // are 1 and k, so element (p, j) is read from b[j * k + p], just as the plain loop does below.
    // The final true adds the product to C instead of overwriting it.
    nn::gemm(&pool, m, n, k, nn::MatView{a.data(), static_cast<std::size_t>(k), 1},
             nn::MatView{b.data(), 1, static_cast<std::size_t>(k)}, c.data(), n, true);
    double worst = 0;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) {
        // Starts at 1 because C was filled with ones and the product is added to it. The sum runs
        // in double, so its own rounding stays far below the bound.
        double s = 1;
        for (int p = 0; p < k; ++p) s += static_cast<double>(a[i * k + p]) * b[j * k + p];
        worst = std::max(worst, std::abs(s - c[i * n + j]));
      }
    EXPECT_LT(worst, 1e-4) << m << "×" << n << "×" << k;
  }
}

TEST(Nn, ConvolutionMatchesPlainLoops) {
  ThreadPool pool(2);
  // Input side (before the ×`up` upsampling) and the output rows it gives:
  // rows of 64 and 128 fill whole 32-column panels, so those are packed from
  // stretches of one row that leave the image at both edges; 9 and 40 leave
  // panels across rows.
  struct Case {
    std::size_t kernel, stride, hw, up;
  };
  for (const Case& t : {Case{3, 1, 9, 1}, Case{3, 2, 8, 1}, Case{1, 1, 5, 1}, Case{3, 1, 40, 1}, Case{3, 1, 64, 1},
                        Case{3, 1, 32, 2}, Case{3, 1, 64, 2}, Case{3, 1, 5, 2}, Case{1, 1, 16, 2}}) {
    // Padding of half the kernel, 1 for 3×3 and 0 for 1×1, keeps the size at stride 1. uh is the
    // side after upsampling, and the padding and the stride apply to that size.
    const std::size_t c = 5, o = 14, n = 2, kk = t.kernel, s = t.stride, p = kk / 2, h = t.hw, up = t.up, uh = up * h;
    FloatTensor x{{n, c, h, h}, testing::made_values(n * c * h * h, 3)};
    FloatTensor w{{o, c, kk, kk}, testing::made_values(o * c * kk * kk, 4)};
    FloatTensor b{{o}, testing::made_values(o, 5)};
    // Each output channel's kernel is laid out as one row of the left matrix: 5 × 3 × 3 = 45
    // columns for a 3×3 kernel and 5 for 1×1.
    const std::size_t k = c * kk * kk;
    const nn::PackedA pa = nn::pack_a(o, k, nn::MatView{w.values.data(), k, 1});
    // x goes in at its original size; the call does the upsampling itself, by the factor up.
    FloatTensor y = nn::conv2d_packed_up(&pool, x, pa, kk, &b, s, p, nullptr, up, nullptr);
    // The division rounds down: side 8 with stride 2 gives (8 + 2 − 3) / 2 + 1 = 4, and side 5
    // upsampled to 10 gives 10 at stride 1.
    const std::size_t oh = (uh + 2 * p - kk) / s + 1;
    ASSERT_EQ(y.shape, (std::vector<std::size_t>{n, o, oh, oh}));
    double worst = 0;
    for (std::size_t bi = 0; bi < n; ++bi)
      for (std::size_t oc = 0; oc < o; ++oc)
        for (std::size_t yy = 0; yy < oh; ++yy)
          for (std::size_t xx = 0; xx < oh; ++xx) {
            double sum = b.values[oc];
            for (std::size_t ic = 0; ic < c; ++ic)
              for (std::size_t dy = 0; dy < kk; ++dy)
                for (std::size_t dx = 0; dx < kk; ++dx) {
                  // Signed, because the padding reaches outside the image: the first output row
                  // with dy = 0 and p = 1 reads row −1.
                  const auto iy = static_cast<std::ptrdiff_t>(yy * s + dy) - static_cast<std::ptrdiff_t>(p);
                  const auto ix = static_cast<std::ptrdiff_t>(xx * s + dx) - static_cast<std::ptrdiff_t>(p);
                  // Positions outside the image add nothing, which amounts to padding with zeros.
                  // The limit is the upsampled side, since the position has not been mapped back
                  // yet.
                  if (iy < 0 || ix < 0 || iy >= static_cast<std::ptrdiff_t>(uh) || ix >= static_cast<std::ptrdiff_t>(uh)) continue;
                  // Nearest upsampling undone by whole division: with up = 2, rows 4 and 5 both
                  // read source row 2.
                  const std::size_t sy = static_cast<std::size_t>(iy) / up, sx = static_cast<std::size_t>(ix) / up;
                  sum += static_cast<double>(x.values[((bi * c + ic) * h + sy) * h + sx]) * w.values[((oc * c + ic) * kk + dy) * kk + dx];
                }
            worst = std::max(worst, std::abs(sum - y.values[((bi * o + oc) * oh + yy) * oh + xx]));
          }
    EXPECT_LT(worst, 1e-4) << t.kernel << " " << t.stride << " " << t.hw << " ×" << t.up;
  }
}

TEST(Ddim, LeadingTimesteps) {
  const sd::DdimConfig cfg;
  std::vector<std::size_t> twenty;
  // t is unsigned, so subtracting 50 from 1 wraps to a huge number. The test against 951 is what
  // ends the loop, after the twenty values 951, 901, down to 1.
  for (std::size_t t = 951; t >= 1 && t <= 951; t -= 50) twenty.push_back(t);
  EXPECT_EQ(sd::Ddim(cfg, 20).timesteps(), twenty);
  // Four steps lie 250 apart, and every list ends at 1 rather than 0.
  EXPECT_EQ(sd::Ddim(cfg, 4).timesteps(), (std::vector<std::size_t>{751, 501, 251, 1}));
  EXPECT_EQ(sd::Ddim(cfg, 1).timesteps(), (std::vector<std::size_t>{1}));
  // Zero steps give the same schedule as one step, so the list is never empty here.
  EXPECT_EQ(sd::Ddim(cfg, 0).timesteps(), (std::vector<std::size_t>{1}));
  // The last step lands on ᾱ₀, not on 1: noise-free latents stay put only
  // up to that factor.
  sd::Ddim d(cfg, 1);
  FloatTensor x{{1, 1}, {1.0f}}, e{{1, 1}, {0.0f}};
  // With zero noise the step divides x by the root of ᾱ₁ and multiplies it by the root of ᾱ₀,
  // which leaves the root of their ratio for x = 1.
  EXPECT_NEAR(d.step(e, 1, x).values[0], std::sqrt(d.alpha_cumprod(0) / d.alpha_cumprod(1)), 1e-6);
}

TEST(SdLoad, MissingOrMisshapenTensorsAreNamed) {
  const sd::UNetConfig cfg = testing::tiny_unet_sd15();
  auto entries = sd::unet_tensors(cfg, StDtype::F16);
  auto good = safetensors_bytes(entries, testing::made_weights(entries, 1));
  auto st = Safetensors::read(Bytes::own(good));
  ASSERT_TRUE(st.has_value());
  // The unchanged file has to load first, so that the refusals below can only come from the one
  // thing each of them changes.
  ASSERT_TRUE(sd::UNet::load(*st, cfg).has_value());
  // Every tensor is read: the configuration names exactly the file's.
  {
    auto wider = cfg;
    // The weights stay as they are and only the configuration changes. The cross-attention key
    // projection takes cross_dim inputs, so its shape in the file no longer fits, and the message
    // must name that tensor.
    wider.cross_dim = 40;
    auto r = sd::UNet::load(*st, wider);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("attn2.to_k.weight"), std::string::npos) << r.error().message;
  }
  auto missing = entries;
  // Removed from the copy only, so entries[5] still holds the name that the error has to mention.
  missing.erase(missing.begin() + 5);
  auto bytes = safetensors_bytes(missing, testing::made_weights(missing, 1));
  auto st2 = Safetensors::read(Bytes::own(bytes));
  // The shortened file is valid in itself; the gap only shows when UNet::load asks for the tensor.
  ASSERT_TRUE(st2.has_value());
  auto r = sd::UNet::load(*st2, cfg);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find(entries[5].name), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace inference
