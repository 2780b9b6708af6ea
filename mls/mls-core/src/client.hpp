#pragma once
// The engine client behind an MlsIdentity.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "mls_core/identity.hpp"
#include "mls_engine/engine.hpp"

namespace mls_core {

// In-memory group-state store: each group's current state and the records of
// earlier epochs it has been given, by epoch id.
class GroupStateStore {
 public:
  struct Stored {
    Bytes snapshot;
    std::map<std::uint64_t, Bytes> epochs;
  };

  GroupStateStore() = default;
  GroupStateStore(const GroupStateStore&) = delete;
  GroupStateStore& operator=(const GroupStateStore&) = delete;
  ~GroupStateStore();

  // Writes the state and every epoch record in one step; an epoch id already
  // held is replaced.
  void write(const Bytes& group_id, ByteView snapshot, const std::vector<std::pair<std::uint64_t, Bytes>>& epochs);
  const Stored* find(const Bytes& group_id) const;
  std::optional<std::uint64_t> newest_epoch(const Bytes& group_id) const;

 private:
  std::map<Bytes, Stored> groups_;
};

class MlsClient {
 public:
  mls_engine::Signer signer;  // the basic credential's identity is the label
  std::shared_ptr<mls_engine::KeyPackageStore> key_packages;
  GroupStateStore group_states;
  std::vector<mls_engine::ExternalPsk> psks;  // stays empty
};

}  // namespace mls_core
