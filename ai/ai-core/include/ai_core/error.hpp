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
  Offline,       // no connection to the model hub could be made
  HubRefused,    // the hub answered with an error status
  SizeMismatch,  // the hub stated another size than the model's
  Cancelled,     // the user stopped the download
  Unverifiable,  // no digest is recorded or published to check the file against
  WrongFamily,   // a model file of another family than the entry's
};

// What happened, and for the errors a user can act on, what to do: "No
// connection to the model hub: check the network, or choose a model file
// you have.", "model not loaded", ...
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
