#pragma once
// The one error type of the inference library: what went wrong, in words.
#include <string>

namespace inference {

struct Error {
  std::string message;
};

}  // namespace inference
