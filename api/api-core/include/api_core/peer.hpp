#pragma once
// The application's reader of contacts' repositories: its caches.
#include <map>
#include <string>

#include "support/json.hpp"

namespace api_core {

struct PeerReader {
  // Contacts' work folders by peer key.
  std::map<std::string, std::string> workdirs;
  // Public profiles by git URL.
  std::map<std::string, support::Json> profiles;
};

}  // namespace api_core
