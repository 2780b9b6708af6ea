// The families' forward pass on small made models: a continuation from the
// attention cache equals a fresh run, and misshapen models and calls are
// refused; the thread pool's loops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "inference/model.hpp"
#include "inference/thread_pool.hpp"
#include "oracle.hpp"

namespace inference {
namespace {

using testing::ModelShape;

ModelShape tiny(Family f) {
  ModelShape s = testing::small_model_shape(f);
  s.layers = 4;
  s.vocab = 300;
  s.context = 64;
  s.tied = f != Family::Qwen2;
  return s;
}

std::expected<Model, Error> load_bytes(Family f, std::vector<std::uint8_t> bytes) {
  auto g = Gguf::read(Bytes::own(std::move(bytes)));
  if (!g) return std::unexpected(g.error());
  return Model::load(f, *g);
}

const Family kFamilies[] = {Family::Llama, Family::Qwen2, Family::Qwen3, Family::SmolLm3};

TEST(Model, CachedContinuationEqualsAFreshForward) {
  const std::vector<std::uint32_t> ids = {1, 260, 270, 33, 299, 5, 261, 280, 100, 7, 8};
  for (Family f : kFamilies) {
    auto m = load_bytes(f, testing::make_model(tiny(f), 11));
    ASSERT_TRUE(m) << m.error().message;
    auto whole = m->forward_all(make_ids(Device::Cpu, ids), 0);
    ASSERT_TRUE(whole) << whole.error().message;
    ASSERT_EQ(whole->shape, (std::vector<std::size_t>{ids.size(), 300}));

    std::span<const std::uint32_t> all(ids);
    ASSERT_TRUE(m->forward(make_ids(Device::Cpu, all.subspan(0, 6)), 0));
    auto rest = m->forward(make_ids(Device::Cpu, all.subspan(6)), 6);
    ASSERT_TRUE(rest);
    ASSERT_EQ(rest->shape, (std::vector<std::size_t>{1, 300}));
    for (std::size_t v = 0; v < 300; ++v)
      ASSERT_NEAR(rest->values[v], whole->values[(ids.size() - 1) * 300 + v], 1e-4) << family_key(f);

    // Going back: position 3 drops what followed and runs again from there,
    // one id at a time as decoding does.
    for (std::size_t p = 3; p < ids.size(); ++p) {
      auto step = m->forward(make_ids(Device::Cpu, all.subspan(p, 1)), p);
      ASSERT_TRUE(step);
      for (std::size_t v = 0; v < 300; v += 17) ASSERT_NEAR(step->values[v], whole->values[p * 300 + v], 1e-4);
    }
    EXPECT_EQ(m->cached(), ids.size());

    // A new sequence at position 0 forgets the old one.
    auto again = m->forward(make_ids(Device::Cpu, all.subspan(0, 1)), 0);
    ASSERT_TRUE(again);
    for (std::size_t v = 0; v < 300; v += 13) EXPECT_NEAR(again->values[v], whole->values[v], 1e-4);
  }
}

// A prompt read in one batch, in slices of 16 and id by id gives the same
// logits at every position, past the blocks the attention works in.
TEST(Model, ABatchReadsAsSlicesAndSingleIdsDo) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < 203; ++i) ids.push_back(3 + (i * 37) % 290);
  std::span<const std::uint32_t> all(ids);
  for (Family f : kFamilies) {
    ModelShape shape = tiny(f);
    shape.layers = 2;
    shape.context = 256;
    if (f == Family::Qwen3) shape.head_dim = 24;  // heads wider than the embedding's share
    auto m = load_bytes(f, testing::make_model(shape, 21));
    ASSERT_TRUE(m) << m.error().message;
    m->set_threads(3);
    auto whole = m->forward_all(make_ids(Device::Cpu, ids), 0);
    ASSERT_TRUE(whole) << whole.error().message;
    std::vector<float> sliced, single;
    for (std::size_t at = 0; at < ids.size(); at += 16) {
      auto part = m->forward_all(make_ids(Device::Cpu, all.subspan(at, std::min<std::size_t>(16, ids.size() - at))), at);
      ASSERT_TRUE(part);
      sliced.insert(sliced.end(), part->values.begin(), part->values.end());
    }
    for (std::size_t at = 0; at < ids.size(); ++at) {
      auto one = m->forward(make_ids(Device::Cpu, all.subspan(at, 1)), at);
      ASSERT_TRUE(one);
      single.insert(single.end(), one->values.begin(), one->values.end());
    }
    ASSERT_EQ(sliced.size(), whole->values.size());
    ASSERT_EQ(single.size(), whole->values.size());
    for (std::size_t i = 0; i < whole->values.size(); ++i) {
      ASSERT_NEAR(sliced[i], whole->values[i], 1e-4) << family_key(f) << " position " << i / 300;
      ASSERT_NEAR(single[i], whole->values[i], 1e-4) << family_key(f) << " position " << i / 300;
    }
  }
}

TEST(Model, ThreadsGiveTheSameLogits) {
  auto m = load_bytes(Family::Qwen3, testing::make_model(tiny(Family::Qwen3), 3));
  ASSERT_TRUE(m);
  const std::vector<std::uint32_t> ids = {1, 2, 3, 4, 5, 6, 7};
  auto one = m->forward(make_ids(Device::Cpu, ids), 0);
  m->set_threads(3);
  auto three = m->forward(make_ids(Device::Cpu, ids), 0);
  ASSERT_TRUE(one && three);
  EXPECT_EQ(one->values, three->values);
}

