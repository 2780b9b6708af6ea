#pragma once
// The border between the in-memory store, which holds every document in plain
// form, and the git working tree, where documents of encrypted types are kept
// as password envelopes. Stateless; safe on any thread.
#include <optional>
#include <string_view>

#include "crypto_core/error.hpp"
#include "db_core/error.hpp"
#include "db_core/schema.hpp"
#include "db_core/storage.hpp"

namespace db_core {

// What to write into the working tree for `path`, or nothing when `current`
// (the file's known content there) is already right. An unchanged encrypted
// document keeps its envelope byte for byte.
DbResult<std::optional<Bytes>> flush_bytes(const Schema& schema, std::string_view path,
                                           const Bytes& store_bytes,
                                           const std::optional<Bytes>& current,
                                           std::optional<std::string_view> password);

// The working-tree form of a file, sealed afresh when its type is encrypted.
DbResult<Bytes> transform_for_flush(const Schema& schema, std::string_view path, Bytes store_bytes,
                                    std::optional<std::string_view> password);

// The store form of a file read from the working tree.
DbResult<Bytes> transform_for_load(const Schema& schema, std::string_view path, Bytes git_bytes,
                                   std::optional<std::string_view> password);

// Whether working-tree bytes are already in the form a flush would write.
bool git_bytes_are_current(const Schema& schema, std::string_view path, const Bytes& git_bytes);

// A JSON object carrying the six envelope members (their values unchecked).
bool is_envelope(const Bytes& bytes);

// Opens an envelope with an already trimmed password.
DbResult<Bytes> open(std::string_view password, const Bytes& envelope);

DbError map_crypto(crypto_core::error::Error error);

}  // namespace db_core
