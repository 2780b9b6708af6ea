#pragma once
// The onion address of each running service, by service nickname.
#include <optional>
#include <string>
#include <unordered_map>

namespace tor_core::slots {

class OnionSlotMap {
 public:
  OnionSlotMap() = default;
  // Replaces an address recorded under the nickname before.
  void record(const std::string& nickname, std::string address) { map_[nickname] = std::move(address); }
  std::optional<std::string> remove(const std::string& nickname) {
    auto it = map_.find(nickname);
    if (it == map_.end()) return std::nullopt;
    std::string address = std::move(it->second);
    map_.erase(it);
    return address;
  }
  std::optional<std::string> get(const std::string& nickname) const {
    auto it = map_.find(nickname);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t size() const noexcept { return map_.size(); }

 private:
  std::unordered_map<std::string, std::string> map_;
};

}  // namespace tor_core::slots
