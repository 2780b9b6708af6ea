// Whatever the bytes, reading them as a GGUF file and loading a model of each
// family from it ends in a value or an error, never a crash or a read outside
// the bytes; a model that loads runs one step.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "inference/gguf.hpp"
#include "inference/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The copy is exactly as long as the input, so a read past it is caught.
  auto g = inference::Gguf::read(inference::Bytes::own(std::vector<std::uint8_t>(data, data + size)));
  if (!g) return 0;
  for (const auto& t : g->tensors()) {
    if (t.data < g->bytes().data() || t.data + t.byte_size > g->bytes().data() + g->bytes().size()) std::abort();
  }
  for (auto f : {inference::Family::Llama, inference::Family::Qwen2, inference::Family::Qwen3,
                 inference::Family::SmolLm3}) {
    auto m = inference::Model::load(f, *g);
    if (!m) continue;
    if (m->config().embed * m->config().ffn > (1u << 22)) continue;  // keep each run short
    const std::uint32_t id = 0;
    (void)m->forward(inference::make_ids(inference::Device::Cpu, std::span(&id, 1)), 0);
  }
  return 0;
}
