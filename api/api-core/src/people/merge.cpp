#include "people/merge.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "api_core/db_ops.hpp"
#include "api_core/session.hpp"
#include "support/encoding.hpp"
#include "support/try.hpp"

namespace api_core::people {
namespace {

bool read_text(const support::Json& obj, std::string_view key, std::string& out) {
  const support::Json* v = obj.find(key);
  if (v == nullptr) return true;
  if (!v->is_string()) return false;
  out = v->as_string();
  return true;
}

bool read_rows(const support::Json& obj, std::string_view key, std::vector<support::Json>& out) {
  const support::Json* v = obj.find(key);
  if (v == nullptr) return true;
  if (!v->is_array()) return false;
  out = v->items();
  return true;
}

const std::string* key_of(const support::Json& row, std::string_view key) {
  const support::Json* v = row.is_object() ? row.find(key) : nullptr;
  if (v == nullptr || !v->is_string() || v->as_string().empty()) return nullptr;
  return &v->as_string();
}

// Member order does not make two rows differ; number forms do.
bool same_row(const support::Json& a, const support::Json& b) { return a.sorted().dump() == b.sorted().dump(); }

std::optional<std::int64_t> int_member(const support::Json& row, std::string_view key) {
  const support::Json* v = row.is_object() ? row.find(key) : nullptr;
  if (v == nullptr) return std::nullopt;
  if (v->is_int()) return v->as_int();
  if (v->is_uint() && v->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v->as_uint());
  }
  return std::nullopt;
}

std::optional<std::string> text_member(const support::Json& row, std::string_view key) {
  const support::Json* v = row.is_object() ? row.find(key) : nullptr;
  if (v != nullptr && v->is_string() && !v->as_string().empty()) return v->as_string();
  return std::nullopt;
}

// A member stored as JSON text: a string as it is, another value as its text.
std::string json_text_member(const support::Json& row, std::string_view key) {
  const support::Json* v = row.is_object() ? row.find(key) : nullptr;
  if (v == nullptr) return "[]";
  return v->is_string() ? v->as_string() : v->dump();
}

long long now() { return static_cast<long long>(support::now_ms()); }

enum class Kind : std::uint8_t { Text, Id, Int };
struct Field {
  std::string_view name;
  Kind kind;
};

std::string_view type_name(Kind kind, bool required) {
  if (kind == Kind::Int) return "Int";
  if (kind == Kind::Id) return required ? "ID!" : "ID";
  return required ? "String!" : "String";
}

// One mutation over a fixed field list; only values travel as variables.
class Mutation {
 public:
  void set(std::string_view name, Kind kind, support::Json value, bool required = false) {
    for (auto& [n, k, v, r] : fields_) {
      if (n == name) {
        v = std::move(value);
        r = r || required;
        return;
      }
    }
    fields_.push_back({std::string(name), kind, std::move(value), required});
  }
  // Copies the row's members of the listed fields that have the field's
  // type; with a stored row, only where that row holds nothing yet.
  void carry(const support::Json& row, const std::vector<Field>& fields, const support::Json* stored = nullptr) {
    for (const auto& f : fields) {
      const support::Json* v = row.is_object() ? row.find(f.name) : nullptr;
      if (v == nullptr) continue;
      if (stored != nullptr) {
        const support::Json* held = stored->find(f.name);
        const bool empty = held == nullptr || held->is_null() || (held->is_string() && held->as_string().empty()) ||
                           (held->is_integer() && int_member(*stored, f.name) == 0);
        if (!empty) continue;
      }
      if (f.kind == Kind::Int) {
        if (auto i = int_member(row, f.name)) set(f.name, f.kind, static_cast<long long>(*i));
      } else if (v->is_string()) {
        set(f.name, f.kind, *v);
      }
    }
  }
  ApiResult<void> run(Database& db, std::string_view op) const {
    std::string decl, args;
    support::Json vars = support::Json::object();
    for (const auto& [name, kind, value, required] : fields_) {
      if (!decl.empty()) {
        decl += ", ";
        args += ", ";
      }
      decl += "$" + name + ": " + std::string(type_name(kind, required));
      args += name + ": $" + name;
      vars.push(name, value);
    }
    std::string text = "mutation(" + decl + ") {\n  " + std::string(op) + "(" + args + ") { id }\n}";
    SUPPORT_TRY_ASSIGN(support::Json response, db_ops::query(db, text, std::move(vars)));
    SUPPORT_TRY(db_ops::gql_ok(response));
    return {};
  }

