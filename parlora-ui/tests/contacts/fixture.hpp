#pragma once
// Contacts for the panels' tests and a page around a body that may also
// provide the loaded flag.
#include <string>
#include <vector>

#include "kit.hpp"
#include "parlora_ui/components/connectivity.hpp"
#include "parlora_ui/components/contacts.hpp"
#include "parlora_ui/components/pairing.hpp"

namespace parlora_ui::test {

// The handler calls a test saw, in order.
struct Seen {
  std::vector<std::string> calls;
};

inline data::models::Contact contact(std::uint64_t id, std::string name, std::string status, std::string url = "") {
  data::models::Contact c;
  c.id = id;
  c.display_name = std::move(name);
  c.avatar = "\U0001F464";
  c.color_seed = id;
  c.status = std::move(status);
  c.git_url = url.empty() ? "https://git.example/" + std::to_string(id) + ".git" : std::move(url);
  return c;
}

// The local assistant, two names that differ only in case, and the three
// status labels the list treats differently.
inline state::AppState people() {
  state::AppState s = state::AppState::empty();
  s.contacts = {contact(1, "bob", " Live\n"), contact(2, "Ann", "pending"), contact(3, "Bob", "Failed"),
                contact(4, "Cy", "Active", "https://cy:s3cret@git.example/cy.git")};
  data::models::Contact ai = contact(data::models::kLocalAiId, "Local AI", "Active");
  s.contacts.push_back(ai);
  return s;
}

}  // namespace parlora_ui::test
