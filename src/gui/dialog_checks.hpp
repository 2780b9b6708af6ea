#pragma once
// What the program's dialogs check before asking the API, and what the
// API's refusals mean in the user's terms: the add-contact dialog's
// refusals, a failed reach of a contact's mailbox, the group dialogs'
// refusals.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn_app::gui {

// Whether two git URLs name the same mailbox: alike but for spaces around
// them, trailing slashes and a "file://" in front of a path.
bool same_git_url(std::string_view a, std::string_view b);

// Why the add-contact dialog refuses what was typed, before the API is
// asked: a blank name or URL, or a URL another contact already has
// (`contacts`: the name and git URL of each). Empty when it may go ahead.
std::string add_contact_refusal(std::string_view display_name, std::string_view git_url,
                                const std::vector<std::pair<std::string, std::string>>& contacts);

// What a failed reach of a contact's mailbox means to the user, from the
// API's error text: refused credentials, no mailbox there, no answer from
// the network, or an answer that is no mailbox's.
std::string reach_problem(std::string_view api_error);

// A group dialog's refusal in the user's terms, from the API's error text.
std::string group_problem(std::string_view api_error);

}  // namespace quarn_app::gui
