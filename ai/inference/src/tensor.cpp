#include "inference/tensor.hpp"

#include <cmath>

namespace inference {

IdTensor make_ids(Device, std::span<const std::uint32_t> ids) {
  IdTensor t;
  t.shape = {1, ids.size()};
  t.values.assign(ids.begin(), ids.end());
  return t;
}

std::expected<std::uint32_t, Error> argmax(std::span<const float> values) {
  if (values.empty()) return std::unexpected(Error{"arg-max of no values"});
  std::size_t best = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) return std::unexpected(Error{"a logit is not a number"});
    if (values[i] > values[best]) best = i;
  }
  return static_cast<std::uint32_t>(best);
}

}  // namespace inference
