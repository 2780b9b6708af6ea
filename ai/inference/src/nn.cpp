/*
 * Runs neural-network layers on the CPU, with the linear, convolution and attention layers built
 * on one blocked float matrix product. Those layers describe their operands as an ASource and a
 * BSource, packed beforehand or not, and pass them to gemm_run, which cuts the output into blocks
 * for the thread pool; gemm_block packs what is still unpacked and calls a kernel for each tile.
 * The panel layout is a contract between the packers, the kernels, gemm_block's offsets and
 * attention, which writes its probabilities straight into it, so MR, NR and KC must mean the same
 * in all of them. The instruction set is chosen at run time: AVX-512, then AVX2 with FMA, then
 * plain C++. Normalisation, activations and reshaping work directly on tensor values and split
 * their work over the same pool.
 */
#include "inference/nn.hpp"

#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start some results from an undefined value
// (_mm512_undefined_ps), which its own checks then report wherever they are
// inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "nn_internal.hpp"

namespace inference::nn {

namespace {

// Cache blocking of the product: a 12 × 32 tile of C is summed in registers
// from a packed panel of A (12 rows × KC) and one of B (KC × 32 columns); a
// task takes MC rows and NC columns of C, so its block of B (KC × NC) stays
// in the second-level cache while the panels of A go through the first.
constexpr std::size_t MR = 12, NR = 32, KC = 256, MC = 96, NC = 256;

// Process-wide tally that gemm_run adds to from whichever thread calls it, hence the atomic.
std::atomic<std::uint64_t> g_flops{0};

// The static is initialised once, so later calls only read the cached answer. Functions marked for
// avx512f must be reached through this check, since a processor without it faults on their
// instructions.
bool have_avx512() {
  static const bool yes = __builtin_cpu_supports("avx512f") != 0;
  return yes;
}

// Processors without AVX-512 (many of them AMD's) take the 256-bit paths.
bool have_avx2() {
  // AVX2 and FMA are separate processor features, and the 256-bit functions are compiled for both,
  // so both have to be present.
  static const bool yes = __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
  return yes;
}

// A 12 × 32 tile: C (=|+=) A·B, and on the first block of K (`bias`) plus
// the row and column biases (either may be null).
struct Bias {
  // One value per tile row, added to every column of that row; the pointer is already moved to the
  // tile's first row.
  const float* row = nullptr;
  // One value per tile column, added to every row; already moved to the tile's first column.
  const float* col = nullptr;
};

// Sums the whole 12 × 32 tile whatever mr and nr are, and stores only the mr × nr corner that
// exists in C. The 24 sums, two registers of B and one broadcast of A take 27 of the 32 vector
// registers, so the inner loop need not spill.
[[gnu::target("avx512f,fma")]] void kernel_avx512(std::size_t kc, const float* a, const float* b, float* c,
                                                  std::size_t c_rs, std::size_t c_cs, std::size_t mr, std::size_t nr,
                                                  bool acc, Bias bias) {
  __m512 lo[MR], hi[MR];
#pragma GCC unroll 12
  for (std::size_t i = 0; i < MR; ++i) lo[i] = hi[i] = _mm512_setzero_ps();
  for (std::size_t p = 0; p < kc; ++p) {
    // Each step of p adds one outer product: the 12 values of A's column p times the 32 values of
    // B's row p.
    __m512 b0 = _mm512_loadu_ps(b), b1 = _mm512_loadu_ps(b + 16);
#pragma GCC unroll 12
    for (std::size_t i = 0; i < MR; ++i) {
      __m512 ai = _mm512_set1_ps(a[i]);
      lo[i] = _mm512_fmadd_ps(ai, b0, lo[i]);
      hi[i] = _mm512_fmadd_ps(ai, b1, hi[i]);
    }
    a += MR;
    b += NR;
  }
  // The vector add reads 32 biases, which exist only for a full-width tile; a narrower one leaves
  // them to the scalar loop at the end. Clearing the pointer keeps that loop from adding them a
  // second time.
  if (bias.col != nullptr && nr == NR) {
    const __m512 c0 = _mm512_loadu_ps(bias.col), c1 = _mm512_loadu_ps(bias.col + 16);
#pragma GCC unroll 12
    for (std::size_t i = 0; i < MR; ++i) {
      lo[i] = _mm512_add_ps(lo[i], c0);
      hi[i] = _mm512_add_ps(hi[i], c1);
    }
    bias.col = nullptr;
  }
  // The same rule for rows: 12 biases are read only when the tile has 12 real rows.
  if (bias.row != nullptr && mr == MR) {
#pragma GCC unroll 12
    for (std::size_t i = 0; i < MR; ++i) {
      const __m512 r = _mm512_set1_ps(bias.row[i]);
      lo[i] = _mm512_add_ps(lo[i], r);
      hi[i] = _mm512_add_ps(hi[i], r);
    }
    bias.row = nullptr;
  }
  // A full tile with adjacent columns is stored directly. Both biases are already in the sums
  // here, because mr == MR and nr == NR made both branches above run.
  if (mr == MR && nr == NR && c_cs == 1) {
#pragma GCC unroll 12
    for (std::size_t i = 0; i < MR; ++i) {
      float* row = c + i * c_rs;
      if (acc) {
        lo[i] = _mm512_add_ps(lo[i], _mm512_loadu_ps(row));
        hi[i] = _mm512_add_ps(hi[i], _mm512_loadu_ps(row + 16));
      }
      _mm512_storeu_ps(row, lo[i]);
      _mm512_storeu_ps(row + 16, hi[i]);
    }
    return;
  }
  // Partial or strided tiles go through a full-size buffer, so the padding rows and columns are
  // computed but not written to C.
  alignas(64) float t[MR][NR];
#pragma GCC unroll 12
  for (std::size_t i = 0; i < MR; ++i) {
    _mm512_store_ps(t[i], lo[i]);
    _mm512_store_ps(t[i] + 16, hi[i]);
  }
  for (std::size_t i = 0; i < mr; ++i)
    for (std::size_t j = 0; j < nr; ++j) {
      float& d = c[i * c_rs + j * c_cs];
      // Adds just the biases not yet folded in. With mr = 5 and nr = 32 the column biases went in
      // above and only the row biases are added here.
      const float v = t[i][j] + (bias.row ? bias.row[i] : 0.0f) + (bias.col ? bias.col[j] : 0.0f);
      d = acc ? d + v : v;
    }
}

// Same contract as the vector kernels for processors with neither instruction set: sums the full
// padded tile in t, then stores its mr × nr corner.
void kernel_generic(std::size_t kc, const float* a, const float* b, float* c, std::size_t c_rs, std::size_t c_cs,
                    std::size_t mr, std::size_t nr, bool acc, Bias bias) {
  float t[MR][NR] = {};
  for (std::size_t p = 0; p < kc; ++p) {
    for (std::size_t i = 0; i < MR; ++i) {
      const float ai = a[i];
      for (std::size_t j = 0; j < NR; ++j) t[i][j] += ai * b[j];
    }
    a += MR;
    b += NR;
  }
  for (std::size_t i = 0; i < mr; ++i)
    for (std::size_t j = 0; j < nr; ++j) {
      float& d = c[i * c_rs + j * c_cs];
      const float v = t[i][j] + (bias.row ? bias.row[i] : 0.0f) + (bias.col ? bias.col[j] : 0.0f);
      d = acc ? d + v : v;
    }
}

// The same tile with 256-bit registers: sixteen of them hold only a 6 × 16
// quarter of it in sums, so the panels are read four times, quarters of
// rows or columns that are all padding skipped. Each quarter's B stays in
// the first-level cache across the passes.
[[gnu::target("avx2,fma")]] void kernel_avx2(std::size_t kc, const float* a, const float* b, float* c,
                                             std::size_t c_rs, std::size_t c_cs, std::size_t mr, std::size_t nr,
                                             bool acc, Bias bias) {
  // A 6 × 16 quarter needs 12 registers for sums, two for B and one for the broadcast of A: 15 of
  // the 16 available.
  constexpr std::size_t QR = 6, QC = 16;
  // Quarters start at rows 0 and 6 and columns 0 and 16. With mr = 8 the second pass has two real
  // rows; with mr = 5 it does not run at all.
  for (std::size_t r0 = 0; r0 < mr; r0 += QR) {
    const std::size_t rows = std::min(QR, mr - r0);
    for (std::size_t c0 = 0; c0 < nr; c0 += QC) {
      const std::size_t cols = std::min(QC, nr - c0);
      __m256 lo[QR], hi[QR];
#pragma GCC unroll 6
      for (std::size_t i = 0; i < QR; ++i) lo[i] = hi[i] = _mm256_setzero_ps();
      // The quarter starts part-way into each group of the panel, yet the pointers still advance
      // by the full 12 and 32 below, because the packed layout is that of the whole tile.
      const float* ap = a + r0;
      const float* bp = b + c0;
      for (std::size_t p = 0; p < kc; ++p) {
        const __m256 b0 = _mm256_loadu_ps(bp), b1 = _mm256_loadu_ps(bp + 8);
#pragma GCC unroll 6
        for (std::size_t i = 0; i < QR; ++i) {
          const __m256 ai = _mm256_broadcast_ss(ap + i);
          lo[i] = _mm256_fmadd_ps(ai, b0, lo[i]);
          hi[i] = _mm256_fmadd_ps(ai, b1, hi[i]);
        }
        ap += MR;
        bp += NR;
      }
      // Only the columns have to be complete for the direct store. Rows are written one at a time,
      // so a short quarter just stops after its real rows.
      if (cols == QC && c_cs == 1) {
        __m256 col0 = _mm256_setzero_ps(), col1 = col0;
        if (bias.col != nullptr) {
          col0 = _mm256_loadu_ps(bias.col + c0);
          col1 = _mm256_loadu_ps(bias.col + c0 + 8);
        }
        for (std::size_t i = 0; i < rows; ++i) {
          __m256 v0 = _mm256_add_ps(lo[i], col0), v1 = _mm256_add_ps(hi[i], col1);
          if (bias.row != nullptr) {
            const __m256 r = _mm256_set1_ps(bias.row[r0 + i]);
            v0 = _mm256_add_ps(v0, r);
            v1 = _mm256_add_ps(v1, r);
          }
          float* row = c + (r0 + i) * c_rs + c0;
          if (acc) {
            v0 = _mm256_add_ps(v0, _mm256_loadu_ps(row));
            v1 = _mm256_add_ps(v1, _mm256_loadu_ps(row + 8));
          }
          _mm256_storeu_ps(row, v0);
          _mm256_storeu_ps(row + 8, v1);
        }
        continue;
      }
      // Narrow or strided quarters are spilled to a buffer and copied element by element, biases
      // included, since none have been added on this path.
      alignas(32) float t[QR][QC];
      for (std::size_t i = 0; i < QR; ++i) {
        _mm256_store_ps(t[i], lo[i]);
        _mm256_store_ps(t[i] + 8, hi[i]);
      }
      for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
          float& d = c[(r0 + i) * c_rs + (c0 + j) * c_cs];
          const float v = t[i][j] + (bias.col ? bias.col[c0 + j] : 0.0f) + (bias.row ? bias.row[r0 + i] : 0.0f);
          d = acc ? d + v : v;
        }
    }
  }
}

// Picks the widest kernel the processor supports. The choice is made per tile, which costs little
// because the feature checks are cached; the three take the same panels and arguments.
inline void kernel(std::size_t kc, const float* a, const float* b, float* c, std::size_t c_rs, std::size_t c_cs,
                   std::size_t mr, std::size_t nr, bool acc, Bias bias) {
  if (have_avx512())
    kernel_avx512(kc, a, b, c, c_rs, c_cs, mr, nr, acc, bias);
  else if (have_avx2())
    kernel_avx2(kc, a, b, c, c_rs, c_cs, mr, nr, acc, bias);
  else
    kernel_generic(kc, a, b, c, c_rs, c_cs, mr, nr, acc, bias);
}

// Rounds up to whole 12-row panels: 100 rows become 108.
std::size_t padded_rows(std::size_t m) { return (m + MR - 1) / MR * MR; }

// Packs rows [0, m) × columns [p0, p0 + kc) of A into 12-row panels.
void pack_a_block(std::size_t m, std::size_t p0, std::size_t kc, MatView a, float* out) {
  // Panels follow one another, each kc groups of 12 floats, so the panel of row r0 starts at r0 ·
  // kc. gemm_block finds panels by that rule.
  for (std::size_t r0 = 0; r0 < m; r0 += MR) {
    const std::size_t rows = std::min(MR, m - r0);
    for (std::size_t p = 0; p < kc; ++p) {
      for (std::size_t i = 0; i < rows; ++i) out[i] = a.p[(r0 + i) * a.rs + (p0 + p) * a.cs];
      // The kernels read 12 rows whatever the panel holds, so missing rows must be defined values;
      // zeros give zero sums that are not stored.
      for (std::size_t i = rows; i < MR; ++i) out[i] = 0;
      out += MR;
    }
  }
}

// Packs rows [p0, p0 + kc) × columns [j0, j0 + nc) of B into 32-column panels.
void pack_b_dense(const BSource& src, std::size_t p0, std::size_t kc, std::size_t j0, std::size_t nc, float* out) {
  const MatView& b = src.dense;
  // As with A, the panel of column c0 starts at c0 · kc, each being kc groups of 32 floats.
  for (std::size_t c0 = 0; c0 < nc; c0 += NR) {
    const std::size_t cols = std::min(NR, nc - c0);
    for (std::size_t p = 0; p < kc; ++p) {
      const float* row = b.p + (p0 + p) * b.rs + (j0 + c0) * b.cs;
      // Adjacent columns are copied as a block; other strides, such as the transposed view linear
      // makes of its weights, are gathered one value at a time.
      if (b.cs == 1) {
        std::memcpy(out, row, cols * sizeof(float));
      } else {
        for (std::size_t j = 0; j < cols; ++j) out[j] = row[j * b.cs];
      }
      for (std::size_t j = cols; j < NR; ++j) out[j] = 0;
      out += NR;
    }
  }
}

// Panels whose 32 columns each are one stretch of one output row, with
// stride 1, read for rows k = p0 … p0 + kc: a panel's row k is 32 (or, read
// through the ×2 upsampling, 17) neighbouring input values, loaded with a
// mask that zeroes what lies outside the image, widened by a permutation for
// the upsampling. Two loads and two stores per row in place of a library
// copy and fills.
[[gnu::target("avx512f")]] void pack_b_runs_avx512(const Im2col& g, std::size_t p0, std::size_t kc,
                                                  const std::ptrdiff_t* y0s, const std::ptrdiff_t* x0s, std::size_t panels,
                                                  float* out) {
  // Each input channel contributes one row of K per kernel position.
  const std::size_t kk = g.kernel * g.kernel;
  // g.h and g.w are the upsampled sizes, while g.x holds the smaller image, so addresses are
  // worked out from the halved ones.
  const std::size_t sh = g.up == 2 ? g.h / 2 : g.h, sw = g.up == 2 ? g.w / 2 : g.w;
  const std::ptrdiff_t H = static_cast<std::ptrdiff_t>(sh), W = static_cast<std::ptrdiff_t>(sw);
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(g.x);
  // Lanes i of the source stretch [b, b + 32) that lie inside [0, W).
  auto lanes = [W](std::ptrdiff_t b) -> std::uint32_t {
    // With W = 20 and b = -3, lo is 3 and hi is 23, so bits 3 to 22 are set: the 20 pixels of the
    // row, with zeros on both sides.
    const std::ptrdiff_t lo = std::clamp<std::ptrdiff_t>(-b, 0, 32), hi = std::clamp<std::ptrdiff_t>(W - b, 0, 32);
    if (hi <= lo) return 0;
    // Built in 64 bits because a stretch wholly inside the image shifts by 32, which a 32-bit
    // shift does not define.
    const std::uint64_t span = ((std::uint64_t{1} << (hi - lo)) - 1) << lo;
    return static_cast<std::uint32_t>(span);
  };
  // Output column j of the upsampled row reads source lane (parity + j) / 2.
  const __m512i even_lo = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
  const __m512i even_hi = _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
  // From an odd start the first output column is the second copy of its source pixel, so lane 0
  // appears once and later lanes twice.
  const __m512i odd_lo = _mm512_setr_epi32(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8);
  // Column 31 from an odd start reads lane (1 + 31) / 2 = 16, the first lane of the second load.
  // This is why the upper half permutes two registers while the lower half needs one.
  const __m512i odd_hi = _mm512_setr_epi32(8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16);
  // Splits k into channel and kernel position. With a 3 × 3 kernel and p0 = 256 this gives channel
  // 28 and position 4, that is dy = 1, dx = 1.
  std::size_t ch = p0 / kk, r = p0 % kk;
  // Row k outer and panels inner: a row k of neighbouring panels is one
  // stretch of the input read front to back, which the hardware's prefetch
  // follows, where a panel at a time would touch a few lines of each of kc
  // far-apart rows.
  for (std::size_t p = 0; p < kc; ++p) {
    const std::ptrdiff_t dy = static_cast<std::ptrdiff_t>(r / g.kernel), dx = static_cast<std::ptrdiff_t>(r % g.kernel);
    // Kept before the step below, which may already move ch on to the next channel.
    const std::size_t c = ch;
    if (++r == kk) {
      r = 0;
      ++ch;
    }
    for (std::size_t q = 0; q < panels; ++q) {
      // Panel q begins q · kc groups into the block, so filling row by row still gives the layout
      // in which the kernel reads panel by panel.
      float* o = out + (q * kc + p) * NR;
      const std::ptrdiff_t y = y0s[q] + dy, x = x0s[q] + dx;
      // The shift rounds downwards, so -1 becomes -1 and stays outside the image; a division by 2
      // would give 0 and repeat the first pixel in the padding.
      const std::ptrdiff_t sy = g.up == 2 ? (y >> 1) : y, sx = g.up == 2 ? (x >> 1) : x;
      // A whole output row shares one input row, so a row above or below the image makes the
      // entire panel row zero.
      if (sy < 0 || sy >= H) {
        _mm512_storeu_ps(o, _mm512_setzero_ps());
        _mm512_storeu_ps(o + 16, _mm512_setzero_ps());
        continue;
      }
      const std::uint32_t m = lanes(sx);
      // The masked-off lanes may lie before or after the image; they are
      // never read, so the address is formed as an integer.
      const std::ptrdiff_t at = (static_cast<std::ptrdiff_t>(c) * H + sy) * W + sx;
      const std::uintptr_t src = base + static_cast<std::uintptr_t>(at * static_cast<std::ptrdiff_t>(sizeof(float)));
      const __m512 s0 = _mm512_maskz_loadu_ps(static_cast<__mmask16>(m), reinterpret_cast<const void*>(src));
      const __m512 s1 =
          _mm512_maskz_loadu_ps(static_cast<__mmask16>(m >> 16), reinterpret_cast<const void*>(src + 16 * sizeof(float)));
      if (g.up == 2) {
        // The parity comes from the upsampled coordinate. For x = -1 the source starts at lane -1,
        // which the mask zeroes: column 0 is padding, and columns 1 and 2 both take pixel 0.
        const bool odd = (x & 1) != 0;
        _mm512_storeu_ps(o, _mm512_permutexvar_ps(odd ? odd_lo : even_lo, s0));
        _mm512_storeu_ps(o + 16, _mm512_permutex2var_ps(s0, odd ? odd_hi : even_hi, s1));
      } else {
        _mm512_storeu_ps(o, s0);
        _mm512_storeu_ps(o + 16, s1);
      }
    }
  }
}

// The im2col form of a convolution's input read in place: row k is
// (channel, dy, dx), column n the output pixel. With stride 1 a panel's
// columns fall into runs along output rows, and each run of a row k is one
// stretch of the input with zeros where it leaves the image.
void pack_b_im2col(const BSource& src, std::size_t p0, std::size_t kc, std::size_t j0, std::size_t nc, float* out) {
  // Tries the vector path first, then falls back to building each panel from runs or from single
  // pixels. Both ways fill the same layout as pack_b_dense.
  const Im2col& g = src.conv;
  const std::size_t kk = g.kernel * g.kernel;
  const std::ptrdiff_t H = static_cast<std::ptrdiff_t>(g.h), W = static_cast<std::ptrdiff_t>(g.w);
  const std::ptrdiff_t pad = static_cast<std::ptrdiff_t>(g.padding);
  struct Run {
    // j is the run's first column within the panel, len the number of columns whose input pixels
    // sit side by side.
    std::size_t j, len;
    std::ptrdiff_t y, x;  // input place of the run's first column before the kernel offset
  };
  // Sized for the worst case of one run per column, which a stride above 1 produces.
  Run runs[NR];
  std::ptrdiff_t base_y[NR], base_x[NR];
  // The vector path needs stride 1, an even upsampled width so that halving it is exact, and full
  // panels only. The bound on nc / NR keeps the panel count within the arrays ys and xs.
  if (g.stride == 1 && (g.up == 1 || g.w % 2 == 0) && nc % NR == 0 && nc / NR <= NC / NR && have_avx512()) {
    // Every panel one stretch of one output row: packed by the vector path.
    std::ptrdiff_t ys[NC / NR], xs[NC / NR];
    bool whole = true;
    for (std::size_t q = 0; q < nc / NR && whole; ++q) {
      const std::size_t n = j0 + q * NR;
      // A panel that crosses the end of an output row is not one stretch: with out_w = 64, a panel
      // starting at column 40 would need 72. One such panel sends the whole block down the general
      // path.
      whole = n % g.out_w + NR <= g.out_w;
      ys[q] = static_cast<std::ptrdiff_t>(n / g.out_w) - pad;
      xs[q] = static_cast<std::ptrdiff_t>(n % g.out_w) - pad;
    }
    if (whole) {
      pack_b_runs_avx512(g, p0, kc, ys, xs, nc / NR, out);
      return;
    }
  }
  for (std::size_t c0 = 0; c0 < nc; c0 += NR) {
    const std::size_t cols = std::min(NR, nc - c0);
    std::size_t nruns = 0;
    // Groups the columns into runs. With out_w = 40, padding 1 and stride 1, the panel at column
    // 32 splits into 8 columns from y = -1, x = 31 and 24 columns from y = 0, x = -1.
    for (std::size_t j = 0; j < cols; ++j) {
      const std::size_t n = j0 + c0 + j;
      base_y[j] = static_cast<std::ptrdiff_t>((n / g.out_w) * g.stride) - pad;
      base_x[j] = static_cast<std::ptrdiff_t>((n % g.out_w) * g.stride) - pad;
      if (nruns > 0 && runs[nruns - 1].y == base_y[j] && base_x[j] == runs[nruns - 1].x + static_cast<std::ptrdiff_t>(runs[nruns - 1].len))
        ++runs[nruns - 1].len;
      else
        runs[nruns++] = Run{j, 1, base_y[j], base_x[j]};
    }
    // Runs can be copied as blocks only if neighbouring columns are neighbouring floats in memory,
    // so neither a stride nor upsampling is allowed.
    const bool direct = g.stride == 1 && g.up == 1;
    std::size_t ch = p0 / kk, r = p0 % kk;
    for (std::size_t p = 0; p < kc; ++p) {
      const std::ptrdiff_t dy = static_cast<std::ptrdiff_t>(r / g.kernel), dx = static_cast<std::ptrdiff_t>(r % g.kernel);
      if (direct) {
        const float* plane = g.x + ch * g.h * g.w;
        for (std::size_t q = 0; q < nruns; ++q) {
          const Run& run = runs[q];
          float* o = out + run.j;
          const std::ptrdiff_t y = run.y + dy, x = run.x + dx;
          const std::ptrdiff_t len = static_cast<std::ptrdiff_t>(run.len);
          if (y < 0 || y >= H) {
            std::memset(o, 0, run.len * sizeof(float));
            continue;
          }
          // The part of the run inside the image is [lo, hi). A run of 24 starting at x = -1 in a
          // row of 40 gives lo = 1 and hi = 24: one zero, then 23 pixels.
          const std::ptrdiff_t lo = std::max<std::ptrdiff_t>(0, -x), hi = std::min<std::ptrdiff_t>(len, W - x);
          // Limited to len because a run lying wholly left of the image has lo beyond its own end.
          if (lo > 0) std::memset(o, 0, static_cast<std::size_t>(std::min(lo, len)) * sizeof(float));
          if (hi > lo) std::memcpy(o + lo, plane + y * W + x + lo, static_cast<std::size_t>(hi - lo) * sizeof(float));
          if (hi < len) {
            // For a run starting right of the image hi is negative, and the zeros must then begin
            // at the run's first column.
            const std::ptrdiff_t from = std::max(hi, std::ptrdiff_t{0});
            std::memset(o + from, 0, static_cast<std::size_t>(len - from) * sizeof(float));
          }
        }
      } else if (g.up == 2) {
        const std::ptrdiff_t sw = W / 2;
        const float* plane = g.x + ch * (g.h / 2) * (g.w / 2);
        for (std::size_t j = 0; j < cols; ++j) {
          // The bounds are tested in upsampled coordinates before halving, so the shifts here act
          // on values that are not negative.
          const std::ptrdiff_t yy = base_y[j] + dy, xx = base_x[j] + dx;
          out[j] = (yy >= 0 && yy < H && xx >= 0 && xx < W) ? plane[(yy >> 1) * sw + (xx >> 1)] : 0.0f;
        }
      } else {
        // Without upsampling but with a stride, the columns are not adjacent in the input, so each
        // pixel is tested and fetched alone.
        const float* plane = g.x + ch * g.h * g.w;
        for (std::size_t j = 0; j < cols; ++j) {
          const std::ptrdiff_t yy = base_y[j] + dy, xx = base_x[j] + dx;
          out[j] = (yy >= 0 && yy < H && xx >= 0 && xx < W) ? plane[yy * W + xx] : 0.0f;
        }
      }
      for (std::size_t j = cols; j < NR; ++j) out[j] = 0;
      out += NR;
      // Moves to the next kernel position, and to the next channel after the last one, keeping ch
      // and r in step with row p0 + p.
      if (++r == kk) {
        r = 0;
        ++ch;
      }
    }
  }
}

// One task: rows [i0, i0 + mc) and columns [j0, j0 + nc) of C over all of K.
void gemm_block(const ASource& a, std::size_t i0, std::size_t mc, std::size_t j0, std::size_t nc, const BSource& b,
                const GemmOut& out, std::vector<float>& abuf, std::vector<float>& bbuf) {
  const std::size_t k = a.k;
  // Blocks of a packed matrix are spaced by its full padded row count, not by this task's mc, so
  // the offsets below use the whole matrix's size.
  const std::size_t mpad = padded_rows(a.m);
  const std::size_t npad = b.packed != nullptr ? (b.packed->n + NR - 1) / NR * NR : 0;
  // Room for one block of B, with the columns rounded up to whole panels. The vectors belong to
  // the caller and keep their capacity from task to task.
  if (b.packed == nullptr) bbuf.resize(KC * ((nc + NR - 1) / NR * NR));
  if (a.packed == nullptr) abuf.resize(KC * padded_rows(mc));
  for (std::size_t p0 = 0; p0 < k; p0 += KC) {
    const std::size_t kc = std::min(KC, k - p0);
    const float* bblock;
    if (b.packed != nullptr) {
      // Every block before p0 is a full KC deep, so they take p0 · npad floats together; within
      // the block the panel of column j0 lies j0 · kc further on. j0 must therefore be a multiple
      // of 32, as multiples of NC are.
      bblock = b.packed->data.data() + p0 * npad + j0 * kc;
    } else {
      if (b.kind == BSource::Kind::Dense)
        pack_b_dense(b, p0, kc, j0, nc, bbuf.data());
      else
        pack_b_im2col(b, p0, kc, j0, nc, bbuf.data());
      bblock = bbuf.data();
    }
    const float* ablock;
    if (a.packed != nullptr) {
      // With m = 100 and k = 300, rows pad to 108. The second block (p0 = 256, kc = 44) seen from
      // row 96 starts at 256 · 108 + 96 · 44 = 31872.
      ablock = a.packed->data.data() + p0 * mpad + i0 * kc;
    } else {
      // The view is moved to row i0, so the task's own rows are packed from the start of its
      // buffer.
      pack_a_block(mc, p0, kc, MatView{a.dense.p + i0 * a.dense.rs, a.dense.rs, a.dense.cs}, abuf.data());
      ablock = abuf.data();
    }
    // The first block of K overwrites C unless the caller wants a sum; later blocks add to it. For
    // k = 600 the blocks are 256, 256 and 88 deep, and they have to run in that order.
    const bool acc = out.accumulate || p0 > 0;
    for (std::size_t ir = 0; ir < mc; ir += MR) {
      const std::size_t row = i0 + ir;
      const float* ap = ablock + ir * kc;
      // Limits the last panel to real rows: with 100 rows the panel at row 96 stores 4, although
      // 12 were packed.
      const std::size_t mr = std::min(MR, a.m - row);
      for (std::size_t jr = 0; jr < nc; jr += NR) {
        const std::size_t nr = std::min(NR, nc - jr);
        Bias bias;
        // Biases go in with the first block only; passing them again would add them once per block
        // of K.
        if (p0 == 0) {
          if (out.row_bias != nullptr) bias.row = out.row_bias + row;
          if (out.col_bias != nullptr) bias.col = out.col_bias + j0 + jr;
        }
        kernel(kc, ap, bblock + jr * kc, out.c + row * out.rs + (j0 + jr) * out.cs, out.rs, out.cs, mr, nr, acc, bias);
      }
    }
  }
  // With k = 0 the loop above does not run and nothing is stored, so an overwriting product fills
  // its part of C with zeros here.
  if (k == 0 && !out.accumulate)
    for (std::size_t i = i0; i < i0 + mc && i < a.m; ++i)
      for (std::size_t j = j0; j < j0 + nc; ++j) out.c[i * out.rs + j * out.cs] = 0;
}

}  // namespace

