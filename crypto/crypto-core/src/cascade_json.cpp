/*
 * Converts a layer's metadata to and from a JSON object; the four key names must stay the same in
 * both directions for a record to survive the round trip.
 */
#include "crypto_core/cascade_json.hpp"

namespace crypto_core::cascade {

support::Json to_json(const LayerMetadata& record) {
  support::Json out = support::Json::object();
  out.push("algorithm", record.algorithm);
  out.push("version", record.version);
  out.push("inputSize", record.input_size);
  out.push("outputSize", record.output_size);
  return out;
}

support::ReadResult read_value(const support::Json& v, LayerMetadata& out) {
  // Fields are read into a local record first, so a failed read leaves the caller's out unchanged.
  LayerMetadata r;
  auto result = support::read_record(v, "struct LayerMetadata",
                                     {support::required("algorithm", r.algorithm),
                                      support::required("version", r.version),
                                      support::required("inputSize", r.input_size),
                                      support::required("outputSize", r.output_size)});
  if (!result) return result;
  out = std::move(r);
  return {};
}

}  // namespace crypto_core::cascade
