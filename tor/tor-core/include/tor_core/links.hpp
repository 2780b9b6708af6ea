#pragma once
// The open frame links of a running transport by name: outbound links under
// the contact id, accepted inbound links under "inbound-" and a number that
// never repeats within a run. Inbound links nobody has vouched for yet are
// capped, and closed links leave the table once their frames are taken.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tor_core/frame.hpp"

namespace tor_core::links {

inline constexpr std::size_t kMaxUnattributedInbound = 32;

class LinkTable {
 public:
  explicit LinkTable(std::size_t max_unattributed = kMaxUnattributedInbound) : max_unattributed_(max_unattributed) {}

  // Names and keeps an accepted link; none (and the link is not kept) when
  // the cap of unattributed inbound links is reached.
  std::optional<std::string> adopt_inbound(std::shared_ptr<frame::FrameLink> link);
  // An inbound link whose sender has been established.
  void attribute(const std::string& name, std::string contact_id);
  std::optional<std::string> contact_of(const std::string& name) const;
  void put(const std::string& name, std::shared_ptr<frame::FrameLink> link);
  std::shared_ptr<frame::FrameLink> get(const std::string& name) const;
  void remove(const std::string& name) { entries_.erase(name); }
  // Frames of every link, by link name, oldest first per link; links that are
  // closed and have nothing left are dropped afterwards.
  std::vector<std::pair<std::string, std::vector<std::string>>> drain();
  std::size_t size() const noexcept { return entries_.size(); }
  std::size_t unattributed() const;
  std::vector<std::string> names() const;

 private:
  struct Entry {
    std::shared_ptr<frame::FrameLink> link;
    bool inbound = false;
    std::optional<std::string> contact;
  };
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t next_inbound_ = 1;
  std::size_t max_unattributed_;
};

}  // namespace tor_core::links
