// Whether Tor starts after a login, and the network a launcher joins in code.
#include <cstdlib>
#include <string_view>

#include "quarn_client/tor_native.hpp"
#include "tor_core/client.hpp"

namespace quarn_client::tor_native {

namespace {
std::atomic<bool> g_joined{false};
}  // namespace

bool tor_at_login() {
  if (g_joined.load()) return true;
  const char* v = std::getenv("QUARN_TOR");
  return v == nullptr || std::string_view(v) != "off";
}

void join_network_in_code(std::vector<std::pair<std::string, std::string>> settings) {
  tor_core::client::set_tor_options_hook([settings = std::move(settings)](tor_core::client::TorOptions& o) {
    for (const auto& kv : settings) o.settings.push_back(kv);
  });
  g_joined.store(true);
}

}  // namespace quarn_client::tor_native