// Running total over all products so far. Relaxed order is enough because no other data is
// published through the counter.
std::uint64_t product_flops() { return g_flops.load(std::memory_order_relaxed); }

// Copies the whole of A into panels, block of K after block, so that one packing can serve many
// products. The offset p0 · mpad must agree with the one gemm_block reads from.
PackedA pack_a(std::size_t m, std::size_t k, MatView a) {
  PackedA out;
  out.m = m;
  out.k = k;
  const std::size_t mpad = padded_rows(m);
  out.data.resize(mpad * k);
  for (std::size_t p0 = 0; p0 < k; p0 += KC) {
    const std::size_t kc = std::min(KC, k - p0);
    pack_a_block(m, p0, kc, a, out.data.data() + p0 * mpad);
  }
  return out;
}


// The right-hand counterpart of pack_a: columns are padded to multiples of 32, and the blocks of K
// lie p0 · npad floats into the data.
PackedB pack_b(std::size_t k, std::size_t n, MatView b) {
  PackedB out;
  out.k = k;
  out.n = n;
  const std::size_t npad = (n + NR - 1) / NR * NR;
  out.data.resize(npad * k);
  BSource src;
  src.dense = b;
  for (std::size_t p0 = 0; p0 < k; p0 += KC) {
    const std::size_t kc = std::min(KC, k - p0);
    pack_b_dense(src, p0, kc, 0, n, out.data.data() + p0 * npad);
  }
  return out;
}

