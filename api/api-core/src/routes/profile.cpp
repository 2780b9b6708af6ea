// The user's own profile: reading it and changing the name and handle.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "api_core/db_ops.hpp"
#include "api_core/open.hpp"
#include "crypto_cascade/secrets.hpp"
#include "crypto_core/rsa.hpp"
#include "people/blocking.hpp"
#include "support/encoding.hpp"
#include "api_core/routes.hpp"
#include "api_core/session.hpp"
#include "people/common.hpp"
#include "request.hpp"
#include "support/try.hpp"

namespace api_core::routes::profile {
namespace {

// Yields a null Json when the value is not an object or lacks the member, so callers can put the
// result straight into a response without a check of their own.
support::Json member_or_null(const support::Json& value, std::string_view key) {
  const support::Json* v = value.is_object() ? value.find(key) : nullptr;
  return v != nullptr ? *v : support::Json();
}

// The demo pair is a setting, never a key in the program: the file
// "demo-keys.json" of the data directory, {"publicKey", "privateKey"} as
// Base64 DER texts.
ApiResult<crypto_core::rsa::RsaKeyPair> demo_key_pair() {
  // One error serves each way this can fail: no file, text that is not JSON, a key that is not
  // Base64, or a key that decodes to no bytes. The caller gets the same bad request in all four
  // cases.
  const ApiError missing = ApiError::bad_request("demo keys are not configured");
  std::ifstream in(data_dir() / "demo-keys.json", std::ios::binary);
  if (!in) return std::unexpected(missing);
  std::stringstream text;
  text << in.rdbuf();
  auto json = support::parse_json(text.str());
  if (!json) return std::unexpected(missing);
  auto pub = support::base64_decode(people::text_or_empty(*json, "publicKey"));
  auto priv = support::base64_decode(people::text_or_empty(*json, "privateKey"));
  // Both halves must be there and hold bytes; a pair with one usable key is refused as a whole.
  if (!pub || !priv || pub->empty() || priv->empty()) return std::unexpected(missing);
  crypto_core::rsa::RsaKeyPair pair;
  pair.public_key = std::move(*pub);
  pair.private_key = std::move(*priv);
  return pair;
}

// Setup makes a new identity; over an existing one it would leave every
// stored session and message unreadable.
ApiResult<bool> profile_exists(const Context& ctx) {
  // The session is asked first because that costs no query. After it come the stored public row
  // and then the stored secrets, and either half alone counts as an existing profile.
  if (ctx.session.has_profile()) return true;
  SUPPORT_TRY_ASSIGN(auto pub, db_ops::profile_public(ctx.db));
  if (pub && !people::text_or_empty(*pub, "publicKey").empty()) return true;
  SUPPORT_TRY_ASSIGN(auto secrets, db_ops::profile_secrets(ctx.db));
  return secrets && !people::text_or_empty(*secrets, "privateKey").empty();
}

// Shared by setup and prekey rotation. The text stops just inside the selection braces, so each
// caller must append the fields it wants back and then close both the selection and the mutation.
constexpr std::string_view kSecretsMutationHead =
    "mutation($displayName: String!, $handle: String!, $privateKey: String!, $protocolSecrets: String) {\n"
    "                updateProfileSecrets(displayName: $displayName, handle: $handle, privateKey: $privateKey, "
    "protocolSecrets: $protocolSecrets) {\n";

}  // namespace

// Everything that can fail without touching the database comes first: reading the body, the
// existence check, key generation and serialisation. Then the public half is stored, then the
// secrets, then the session is filled, and last the local state is pushed.
ApiResult<Response> profile_setup(Context ctx) {
  std::optional<std::string> display_text, handle_text;
  std::optional<bool> demo_keys;
  SUPPORT_TRY(request::read(ctx.body, {support::optional("displayName", display_text),
                                       support::optional("handle", handle_text),
                                       support::optional("useDemoKeys", demo_keys)}));
  // The defaults stand in for an unset value only. A name that was read as an empty string is kept
  // as it is.
  const std::string display = display_text.value_or("User");
  const std::string handle = handle_text.value_or("user");
  // Checked before any key is made, so a repeated setup costs no key generation and overwrites
  // nothing.
  SUPPORT_TRY_ASSIGN(bool exists, profile_exists(ctx));
  if (exists) return std::unexpected(ApiError::conflict("profile already exists"));
  crypto_core::rsa::RsaKeyPair pair;
  if (demo_keys.value_or(false)) {
    SUPPORT_TRY_ASSIGN(pair, demo_key_pair());
  } else {
    // There are two results to unwrap here: the macro handles a failure of the blocking call
    // itself, and the next line handles a failure of the key generation that ran inside it.
    SUPPORT_TRY_ASSIGN(auto generated, people::run_blocking([] { return crypto_core::rsa::generate_key_pair(); }));
    if (!generated) return std::unexpected(ApiError::from(generated.error()));
    pair = std::move(*generated);
  }
  // The texts are made now because the pair is moved into the session further down. The public
  // text is used twice, for the mutation and for the response.
  const std::string public_b64 = support::base64_encode(pair.public_key);
  std::string private_b64 = support::base64_encode(pair.private_key);
  SUPPORT_TRY_ASSIGN(auto identity, people::run_blocking([] { return crypto_cascade::generate_protocol_identity(); }));
  if (!identity) return std::unexpected(ApiError::crypto("protocol identity"));
  // Bundles and secrets are both serialised before the first mutation, so a failure here leaves
  // the database as it was.
  auto bundles = identity->bundles_json();
  if (!bundles) return std::unexpected(ApiError::crypto("protocol bundles"));
  auto secrets = identity->to_json();
  if (!secrets) return std::unexpected(ApiError::crypto("protocol secrets"));

  // The public half goes first because its reply carries the profile id, and setup does not go on
  // to store the secrets without one.
  SUPPORT_TRY_ASSIGN(support::Json pub_response,
                     db_ops::query(ctx.db,
                                   "mutation($publicKey: String!, $protocolBundles: String) {\n"
                                   "                updateProfilePublic(publicKey: $publicKey, protocolBundles: "
                                   "$protocolBundles) { id publicKey protocolBundles }\n            }",
                                   support::Json::object({{"publicKey", public_b64}, {"protocolBundles", *bundles}})));
  SUPPORT_TRY_ASSIGN(const support::Json* pub_data, db_ops::gql_ok(pub_response));
  const support::Json* updated = pub_data->is_object() ? pub_data->find("updateProfilePublic") : nullptr;
  // A reply without the updated object, without an id or with an empty id all end as an empty
  // string, so the one check below covers them.
  const std::string id = updated != nullptr ? db_ops::str_field(*updated, "id").value_or("") : std::string();
  if (id.empty()) return std::unexpected(ApiError::storage("profile id missing after setup"));
  SUPPORT_TRY_ASSIGN(support::Json sec_response,
                     db_ops::query(ctx.db,
                                   std::string(kSecretsMutationHead) +
                                       "                    displayName handle privateKey\n                }\n"
                                       "            }",
                                   support::Json::object({{"displayName", display},
                                                          {"handle", handle},
                                                          {"privateKey", private_b64},
                                                          {"protocolSecrets", *secrets}})));
  // Wiped before the reply is examined, so that a reply carrying errors does not skip this step.
  support::secure_wipe(private_b64.data(), private_b64.size());
  SUPPORT_TRY(db_ops::gql_ok(sec_response));
  // The old key bytes are overwritten before the new key is moved in, since the assignment alone
  // would not promise to clear them.
  support::secure_wipe(ctx.session.private_key);
  // The session changes only after both mutations were accepted, so an error in either leaves the
  // old values in place.
  ctx.session.profile_id = id;
  ctx.session.public_key = std::move(pair.public_key);
  ctx.session.private_key = std::move(pair.private_key);
  ctx.session.protocol_secrets = std::move(*secrets);
  ctx.session.protocol_bundles = std::move(*bundles);
  // The profile is already stored and the session filled at this point; a failed push is reported
  // to the caller but undoes neither.
  SUPPORT_TRY(people::push_local(ctx.db));
  return Response::ok(
      sorted_object({{"displayName", display}, {"handle", handle}, {"id", id}, {"publicKey", public_b64}}));
}

// Works from the stored secrets, not the session's copy. The refresh decides whether anything
// changed; if so, the public bundles and the secrets are both written back, then the session is
// updated and the change pushed.
ApiResult<Response> profile_rotate_prekeys(Context ctx) {
  if (ctx.peer) return std::unexpected(ApiError::unauthorized("prekey rotation is local-only"));
  SUPPORT_TRY_ASSIGN(auto stored, db_ops::profile_secrets(ctx.db));
  if (!stored) return std::unexpected(ApiError::not_found("profile secrets not found"));
  auto parsed = crypto_cascade::ProtocolSecrets::from_json(people::text_or_empty(*stored, "protocolSecrets"));
  if (!parsed) return std::unexpected(ApiError::crypto("invalid protocol secrets"));
  using Refreshed = std::expected<std::pair<crypto_cascade::ProtocolSecrets, bool>, crypto_core::error::Error>;
  // The lambda owns the secrets and is mutable because the refresh edits them in place. It hands
  // back the edited secrets together with the flag that tells whether anything changed.
  SUPPORT_TRY_ASSIGN(Refreshed refreshed, people::run_blocking([secrets = std::move(*parsed)]() mutable -> Refreshed {
    auto changed = crypto_cascade::ensure_signed_prekeys(secrets);
    if (!changed) return std::unexpected(changed.error());
    return std::pair{std::move(secrets), *changed};
  }));
  if (!refreshed) return std::unexpected(ApiError::crypto("prekey refresh"));
  // With nothing changed there is nothing to store, so this returns before any write or push.
  if (!refreshed->second) return Response::ok(sorted_object({{"rotated", false}}));
  auto bundles = refreshed->first.bundles_json();
  if (!bundles) return std::unexpected(ApiError::crypto("protocol bundles"));
  auto secrets = refreshed->first.to_json();
  if (!secrets) return std::unexpected(ApiError::crypto("protocol secrets"));
  // Names the bundles alone; the public key is not part of this mutation because rotation does not
  // change it.
  SUPPORT_TRY_ASSIGN(support::Json pub_response,
                     db_ops::query(ctx.db,
                                   "mutation($protocolBundles: String) {\n                updateProfilePublic("
                                   "protocolBundles: $protocolBundles) { id protocolBundles }\n            }",
                                   support::Json::object({{"protocolBundles", *bundles}})));
  SUPPORT_TRY(db_ops::gql_ok(pub_response));
  // The secrets mutation demands displayName, handle and privateKey, so rotation has to send the
  // stored values back along with the new secrets. The fallback is used when the stored row has no
  // such text, and the two names fall back to the same defaults as in setup.
  auto kept = [&](std::string_view key, std::string_view fallback) {
    auto v = db_ops::str_field(*stored, key);
    return v ? *v : std::string(fallback);
  };
  SUPPORT_TRY_ASSIGN(support::Json sec_response,
                     db_ops::query(ctx.db,
                                   std::string(kSecretsMutationHead) +
                                       "                    displayName\n                }\n            }",
                                   support::Json::object({{"displayName", kept("displayName", "User")},
                                                          {"handle", kept("handle", "user")},
                                                          {"privateKey", kept("privateKey", "")},
                                                          {"protocolSecrets", *secrets}})));
  SUPPORT_TRY(db_ops::gql_ok(sec_response));
  // As in setup, the session follows the database: it takes the new prekeys once both writes were
  // accepted.
  ctx.session.protocol_bundles = std::move(*bundles);
  ctx.session.protocol_secrets = std::move(*secrets);
  SUPPORT_TRY(people::push_local(ctx.db));
  return Response::ok(sorted_object({{"rotated", true}}));
}

// Gathers the public row, the names, the device list and the mailbox address into one response.
// The public row and the secrets must be readable or the request fails.
ApiResult<Response> profile_get(Context ctx) {
  SUPPORT_TRY_ASSIGN(support::Json pub_response,
                     db_ops::query(ctx.db, "{ profilePublic { id publicKey protocolBundles retiredProfileIds } }",
                                   support::Json::object()));
  SUPPORT_TRY_ASSIGN(const support::Json* pub_data, db_ops::gql_ok(pub_response));
  const support::Json pub = member_or_null(*pub_data, "profilePublic");
  SUPPORT_TRY_ASSIGN(auto secrets, db_ops::profile_secrets(ctx.db));
  // The device list is a courtesy here; the profile is served without it.
  auto devices = db_ops::devices_list(ctx.db);
  // Stays null when no secrets are stored. Otherwise just displayName and handle are copied over,
  // so the private key and the protocol secrets do not enter the response although the member is
  // called "secrets".
  support::Json secrets_json;
  if (secrets) {
    secrets_json = sorted_object(
        {{"displayName", member_or_null(*secrets, "displayName")}, {"handle", member_or_null(*secrets, "handle")}});
  }
  // The mailbox this profile writes to, as its contacts read it: the first
  // remote's address (the session keeps its credentials apart); none for a
  // local-only login.
  const std::vector<RemoteSpec>& remotes = ctx.session.connect.remotes;
  // Trimming serves the emptiness test alone: an address of blanks gives null, while any other
  // address is returned exactly as configured.
  support::Json mailbox = remotes.empty() || trim_text(remotes.front().url).empty()
                              ? support::Json()
                              : support::Json(remotes.front().url);
  // A failed device query shows up here as an empty array, so a client cannot tell it from a
  // profile without devices.
  return Response::ok(sorted_object(
      {{"deviceId", ctx.session.device_id},
       {"devices", support::Json::array(devices ? std::move(*devices) : std::vector<support::Json>{})},
       {"gitMailbox", std::move(mailbox)},
       {"public", pub},
       {"secrets", std::move(secrets_json)}}));
}

// Unlike setup, which has defaults, a change needs both names to be given. The session is not
// touched, as this handler changes the names alone.
ApiResult<Response> profile_update(Context ctx) {
  std::optional<std::string> display, handle;
  SUPPORT_TRY(request::read(ctx.body, {support::optional("displayName", display), support::optional("handle", handle)}));
  if (!display) return std::unexpected(ApiError::bad_request("displayName required"));
  if (!handle) return std::unexpected(ApiError::bad_request("handle required"));
  SUPPORT_TRY_ASSIGN(auto secrets, db_ops::profile_secrets(ctx.db));
  if (!secrets) return std::unexpected(ApiError::not_found("profile secrets not found"));
  // The mutation writes the whole secrets row, so the stored private key and protocol secrets are
  // read first and sent back with the new names. Leaving them out of the variables would break the
  // required privateKey argument.
  SUPPORT_TRY_ASSIGN(
      support::Json response,
      db_ops::query(ctx.db,
                    "mutation($displayName: String!, $handle: String!, $privateKey: String!, $protocolSecrets: "
                    "String) {\n                updateProfileSecrets(displayName: $displayName, handle: $handle, "
                    "privateKey: $privateKey, protocolSecrets: $protocolSecrets) {\n"
                    "                    displayName handle\n                }\n            }",
                    support::Json::object({{"displayName", *display},
                                           {"handle", *handle},
                                           {"privateKey", people::text_or_empty(*secrets, "privateKey")},
                                           {"protocolSecrets", people::text_or_empty(*secrets, "protocolSecrets")}})));
  SUPPORT_TRY(db_ops::gql_ok(response));
  SUPPORT_TRY(people::push_local(ctx.db));
  return Response::ok(sorted_object({{"displayName", *display}, {"handle", *handle}}));
}

}  // namespace api_core::routes::profile
