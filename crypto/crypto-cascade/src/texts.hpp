#pragma once
// Readers of the two records whose base64 texts run to megabytes: the same
// rules and errors as their `read_value`, but the long texts are left in the
// parsed tree and only viewed, so opening an envelope copies none of them.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/record.hpp"

namespace crypto_cascade::texts {

using TextReader = std::function<support::ReadResult(const support::Json&)>;

// Views a string value; any other value fails as reading a std::string does.
inline TextReader view_into(std::string_view& out) {
  return [&out](const support::Json& v) -> support::ReadResult {
    if (!v.is_string()) {
      std::string unused;
      return support::read_value(v, unused);
    }
    out = v.as_string();
    return {};
  };
}

// Views into the tree the reader was given; valid while it lives unchanged.
struct CascadeTexts {
  std::string_view final_ciphertext;
  std::string_view outer_parameters;
};
support::ReadResult read_cascade_texts(const support::Json& v, CascadeTexts& out);

struct InnerTexts {
  std::string_view ciphertext;
  std::string_view outer_parameters;
  std::vector<std::string> layers;
};
support::ReadResult read_inner_texts(const support::Json& v, InnerTexts& out);

}  // namespace crypto_cascade::texts