// Cuts C into blocks of mc rows by NC columns, one task each. Tasks write separate parts of C and
// so need no locking. An empty output returns before anything is counted or written.
void gemm_run(ThreadPool* pool, const ASource& a, std::size_t n, const BSource& b, const GemmOut& out) {
  if (a.m == 0 || n == 0) return;
  // One multiplication and one addition per inner step; padding is not counted.
  g_flops.fetch_add(2ull * a.m * n * a.k, std::memory_order_relaxed);
  const std::size_t nb = (n + NC - 1) / NC;
  const std::size_t threads = pool == nullptr ? 1 : pool->threads();
  // With packed weights and columns enough for every thread, a task takes
  // all rows, so each block of B is packed once (an im2col block is the
  // costly one to pack); otherwise rows are split too.
  const std::size_t mc = a.packed != nullptr && nb >= 4 * threads ? padded_rows(a.m) : MC;
  // MC is eight panels of 12 rows, so tasks begin on panel boundaries. 200 rows give three tasks
  // of 96, 96 and 8 rows.
  const std::size_t mb = (a.m + mc - 1) / mc;
  auto run = [&](std::size_t begin, std::size_t end) {
    // Kept per thread across calls, so a worker reuses its packing buffers instead of allocating
    // for every task.
    thread_local std::vector<float> abuf, bbuf;
    for (std::size_t t = begin; t < end; ++t) {
      // Rows vary fastest. With mb = 3, task 7 is row block 1 of column block 2, starting at row
      // 96 and column 512.
      const std::size_t im = t % mb, jn = t / mb;
      const std::size_t i0 = im * mc, j0 = jn * NC;
      gemm_block(a, i0, std::min(mc, a.m - i0), j0, std::min(NC, n - j0), b, out, abuf, bbuf);
    }
  };
  if (pool == nullptr || pool->threads() == 1 || mb * nb == 1)
    run(0, mb * nb);
  else
    pool->for_ranges(mb * nb, run);
}