// Every index of a loop is handed out exactly once, in ranges that never
// run backwards, whatever the length and the threads.
TEST(ThreadPool, RangesCoverEveryIndexOnce) {
  for (std::size_t threads : {1u, 2u, 4u, 16u}) {
    ThreadPool pool(threads);
    for (std::size_t n : {0u, 1u, 3u, 12u, 100u, 2048u, 8960u, 32000u}) {
      std::vector<std::atomic<int>> seen(n);
      pool.for_ranges(n, [&](std::size_t begin, std::size_t end) {
        ASSERT_LT(begin, end);
        ASSERT_LE(end, n);
        for (std::size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
      });
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(seen[i].load(), 1) << "index " << i << " of " << n << ", " << threads << " threads";
    }
  }
}

// Pieces on the workers that outlast the caller's watch: the caller goes to
// sleep, and the last piece to end wakes it, loop after loop.
TEST(ThreadPool, ACallerThatSleepsThroughLongPiecesIsWoken) {
  ThreadPool pool(3);
  const auto caller = std::this_thread::get_id();
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ran{0};
    pool.run([&](std::size_t, std::size_t) {
      // Pieces that take a while, as a large block's would: the caller's
      // long enough for the workers to wake and take theirs, which take
      // longer still.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::this_thread::get_id() == caller ? 1 : 3));
      ran.fetch_add(1);
    });
    ASSERT_EQ(ran.load(), 3);
  }
}

TEST(Model, BadCallsAreRefused) {
  auto m = load_bytes(Family::Llama, testing::make_model(tiny(Family::Llama), 5));
  ASSERT_TRUE(m);
  const std::vector<std::uint32_t> outside = {300};
  EXPECT_FALSE(m->forward(make_ids(Device::Cpu, outside), 0));
  const std::vector<std::uint32_t> one = {4};
  EXPECT_FALSE(m->forward(make_ids(Device::Cpu, one), 5)) << "past the cached sequence";
  EXPECT_FALSE(m->forward(make_ids(Device::Cpu, {}), 0));
  std::vector<std::uint32_t> long_ids(65, 3);
  EXPECT_FALSE(m->forward(make_ids(Device::Cpu, long_ids), 0)) << "past the context";
  long_ids.resize(64);
  EXPECT_TRUE(m->forward(make_ids(Device::Cpu, long_ids), 0));
}

// A made model's file with one change applied before it is written.
// Tensors whose names end with `drop` are left out.
std::vector<std::uint8_t> edited(Family f, const std::function<void(GgufWriter&)>& edit, const std::string& drop = "") {
  auto bytes = testing::make_model(tiny(f), 1);
  auto g = Gguf::read(Bytes::own(bytes));
  GgufWriter w;
  for (const auto& e : g->metadata()) w.set(e.key, e.value);
  edit(w);
  for (const auto& t : g->tensors())
    if (drop.empty() || !t.name.ends_with(drop))
      w.add_tensor(t.name, t.dims, t.type, std::vector<std::uint8_t>(t.data, t.data + t.byte_size));
  return w.finish();
}

TEST(Model, MisshapenModelsAreRefused) {
  struct Case {
    const char* what;
    Family family;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"heads that do not divide the width", Family::Llama,
       edited(Family::Llama, [](GgufWriter& w) { w.set("llama.attention.head_count", Value::of_u32(5)); })},
      {"key-value heads that do not divide the heads", Family::Llama,
       edited(Family::Llama, [](GgufWriter& w) { w.set("llama.attention.head_count_kv", Value::of_u32(3)); })},
      {"zero heads", Family::Llama,
       edited(Family::Llama, [](GgufWriter& w) { w.set("llama.attention.head_count", Value::of_u32(0)); })},
      {"width of the wrong type", Family::Llama,
       edited(Family::Llama, [](GgufWriter& w) { w.set("llama.embedding_length", Value::of_string("64")); })},
      {"epsilon of the wrong type", Family::Llama,
       edited(Family::Llama,
              [](GgufWriter& w) { w.set("llama.attention.layer_norm_rms_epsilon", Value::of_u32(1)); })},
      {"more layers than tensors", Family::Llama,
       edited(Family::Llama, [](GgufWriter& w) { w.set("llama.block_count", Value::of_u32(1000000)); })},
      {"a missing layer", Family::Llama,
       edited(Family::Llama, [](GgufWriter& w) { w.set("llama.block_count", Value::of_u32(5)); })},
      {"a feed-forward width the tensors do not have", Family::Llama,
       edited(Family::Llama, [](GgufWriter& w) { w.set("llama.feed_forward_length", Value::of_u32(96)); })},
      {"a family whose keys are missing", Family::Qwen2,
       edited(Family::Llama, [](GgufWriter&) {})},
      {"Qwen2 without biases", Family::Qwen2, edited(Family::Qwen2, [](GgufWriter&) {}, "blk.2.attn_k.bias")},
      {"Qwen3 without its key norm", Family::Qwen3, edited(Family::Qwen3, [](GgufWriter&) {}, "blk.0.attn_k_norm.weight")},
      {"no output norm", Family::SmolLm3, edited(Family::SmolLm3, [](GgufWriter&) {}, "output_norm.weight")},
      {"no embeddings", Family::Llama, edited(Family::Llama, [](GgufWriter&) {}, "token_embd.weight")},
  };
  for (const auto& c : cases) {
    auto m = load_bytes(c.family, c.bytes);
    EXPECT_FALSE(m) << c.what;
  }
}

}  // namespace
}  // namespace inference
