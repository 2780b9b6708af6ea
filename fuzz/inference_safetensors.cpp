// Whatever the bytes, reading them as a safetensors file ends in a value or
// an error, never a crash or a read outside the bytes; every tensor it lists
// lies inside them, each small float one widens to floats (and no other
// one does), and blocks named in it load or fail cleanly.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "inference/safetensors.hpp"
#include "inference/sd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The copy is exactly as long as the input, so a read past it is caught.
  auto st = inference::Safetensors::read(inference::Bytes::own(std::vector<std::uint8_t>(data, data + size)));
  if (!st) return 0;
  for (const auto& t : st->tensors()) {
    if (t.byte_size != t.elements * inference::st_dtype_bytes(t.dtype)) std::abort();
    if (t.elements > (1u << 16)) continue;
    auto f = st->load_f32(t.name);
    // Float tensors widen, the format's other dtypes never do.
    if (inference::st_is_float(t.dtype) != f.has_value()) std::abort();
    if (f && f->size() != t.elements) std::abort();
  }
  // A tiny resnet and a linear layer named in the file load or fail cleanly.
  (void)inference::sd::Resnet::load(*st, "r.", 32, 32, 0, 32, 1e-6f);
  (void)inference::sd::Linear::load(*st, "l", 4, 4, true);
  return 0;
}