// Product with a left side packed earlier. Only a pointer to it is kept, so it has to outlive the
// call.
void gemm_packed(ThreadPool* pool, const PackedA& a, std::size_t n, const BSource& b, float* c, std::size_t c_rs,
                 std::size_t c_cs, bool accumulate) {
  ASource as;
  as.packed = &a;
  as.m = a.m;
  as.k = a.k;
  gemm_run(pool, as, n, b, GemmOut{c, c_rs, c_cs, accumulate, nullptr, nullptr});
}

// Product of two unpacked matrices, which the tasks pack block by block as they go. C is stored by
// rows, ldc floats apart.
void gemm(ThreadPool* pool, std::size_t m, std::size_t n, std::size_t k, MatView a, MatView b, float* c,
          std::size_t ldc, bool accumulate) {
  ASource as;
  as.dense = a;
  as.m = m;
  as.k = k;
  BSource src;
  src.dense = b;
  gemm_run(pool, as, n, src, GemmOut{c, ldc, 1, accumulate, nullptr, nullptr});
}

// ---- elementwise helpers ----

namespace {

// The clamp holds n between -126 and 127, so the biased exponent n + 127 stays within 1 to 254,
// the range of normal floats. For x = 1, n is 1, r about 0.307 and e^r about 1.359, and doubling
// gives 2.718.
[[gnu::target("avx512f,fma")]] inline __m512 exp512(__m512 x) {
  // e^x = 2^n · e^r with r = x - n ln 2 in [-ln2/2, ln2/2], e^r by a
  // degree-6 polynomial (relative error below 2e-7).
  x = _mm512_max_ps(_mm512_set1_ps(-87.3f), _mm512_min_ps(x, _mm512_set1_ps(88.3f)));
  __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                  _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  // ln 2 is subtracted in two parts. The first has so few significant bits that n times it is
  // exact, and the second restores the remainder; a single constant would lose low bits of r when
  // n is large.
  __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693145751953125f), x);
  r = _mm512_fnmadd_ps(n, _mm512_set1_ps(1.428606765330187045e-06f), r);
  // Horner's scheme from 1/6! down to 1, one fused step per coefficient.
  __m512 p = _mm512_set1_ps(1.0f / 720.0f);
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 120.0f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 24.0f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f / 6.0f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(0.5f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
  p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.0f));
  // Builds 2^n by placing n + 127 in the exponent field, which starts at bit 23: n = 3 gives the
  // bits of 8.0.
  __m512i e = _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127)), 23);
  return _mm512_mul_ps(p, _mm512_castsi512_ps(e));
}

