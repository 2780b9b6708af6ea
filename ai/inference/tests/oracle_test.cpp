// Every family against the reference runtime, on made files of both widths
// in F32, F16 and BF16 from our writer and every file type of the reference
// quantizer: the quantized tensors dequantise to the same bits as the
// reference's own conversion, the next-id probabilities after every position
// agree, and on F32 files 32 greedy ids are the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "inference/gguf.hpp"
#include "inference/model.hpp"
#include "oracle.hpp"

namespace inference {
namespace {

namespace fs = std::filesystem;
using support::Json;
using testing::ModelShape;

// `ftype` decides who makes the file, and `own_type` is read only when it is negative. The
// tolerance bounds the absolute difference of a single probability, not a relative one.
struct Variant {
  std::string name;
  int ftype;               // -1: written by us
  TensorType own_type;     // for ours
  double tolerance;        // on each probability
};

// The order is shared: a variant's index also finds its file in WidthFiles and its answer from the
// reference. Names become file names, and the one called "F32" is the source of all the
// reference's quantizations, so it must stay and stay unquantized.
const std::vector<Variant>& variants() {
  static const std::vector<Variant> v = {
      {"F32", -1, TensorType::F32, 1e-4},   {"F16", -1, TensorType::F16, 1e-4},
      {"BF16", -1, TensorType::BF16, 5e-3}, {"ftype1-F16", 1, TensorType::F32, 1e-4},
      {"Q4_0", 2, TensorType::F32, 5e-3},   {"Q4_1", 3, TensorType::F32, 5e-3},
      {"Q8_0", 7, TensorType::F32, 5e-3},   {"Q5_0", 8, TensorType::F32, 5e-3},
      {"Q5_1", 9, TensorType::F32, 5e-3},   {"Q2_K", 10, TensorType::F32, 5e-3},
      {"Q3_K_M", 12, TensorType::F32, 5e-3}, {"Q4_K_M", 15, TensorType::F32, 5e-3},
      {"Q5_K_M", 17, TensorType::F32, 5e-3}, {"Q6_K", 18, TensorType::F32, 5e-3},
      {"ftype32-BF16", 32, TensorType::F32, 5e-3},
  };
  return v;
}

// Any width but 576 gets the 256-wide shape, so a new width needs its own branch. Between them the
// two cover tied and untied output weights, and heads of 64 in both: 576 / 9 and 256 / 4.
ModelShape shape_for(Family f, std::size_t width) {
  ModelShape s;
  s.family = f;
  s.layers = 4;  // SmolLM3's first layer without rotation is the fourth
  s.vocab = 320;
  s.context = 256;
  s.output_scale = 0.03f;
  if (width == 576) {
    s.embed = 576;
    s.heads = 9;
    s.kv_heads = 3;
    s.ffn = 1536;
    s.tied = true;
    if (f == Family::Qwen3) {
      // Qwen3's heads need not span the width.
      s.heads = 8;
      // Eight heads of 64 span 512 of the 576, so `head_dim` has to be given; the default would be
      // 576 / 8 = 72.
      s.kv_heads = 4;
      s.head_dim = 64;
    }
  } else {
    s.embed = 256;
    s.heads = 4;
    s.kv_heads = 2;
    s.ffn = 512;
    s.tied = false;
  }
  return s;
}

std::vector<std::uint32_t> probe_ids(std::uint32_t seed, std::size_t n) {
  std::mt19937 rng(seed);
  // The range stays inside the 320-token vocabulary and leaves out ids 0 to 2, so the begin id 1
  // stands only at the front and the end id 2 does not occur.
  std::uniform_int_distribution<std::uint32_t> id(3, 319);
  std::vector<std::uint32_t> ids = {1};
  while (ids.size() < n) ids.push_back(id(rng));
  return ids;
}

std::vector<double> softmax_row(const float* logits, std::size_t n) {
  // Subtracting the largest logit makes the largest exponent 0, so exp cannot overflow. The
  // probabilities are the same, since the shift cancels in the division by the sum.
  double mx = -INFINITY;
  for (std::size_t i = 0; i < n; ++i) mx = std::max(mx, static_cast<double>(logits[i]));
  std::vector<double> p(n);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += p[i] = std::exp(logits[i] - mx);
  for (auto& x : p) x /= sum;
  return p;
}

// Up to two tensors of each type in each file go through both conversions,
// all in one run of the reference.
void expect_bit_equal_dequantisation(const std::vector<std::pair<fs::path, std::string>>& files) {
  std::vector<Gguf> read;
  // `chosen` keeps pointers to tensors owned by these objects. Reserving up front keeps the
  // objects in place while the rest are added.
  read.reserve(files.size());
  struct Chosen {
    std::size_t file;
    const TensorInfo* tensor;
  };
  std::vector<Chosen> chosen;
  std::vector<testing::DequantJob> jobs;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const auto& [path, what] = files[f];
    auto bytes = Bytes::map_file(path.string());
    ASSERT_TRUE(bytes) << what;
    auto g = Gguf::read(std::move(*bytes));
    ASSERT_TRUE(g) << what << ": " << g.error().message;
    read.push_back(std::move(*g));
    std::map<TensorType, int> taken;
    std::size_t here = 0;
    for (const auto& t : read.back().tensors()) {
      // F32 tensors need no conversion and are not counted. The count is per type and per file, so
      // a file mixing two quantized types contributes up to four tensors.
      if (t.type == TensorType::F32 || taken[t.type]++ >= 2) continue;
      chosen.push_back({f, &t});
      // The mapping covers the whole file, so the distance from its start is the file offset the
      // job asks for.
      jobs.push_back({path, static_cast<std::uint32_t>(t.type),
                      static_cast<std::uint64_t>(t.data - read.back().bytes().data()), t.elements});
      ++here;
    }
    // Guards against a quantizer run that left everything as floats, which would otherwise pass
    // with nothing compared.
    EXPECT_FALSE(here == 0 && what.find("Q") != std::string::npos) << "no quantized tensor in " << what;
  }
  auto want = testing::oracle_dequantize(jobs);
  ASSERT_TRUE(want) << want.error();
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const TensorInfo& t = *chosen[i].tensor;
    const std::string& what = files[chosen[i].file].second;
    std::vector<float> got(t.elements);
    const std::size_t rows = t.rows(), cols = t.dims[0];
    // Encoded rows are stepped by their own stride and decoded rows by the column count, as the
    // two differ in bytes.
    for (std::size_t r = 0; r < rows; ++r)
      dequantize_row(t.type, t.data + r * t.row_stride(), got.data() + r * cols, cols);
    ASSERT_EQ((*want)[i].size(), got.size()) << what << " " << t.name;
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different.
    EXPECT_EQ(std::memcmp((*want)[i].data(), got.data(), got.size() * 4), 0)
        << what << ": " << t.name << " (" << type_name(t.type) << ") differs from the reference's floats";
  }
}

