#pragma once
// Reading the JSON description into the tokenizer's parts.
#include <expected>
#include <memory>
#include <string_view>

#include "pipeline.hpp"

namespace tokenizer::detail {

std::expected<std::unique_ptr<Pipeline>, Error> load_json(std::string_view text);
// The byte-level pre-tokenizer's own split pattern.
const Pattern* byte_level_pattern();

}  // namespace tokenizer::detail
