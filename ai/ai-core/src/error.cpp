#include "ai_core/error.hpp"

namespace ai_core {

std::string_view to_text(Error e) {
  switch (e) {
    case Error::UnknownModel: return "unknown model";
    case Error::NotLoaded: return "model not loaded";
    case Error::ChecksumMismatch: return "checksum mismatch";
    case Error::Fetch: return "fetch failed";
    case Error::Cache: return "cache failure";
    case Error::InvalidInput: return "invalid input";
    case Error::Tokenizer: return "tokenizer failure";
    case Error::Engine: return "engine failure";
  }
  return "engine failure";
}

std::string to_text(const ComputeDevice& d) {
  switch (d.kind) {
    case ComputeDevice::Kind::WebGpu: return "WebGPU";
    case ComputeDevice::Kind::CpuWasm: return "CPU (wasm)";
    case ComputeDevice::Kind::Cuda: return "CUDA " + std::to_string(d.index);
    case ComputeDevice::Kind::Metal: return "Metal " + std::to_string(d.index);
    case ComputeDevice::Kind::Cpu: return "CPU";
    case ComputeDevice::Kind::CpuMock: return "CPU (mock)";
  }
  return "CPU";
}

}  // namespace ai_core