// One width's files: ours from one draw of the weights, the reference's
// quantizations of the F32 one (all in one run), and a peaked F32 model for
// the greedy ids.
struct WidthFiles {
  // Owns the temporary folder, so the files last only as long as this object, which must outlive
  // both the reference's run and the comparison. The folder type cannot be copied, and so neither
  // can this.
  std::size_t width = 0;
  testing::TempDir dir;
  ModelShape base;
  std::vector<fs::path> files;  // in the order of variants()
  fs::path greedy_file;
  std::vector<std::uint32_t> prompt;
  std::size_t first_answer = 0;  // of its jobs in the reference's answers
};

void make_width_files(Family family, WidthFiles& w) {
  std::string why;
  w.base = shape_for(family, w.width);
  // Gives each width and family its own weights: the base is 676 for width 576 and 356 for width
  // 256, plus the family's number.
  const std::uint32_t seed = 100 + static_cast<std::uint32_t>(w.width) + static_cast<std::uint32_t>(family);
  std::vector<TensorType> own_types;
  std::vector<fs::path> own_files;
  std::vector<std::pair<fs::path, int>> quantized;
  std::vector<std::pair<fs::path, std::string>> quantized_names;
  for (const auto& v : variants()) {
    w.files.push_back(w.dir / (v.name + ".gguf"));
    if (v.ftype < 0) {
      own_types.push_back(v.own_type);
      own_files.push_back(w.files.back());
    } else {
      quantized.emplace_back(w.files.back(), v.ftype);
      quantized_names.emplace_back(w.files.back(), v.name);
    }
  }
  // All of our own types come from one draw, so they differ only in rounding. They must be written
  // before the next step, which reads the F32 one.
  const auto own = testing::make_models(w.base, seed, own_types);
  for (std::size_t i = 0; i < own.size(); ++i) testing::write_file(own_files[i], own[i]);
  ASSERT_TRUE(testing::oracle_quantize_all(w.dir / "F32.gguf", quantized, why)) << why;
  expect_bit_equal_dequantisation(quantized_names);
  // Greedy ids compare on a model whose logits lie further apart, so that
  // no near tie turns on rounding.
  ModelShape peaked = w.base;
  // Over eight times the 0.03 of the other files.
  peaked.output_scale = 0.25f;
  w.greedy_file = w.dir / "greedy.gguf";
  testing::write_file(w.greedy_file, testing::make_model(peaked, seed + 7));
  w.prompt = probe_ids(static_cast<std::uint32_t>(family) + 50, 8);
}

