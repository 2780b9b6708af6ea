#pragma once
// Opening a Welcome up to its verified-by-the-caller GroupInfo.
#include "key_schedule.hpp"
#include "messages.hpp"
#include "mls_engine/engine.hpp"

namespace mls_engine {

struct OpenedWelcome {
  wire::GroupSecrets group_secrets;
  wire::GroupInfo group_info;
  EpochSecrets secrets;  // of the epoch the Welcome joins
};

Bytes group_info_tbs(const wire::GroupInfo& gi);

// Decrypts the group secrets meant for the key package `reference` and the
// GroupInfo under them, and checks the confirmation tag; the GroupInfo's
// signature is the caller's to check.
Result<OpenedWelcome> open_welcome(const wire::Welcome& welcome, crypto::View reference, crypto::View init_private,
                                   std::span<const ExternalPsk> external_psks = {});

}  // namespace mls_engine
