// API rows carry contacts' texts: any JSON split into the six lists builds a
// state without crashing, with unique chat ids and no reserved id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <string_view>

#include "quarn_client/ui_adapter.hpp"
#include "support/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto v = support::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  auto list = [&](std::string_view key) {
    const support::Json* m = v->is_object() ? v->find(key) : nullptr;
    return m != nullptr && m->is_array() ? m->items() : std::vector<support::Json>{};
  };
  const support::Json* profile = v->is_object() ? v->find("profile") : nullptr;
  std::vector<quarn_client::ui_adapter::SentMessageCache> cache;
  for (const support::Json& row : list("cache")) {
    quarn_client::ui_adapter::SentMessageCache e;
    if (auto t = row.find("client_id"); t != nullptr && t->is_string()) e.client_id = t->as_string();
    if (auto t = row.find("to"); t != nullptr && t->is_string()) e.to_contact_id = t->as_string();
    if (auto t = row.find("api_id"); t != nullptr && t->is_string()) e.api_id = t->as_string();
    if (auto t = row.find("group_id"); t != nullptr && t->is_string()) e.group_id = t->as_string();
    cache.push_back(std::move(e));
  }
  auto state = quarn_client::ui_adapter::app_state_from_api_with_groups(
      profile != nullptr ? *profile : support::Json(), list("contacts"), list("inbox"), list("outbound"),
      list("sent"), cache, list("groups"));
  std::set<std::uint64_t> ids;
  for (const auto& chat : state.chats) {
    if (chat.id == 0 || chat.id == std::numeric_limits<std::uint64_t>::max()) std::abort();
    if (!ids.insert(chat.id).second) std::abort();
    std::set<std::uint64_t> messages;
    for (const auto& m : chat.messages) {
      if (!messages.insert(m.id).second) std::abort();
    }
  }
  quarn_client::ui_adapter::merge_sent_cache_into_state(state, cache, {});
  return 0;
}