Json ids_json(const std::vector<std::uint32_t>& ids) {
  Json list = Json::array();
  for (auto id : ids) list.push_back(Json(id));
  return list;
}

// Checks one width's files against its slice of the answers, which holds one probability job per
// variant and then the greedy job. Failures are reported through gtest, and a fatal one leaves the
// remaining variants of this width unchecked.
void compare_width(Family family, const WidthFiles& w, const std::vector<std::uint32_t>& ids, const Json& answers) {
  const std::size_t width = w.width;
  const ModelShape& base = w.base;
  for (std::size_t k = 0; k < w.files.size(); ++k) {
    const Variant& v = variants()[k];
    SCOPED_TRACE(std::string(family_key(family)) + " " + std::to_string(width) + " " + v.name);
    auto bytes = Bytes::map_file(w.files[k].string());
    ASSERT_TRUE(bytes);
    auto g = Gguf::read(std::move(*bytes));
    ASSERT_TRUE(g) << g.error().message;
    auto m = Model::load(family, *g);
    ASSERT_TRUE(m) << m.error().message;
    m->set_threads(2);
    auto logits = m->forward_all(make_ids(Device::Cpu, ids), 0);
    ASSERT_TRUE(logits) << logits.error().message;
    const auto& rows = answers.items()[w.first_answer + k].find("probs")->items();
    ASSERT_EQ(rows.size(), ids.size());
    double worst = 0;
    int top_agree = 0;
    for (std::size_t pos = 0; pos < ids.size(); ++pos) {
      // The logits are one flat array with a row of `vocab` values per position, so position 2
      // starts at 640 for 320 tokens.
      auto ours = softmax_row(logits->values.data() + pos * base.vocab, base.vocab);
      // The answer for a position is a flat list of id and probability in turn: [5, 0.5, 9, 0.25]
      // sets two entries. Ids not listed count as zero, so a sizeable probability of ours for one
      // of them still shows as a difference.
      std::vector<double> theirs(base.vocab, 0.0);
      const auto& pairs = rows[pos].items();
      for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        auto id = static_cast<std::size_t>(pairs[i].as_uint());
        ASSERT_LT(id, base.vocab);
        theirs[id] = pairs[i + 1].as_float();
      }
      double here = 0;
      for (std::size_t i = 0; i < base.vocab; ++i) here = std::max(here, std::abs(ours[i] - theirs[i]));
      worst = std::max(worst, here);
      // Adds 1 when both sides rank the same id first. This is only printed; the tolerance alone
      // decides the test.
      top_agree += std::max_element(ours.begin(), ours.end()) - ours.begin() ==
                   std::max_element(theirs.begin(), theirs.end()) - theirs.begin();
    }
    EXPECT_LE(worst, v.tolerance) << "largest probability difference";
    std::printf("%s width %zu %-13s worst %.2e, top-1 agrees at %d of %zu\n", std::string(family_key(family)).c_str(),
                width, v.name.c_str(), worst, top_agree, ids.size());
  }

  // Greedy decoding on the F32 file, up to and with the first end id.
  auto bytes = Bytes::map_file(w.greedy_file.string());
  ASSERT_TRUE(bytes);
  auto g = Gguf::read(std::move(*bytes));
  ASSERT_TRUE(g);
  auto m = Model::load(family, *g);
  ASSERT_TRUE(m);
  // The greedy answer follows the probability answers. With 15 variants the first width uses 0 to
  // 14 and then 15, and the second starts at 16 and has its greedy answer at 31.
  const auto& want = answers.items()[w.first_answer + w.files.size()].find("ids")->items();
  std::vector<std::uint32_t> seq = w.prompt;
  auto step = m->forward(make_ids(Device::Cpu, seq), 0);
  std::vector<std::uint32_t> got;
  while (step && got.size() < 32) {
    auto id = argmax(step->values);
    ASSERT_TRUE(id);
    got.push_back(*id);
    // The end id is already in `got` here, so it is compared as well, but it is not fed back to
    // the model.
    if (*id == 2) break;
    seq.push_back(*id);
    // Only the new id is passed, with its position, as the earlier ones were given in previous
    // calls. After the prompt of 8, the first generated id goes in at position 8.
    step = m->forward(make_ids(Device::Cpu, std::span(&seq.back(), 1)), seq.size() - 1);
  }
  ASSERT_TRUE(step) << step.error().message;
  // The comparison below stops at the shorter list, so an empty answer would pass without this
  // check.
  ASSERT_GE(want.size(), std::min<std::size_t>(got.size(), 1));
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    EXPECT_EQ(got[i], want[i].as_uint()) << "greedy id " << i << " at width " << width;
  // If we ran the full 32 steps without an end id, the reference must have done so too; a shorter
  // answer would mean it stopped early.
  if (got.back() != 2) {
    EXPECT_EQ(want.size(), 32u);
  }
}