// x[i] = e^(x[i] - shift); returns the sum.
[[gnu::target("avx512f,fma")]] float exp_shift_sum_avx512(float* x, std::size_t n, float shift) {
  __m512 s = _mm512_set1_ps(shift), acc = _mm512_setzero_ps();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m512 v = exp512(_mm512_sub_ps(_mm512_loadu_ps(x + i), s));
    _mm512_storeu_ps(x + i, v);
    acc = _mm512_add_ps(acc, v);
  }
  float sum = _mm512_reduce_add_ps(acc);
  // The last n % 16 values use the library function. Unlike exp512 it does not clamp, so a value
  // far below shift may become 0 here where a full vector gives about 1.2e-38.
  for (; i < n; ++i) {
    x[i] = std::exp(x[i] - shift);
    sum += x[i];
  }
  return sum;
}

// x[i] = x[i] · σ(a · x[i]).
[[gnu::target("avx512f,fma")]] void sigmoid_gate_avx512(float* x, std::size_t n, float a) {
  // Computed as x / (1 + e^(-a·x)). The clamp in exp512 keeps the denominator finite even for very
  // negative products.
  const __m512 one = _mm512_set1_ps(1.0f), na = _mm512_set1_ps(-a);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m512 v = _mm512_loadu_ps(x + i);
    __m512 e = exp512(_mm512_mul_ps(v, na));
    _mm512_storeu_ps(x + i, _mm512_div_ps(v, _mm512_add_ps(one, e)));
  }
  for (; i < n; ++i) x[i] = x[i] / (1.0f + std::exp(-a * x[i]));
}

// x · Φ(x) with erf by Abramowitz and Stegun 7.1.26 (absolute error below
// 1.5e-7): the exact GELU to float precision.
[[gnu::target("avx512f,fma")]] inline __m512 gelu512(__m512 x) {
  // Φ(x) is (1 + erf(x / √2)) / 2, so erf is needed at x / √2.
  const __m512 z = _mm512_mul_ps(x, _mm512_set1_ps(0.70710678118654752f));
  const __m512 az = _mm512_abs_ps(z);
  // The approximation holds for arguments of zero and above, which is why it works on |z| and the
  // sign is restored afterwards.
  const __m512 t = _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_fmadd_ps(az, _mm512_set1_ps(0.3275911f), _mm512_set1_ps(1.0f)));
  __m512 p = _mm512_set1_ps(1.061405429f);
  p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(-1.453152027f));
  p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(1.421413741f));
  p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(-0.284496736f));
  p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(0.254829592f));
  p = _mm512_mul_ps(p, t);
  const __m512 e = exp512(_mm512_sub_ps(_mm512_setzero_ps(), _mm512_mul_ps(az, az)));
  // erf(|z|) = 1 - p · e^(-z²), where p is the polynomial in t.
  __m512 erf_abs = _mm512_fnmadd_ps(p, e, _mm512_set1_ps(1.0f));
  // erf is odd: take the sign of z.
  const __mmask16 neg = _mm512_cmp_ps_mask(z, _mm512_setzero_ps(), _CMP_LT_OQ);
  const __m512 erf = _mm512_mask_sub_ps(erf_abs, neg, _mm512_setzero_ps(), erf_abs);
  return _mm512_mul_ps(_mm512_mul_ps(_mm512_set1_ps(0.5f), x), _mm512_add_ps(_mm512_set1_ps(1.0f), erf));
}

[[gnu::target("avx512f,fma")]] void gelu_avx512(float* x, std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) _mm512_storeu_ps(x + i, gelu512(_mm512_loadu_ps(x + i)));
  // The remaining values go through std::erf, so they can differ from the vector lanes in the last
  // digits.
  for (; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

// out[i] = a[i] · GELU(g[i]).
[[gnu::target("avx512f,fma")]] void geglu_avx512(const float* a, const float* g, float* out, std::size_t n) {
  std::size_t i = 0;
  // The product is formed in registers, so the activated gate needs no buffer of its own.
  for (; i + 16 <= n; i += 16)
    _mm512_storeu_ps(out + i, _mm512_mul_ps(_mm512_loadu_ps(a + i), gelu512(_mm512_loadu_ps(g + i))));
  for (; i < n; ++i) out[i] = a[i] * 0.5f * g[i] * (1.0f + std::erf(g[i] * 0.70710678118654752f));
}

// The same functions on 256-bit registers, with the same polynomials.
[[gnu::target("avx2,fma")]] inline __m256 exp256(__m256 x) {
  x = _mm256_max_ps(_mm256_set1_ps(-87.3f), _mm256_min_ps(x, _mm256_set1_ps(88.3f)));
  __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                             _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693145751953125f), x);
  r = _mm256_fnmadd_ps(n, _mm256_set1_ps(1.428606765330187045e-06f), r);
  __m256 p = _mm256_set1_ps(1.0f / 720.0f);
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 120.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 24.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f / 6.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.0f));
  // The shift and addition on eight 32-bit integers are AVX2 instructions; AVX alone has only the
  // float operations.
  __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
  return _mm256_mul_ps(p, _mm256_castsi256_ps(e));
}

// The 256-bit form of exp_shift_sum_avx512: eight values at a time, and std::exp for the last n %
// 8.
[[gnu::target("avx2,fma")]] float exp_shift_sum_avx2(float* x, std::size_t n, float shift) {
  __m256 s = _mm256_set1_ps(shift), acc = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 v = exp256(_mm256_sub_ps(_mm256_loadu_ps(x + i), s));
    _mm256_storeu_ps(x + i, v);
    acc = _mm256_add_ps(acc, v);
  }
  // The lanes are stored and added in pairs, since there is no single reduce operation as in the
  // 512-bit version.
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, acc);
  float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  for (; i < n; ++i) {
    x[i] = std::exp(x[i] - shift);
    sum += x[i];
  }
  return sum;
}

// The 256-bit form of sigmoid_gate_avx512, with the same quotient in the vector loop and the
// scalar tail.
[[gnu::target("avx2,fma")]] void sigmoid_gate_avx2(float* x, std::size_t n, float a) {
  const __m256 one = _mm256_set1_ps(1.0f), na = _mm256_set1_ps(-a);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 v = _mm256_loadu_ps(x + i);
    __m256 e = exp256(_mm256_mul_ps(v, na));
    _mm256_storeu_ps(x + i, _mm256_div_ps(v, _mm256_add_ps(one, e)));
  }
  for (; i < n; ++i) x[i] = x[i] / (1.0f + std::exp(-a * x[i]));
}

[[gnu::target("avx2,fma")]] inline __m256 gelu256(__m256 x) {
  const __m256 z = _mm256_mul_ps(x, _mm256_set1_ps(0.70710678118654752f));
  // -0.0 has only the sign bit set, so and-not clears the sign and leaves |z|.
  const __m256 az = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), z);
  const __m256 t = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_fmadd_ps(az, _mm256_set1_ps(0.3275911f), _mm256_set1_ps(1.0f)));
  __m256 p = _mm256_set1_ps(1.061405429f);
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
  p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
  p = _mm256_mul_ps(p, t);
  const __m256 e = exp256(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(az, az)));
  const __m256 erf_abs = _mm256_fnmadd_ps(p, e, _mm256_set1_ps(1.0f));
  const __m256 neg = _mm256_cmp_ps(z, _mm256_setzero_ps(), _CMP_LT_OQ);
  // The comparison fills negative lanes with ones, and the blend takes the negated value there,
  // because erf(-z) = -erf(z).
  const __m256 erf = _mm256_blendv_ps(erf_abs, _mm256_sub_ps(_mm256_setzero_ps(), erf_abs), neg);
  return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), x), _mm256_add_ps(_mm256_set1_ps(1.0f), erf));
}

// Applies gelu256 in place to whole groups of eight, then finishes with the scalar formula.
[[gnu::target("avx2,fma")]] void gelu_avx2(float* x, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(x + i, gelu256(_mm256_loadu_ps(x + i)));
  for (; i < n; ++i) x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * 0.70710678118654752f));
}

