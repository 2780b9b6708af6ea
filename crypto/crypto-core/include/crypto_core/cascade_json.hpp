#pragma once
// The JSON form of a layer record: {"algorithm", "version", "inputSize",
// "outputSize"} in that order, compact; read under the shared record rules
// (also as the positional array of the four values).
#include "crypto_core/cascade.hpp"
#include "support/json.hpp"
#include "support/record.hpp"

namespace crypto_core::cascade {

support::Json to_json(const LayerMetadata& record);
support::ReadResult read_value(const support::Json& v, LayerMetadata& out);

}  // namespace crypto_core::cascade