// Both widths' files go to the reference in one run.
void check_family(Family family) {
  std::string why;
  if (!testing::ensure_llama_oracle(why)) GTEST_SKIP() << why;
  // One sequence serves both widths, as their vocabularies are the same size.
  const auto ids = probe_ids(static_cast<std::uint32_t>(family) + 1, 25);
  WidthFiles widths[2];
  widths[0].width = 576;
  widths[1].width = 256;
  Json jobs = Json::array();
  for (WidthFiles& w : widths) {
    make_width_files(family, w);
    // A fatal assertion returns only from the helper it is in, so it has to be checked for here,
    // before the reference is run on incomplete files.
    if (::testing::Test::HasFatalFailure()) return;
    // Taken before this width's jobs are added, so it is the index of its first answer. This
    // relies on answers coming back in job order.
    w.first_answer = jobs.size();
    for (const auto& p : w.files) {
      Json job = Json::object();
      job.set("model", p.string());
      job.set("mode", "probs");
      job.set("ids", ids_json(ids));
      jobs.push_back(job);
    }
    Json greedy = Json::object();
    greedy.set("model", w.greedy_file.string());
    greedy.set("mode", "greedy");
    greedy.set("ids", ids_json(w.prompt));
    greedy.set("count", 32);
    jobs.push_back(greedy);
  }
  auto answers = testing::run_llama_oracle(jobs);
  ASSERT_TRUE(answers) << answers.error();
  // The comparisons index the answers without further bounds checks, so the counts must match
  // first.
  ASSERT_EQ(answers->size(), jobs.size());
  for (const WidthFiles& w : widths) compare_width(family, w, ids, *answers);
}

TEST(Oracle, Llama) { check_family(Family::Llama); }
TEST(Oracle, Qwen2) { check_family(Family::Qwen2); }
TEST(Oracle, Qwen3) { check_family(Family::Qwen3); }
TEST(Oracle, SmolLm3) { check_family(Family::SmolLm3); }

}  // namespace
}  // namespace inference
