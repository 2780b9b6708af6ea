#pragma once
// The application's reader of contacts' repositories: its caches.
#include <map>
#include <string>
#include <vector>

#include "support/json.hpp"

namespace api_core {

// The records of one contact's mailbox at a set of tips.
struct PeerSnapshot {
  std::string rev_token;
  std::vector<support::Json> outbound;
  std::vector<support::Json> read_receipts;
  std::vector<support::Json> signaling;
  std::vector<support::Json> devices;
};

// One opened clone and the last snapshot read there.
struct CachedPeer {
  std::string workdir;
  PeerSnapshot snapshot;
};

struct PeerReader {
  // Opened clones by peer key: contact id, ":" and the repository URL.
  std::map<std::string, CachedPeer> peers;
  // Public profiles by git URL.
  std::map<std::string, support::Json> profiles;
  // The tips of the clone that each profile read from a repository was read
  // at, by git URL.
  std::map<std::string, std::string> profile_tips;
};

}  // namespace api_core
