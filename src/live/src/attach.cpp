// A picked file sent from a chat, live or through the mailbox.
#include "quarn_live/attach.hpp"

#include <quarn_client/files/overlay.hpp>
#include <support/encoding.hpp>

namespace quarn_live {

namespace ua = quarn_client::ui_adapter;
namespace ops = quarn_client::ops;
using parlora_ui::components::PickedFile;

// The file's name travels in the message text, so "notes.txt" gives "(file) notes.txt".
// attachment_request uses this as the text of both kinds of mailbox message.
std::string attachment_body(std::string_view name) { return "(file) " + std::string(name); }

// Puts the whole file inline as text: mime "text/plain" with the bytes "abc" gives
// "data:text/plain;base64,YWJj". The mime text is inserted as it stands, and empty bytes leave
// nothing after the comma.
std::string attachment_data_url(std::string_view mime, std::string_view bytes) {
  const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return "data:" + std::string(mime) + ";base64," + support::base64_encode(raw);
}

namespace {

// The view borrows the file's own buffer. It ends with `file.content`, so whoever clears the
// content must have copied or encoded the bytes before.
std::string_view bytes_of(const PickedFile& file) {
  return {reinterpret_cast<const char*>(file.content.data()), file.content.size()};
}

// Returns a copy, so the answer stays valid when the map changes during a later await. For the
// group map, the mere presence of a key is what marks a chat as a group.
std::optional<std::string> entry_of(const std::map<std::uint64_t, std::string>& map, std::uint64_t key) {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

ua::IdSet pending_set(const std::set<std::string>& pending) { return ua::IdSet(pending.begin(), pending.end()); }

// send_by_mailbox runs this after each successful change of the sent cache: once when the entry is
// added, and again when the entry has learned its server id.
void merge_cache(const AttachCtx& ctx) {
  ctx.state.with_mut([&](parlora_ui::state::AppState& s) {
    ua::merge_sent_cache_into_state(s, ctx.sent_cache.peek(), pending_set(ctx.pending_outbound.peek()));
  });
}

void overlay(const AttachCtx& ctx, const quarn_client::files::TransfersPtr& transfers) {
  ctx.state.with_mut([&](parlora_ui::state::AppState& s) {
    quarn_client::files::overlay_file_transfers(s, *transfers, ctx.contact_ids.peek(), ua::now_millis());
  });
}

// Made outside the coroutine: GCC 12 mishandles lambdas that capture a
// coroutine's values inside it.
std::function<void()> overlay_after_frames(AttachCtx ctx, quarn_client::files::TransfersPtr transfers) {
  // The closure owns its context and its transfers handle, so it can still run when the arguments
  // it was made from are gone.
  return [ctx = std::move(ctx), transfers = std::move(transfers)] { overlay(ctx, transfers); };
}

Task<void> send_by_mailbox(AttachCtx ctx, ApiHandlePtr api, std::uint64_t chat_id, std::string recipient,
                           std::optional<std::string> group_id, PickedFile file) {
  // The number is read and advanced with no await in between, so two sends started one after the
  // other cannot share an id. A counter at 7 gives "c7" and leaves 8.
  const std::uint64_t n = ctx.counter.peek();
  const std::string client_id = "c" + std::to_string(n);
  ctx.counter.set(n + 1);
  ops::SendRequest request = attachment_request(recipient, group_id, client_id, file);
  // The request already holds the bytes as a data URL, and nothing below reads the raw content
  // again.
  file.content = {};

  // The entry copies its fields out of the request here because the request is moved away when the
  // sending starts.
  ua::SentMessageCache entry;
  entry.client_id = client_id;
  entry.to_contact_id = recipient;
  entry.body = request.text;
  entry.group_id = group_id;
  entry.chat_id = chat_id;
  entry.created_ms = ua::now_millis();
  entry.attachment = parlora_ui::data::models::MessageAttachment{
      request.attachment->name, request.attachment->mime, request.attachment->data,
      static_cast<std::uint64_t>(request.attachment->size)};
  // The entry is cached and merged before the request goes out, so the chat does not wait for the
  // server to show the message.
  ctx.sent_cache.with_mut([&](std::vector<SentMessageCache>& cache) { cache.push_back(std::move(entry)); });
  merge_cache(ctx);

  auto sending = ops::send_text(api, std::move(request));
  std::expected<Json, std::string> sent = co_await std::move(sending);
  if (!sent) {
    // The cache entry goes before the shown message does. Were it left behind, a later merge would
    // still have it to work from.
    ctx.sent_cache.with_mut([&](std::vector<SentMessageCache>& cache) {
      std::erase_if(cache, [&](const SentMessageCache& e) { return e.client_id == client_id; });
    });
    // The state knows messages by number, so the number is derived again from the client id to
    // find the one to remove.
    const std::uint64_t shown = ua::client_message_id(client_id);
    ctx.state.with_mut([&](parlora_ui::state::AppState& s) {
      if (auto* chat = s.chat(chat_id)) {
        chat->messages.erase_if([&](const parlora_ui::data::models::Message& m) { return m.id == shown; });
      }
    });
    if (ctx.problem) ctx.problem(sent.error());
    co_return;
  }
  // "outboundMessageId" is preferred and "id" is read only when the first is absent. If the chosen
  // member is not a text, or neither exists, the client id stands in, so `api_id` is set in each
  // case.
  const Json* v = sent->is_object() ? sent->find("outboundMessageId") : nullptr;
  if (v == nullptr && sent->is_object()) v = sent->find("id");
  const std::string server_id = v != nullptr && v->is_string() ? v->as_string() : client_id;
  ctx.sent_cache.with_mut([&](std::vector<SentMessageCache>& cache) {
    // The entry is looked up again by client id because the cache may have grown or shrunk while
    // the send was awaited.
    for (SentMessageCache& e : cache) {
      if (e.client_id == client_id) e.api_id = server_id;
    }
  });
  merge_cache(ctx);
}

// The live way failed after its message was recorded: the transfer is
// called off (the peer told, if it heard of it) and the mailbox carries the
// recorded message under the transfer's id, which both sides then keep once.
Task<bool> carry_by_mailbox(LiveEngine& engine, ApiHandlePtr api, std::string recipient, std::string transfer_id,
                            const PickedFile& file) {
  // The cancel is awaited before the mailbox request is made, so the two ways are not started side
  // by side for one transfer.
  auto cancelling = quarn_client::files::cancel(api, engine.transfers(), recipient, transfer_id);
  co_await std::move(cancelling);
  // The empty client id makes attachment_request leave that field unset. There is no group to
  // pass, since attachment_way picks the live way only for chats outside the group map.
  auto [path, body] = ops::send_request(attachment_request(recipient, std::nullopt, "", file));
  (void)path;
  Json plain = Json::object();
  // Any "id" in the built body is left out, and the transfer's id is added as "directId" instead,
  // so the message goes out under the id already recorded.
  for (const auto& [key, value] : body.members()) {
    if (key != "id") plain.push(key, value);
  }
  plain.push("directId", transfer_id);
  auto sending = api->dispatch("POST", "/messages/send", std::move(plain));
  const api_core::Response sent = co_await std::move(sending);
  // Any status but 200 counts as not carried; send_attachment words its problem text by this
  // answer.
  co_return sent.status == 200;
}

}  // namespace

// Builds the request for both mailbox paths. The file is only read, so the caller decides when to
// drop its bytes.
ops::SendRequest attachment_request(std::string recipient, std::optional<std::string> group_id, std::string client_id,
                                    const PickedFile& file) {
  ops::SendRequest r;
  r.to_contact_id = std::move(recipient);
  r.text = attachment_body(file.name);
  if (!client_id.empty()) r.client_id = std::move(client_id);
  r.group_id = std::move(group_id);
  // The size is that of the raw bytes, not of the encoded text: a file of 3 bytes reports 3,
  // though its base64 part has 4 characters.
  r.attachment = ops::SendAttachment{file.name, file.mime, static_cast<std::int64_t>(file.content.size()),
                                     attachment_data_url(file.mime, bytes_of(file))};
  r.live = false;
  return r;
}

// Without an API there is no way at all. A missing recipient, a group or a closed data channel
// leads to the mailbox. The context is taken by reference, so the caller must keep it alive until
// the task has finished.
Task<AttachWay> attachment_way(LiveEngine& engine, const AttachCtx& ctx, std::uint64_t chat_id) {
  if (!ctx.api.peek()) co_return AttachWay::None;
  const bool group = entry_of(ctx.group_ids.peek(), chat_id).has_value();
  const std::string recipient =
      ops::send_to_contact_api_id(ctx.state.peek(), chat_id, ctx.contact_ids.peek()).value_or(std::string());
  if (recipient.empty()) co_return AttachWay::Mailbox;
  auto asking = engine.links().peer_open(recipient);
  const bool open = co_await std::move(asking);
  co_return open && !group ? AttachWay::Live : AttachWay::Mailbox;
}

// The result names the way that was chosen, not whether it worked: Live is also returned when the
// live start failed. Failures reach the user through `ctx.problem`, where one is set.
Task<AttachWay> send_attachment(LiveEngine& engine, AttachCtx ctx, std::uint64_t chat_id, PickedFile file) {
  const ApiHandlePtr api = ctx.api.peek();
  if (!api) co_return AttachWay::None;
  const std::optional<std::string> group_id = entry_of(ctx.group_ids.peek(), chat_id);
  const std::string recipient =
      ops::send_to_contact_api_id(ctx.state.peek(), chat_id, ctx.contact_ids.peek()).value_or(std::string());
  auto choosing = attachment_way(engine, ctx, chat_id);
  AttachWay way = co_await std::move(choosing);
  // The direct record takes no file without bytes; the mailbox carries it.
  if (way == AttachWay::Live && file.content.empty()) way = AttachWay::Mailbox;
  if (way != AttachWay::Live) {
    auto sending = send_by_mailbox(ctx, api, chat_id, recipient, group_id, std::move(file));
    co_await std::move(sending);
    co_return AttachWay::Mailbox;
  }

  auto who = my_profile_id(api);
  const std::string sender = (co_await std::move(who)).value_or(std::string());
  // Shared with the start so that the id of a recorded message is known even when the start
  // returns an error. Still empty after a failure means nothing was recorded, and then only the
  // problem is told.
  auto recorded = std::make_shared<std::string>();
  // The transfer gets its own copy of the bytes, because carry_by_mailbox needs the file again if
  // the start fails.
  quarn_client::files::OutgoingFile outgoing{file.name, file.mime, std::string(bytes_of(file))};
  auto starting = quarn_client::files::start_outgoing_noting(api, engine.transfers(), recipient, sender,
                                                             std::move(outgoing), recorded);
  const std::expected<std::string, std::string> started = co_await std::move(starting);
  if (!started) {
    if (recorded->empty()) {
      if (ctx.problem) ctx.problem(started.error());
      co_return AttachWay::Live;
    }
    auto carrying = carry_by_mailbox(engine, api, recipient, *recorded, file);
    const bool carried = co_await std::move(carrying);
    overlay(ctx, engine.transfers());
    if (ctx.problem) {
      ctx.problem(started.error() + (carried ? " It goes by mailbox instead." : " It could not go by mailbox either."));
    }
    co_return AttachWay::Live;
  }
  // Only now can the content go, since the failure branch above encodes it once more.
  file.content = {};
  overlay(ctx, engine.transfers());
  // The overlay is handed on as the pump's callback to refresh the transfer's picture. If a pump
  // already runs for this contact, pump_sends_for returns at once and this task ends early.
  auto pumping = engine.pump_sends_for(api, recipient, overlay_after_frames(ctx, engine.transfers()));
  co_await std::move(pumping);
  co_return AttachWay::Live;
}

}  // namespace quarn_live