 private:
  struct Entry {
    std::string name;
    Kind kind;
    support::Json value;
    bool required;
  };
  std::vector<Entry> fields_;
};

const std::vector<Field> kContactFields = {
    {"username", Kind::Text},         {"token", Kind::Text},           {"lastPolledAt", Kind::Int},
    {"clockOffsetMs", Kind::Int},     {"connectionStatus", Kind::Text}, {"lastVerifyError", Kind::Text},
    {"peerPublicKey", Kind::Text},    {"peerProtocolBundles", Kind::Text}, {"localOnionAddress", Kind::Text},
    {"gitEnabled", Kind::Text},       {"torEnabled", Kind::Text},      {"webrtcEnabled", Kind::Text},
    {"stunUrl", Kind::Text},          {"forceStun", Kind::Text}};

ApiResult<void> persist_contacts(Context& ctx, const std::vector<support::Json>& rows) {
  SUPPORT_TRY_ASSIGN(auto stored, db_ops::contacts_list(ctx.db));
  for (const auto& row : rows) {
    const std::string pid = *key_of(row, "peerProfileId");
    Mutation m;
    const support::Json* existing = nullptr;
    for (const auto& s : stored) {
      const support::Json* v = s.find("peerProfileId");
      if (v != nullptr && v->is_string() && v->as_string() == pid) {
        existing = &s;
        break;
      }
    }
    const support::Json* existing_id = existing != nullptr ? existing->find("id") : nullptr;
    if (existing != nullptr) {
      m.set("id", Kind::Id, existing_id != nullptr ? *existing_id : support::Json(), true);
    } else {
      m.set("peerProfileId", Kind::Id, pid, true);
      m.set("connectionStatus", Kind::Text, "active");
      if (auto id = text_member(row, "id")) m.set("id", Kind::Id, *id);
    }
    std::string git_url = text_member(row, "gitUrl")
                              .value_or(text_member(row, "gitMailbox").value_or("https://merged.invalid/" + pid + ".git"));
    m.set("gitUrl", Kind::Text, git_url, true);
    m.set("displayName", Kind::Text, text_member(row, "displayName").value_or(pid), true);
    const support::Json* mailbox = row.find("gitMailbox");
    m.set("gitMailbox", Kind::Text, mailbox != nullptr && mailbox->is_string() ? *mailbox : support::Json(""));
    m.set("peerDevices", Kind::Text, json_text_member(row, "peerDevices"));
    m.carry(row, kContactFields, existing);
    SUPPORT_TRY(m.run(ctx.db, existing != nullptr ? "updateContact" : "createContact"));
  }
  return {};
}

ApiResult<void> persist_groups(Context& ctx, const std::vector<support::Json>& rows) {
  SUPPORT_TRY_ASSIGN(auto stored, db_ops::groups_list(ctx.db));
  for (const auto& row : rows) {
    const std::string id = *key_of(row, "id");
    const bool exists = std::any_of(stored.begin(), stored.end(), [&](const support::Json& s) {
      const std::string* sid = key_of(s, "id");
      return sid != nullptr && *sid == id;
    });
    Mutation m;
    m.set("id", Kind::Id, id, true);
    m.set("title", Kind::Text, text_member(row, "title").value_or("Group"), true);
    m.set("memberProfileIds", Kind::Text, json_text_member(row, "memberProfileIds"), true);
    if (!exists) m.set("createdAt", Kind::Int, static_cast<long long>(int_member(row, "createdAt").value_or(now())));
    SUPPORT_TRY(m.run(ctx.db, exists ? "updateGroup" : "createGroup"));
  }
  return {};
}

ApiResult<void> persist_inbox(Context& ctx, const std::vector<support::Json>& rows) {
  SUPPORT_TRY_ASSIGN(auto stored, db_ops::inbox_list(ctx.db));
  for (const auto& row : rows) {
    const std::string key = text_member(row, "outboundMessageId").value_or(*key_of(row, "id"));
    const bool held = std::any_of(stored.begin(), stored.end(), [&](const support::Json& s) {
      const support::Json* o = s.find("outboundMessageId");
      const std::string* sid = key_of(s, "id");
      return (o != nullptr && o->is_string() && o->as_string() == key) || (sid != nullptr && *sid == key);
    });
    if (held) continue;
    Mutation m;
    m.set("id", Kind::Id, *key_of(row, "id"));
    m.set("senderId", Kind::Id, text_member(row, "senderId").value_or("merged"), true);
    m.set("body", Kind::Text, text_member(row, "body").value_or(" "), true);
    m.set("outboundMessageId", Kind::Id, key, true);
    m.set("fromContactId", Kind::Id, text_member(row, "fromContactId").value_or("merged"), true);
    m.set("receivedAt", Kind::Int, static_cast<long long>(int_member(row, "receivedAt").value_or(now())));
    m.set("createdAt", Kind::Int, static_cast<long long>(int_member(row, "createdAt").value_or(now())));
    m.carry(row, {{"attachmentName", Kind::Text},
                  {"attachmentMime", Kind::Text},
                  {"attachmentSize", Kind::Int},
                  {"attachmentData", Kind::Text},
                  {"groupId", Kind::Id}});
    SUPPORT_TRY(m.run(ctx.db, "createInboxMessage"));
  }
  return {};
}

ApiResult<void> persist_sent(Context& ctx, const std::vector<support::Json>& rows) {
  SUPPORT_TRY_ASSIGN(auto stored, db_ops::outbound_list(ctx.db));
  for (const auto& row : rows) {
    const std::string id = *key_of(row, "id");
    const bool held = std::any_of(stored.begin(), stored.end(), [&](const support::Json& s) {
      const std::string* sid = key_of(s, "id");
      return sid != nullptr && *sid == id;
    });
    if (held) continue;
    Mutation m;
    m.set("id", Kind::Id, id);
    m.set("recipientId", Kind::Id, text_member(row, "recipientId").value_or("unknown"), true);
    m.set("senderId", Kind::Id, text_member(row, "senderId").value_or(ctx.session.profile_id), true);
    m.set("ciphertext", Kind::Text, text_member(row, "ciphertext").value_or("{}"), true);
    m.set("createdAt", Kind::Int, static_cast<long long>(int_member(row, "createdAt").value_or(now())));
    m.carry(row, {{"body", Kind::Text}, {"ackReadReceiptIds", Kind::Text}, {"groupId", Kind::Id}});
    SUPPORT_TRY(m.run(ctx.db, "createOutboundMessage"));
  }
  return {};
}

support::Json rows_json(const std::vector<support::Json>& rows) { return support::Json::array(rows); }

}  // namespace