[[gnu::target("avx2,fma")]] void geglu_avx2(const float* a, const float* g, float* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(a + i), gelu256(_mm256_loadu_ps(g + i))));
  for (; i < n; ++i) out[i] = a[i] * 0.5f * g[i] * (1.0f + std::erf(g[i] * 0.70710678118654752f));
}

}  // namespace

// Replaces x by e^(x - shift) and returns the sum, leaving the division to the caller. Passing the
// largest value as shift makes the largest result 1, so nothing overflows and the sum is about 1
// or more. An empty range returns 0.
float exp_shift_sum(float* x, std::size_t n, float shift) {
  if (have_avx512()) return exp_shift_sum_avx512(x, n, shift);
  if (have_avx2()) return exp_shift_sum_avx2(x, n, shift);
  float sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = std::exp(x[i] - shift);
    sum += x[i];
  }
  return sum;
}

// In place x · σ(a·x); a = 1 gives SiLU. For x = 2 and a = 1 the result is 2 / (1 + 0.1353), about
// 1.76.
void sigmoid_gate(float* x, std::size_t n, float a) {
  if (have_avx512()) return sigmoid_gate_avx512(x, n, a);
  if (have_avx2()) return sigmoid_gate_avx2(x, n, a);
  for (std::size_t i = 0; i < n; ++i) x[i] = x[i] / (1.0f + std::exp(-a * x[i]));
}

namespace {

// Runs fn over [0, n) in chunks across the pool.
void parallel(ThreadPool* pool, std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn) {
  // An empty range returns here, so fn is not called when there is no work.
  if (n == 0) return;
  if (pool == nullptr || pool->threads() == 1 || n < 2)
    fn(0, n);
  else
    pool->for_ranges(n, fn);
}

// Like parallel, but shares out blocks of 16384 elements, so that simple per-element work is not
// cut too finely. fn still receives element ranges: n = 40000 makes three blocks, the last being
// 32768 to 40000. The block size is a multiple of 16, so only the final range has a scalar tail.
void chunked(ThreadPool* pool, std::size_t n, const std::function<void(std::size_t, std::size_t)>& fn) {
  constexpr std::size_t kChunk = 16384;
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  parallel(pool, chunks, [&](std::size_t b, std::size_t e) { fn(b * kChunk, std::min(n, e * kChunk)); });
}

}  // namespace

namespace {

// Σ x (shift 0) or Σ (x − shift)² (otherwise), in float runs of 16 lanes
// summed into a double every 1024 values: vectorised, and as exact as the
// norms need over a million values.
double sum_of(const float* x, std::size_t n, float shift) {
  constexpr std::size_t L = 16, R = 1024;
  double total = 0;
  // The float sums start afresh for each run of 1024, so rounding errors do not grow with n; only
  // the total, a double, lives through the whole input.
  for (std::size_t b = 0; b < n; b += R) {
    const std::size_t e = std::min(n, b + R);
    float acc[L] = {};
    std::size_t i = b;
    if (shift == 0.0f) {
      // Sixteen independent sums can be vectorised without reordering any float additions, which a
      // single running sum would not permit.
      for (; i + L <= e; i += L)
        for (std::size_t l = 0; l < L; ++l) acc[l] += x[i + l];
      for (; i < e; ++i) acc[0] += x[i];
    } else {
      for (; i + L <= e; i += L)
        for (std::size_t l = 0; l < L; ++l) acc[l] += (x[i + l] - shift) * (x[i + l] - shift);
      for (; i < e; ++i) acc[0] += (x[i] - shift) * (x[i] - shift);
    }
    float s = 0;
    for (float a : acc) s += a;
    total += s;
  }
  return total;
}

}  // namespace

// ---- layers ----

namespace {
// pack_a with its 12-row panels spread over the pool.
PackedA pack_a_parallel(ThreadPool* pool, std::size_t m, std::size_t k, MatView a) {
  PackedA out;
  out.m = m;
  out.k = k;
  const std::size_t mpad = padded_rows(m);
  out.data.resize(mpad * k);
  // Work is shared out in whole panels, so no two tasks write to the same one.
  const std::size_t panels = mpad / MR;
  parallel(pool, panels, [&](std::size_t b, std::size_t e) {
    for (std::size_t p0 = 0; p0 < k; p0 += KC) {
      const std::size_t kc = std::min(KC, k - p0);
      // Only the last panel can be short; pack_a_block fills its missing rows with zeros.
      const std::size_t r0 = b * MR, r1 = std::min(m, e * MR);
      pack_a_block(r1 - r0, p0, kc, MatView{a.p + r0 * a.rs, a.rs, a.cs}, out.data.data() + p0 * mpad + r0 * kc);
    }
  });
  return out;
}
}  // namespace

// The weights are stored as out × in. Row stride 1 and column stride in present them transposed,
// as in × out, without a copy. They are packed anew on each call; linear_packed takes weights
// packed once.
FloatTensor linear(ThreadPool* pool, const FloatTensor& x, const FloatTensor& w, const FloatTensor* bias) {
  const std::size_t out = w.shape[0], in = w.shape[1];
  return linear_packed(pool, x, pack_b(in, out, MatView{w.values.data(), 1, in}), bias);
}

FloatTensor linear_packed(ThreadPool* pool, const FloatTensor& x, const PackedB& w, const FloatTensor* bias) {
  const std::size_t out = w.n, in = w.k;
  // All leading dimensions are treated as rows: a tensor of 2 × 77 × 768 gives 154 rows of 768.
  // The last dimension must equal the packed weights' k.
  const std::size_t rows = x.size() / in;
  FloatTensor y;
  y.shape = x.shape;
  y.shape.back() = out;
  y.values.resize(rows * out);
  // The tokens are the rows, packed as they are used; the weights were
  // packed once as the right-hand side, and each row of y is stored whole.
  // Packed once across the pool: every column block reads the same rows.
  PackedA xa = pack_a_parallel(pool, rows, in, MatView{x.values.data(), in, 1});
  ASource as;
  as.packed = &xa;
  as.m = rows;
  as.k = in;
  BSource src;
  src.packed = &w;
  // A bias tensor without values counts as no bias.
  const float* cb = bias != nullptr && !bias->values.empty() ? bias->values.data() : nullptr;
  // Outputs are the columns of y, so the bias goes in as the column bias.
  gemm_run(pool, as, out, src, GemmOut{y.values.data(), out, 1, false, nullptr, cb});
  return y;
}

FloatTensor conv2d_packed(ThreadPool* pool, const FloatTensor& x, const PackedA& w, std::size_t kernel,
                          const FloatTensor* bias, std::size_t stride, std::size_t padding, FloatTensor* into) {
  return conv2d_packed_up(pool, x, w, kernel, bias, stride, padding, into, 1, nullptr);
}

// For each image, multiplies the weights (output channels × input channels · kernel²) by the
// im2col form of the input, whose columns are output pixels. The upsampled input is read through
// index arithmetic and is not built in memory.
FloatTensor conv2d_packed_up(ThreadPool* pool, const FloatTensor& x, const PackedA& w, std::size_t kernel,
                             const FloatTensor* bias, std::size_t stride, std::size_t padding, FloatTensor* into,
                             std::size_t up, const float* batch_rows) {
  const std::size_t n = x.shape[0], c = x.shape[1], h = up * x.shape[2], wd = up * x.shape[3];
  const std::size_t o = w.m;
  // For h = 64, kernel 3, padding 1 and stride 2: (64 + 2 - 3) / 2 + 1 = 32, with the division
  // rounding down.
  const std::size_t oh = (h + 2 * padding - kernel) / stride + 1, ow = (wd + 2 * padding - kernel) / stride + 1;
  FloatTensor y;
  // Takes over the given tensor's storage and adds the convolution to what it holds, so it must
  // already have the output's shape. The caller's tensor is left moved-from.
  if (into != nullptr) {
    y = std::move(*into);
  } else {
    y.shape = {n, o, oh, ow};
    y.values.resize(n * o * oh * ow);
  }
  const float* rb = bias != nullptr && !bias->values.empty() ? bias->values.data() : nullptr;
  ASource as;
  as.packed = &w;
  as.m = w.m;
  as.k = w.k;
  std::vector<float> rows;
  for (std::size_t b = 0; b < n; ++b) {
    if (batch_rows != nullptr) {
      // Each image's own per-channel term joins the bias.
      rows.assign(batch_rows + b * o, batch_rows + (b + 1) * o);
      if (rb != nullptr)
        for (std::size_t i = 0; i < o; ++i) rows[i] += rb[i];
    }
    BSource src;
    const float* xb = x.values.data() + b * c * x.shape[2] * x.shape[3];
    // A 1 × 1 convolution needs no im2col: the input already is a matrix with one row per channel
    // and one column per pixel.
    if (kernel == 1 && stride == 1 && padding == 0 && up == 1) {
      src.dense = MatView{xb, h * wd, 1};
    } else {
      src.kind = BSource::Kind::Im2col;
      src.conv = Im2col{xb, h, wd, kernel, stride, padding, ow, up};
    }
    // Rows of the product are output channels, so the per-channel bias is passed as the row bias.
    // With into set, the product accumulates.
    gemm_run(pool, as, oh * ow, src,
             GemmOut{y.values.data() + b * o * oh * ow, oh * ow, 1, into != nullptr, batch_rows ? rows.data() : rb, nullptr});
  }
  return y;
}

