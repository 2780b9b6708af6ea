/*
 * Builds a PairingOps that reaches no real onion service or peer. Each operation logs its call at
 * once, then returns a task that sleeps for the scripted delay and yields the answer the Scripted
 * held at the moment of the call. The test and the operations share one Scripted through a
 * shared_ptr, so a test can change answers between calls, or assign a whole new Scripted into it,
 * without installing the operations again. An answer already under way keeps the value and delay
 * it started with.
 */
#pragma once
// The pairing operations scripted on the page's virtual clock, for the
// add-contact dialog's and the contact screen's tests: what each answers,
// after how long, and the calls it saw, in order.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ui_runtime/task.hpp>

#include "gui/pairing.hpp"

namespace quarn_app::gui::testing {

struct Scripted {
  std::int64_t delay = 100;
  onion::Reply<onion::Invite> invite = onion::Invite{"pc-1", {"{\"inv\":1}", "on1:INVITE"}};
  onion::Reply<onion::Code> invite_for = onion::Code{"{\"inv\":2}", "on1:FOR"};
  onion::Reply<onion::OnionApplied> applied = onion::OnionApplied(onion::Connected{"c-9"});
  std::optional<std::string> onion_hello;  // what the onion wait yields
  std::expected<PairingOps::Code, std::string> offer = PairingOps::Code{"{\"offer\":1}", "kq1:OFFER"};
  // Three outcomes: an error, a code of our own to show because theirs was an offer, or an empty
  // optional when theirs was an answer and nothing is left to show.
  std::expected<std::optional<PairingOps::Code>, std::string> oob_applied = std::optional<PairingOps::Code>();
  std::expected<std::optional<std::string>, std::string> oob_hello = std::optional<std::string>();
  std::optional<std::string> oob_wait_live;  // what the Pair now wait adds to its copy of the live set
  bool open = true;  // the data channel, as peer_open finds it
  std::vector<std::string> calls;
};

// The value is taken by copy so that it lives in the coroutine's frame across the sleep; a
// reference could dangle or see a later change to the script.
template <typename T>
ui_runtime::Task<T> later(std::int64_t ms, T value) {
  co_await ui_runtime::sleep_ms(ms);
  co_return value;
}
// Separate from later because a void task has no value to pass in.
inline ui_runtime::Task<void> later_void(std::int64_t ms) { co_await ui_runtime::sleep_ms(ms); }

inline PairingOps ops_of(const std::shared_ptr<Scripted>& sc) {
  using quarn_client::handle::ApiHandlePtr;
  using quarn_live::IdSet;
  PairingOps ops;
  ops.mint_onion_invite = [sc](ApiHandlePtr) {
    sc->calls.push_back("mint onion");
    return later(sc->delay, sc->invite);
  };
  ops.mint_onion_invite_for = [sc](ApiHandlePtr, std::string contact) {
    sc->calls.push_back("mint onion for " + contact);
    return later(sc->delay, sc->invite_for);
  };
  ops.apply_onion_code = [sc](ApiHandlePtr, std::string contact, std::string code, std::string own_json,
                              std::string own_qr) {
    sc->calls.push_back("apply onion " + contact + " " + code + " own " + own_json + " " + own_qr);
    return later(sc->delay, sc->applied);
  };
  ops.finish_onion_live = [sc](ApiHandlePtr, std::string contact, IdSet& live) {
    sc->calls.push_back("wait onion " + contact);
    // Inserted during the call itself, before the delay, so the caller's set is not touched after
    // the task suspends.
    if (sc->onion_hello) live.insert("seen-by-wait");
    return later(sc->delay, sc->onion_hello);
  };
  ops.mint_oob_invite = [sc](std::string key) {
    sc->calls.push_back("mint oob " + key);
    return later(sc->delay, sc->offer);
  };
  ops.apply_oob_code = [sc](std::string key, std::string code, std::string own_json, std::string own_qr) {
    sc->calls.push_back("apply oob " + key + " " + code + " own " + own_json + " " + own_qr);
    return later(sc->delay, sc->oob_applied);
  };
  ops.finish_oob_live = [sc](ApiHandlePtr, std::string key, IdSet& live) {
    sc->calls.push_back("wait oob " + key);
    if (sc->oob_wait_live) live.insert(*sc->oob_wait_live);
    return later(sc->delay, sc->oob_hello);
  };
  ops.peer_open = [sc](std::string key) {
    sc->calls.push_back("open? " + key);
    return later(sc->delay, sc->open);
  };
  ops.reset_peer = [sc](std::string key) {
    sc->calls.push_back("reset " + key);
    return later_void(sc->delay);
  };
  return ops;
}

}  // namespace quarn_app::gui::testing
