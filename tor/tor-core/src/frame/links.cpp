/*
 * Keeps frame links under names, remembering for each whether it came in from outside and which
 * contact it has been tied to. An inbound link gets a generated name and counts against a limit
 * until attribute names its contact; put stores a link under the caller's own name, outside that
 * limit. drain collects the waiting frames of the links and drops the finished ones.
 */
#include "tor_core/links.hpp"

#include <algorithm>

namespace tor_core::links {

std::size_t LinkTable::unattributed() const {
  return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) {
    return e.second.inbound && !e.second.contact;
  }));
}

std::optional<std::string> LinkTable::adopt_inbound(std::shared_ptr<frame::FrameLink> link) {
  // Only inbound links without a contact count. With a limit of 2 and two such links, a third is
  // refused until one is attributed or drained away.
  if (unattributed() >= max_unattributed_) return std::nullopt;
  std::string name = "inbound-" + std::to_string(next_inbound_++);
  entries_[name] = Entry{std::move(link), true, std::nullopt};
  return name;
}

void LinkTable::attribute(const std::string& name, std::string contact_id) {
  auto it = entries_.find(name);
  if (it != entries_.end()) it->second.contact = std::move(contact_id);
}

std::optional<std::string> LinkTable::contact_of(const std::string& name) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second.contact;
}

void LinkTable::put(const std::string& name, std::shared_ptr<frame::FrameLink> link) {
  entries_[name] = Entry{std::move(link), false, std::nullopt};
}

std::shared_ptr<frame::FrameLink> LinkTable::get(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second.link;
}

std::vector<std::pair<std::string, std::vector<std::string>>> LinkTable::drain() {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  std::vector<std::string> gone;
  for (auto& [name, entry] : entries_) {
    // Read the flag first: frames that arrived before it was set are taken now.
    const bool closed = entry.link->is_closed();
    auto frames = entry.link->try_take();
    // A closed link stays while bytes are still queued, so a later drain can fetch them. Erasing
    // here would invalidate the loop's iterator, hence the list.
    if (closed && entry.link->queued_bytes() == 0) gone.push_back(name);
    if (!frames.empty()) out.emplace_back(name, std::move(frames));
  }
  for (const auto& name : gone) entries_.erase(name);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::vector<std::string> LinkTable::names() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.first);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tor_core::links