// Flattens each output channel's weights into one row, ordered by channel, dy and dx just as
// pack_b_im2col numbers its rows. Only shape[2] is passed on as the kernel size, so kernels have
// to be square.
FloatTensor conv2d(ThreadPool* pool, const FloatTensor& x, const FloatTensor& w, const FloatTensor* bias,
                   std::size_t stride, std::size_t padding) {
  const std::size_t k = w.shape[1] * w.shape[2] * w.shape[3];
  PackedA pa = pack_a(w.shape[0], k, MatView{w.values.data(), k, 1});
  return conv2d_packed(pool, x, pa, w.shape[2], bias, stride, padding);
}

FloatTensor group_norm(ThreadPool* pool, const FloatTensor& x, std::size_t groups, const FloatTensor& gamma,
                       const FloatTensor& beta, float eps, bool silu) {
  const std::size_t n = x.shape[0], c = x.shape[1];
  const std::size_t plane = x.size() / (n * c);
  // The channels must divide evenly among the groups: 320 channels in 32 groups give 10 each. The
  // offsets below rely on it.
  const std::size_t per = c / groups;
  FloatTensor y;
  y.shape = x.shape;
  y.values.resize(x.size());
  // One task per group and image. With 32 groups, t = 33 is group 1 of the second image, and its
  // channels lie together in memory.
  parallel(pool, n * groups, [&](std::size_t b, std::size_t e) {
    for (std::size_t t = b; t < e; ++t) {
      const std::size_t g = t % groups;
      const float* src = x.values.data() + t * per * plane;
      float* dst = y.values.data() + t * per * plane;
      const std::size_t len = per * plane;
      const double mean = sum_of(src, len, 0.0f) / static_cast<double>(len);
      const double v = sum_of(src, len, static_cast<float>(mean));
      const double inv = 1.0 / std::sqrt(v / static_cast<double>(len) + eps);
      for (std::size_t ch = 0; ch < per; ++ch) {
        const std::size_t cc = g * per + ch;
        const float a = static_cast<float>(inv) * gamma.values[cc];
        // Normalising and then applying gamma and beta is folded into one multiplication and one
        // addition: (x - mean) · inv · gamma + beta = x · a + (beta - mean · a).
        const float bb = beta.values[cc] - static_cast<float>(mean) * a;
        const float* sp = src + ch * plane;
        float* dp = dst + ch * plane;
        for (std::size_t i = 0; i < plane; ++i) dp[i] = sp[i] * a + bb;
        // Activating each channel right after it is written finds its values still in cache and
        // saves a second pass over the tensor.
        if (silu) sigmoid_gate(dp, plane, 1.0f);
      }
    }
  });
  return y;
}

// Normalises each row along the last dimension, then scales and offsets every position with its
// own gamma and beta.
FloatTensor layer_norm(ThreadPool* pool, const FloatTensor& x, const FloatTensor& gamma, const FloatTensor& beta,
                       float eps) {
  const std::size_t d = x.shape.back();
  const std::size_t rows = x.size() / d;
  FloatTensor y;
  y.shape = x.shape;
  y.values.resize(x.size());
  parallel(pool, rows, [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) {
      const float* src = x.values.data() + r * d;
      float* dst = y.values.data() + r * d;
      // Mean and variance are summed in double to keep rounding small over long rows. The variance
      // divides by d, and eps keeps the root above zero for a constant row: 1 and 3 give mean 2,
      // variance 1 and outputs near -1 and 1.
      double s = 0;
      for (std::size_t i = 0; i < d; ++i) s += src[i];
      const double mean = s / static_cast<double>(d);
      double v = 0;
      for (std::size_t i = 0; i < d; ++i) v += (src[i] - mean) * (src[i] - mean);
      const float inv = static_cast<float>(1.0 / std::sqrt(v / static_cast<double>(d) + eps));
      const float m = static_cast<float>(mean);
      for (std::size_t i = 0; i < d; ++i) dst[i] = (src[i] - m) * inv * gamma.values[i] + beta.values[i];
    }
  });
  return y;
}

// For each head, scores = queries · keysᵀ, softmax over each row, then out = probabilities ·
// values. A head is a band of d columns starting at h · d, so heads are read and written in place
// through strides, without splitting the tensors.
FloatTensor attention(ThreadPool* pool, const FloatTensor& q, const FloatTensor& k, const FloatTensor& v,
                      std::size_t heads, bool causal) {
  const std::size_t batch = q.shape[0], t = q.shape[1], c = q.shape[2];
  const std::size_t s = k.shape[1], ck = k.shape[2];
  const std::size_t d = c / heads;
  const float scale = 1.0f / std::sqrt(static_cast<float>(d));
  constexpr std::size_t kRows = 96;  // queries per task: eight panels of the product
  const std::size_t chunks = (t + kRows - 1) / kRows;
  FloatTensor out;
  out.shape = {batch, t, c};
  out.values.resize(batch * t * c);
  // Each head's keys (transposed) and values are packed once for all its
  // query blocks.
  std::vector<PackedB> keys(batch * heads), values(batch * heads);
  parallel(pool, batch * heads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t b = i / heads, h = i % heads;
      // Row stride 1 and column stride ck show the keys transposed, d × s, as the right side of
      // the score product needs them.
      keys[i] = pack_b(d, s, MatView{k.values.data() + b * s * ck + h * d, 1, ck});
      values[i] = pack_b(s, d, MatView{v.values.data() + b * s * ck + h * d, ck, 1});
    }
  });
  // Every task fills its own rows of one head's band in out. The products inside are given no
  // pool, because the tasks themselves already run on it.
  parallel(pool, batch * heads * chunks, [&](std::size_t begin, std::size_t end) {
    std::vector<float> scores;
    // The probabilities go straight into the panel layout the second
    // product reads, so they are written once.
    PackedA probs;
    for (std::size_t task = begin; task < end; ++task) {
      // With 3 chunks and 8 heads, task 29 is chunk 2 of head 1 in batch entry 1.
      const std::size_t ch = task % chunks, h = (task / chunks) % heads, b = task / (chunks * heads);
      const std::size_t q0 = ch * kRows, rows = std::min(kRows, t - q0);
      const float* qp = q.values.data() + (b * t + q0) * c + h * d;
      scores.resize(rows * s);
      const std::size_t mpad = padded_rows(rows);
      probs.m = rows;
      probs.k = s;
      probs.data.resize(mpad * s);
      // Rows past the last are computed by the kernel but never stored;
      // zeros keep them finite.
      for (std::size_t r = rows; r < mpad; ++r)
        for (std::size_t p0 = 0; p0 < s; p0 += KC) {
          const std::size_t kc = std::min(KC, s - p0);
          float* dst = probs.data.data() + p0 * mpad + (r / MR) * MR * kc + r % MR;
          for (std::size_t j = 0; j < kc; ++j) dst[j * MR] = 0.0f;
        }
      BSource kb;
      kb.packed = &keys[b * heads + h];
      gemm_run(nullptr, ASource{nullptr, MatView{qp, c, 1}, rows, d}, s, kb, GemmOut{scores.data(), s, 1, false, nullptr, nullptr});
      for (std::size_t r = 0; r < rows; ++r) {
        float* row = scores.data() + r * s;
        // A causal query sees the keys up to its own position: row 4 of the second chunk is query
        // 100 and sees 101 keys.
        const std::size_t visible = causal ? std::min(s, q0 + r + 1) : s;
        float mx = -std::numeric_limits<float>::infinity();
        for (std::size_t j = 0; j < visible; ++j) {
          row[j] *= scale;
          // The maximum covers visible keys only, and exp_shift_sum subtracts it so that the
          // exponentials cannot overflow.
          mx = std::max(mx, row[j]);
        }
        const float sum = exp_shift_sum(row, visible, mx);
        const float inv = 1.0f / sum;
        // Hidden keys get probability 0 explicitly, since the product with the values still runs
        // over all s keys.
        for (std::size_t j = visible; j < s; ++j) row[j] = 0;
        for (std::size_t p0 = 0; p0 < s; p0 += KC) {
          const std::size_t kc = std::min(KC, s - p0);
          // Places the row as pack_a_block would: block of K, then panel, then lane. Row 14 with
          // mpad = 24, p0 = 256 and kc = 44 starts at 256 · 24 + 12 · 44 + 2 = 6674, and its next
          // values follow 12 floats apart.
          float* dst = probs.data.data() + p0 * mpad + (r / MR) * MR * kc + r % MR;
          const float* src = row + p0;
          for (std::size_t j = 0; j < kc; ++j) dst[j * MR] = src[j] * inv;
        }
      }
      BSource vb;
      vb.packed = &values[b * heads + h];
      // The row stride c lets the d output columns land in this head's band, leaving the other
      // heads' columns untouched.
      gemm_run(nullptr, ASource{&probs, MatView{}, rows, s}, d, vb,
               GemmOut{out.values.data() + (b * t + q0) * c + h * d, c, 1, false, nullptr, nullptr});
    }
  });
  return out;
}

