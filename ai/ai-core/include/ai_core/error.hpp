#pragma once
// The error kinds of the whole local AI, whose texts reach the user, and the
// device a model runs on.
#include <cstdint>
#include <string>
#include <string_view>

namespace ai_core {

enum class Error {
  UnknownModel,
  NotLoaded,
  ChecksumMismatch,
  Fetch,
  Cache,
  InvalidInput,
  Tokenizer,
  Engine,
};

// "unknown model", "model not loaded", ...
std::string_view to_text(Error e);

struct ComputeDevice {
  enum class Kind { WebGpu, CpuWasm, Cuda, Metal, Cpu, CpuMock };
  Kind kind = Kind::Cpu;
  std::uint32_t index = 0;  // for Cuda and Metal

  static ComputeDevice cpu() { return {Kind::Cpu, 0}; }
  friend bool operator==(const ComputeDevice&, const ComputeDevice&) = default;
};

// "WebGPU", "CPU (wasm)", "CUDA 0", "Metal 1", "CPU", "CPU (mock)".
std::string to_text(const ComputeDevice& d);

}  // namespace ai_core
