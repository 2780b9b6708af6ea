// Onion send and the inbound drain: frames to a contact over a kept or newly
// dialled link, and every frame that arrived since the last drain, by
// contact. An accepted link counts as a contact's only once a hello on it
// carries that contact's signature for this device.
#include <algorithm>
#include <chrono>

#include "crypto_core/rsa.hpp"
#include "quarn_client/tor_native.hpp"
#include "support/encoding.hpp"
#include "tor_core/onion.hpp"

namespace quarn_client::tor_native {

namespace {

using tor_core::frame::FrameLink;

std::mutex g_clock_mutex;
std::function<std::int64_t()> g_clock;

std::int64_t now_ms() {
  {
    std::lock_guard lock(g_clock_mutex);
    if (g_clock) return g_clock();
  }
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

bool is_inbound_name(std::string_view name) { return name.starts_with("inbound-"); }

// A hello is a few hundred bytes; what an unproven link may leave here is
// bounded by this and the cap on such links.
constexpr std::size_t kUnprovenHelloLimit = 16384;

std::uint64_t inbound_number(std::string_view name) {
  std::uint64_t n = 0;
  for (char c : name.substr(8)) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

std::string trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

void set_clock_for_tests(std::function<std::int64_t()> now) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(now);
}

namespace {

// Whether a frame is a signed hello (what proves a dialled link's sender).
bool is_signed_hello(std::string_view frame) {
  if (frame.find("\"onionHelloSignature\"") == std::string_view::npos) return false;
  auto parsed = support::parse_json(frame);
  return parsed && parsed->is_object() && parsed->find("onionHelloSignature") != nullptr;
}

// The open link this device dialled to the contact, else an open one the
// contact dialled and proved with its hello: either carries frames both ways.
std::shared_ptr<FrameLink> open_link_of(const TorRuntime& rt, const Text& contact_id) {
  if (auto link = rt.links.get(contact_id); link && !link->is_closed()) return link;
  for (const std::string& name : rt.links.names()) {
    if (!is_inbound_name(name) || rt.links.contact_of(name) != contact_id) continue;
    if (auto link = rt.links.get(name); link && !link->is_closed()) return link;
  }
  return nullptr;
}

// The contact's open link, or one dialled now; a link dialled again begins
// with the last hello sent to the contact unless `greeting` is one itself.
ui_runtime::Task<Reply<std::shared_ptr<FrameLink>>> open_link(Text contact_id, bool greeting) {
  auto& cell = state();
  std::shared_ptr<ui_runtime::AsyncMutex> dial_lock;
  {
    auto guard = co_await cell.lock.lock();
    if (!cell.value) co_return std::unexpected(Text("Tor is not bootstrapped"));
    if (auto link = open_link_of(*cell.value, contact_id)) co_return link;
    auto& slot = cell.value->dial_locks[contact_id];
    if (!slot) slot = std::make_shared<ui_runtime::AsyncMutex>();
    dial_lock = slot;
  }
  // A send that waited here uses the link the one before it dialled.
  auto dialling = co_await dial_lock->lock();
  Text address, hello;
  std::shared_ptr<tor_core::session::TorSession> session;
  {
    auto guard = co_await cell.lock.lock();
    if (!cell.value) co_return std::unexpected(Text("Tor is not bootstrapped"));
    if (auto link = open_link_of(*cell.value, contact_id)) co_return link;
    auto it = cell.value->onion_by_contact.find(contact_id);
    if (it == cell.value->onion_by_contact.end()) co_return std::unexpected(Text("no onion address for contact"));
    address = it->second;
    session = cell.value->session;
    if (auto h = cell.value->hello_by_contact.find(contact_id); h != cell.value->hello_by_contact.end() && !greeting)
      hello = h->second;
  }
  auto dial = [session, address]() -> Reply<std::shared_ptr<FrameLink>> {
    auto link = session->open_framed_link(address, 80);
    if (!link) return std::unexpected(link.error().message());
    return *link;
  };
  auto opened = co_await on_tor_runtime(std::move(dial));
  session.reset();
  if (!opened) co_return std::unexpected(opened.error());
  if (!hello.empty()) {
    auto greeted = (*opened)->send_owned(std::move(hello));
    if (!greeted) co_return std::unexpected(greeted.error().message());
  }
  {
    auto guard = co_await cell.lock.lock();
    if (cell.value) cell.value->links.put(contact_id, *opened);
  }
  co_return *opened;
}

}  // namespace

ui_runtime::Task<Reply<std::shared_ptr<FrameLink>>> link_for(Text contact_id) {
  return open_link(std::move(contact_id), false);
}

ui_runtime::Task<Reply<void>> onion_send(Text contact_id, Text frame) {
  const bool greeting = is_signed_hello(frame);
  auto opening = open_link(contact_id, greeting);
  auto link = co_await std::move(opening);
  if (!link) co_return std::unexpected(link.error());
  Text kept = greeting ? frame : Text();
  // Queuing never waits for the network, so it runs here.
  auto sent = (*link)->send_owned(std::move(frame));
  if (!sent) co_return std::unexpected(sent.error().message());
  if (greeting) {
    auto& cell = state();
    auto guard = co_await cell.lock.lock();
    if (cell.value) cell.value->hello_by_contact[contact_id] = std::move(kept);
  }
  co_return Reply<void>{};
}

ui_runtime::Task<std::optional<Text>> local_onion_for(Text) {
  auto& cell = state();
  auto guard = co_await cell.lock.lock();
  if (!cell.value || cell.value->local_onion.empty()) co_return std::nullopt;
  co_return cell.value->local_onion;
}

std::optional<Text> contact_for_frame(const TorRuntime& runtime, std::string_view frame) {
  if (runtime.local_onion.empty()) return std::nullopt;
  auto hello = tor::read_signed_hello(frame, runtime.local_onion);
  if (!hello) return std::nullopt;
  auto contact = runtime.contact_by_profile.find(hello->profile_id);
  if (contact == runtime.contact_by_profile.end()) return std::nullopt;
  auto key = runtime.key_by_contact.find(contact->second);
  if (key == runtime.key_by_contact.end()) return std::nullopt;
  const std::int64_t now = now_ms();
  const std::int64_t skew = hello->now > now ? hello->now - now : now - hello->now;
  if (skew > tor::kHelloSignatureWindowMs) return std::nullopt;
  auto public_key = support::base64_decode(trim_ascii(key->second));
  auto signature = support::base64_decode(hello->signature);
  if (!public_key || !signature) return std::nullopt;
  const auto* message = reinterpret_cast<const std::uint8_t*>(hello->message.data());
  if (!crypto_core::rsa::verify(*public_key, std::span<const std::uint8_t>(message, hello->message.size()), *signature))
    return std::nullopt;
  return contact->second;
}

ui_runtime::Task<Drained> take_all_onion_messages() {
  auto& cell = state();
  auto guard = co_await cell.lock.lock();
  Drained out;
  if (!cell.value) co_return out;
  TorRuntime& rt = *cell.value;
  // Nothing here waits: accepted links and queued frames are taken only as
  // far as they are already there, so the drain runs in place.
  for (auto& link : rt.session->take_inbound(rt.service_nickname)) {
    // Past the cap of links nobody has vouched for, a new one is let go.
    (void)rt.links.adopt_inbound(std::move(link));
  }
  auto groups = rt.links.drain();
  // Outbound links first, then accepted ones in the order they came.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    const bool ia = is_inbound_name(a.first), ib = is_inbound_name(b.first);
    if (ia != ib) return !ia;
    return ia && inbound_number(a.first) < inbound_number(b.first);
  });
  // A hello that could not be proven when it came is tried again: the keys
  // may have come since. Proven, it reaches the contact before what follows.
  for (auto it = rt.unproven_hello.begin(); it != rt.unproven_hello.end();) {
    const bool kept = rt.links.get(it->first) != nullptr && !rt.links.contact_of(it->first);
    std::optional<Text> proven = kept ? contact_for_frame(rt, it->second) : std::nullopt;
    if (proven) {
      rt.links.attribute(it->first, *proven);
      out[*proven].push_back(std::move(it->second));
    }
    if (!kept || proven) {
      it = rt.unproven_hello.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [name, frames] : groups) {
    if (!is_inbound_name(name)) {
      auto& list = out[name];
      for (auto& f : frames) list.push_back(std::move(f));
      continue;
    }
    std::optional<Text> contact = rt.links.contact_of(name);
    for (auto& f : frames) {
      if (!contact) {
        if (auto proven = contact_for_frame(rt, f)) {
          rt.links.attribute(name, *proven);
          rt.unproven_hello.erase(name);
          contact = *proven;
        } else if (f.size() <= kUnprovenHelloLimit && !rt.local_onion.empty() &&
                   tor::read_signed_hello(f, rt.local_onion)) {
          rt.unproven_hello[name] = f;
        }
      }
      out[contact ? *contact : Text("onion")].push_back(std::move(f));
    }
  }
  co_return out;
}

std::vector<Text> contact_onions(const support::Json& row) {
  std::vector<Text> out;
  if (!row.is_object()) return out;
  if (const support::Json* git = row.find("gitUrl"); git != nullptr && git->is_string()) {
    if (auto address = tor::parse_onion_url(git->as_string())) out.push_back(*address);
  }
  const support::Json* devices = row.find("peerDevices");
  if (devices == nullptr || !devices->is_string()) return out;
  auto list = support::parse_json(devices->as_string());
  if (!list || !list->is_array()) return out;
  for (const support::Json& device : list->items()) {
    const support::Json* onion = device.is_object() ? device.find("onionAddress") : nullptr;
    if (onion == nullptr || !onion->is_string()) continue;
    Text candidate;
    if (auto parsed = tor::parse_onion_url(onion->as_string())) {
      candidate = *parsed;
    } else {
      candidate = std::string(tor::trim_space(onion->as_string()));
      if (candidate.empty()) continue;
      while (candidate.ends_with(".onion")) candidate.resize(candidate.size() - 6);
      // The pairing placeholder's address names no service: nothing to dial.
      if (tor::is_pairing_onion_url("onion:" + candidate)) continue;
      candidate += ".onion";
    }
    if (candidate.find('.') == Text::npos) continue;
    if (std::find(out.begin(), out.end(), candidate) != out.end()) continue;
    out.push_back(std::move(candidate));
  }
  return out;
}

ui_runtime::Task<Reply<Text>> signed_hello_for(handle::ApiHandlePtr api, Text contact_id, Text hello) {
  // A plain function: a temporary inside a co_await would be released twice
  // by GCC 12 (the handle would go with it).
  return signed_hello_for_with(
      [api](std::string_view method, std::string_view path, support::Json body) {
        return api->dispatch(method, path, std::move(body));
      },
      std::move(contact_id), std::move(hello));
}

ui_runtime::Task<Reply<Text>> signed_hello_for_with(RequestFn request, Text contact_id, Text hello) {
  Text local, dialled;
  {
    auto& cell = state();
    auto guard = co_await cell.lock.lock();
    if (!cell.value) co_return std::unexpected(Text("Tor is not bootstrapped"));
    local = cell.value->local_onion;
    auto it = cell.value->onion_by_contact.find(contact_id);
    if (it == cell.value->onion_by_contact.end()) co_return std::unexpected(Text("no onion address for contact"));
    dialled = it->second;
  }
  const Text with_onion = tor::hello_json_with_local_onion(hello, local);
  auto to_sign = tor::hello_signing_text(with_onion);
  if (!to_sign) co_return std::unexpected(to_sign.error());
  auto pending1 = request(
      "POST", "/peer/hello-signature",
      support::Json::object({{"message", tor::hello_signature_message(to_sign->text, dialled, to_sign->now)}}));
  auto answer = co_await std::move(pending1);
  const support::Json* signature = answer.body.is_object() ? answer.body.find("signature") : nullptr;
  if (answer.status != 200 || signature == nullptr || !signature->is_string())
    co_return std::unexpected("hello signature: " + answer.body.dump());
  co_return tor::hello_with_signature(to_sign->text, signature->as_string());
}

}  // namespace quarn_client::tor_native
