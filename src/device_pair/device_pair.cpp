/*
 * Turns the steps of a device pairing into tasks over two callables: Request, which asks the local
 * API, and Link, which carries text to the other device. Snapshots come from one route or are put
 * together from separate listings, and sendable_snapshot takes their top-level secrets out.
 * Outgoing messages pass through encode_frame and send_frame; incoming ones go through
 * read_reaction, whose snapshot text has the form preview_choice takes. Failed requests and a
 * failed link come back as text in std::expected, for the caller to show.
 */
#include "device_pair/device_pair.hpp"

#include <api_core/safety.hpp>
#include <support/encoding.hpp>

namespace quarn_app::device_pair {

namespace {

// A value that is no object, a missing key and a member of another type all give the empty string,
// so callers cannot tell these cases apart.
std::string text_member(const Json& v, std::string_view key) {
  const Json* m = v.is_object() ? v.find(key) : nullptr;
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

Json array_member(const Json& v, std::string_view key) {
  const Json* m = v.is_object() ? v.find(key) : nullptr;
  return m != nullptr && m->is_array() ? *m : Json::array();
}

// Decides whether the snapshot route's answer is usable. Both snapshot functions fall back to the
// separate listings when this is false, so an answer with status 200 but without the member counts
// as none.
bool has_profile_id(const api_core::Response& r) { return r.status == 200 && r.body.is_object() && r.body.contains("profileId"); }

// A message id for the parts of one frame: what is assembling on the other
// side is dropped when a new one starts, so the ids need only differ.
std::string parts_id() {
  // The counter keeps two frames of the same millisecond apart. It is a plain static without a
  // lock, so calls have to stay on one thread.
  static std::uint64_t counter = 0;
  return std::to_string(support::now_ms()) + "-" + std::to_string(++counter);
}

// Recurses through arrays and objects and appends to one string. {"error":"no","code":5} becomes
// Object {"error": String("no"), "code": Number(5)} if the members are kept in that order.
void render(std::string& out, const Json& v) {
  if (v.is_null()) {
    out += "Null";
  } else if (v.is_bool()) {
    out += v.as_bool() ? "Bool(true)" : "Bool(false)";
  } else if (v.is_number()) {
    out += "Number(" + v.dump() + ")";
  } else if (v.is_string()) {
    out += "String(" + v.dump() + ")";
  } else if (v.is_array()) {
    out += "Array [";
    bool first = true;
    for (const Json& item : v.items()) {
      if (!first) out += ", ";
      first = false;
      render(out, item);
    }
    out += "]";
  } else {
    out += "Object {";
    bool first = true;
    for (const auto& [key, value] : v.members()) {
      if (!first) out += ", ";
      first = false;
      out += Json(key).dump() + ": ";
      render(out, value);
    }
    out += "}";
  }
}

}  // namespace

std::string encode_frame(std::string_view op, Json payload) {
  if (!payload.is_object()) return payload.dump();
  // Set after the payload is filled, so these two win over members of the same name. Op "choice"
  // with {"survivor":"local"} gives {"kind":"quarnDevicePair","op":"choice","survivor":"local"}.
  payload.set("kind", std::string(kFrameKind));
  payload.set("op", std::string(op));
  return payload.sorted().dump();
}

Json strip_pair_secrets(Json value) {
  if (value.is_object()) {
    value.erase("privateKey");
    value.erase("protocolSecrets");
  }
  return value;
}

Request request_through(quarn_client::handle::ApiHandlePtr api) {
  // The coroutine reads api through the closure, not from its own frame, so the Request must live
  // until the task it returned has finished.
  return [api](std::string method, std::string path, Json body) -> Task<api_core::Response> {
    auto asking = api->dispatch(method, path, std::move(body));
    co_return co_await std::move(asking);
  };
}

// Keeps a bare pointer, so the engine must outlive the Link and its copies. Each call makes a new
// order mutex: senders that must not interleave have to share copies of one Link, not call this
// twice.
Link engine_link(quarn_live::LiveEngine& engine) {
  quarn_live::LiveEngine* e = &engine;
  return Link{[e]() -> Task<bool> {
                auto asking = e->links().peer_open(std::string(kDeviceKey));
                co_return co_await std::move(asking);
              },
              [e](std::string text) -> Task<Done> {
                auto sending = e->links().dc_send(std::string(kDeviceKey), std::move(text));
                co_return co_await std::move(sending);
              }};
}

Task<Done> send_frame(Link link, std::string op, Json payload, std::int64_t wait_ms) {
  const std::string frame = encode_frame(op, std::move(payload));
  // The link is tried before the time is checked, so a wait of 0 still gets one try. With 300 and
  // steps of 200 it is tried at 0, 200 and 400, with two sleeps between. Time spent inside open()
  // is not counted.
  for (std::int64_t waited = 0;; waited += kLinkStepMs) {
    auto asking = link.open();
    if (co_await std::move(asking)) break;
    if (waited >= wait_ms) co_return std::unexpected(std::string(kLinkTimedOut));
    co_await ui_runtime::sleep_ms(kLinkStepMs);
  }
  // Declared outside the loop so that the lock lasts until the coroutine ends, also when a part
  // fails. It is taken after the wait, so a frame waiting for the link does not hold up others.
  std::optional<ui_runtime::AsyncMutex::Guard> held;
  if (link.order) held.emplace(co_await link.order->lock());
  for (std::string& text : quarn_live::device_pair::split_frame(frame, parts_id())) {
    auto sending = link.send(std::move(text));
    Done sent = co_await std::move(sending);
    if (!sent) co_return sent;
  }
  co_return Done{};
}

Task<std::expected<Json, std::string>> local_snapshot(Request request) {
  auto asking = request("GET", "/devices/snapshot", Json::object({{"includeSecrets", true}}));
  api_core::Response snap = co_await std::move(asking);
  // The route's answer goes out as it came, with the secrets that were asked for.
  if (has_profile_id(snap)) co_return std::move(snap.body);
  auto reading = request("GET", "/profile", Json::object());
  const api_core::Response profile = co_await std::move(reading);
  if (profile.status != 200) co_return std::unexpected("profile: " + profile.body.dump());
  Json lists[5];
  const char* paths[5] = {"/contacts", "/groups", "/devices", "/messages/inbox", "/messages/sent"};
  for (int i = 0; i < 5; ++i) {
    auto listing = request("GET", paths[i], Json::object());
    // The index ties each answer to its path, so the two arrays and the uses below must keep one
    // order. Only the profile's status is checked; a listing without its array counts as empty.
    lists[i] = (co_await std::move(listing)).body;
  }
  const Json* pub = profile.body.is_object() ? profile.body.find("public") : nullptr;
  const Json pub_obj = pub != nullptr && pub->is_object() ? *pub : Json::object();
  const Json* secrets = profile.body.is_object() ? profile.body.find("secrets") : nullptr;
  const Json sec_obj = secrets != nullptr && secrets->is_object() ? *secrets : Json::object();
  auto messages = [](const Json& answer, std::string_view other) {
    const Json* m = answer.is_object() ? answer.find("messages") : nullptr;
    // The other key is tried only when "messages" is missing. If it is there but is no array, the
    // result is empty.
    return m != nullptr ? array_member(answer, "messages") : array_member(answer, other);
  };
  co_return Json::object({{"profileId", text_member(pub_obj, "id")},
                          {"publicKey", text_member(pub_obj, "publicKey")},
                          {"protocolBundles", text_member(pub_obj, "protocolBundles")},
                          {"displayName", text_member(sec_obj, "displayName")},
                          {"handle", text_member(sec_obj, "handle")},
                          {"contacts", array_member(lists[0], "contacts")},
                          {"groups", array_member(lists[1], "groups")},
                          {"devices", array_member(lists[2], "devices")},
                          {"inbox", messages(lists[3], "inbox")},
                          {"sent", messages(lists[4], "sent")}});
}

Task<std::expected<Json, std::string>> sendable_snapshot(Request request) {
  auto asking = request("GET", "/devices/snapshot", Json::object());
  api_core::Response snap = co_await std::move(asking);
  // The first request does not ask for secrets, but local_snapshot does, so both ways out go
  // through the stripping.
  if (has_profile_id(snap)) co_return strip_pair_secrets(std::move(snap.body));
  auto building = local_snapshot(request);
  auto built = co_await std::move(building);
  if (!built) co_return std::unexpected(built.error());
  co_return strip_pair_secrets(std::move(*built));
}

std::string conflicts_text(const Json& answer) {
  const Json* list = answer.is_object() ? answer.find("conflicts") : nullptr;
  std::string out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& item : list->items()) {
    const Json* path = item.is_object() ? item.find("path") : nullptr;
    if (path == nullptr || !path->is_string()) continue;
    if (!out.empty()) out += ", ";
    out += path->as_string();
  }
  return out;
}

Task<std::expected<std::string, std::string>> preview_choice(Request request, Link link, std::string remote_snapshot,
                                                             std::string my_choice) {
  auto snapshotting = local_snapshot(request);
  auto local = co_await std::move(snapshotting);
  if (!local) co_return std::unexpected(local.error());
  Json remote = parse_or_empty(remote_snapshot);
  // Sent after the local snapshot was read, so a failure there tells the other device nothing. The
  // result is dropped: the preview is a local request and runs even if the choice did not arrive,
  // though only after the send has ended.
  auto telling = send_frame(link, "choice", Json::object({{"survivor", my_choice}}));
  (void)co_await std::move(telling);
  auto previewing = request("POST", "/devices/merge-preview",
                            Json::object({{"local", std::move(*local)}, {"remote", std::move(remote)}, {"survivor", my_choice}}));
  const api_core::Response r = co_await std::move(previewing);
  if (r.status != 200) co_return std::unexpected("preview: " + diagnostic(r.body));
  co_return conflicts_text(r.body);
}

bool choices_agree(std::string_view mine, std::string_view other) {
  // "local" here and "remote" there both mean this device's profile. Two equal words name two
  // different survivors, and an empty choice agrees with nothing.
  return (mine == "local" && other == "remote") || (mine == "remote" && other == "local");
}

std::string diagnostic(const Json& body) {
  std::string out;
  render(out, body);
  return out;
}

std::optional<Reaction> read_reaction(std::string_view text) {
  auto parsed = support::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  static constexpr std::pair<std::string_view, Reaction::Op> kOps[] = {{"snapshot", Reaction::Op::Snapshot},
                                                                       {"choice", Reaction::Op::Choice},
                                                                       {"confirm", Reaction::Op::Confirm},
                                                                       {"cancel", Reaction::Op::Cancel}};
  const std::string op = text_member(*parsed, "op");
  for (const auto& [name, kind] : kOps) {
    // A missing or non-text op reads as empty, matches no name and ends in nullopt.
    if (name != op) continue;
    Reaction r;
    r.op = kind;
    r.survivor = text_member(*parsed, "survivor");
    const Json* snapshot = parsed->find("snapshot");
    r.snapshot = snapshot != nullptr ? snapshot->dump() : std::string("{}");
    return r;
  }
  return std::nullopt;
}

Json parse_or_empty(std::string_view text) {
  auto parsed = support::parse_json(text);
  return parsed ? std::move(*parsed) : Json::object();
}

std::string snapshot_safety_number(const Json& mine, const Json& theirs) {
  // Uses just the public key and the bundles, which strip_pair_secrets leaves in place, so a
  // stripped snapshot serves as well as a full one.
  return api_core::safety_number_of(text_member(mine, "publicKey"), text_member(mine, "protocolBundles"),
                                    text_member(theirs, "publicKey"), text_member(theirs, "protocolBundles"));
}

}  // namespace quarn_app::device_pair
