/*
 * Turns the library's error codes and compute devices into short text. Both functions are plain
 * switches over an enum and keep no state. The error texts are string literals handed out as
 * views, so a caller may keep them for as long as the program runs. Device names are built as
 * strings, because some of them carry an index.
 */
#include "ai_core/error.hpp"

namespace ai_core {

// The switch has no default label, so a compiler that checks enum switches can point out an
// enumerator added without a text.
std::string_view to_text(Error e) {
  switch (e) {
    case Error::UnknownModel: return "unknown model";
    case Error::NotLoaded: return "model not loaded";
    case Error::ChecksumMismatch:
      return "The file is not this model's (its SHA-256 digest differs), so it was not used: download it again, or "
             "choose the right model file.";
    case Error::Fetch:
      return "The download from the model hub broke off: try again to resume it, or choose a model file you have.";
    case Error::Cache:
      return "The model cache could not be read or written: check the free space and permissions of your cache "
             "folder.";
    case Error::InvalidInput: return "invalid input: the request was empty or malformed";
    case Error::Tokenizer: return "The model's tokenizer could not be read: choose another model file.";
    case Error::Engine: return "engine failure: the model file could not be loaded or run";
    case Error::Offline: return "No connection to the model hub: check the network, or choose a model file you have.";
    case Error::HubRefused:
      return "The model hub does not offer this file (it answered with an error): try again later, or choose a model "
             "file you have.";
    case Error::SizeMismatch:
      return "The model hub announced a file of another size than this model's, so the download was stopped: try "
             "again later, or choose a model file you have.";
    case Error::Cancelled: return "Download cancelled.";
    case Error::Unverifiable:
      return "No digest is known for this model's file, so it cannot be checked: choose a model file you have.";
    case Error::WrongFamily: return "This model file is of another family than the model chosen: choose the model of its family.";
  }
  // Reached only when e holds a value outside the cases above, for example one cast from an
  // integer.
  return "engine failure";
}

// Only CUDA and Metal add the index: kind Cuda with index 1 gives "CUDA 1", while the other kinds
// ignore it.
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
