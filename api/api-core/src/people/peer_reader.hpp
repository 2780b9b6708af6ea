#pragma once
// Reading contacts' cloned mailbox repositories.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/database.hpp"
#include "api_core/error.hpp"
#include "api_core/peer.hpp"
#include "api_core/poll.hpp"
#include "api_core/session.hpp"
#include "git_core/listing.hpp"
#include "git_core/repo.hpp"

namespace api_core::peer {

// The folder a repository URL is cloned into; the same for every contact naming it.
std::string peer_workdir(std::string_view url);

// The opened clone, nothing when there is none and cloning is not allowed.
ApiResult<std::optional<git_core::NativeRepo>> open(PeerReader& reader, const Session& session,
                                                    std::string_view contact_id, std::string_view url,
                                                    std::string_view username, std::string_view token,
                                                    bool allow_clone);

std::vector<std::string> collect_oids_for_specs(const git_core::TreeReader& repo,
                                                const std::vector<std::string>& specs);
std::vector<std::string> collect_peer_tip_oids(const git_core::TreeReader& repo, std::string_view remote);

ApiResult<support::Json> load_profile_public(PeerReader& reader, const Session& session,
                                             std::string_view contact_id, std::string_view url,
                                             std::string_view username, std::string_view token,
                                             bool allow_clone);

// The four record lists of a clone at the tips; the token is left empty.
ApiResult<PeerSnapshot> read_snapshot_at_oids(const git_core::TreeReader& repo,
                                              const std::vector<std::string>& tips);

struct SnapshotResult {
  PeerSnapshot snapshot;
  bool unchanged = false;
};
ApiResult<SnapshotResult> snapshot_peer(PeerReader& reader, const Session& session,
                                        std::string_view contact_id, std::string_view url,
                                        std::string_view username, std::string_view token);

// Keeps a contact's clone present for the background fetch.
ApiResult<void> ensure_peer_worker(Database& db, const Session& session, std::string_view url,
                                   std::string_view username, std::string_view token);

// A contact's mailbox address and the login that reads it.
struct PeerAddress {
  std::string url;
  std::string username;
  std::string token;
};
// The mailbox a poll reads for the contact: an active, verified contact's
// mailbox address (or its git address) that is no direct link.
std::optional<std::string> polled_mailbox(const support::Json& contact);
// The polled contacts' addresses, in the contacts' order.
std::vector<PeerAddress> polled_addresses(const std::vector<support::Json>& contacts);
// The network half of a poll for these addresses: one fetch-only handle per
// clone, registered with the session's credentials and proxies (a clone new
// since the start is made by its first round). Nothing without a git side.
std::optional<PollNetwork> plan_peer_network(const Database& db, const Session& session,
                                             const std::vector<PeerAddress>& peers);
// The round a poll's network half made of the clone of `url`; nothing when
// it made none.
std::optional<git_core::SyncReport> peer_round(const Database& db, std::string_view url);

void cache_profile_public(PeerReader& reader, std::string_view key, support::Json profile);
ApiResult<std::vector<std::uint8_t>> peer_public_key_b64(const support::Json& profile);
std::vector<std::string> profile_rev_order(const std::vector<std::string>& tips);
std::string cache_rev_token(std::vector<std::string> tips);
bool is_cache_token(std::string_view text);
bool is_git_oid(std::string_view text);
void remove_peer_workdir(const std::string& path);
std::optional<std::string> poll_mailbox(std::string_view first, std::string_view second);

}  // namespace api_core::peer