MailboxSide side_from_json(const support::Json& value) {
  MailboxSide side;
  if (!value.is_object()) return {};
  const support::Json* pid = value.find("profileId");
  if (pid == nullptr || !pid->is_string()) return {};
  side.profile_id = pid->as_string();
  bool ok = read_text(value, "publicKey", side.public_key) && read_text(value, "protocolBundles", side.protocol_bundles) &&
            read_text(value, "displayName", side.display_name) && read_text(value, "handle", side.handle) &&
            read_text(value, "privateKey", side.private_key) &&
            read_text(value, "protocolSecrets", side.protocol_secrets) && read_rows(value, "contacts", side.contacts) &&
            read_rows(value, "groups", side.groups) && read_rows(value, "devices", side.devices) &&
            read_rows(value, "inbox", side.inbox) && read_rows(value, "sent", side.sent);
  if (const support::Json* retired = value.find("retiredProfileIds"); ok && retired != nullptr) {
    if (!retired->is_array()) return {};
    for (const auto& item : retired->items()) {
      if (!item.is_string()) return {};
      side.retired_profile_ids.push_back(item.as_string());
    }
  }
  return ok ? side : MailboxSide{};
}

ApiResult<Survivor> survivor_from(const support::Json& body) {
  const support::Json* v = body.is_object() ? body.find("survivor") : nullptr;
  if (v == nullptr || !v->is_string()) return Survivor::Local;
  if (v->as_string() == "local") return Survivor::Local;
  if (v->as_string() == "remote") return Survivor::Remote;
  return std::unexpected(ApiError::bad_request("survivor must be local or remote, got " + v->as_string()));
}

