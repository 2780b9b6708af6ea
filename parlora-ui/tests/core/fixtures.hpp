/*
 * Fills contact, message and chat records with fixed defaults, so a test spells out just the
 * values it cares about. Ids are taken as given and checked against nothing, which lets a test
 * point a chat or an author at a contact that does not exist.
 */
#pragma once
// Small builders for the state tests.
#include <cstdint>
#include <string>
#include <vector>

#include "parlora_ui/state/app_state.hpp"

namespace parlora_ui::testing {

using namespace parlora_ui::data::models;
using parlora_ui::state::AppState;

inline Contact contact(std::uint64_t id, std::string name, std::string status = "Active") {
  Contact c;
  c.id = id;
  c.display_name = std::move(name);
  c.avatar = "\U0001F464";
  c.status = std::move(status);
  return c;
}

inline Message msg(std::uint64_t id, MessageAuthor author, std::string text, std::int64_t seq) {
  Message m;
  m.id = id;
  m.author = author;
  m.text = std::move(text);
  m.seq = seq;
  m.time_label = "10:00";
  m.day_label = "Today";
  return m;
}

// The contact's id doubles as the chat's id, so two direct chats for one contact share an id and
// can be told apart by position alone.
inline Chat direct(std::uint64_t contact_id, std::vector<Message> messages = {}) {
  Chat c;
  c.id = contact_id;
  c.kind = DirectChat{contact_id};
  c.messages = std::move(messages);
  return c;
}

inline Chat group(std::uint64_t id, std::string title, std::vector<std::uint64_t> members,
                  std::vector<Message> messages = {}) {
  Chat c;
  c.id = id;
  c.kind = GroupChat{std::move(title), "\U0001F465", std::move(members)};
  c.messages = std::move(messages);
  return c;
}

inline MessageAuthor own() { return MessageAuthor::own(); }
inline MessageAuthor from(std::uint64_t id) { return MessageAuthor::contact(id); }
inline MessageAuthor sys() { return MessageAuthor::system(); }

}  // namespace parlora_ui::testing