void silu_inplace(ThreadPool* pool, FloatTensor& x) {
  chunked(pool, x.size(), [&](std::size_t b, std::size_t e) { sigmoid_gate(x.values.data() + b, e - b, 1.0f); });
}

// The same gate as SiLU with a steeper sigmoid, x · σ(1.702 · x), which comes close to GELU.
void quick_gelu_inplace(ThreadPool* pool, FloatTensor& x) {
  chunked(pool, x.size(), [&](std::size_t b, std::size_t e) { sigmoid_gate(x.values.data() + b, e - b, 1.702f); });
}

void gelu_inplace(ThreadPool* pool, FloatTensor& x) {
  chunked(pool, x.size(), [&](std::size_t b, std::size_t e) {
    // Returns from the lambda only, so each range is finished by one of the three variants.
    if (have_avx512()) return gelu_avx512(x.values.data() + b, e - b);
    if (have_avx2()) return gelu_avx2(x.values.data() + b, e - b);
    for (std::size_t i = b; i < e; ++i) {
      const float v = x.values[i];
      x.values[i] = 0.5f * v * (1.0f + std::erf(v * 0.70710678118654752f));
    }
  });
}

// The last dimension holds two halves: the first is the value, the second the gate. The result is
// value · GELU(gate), with half as many columns.
FloatTensor geglu(ThreadPool* pool, const FloatTensor& x) {
  const std::size_t two = x.shape.back(), half = two / 2;
  const std::size_t rows = x.size() / two;
  FloatTensor y;
  y.shape = x.shape;
  y.shape.back() = half;
  y.values.resize(rows * half);
  parallel(pool, rows, [&](std::size_t b, std::size_t e) {
    for (std::size_t r = b; r < e; ++r) {
      const float* src = x.values.data() + r * two;
      float* dst = y.values.data() + r * half;
      if (have_avx512()) {
        geglu_avx512(src, src + half, dst, half);
        continue;
      }
      if (have_avx2()) {
        geglu_avx2(src, src + half, dst, half);
        continue;
      }
      for (std::size_t i = 0; i < half; ++i) {
        const float g = src[half + i];
        dst[i] = src[i] * 0.5f * g * (1.0f + std::erf(g * 0.70710678118654752f));
      }
    }
  });
  return y;
}

FloatTensor upsample_nearest2x(ThreadPool* pool, const FloatTensor& x) {
  const std::size_t nc = x.shape[0] * x.shape[1], h = x.shape[2], w = x.shape[3];
  FloatTensor y;
  y.shape = {x.shape[0], x.shape[1], 2 * h, 2 * w};
  y.values.resize(nc * 4 * h * w);
  parallel(pool, nc, [&](std::size_t b, std::size_t e) {
    for (std::size_t p = b; p < e; ++p) {
      const float* src = x.values.data() + p * h * w;
      float* dst = y.values.data() + p * 4 * h * w;
      for (std::size_t yy = 0; yy < h; ++yy) {
        // Output rows are 2 · w long, and each input row yields two of them, hence 2 · yy rows of
        // 2 · w floats.
        float* row = dst + 2 * yy * 2 * w;
        const float* in = src + yy * w;
        for (std::size_t xx = 0; xx < w; ++xx) row[2 * xx] = row[2 * xx + 1] = in[xx];
        // The second row of each pair equals the first, so it is copied rather than widened again.
        std::memcpy(row + 2 * w, row, 2 * w * sizeof(float));
      }
    }
  });
  return y;
}

// Adds element by element without broadcasting, so b needs at least as many values as a.
void add_inplace(ThreadPool* pool, FloatTensor& a, const FloatTensor& b) {
  chunked(pool, a.size(), [&](std::size_t s, std::size_t e) {
    for (std::size_t i = s; i < e; ++i) a.values[i] += b.values[i];
  });
}

// Joins two tensors along the channel dimension, one task per output plane. Both must agree in
// batch size and plane size, which are taken from a.
FloatTensor concat_channels(const FloatTensor& a, const FloatTensor& b, ThreadPool* pool) {
  const std::size_t n = a.shape[0], ca = a.shape[1], cb = b.shape[1];
  const std::size_t plane = a.size() / (n * ca);
  FloatTensor y;
  y.shape = a.shape;
  y.shape[1] = ca + cb;
  y.values.resize(n * (ca + cb) * plane);
  parallel(pool, n * (ca + cb), [&](std::size_t begin, std::size_t end) {
    for (std::size_t t = begin; t < end; ++t) {
      const std::size_t i = t / (ca + cb), c = t % (ca + cb);
      // With ca = 4 and cb = 2, output plane 11 is channel 5 of image 1, so it comes from plane 1
      // · 2 + 5 - 4 = 3 of b.
      const float* src = c < ca ? a.values.data() + (i * ca + c) * plane : b.values.data() + (i * cb + c - ca) * plane;
      std::memcpy(y.values.data() + t * plane, src, plane * sizeof(float));
    }
  });
  return y;
}

namespace {
// Transposes each of `n` rows × cols matrices, in tiles of 16 × 16 so both
// sides are read and written a cache line at a time.
void transpose(ThreadPool* pool, const float* src, float* dst, std::size_t n, std::size_t rows, std::size_t cols) {
  constexpr std::size_t T = 16;
  // A task is a strip of up to 16 source rows of one matrix. Strips write different columns of the
  // destination, so tasks do not overlap.
  const std::size_t row_tiles = (rows + T - 1) / T;
  parallel(pool, n * row_tiles, [&](std::size_t begin, std::size_t end) {
    for (std::size_t task = begin; task < end; ++task) {
      const std::size_t b = task / row_tiles, r0 = (task % row_tiles) * T;
      const float* s = src + b * rows * cols;
      float* d = dst + b * rows * cols;
      for (std::size_t c0 = 0; c0 < cols; c0 += T)
        for (std::size_t r = r0; r < std::min(rows, r0 + T); ++r)
          for (std::size_t c = c0; c < std::min(cols, c0 + T); ++c) d[c * rows + r] = s[r * cols + c];
    }
  });
}
}  // namespace

// Turns channels-first images [n, c, h, w] into token lists [n, h · w, c], one token per pixel in
// row order.
FloatTensor to_tokens(const FloatTensor& x, ThreadPool* pool) {
  const std::size_t n = x.shape[0], c = x.shape[1], hw = x.shape[2] * x.shape[3];
  FloatTensor t;
  t.shape = {n, hw, c};
  t.values.resize(x.size());
  transpose(pool, x.values.data(), t.values.data(), n, c, hw);
  return t;
}

// The inverse of to_tokens. h · w must equal the token count, because the height and width cannot
// be recovered from the token tensor.
FloatTensor from_tokens(const FloatTensor& t, std::size_t h, std::size_t w, ThreadPool* pool) {
  const std::size_t n = t.shape[0], hw = t.shape[1], c = t.shape[2];
  FloatTensor x;
  x.shape = {n, c, h, w};
  x.values.resize(t.size());
  transpose(pool, t.values.data(), x.values.data(), n, hw, c);
  return x;
}

FloatTensor timestep_embedding(std::span<const float> t, std::size_t dim, bool cos_first, float shift) {
  const std::size_t half = dim / 2;
  FloatTensor e;
  e.shape = {t.size(), dim};
  // Starts from zeros because an odd dim leaves its last column unwritten: dim = 5 has half = 2
  // and fills columns 0 to 3.
  e.values.assign(t.size() * dim, 0.0f);
  for (std::size_t r = 0; r < t.size(); ++r)
    for (std::size_t i = 0; i < half; ++i) {
      // Frequencies fall geometrically from 1. With shift = 1 the last one is exactly 1/10000 up
      // to rounding; with shift = 0 the series stops one step before that.
      const float freq = std::exp(-std::log(10000.0f) * static_cast<float>(i) / (static_cast<float>(half) - shift));
      const float a = t[r] * freq;
      // cos_first decides which half holds the cosines; the sines take the other half at the same
      // index.
      e.values[r * dim + (cos_first ? i : half + i)] = std::cos(a);
      e.values[r * dim + (cos_first ? half + i : i)] = std::sin(a);
    }
  return e;
}

}  // namespace inference::nn

#pragma GCC diagnostic pop
