#pragma once
// The application's reader of contacts' repositories: its caches.
#include <cstdint>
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
  // Files of those four folders that are not JSON, each path once.
  std::uint64_t unreadable = 0;
};

// One opened clone and the last snapshot read there.
struct CachedPeer {
  std::string workdir;
  PeerSnapshot snapshot;
};

// The tips last resolved in a clone and the reference files (names and
// contents) they were resolved from.
struct ResolvedTips {
  std::string refs;
  std::vector<std::string> tips;
};

struct PeerReader {
  // Opened clones by peer key: contact id, ":" and the repository URL.
  std::map<std::string, CachedPeer> peers;
  // Public profiles by git URL.
  std::map<std::string, support::Json> profiles;
  // The tips of the clone that each profile read from a repository was read
  // at, by git URL.
  std::map<std::string, std::string> profile_tips;
  // By work folder: while its reference files read the same, a clone's tips
  // are the same and need no git run to find.
  std::map<std::string, ResolvedTips> resolved_tips;
};

}  // namespace api_core