std::vector<support::Json> union_by_key(const std::vector<support::Json>& local,
                                        const std::vector<support::Json>& remote, Survivor survivor,
                                        std::string_view key, std::string_view label,
                                        std::vector<std::string>& conflicts) {
  std::vector<std::string> keys;
  for (const auto* side : {&local, &remote}) {
    for (const auto& row : *side) {
      const std::string* k = key_of(row, key);
      if (k != nullptr && std::find(keys.begin(), keys.end(), *k) == keys.end()) keys.push_back(*k);
    }
  }
  auto first = [&](const std::vector<support::Json>& rows, const std::string& k) -> const support::Json* {
    for (const auto& row : rows) {
      const support::Json* v = row.is_object() ? row.find(key) : nullptr;
      if (v != nullptr && v->is_string() && v->as_string() == k) return &row;
    }
    return nullptr;
  };
  std::vector<support::Json> merged;
  for (const auto& k : keys) {
    const support::Json* l = first(local, k);
    const support::Json* r = first(remote, k);
    if (l == nullptr || r == nullptr) {
      merged.push_back(l != nullptr ? *l : *r);
    } else if (same_row(*l, *r)) {
      merged.push_back(*l);
    } else {
      conflicts.push_back(std::string(label) + ":" + k);
      merged.push_back(survivor == Survivor::Local ? *l : *r);
    }
  }
  return merged;
}

MergePlan preview_merge(const MailboxSide& local, const MailboxSide& remote, Survivor survivor) {
  MergePlan plan;
  if (local.profile_id != remote.profile_id) plan.conflicts.push_back("profile");
  const bool keys_differ =
      (local.private_key != remote.private_key && !remote.private_key.empty()) ||
      ((local.public_key != remote.public_key || local.protocol_bundles != remote.protocol_bundles) &&
       !remote.public_key.empty());
  if (keys_differ) plan.conflicts.push_back("profile-secrets");
  plan.contacts = union_by_key(local.contacts, remote.contacts, survivor, "peerProfileId", "contact", plan.conflicts);
  plan.groups = union_by_key(local.groups, remote.groups, survivor, "id", "group", plan.conflicts);
  plan.devices = union_by_key(local.devices, remote.devices, survivor, "id", "device", plan.conflicts);
  plan.inbox = union_by_key(local.inbox, remote.inbox, survivor, "id", "inbox", plan.conflicts);
  plan.sent = union_by_key(local.sent, remote.sent, survivor, "id", "sent", plan.conflicts);
  const MailboxSide& s = survivor == Survivor::Local ? local : remote;
  const MailboxSide& o = survivor == Survivor::Local ? remote : local;
  plan.survivor_profile_id = s.profile_id;
  plan.retired_profile_id = o.profile_id != s.profile_id ? o.profile_id : std::string();
  return plan;
}

support::Json plan_json(const MergePlan& plan) {
  std::vector<support::Json> conflicts;
  for (const auto& c : plan.conflicts) conflicts.push_back(support::Json::object({{"path", c}}));
  return sorted_object({{"survivorProfileId", plan.survivor_profile_id},
                        {"retiredProfileId", plan.retired_profile_id},
                        {"conflicts", support::Json::array(std::move(conflicts))},
                        {"contacts", rows_json(plan.contacts)},
                        {"groups", rows_json(plan.groups)},
                        {"devices", rows_json(plan.devices)},
                        {"inbox", rows_json(plan.inbox)},
                        {"sent", rows_json(plan.sent)}});
}

std::vector<std::string> retired_after_merge(std::vector<std::string> existing, const std::string& retired) {
  if (!retired.empty() && std::find(existing.begin(), existing.end(), retired) == existing.end()) {
    existing.push_back(retired);
  }
  std::stable_sort(existing.begin(), existing.end());
  return existing;
}

ApiResult<void> persist_merged_records(Context& ctx, const MergePlan& plan) {
  SUPPORT_TRY(persist_contacts(ctx, plan.contacts));
  SUPPORT_TRY(persist_groups(ctx, plan.groups));
  SUPPORT_TRY(persist_inbox(ctx, plan.inbox));
  SUPPORT_TRY(persist_sent(ctx, plan.sent));
  return {};
}

}  // namespace api_core::people
