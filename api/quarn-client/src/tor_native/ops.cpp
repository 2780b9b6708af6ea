// What the application asks of the running Tor state.
#include "quarn_client/tor_native.hpp"
#include "rows.hpp"

namespace quarn_client::tor_native {

using detail::text_member;

ui_runtime::Task<bool> onion_ready(Text contact_id) {
  auto& cell = state();
  auto guard = co_await cell.lock.lock();
  co_return cell.value && cell.value->onion_by_contact.contains(contact_id) && !cell.value->socks_proxy.empty() &&
      !cell.value->local_onion.empty();
}

ui_runtime::Task<void> remember_peer_onion(Text contact_id, Text text) {
  auto address = tor::parse_onion_url(text);
  if (!address) co_return;
  auto& cell = state();
  auto guard = co_await cell.lock.lock();
  if (cell.value) cell.value->onion_by_contact[contact_id] = *address;
}

ui_runtime::Task<Reply<void>> ensure_onion_contact(handle::ApiHandlePtr api, Text contact_id) {
  // A plain function: a temporary inside a co_await would be released twice
  // by GCC 12 (the handle would go with it).
  return ensure_onion_contact_with(
      [api](std::string_view method, std::string_view path, support::Json body) {
        return api->dispatch(method, path, std::move(body));
      },
      std::move(contact_id));
}

ui_runtime::Task<Reply<void>> ensure_onion_contact_with(RequestFn request, Text contact_id) {
  auto pending1 = request("GET", "/contacts", support::Json::object());
  auto listed = co_await std::move(pending1);
  std::optional<Text> address;
  Text profile, key;
  const support::Json* contacts = listed.body.is_object() ? listed.body.find("contacts") : nullptr;
  if (contacts != nullptr && contacts->is_array()) {
    for (const support::Json& row : contacts->items()) {
      const support::Json* id = row.is_object() ? row.find("id") : nullptr;
      if (id == nullptr || !id->is_string() || id->as_string() != contact_id) continue;
      auto onions = contact_onions(row);
      if (!onions.empty()) address = onions.front();
      profile = text_member(row, "peerProfileId");
      key = text_member(row, "peerPublicKey");
      break;
    }
  }
  auto& cell = state();
  Text local;
  {
    auto guard = co_await cell.lock.lock();
    if (!cell.value) co_return std::unexpected(Text("Tor is not bootstrapped"));
    if (cell.value->local_onion.empty()) co_return std::unexpected(Text("onion service is not published"));
    local = cell.value->local_onion;
  }
  {
    auto guard = co_await cell.lock.lock();
    if (cell.value) {
      if (address) cell.value->onion_by_contact[contact_id] = *address;
      if (!profile.empty() && profile != "pending") cell.value->contact_by_profile[profile] = contact_id;
      if (!key.empty()) cell.value->key_by_contact[contact_id] = key;
    }
  }
  auto pending2 = request("POST", "/contacts/" + contact_id + "/onion",
                         support::Json::object({{"localOnionAddress", local}}));
  (void)co_await std::move(pending2);
  co_return Reply<void>{};
}

ui_runtime::Task<void> learn_contact_keys(support::Json contacts_answer) {
  const support::Json* contacts = contacts_answer.is_object() ? contacts_answer.find("contacts") : nullptr;
  if (contacts == nullptr || !contacts->is_array()) co_return;
  std::unordered_map<Text, Text> contact_by_profile, key_by_contact;
  for (const support::Json& row : contacts->items()) {
    const Text id = text_member(row, "id");
    if (id.empty()) continue;
    const Text profile = text_member(row, "peerProfileId");
    if (!profile.empty() && profile != "pending") contact_by_profile[profile] = id;
    const Text key = text_member(row, "peerPublicKey");
    if (!key.empty()) key_by_contact[id] = key;
  }
  auto& cell = state();
  auto guard = co_await cell.lock.lock();
  if (!cell.value) co_return;
  cell.value->contact_by_profile = std::move(contact_by_profile);
  cell.value->key_by_contact = std::move(key_by_contact);
}

ui_runtime::Task<void> release_tor_runtime() {
  auto& cell = state();
  auto guard = co_await cell.lock.lock();
  if (cell.value) {
    auto old = std::make_shared<std::optional<TorRuntime>>(std::move(cell.value));
    cell.value.reset();
    // The daemon is ended and its links joined on a Tor thread, with the
    // state still held: a start that follows finds the state folder free.
    auto release = [old] {
      old->reset();
      return true;
    };
    (void)co_await on_tor_runtime(std::move(release));
  }
  guard.release();
}

namespace {
std::atomic<std::uint64_t> g_stops{0};
}  // namespace

std::uint64_t tor_stop_count() { return g_stops.load(); }

ui_runtime::Task<void> shutdown_tor() {
  // Counted first: a start that stores its record after this point sees it.
  g_stops.fetch_add(1);
  co_await release_tor_runtime();
  set_status("");
}

}  // namespace quarn_client::tor_native
