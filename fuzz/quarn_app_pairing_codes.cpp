// Pasted and scanned pairing codes, of either tab, reach the code tasks as
// any bytes. Over an in-memory API that holds no mailbox, an onion code
// never succeeds and never writes; the own code is always refused as such,
// whatever space surrounds it; a code of the other tab is always named so;
// the Pair now tab's checks and its code reader never fail hard.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <api_core/app.hpp>
#include <quarn_client/handle.hpp>
#include <quarn_client/tor.hpp>
#include <quarn_live/state.hpp>
#include <webrtc_core/signaling.hpp>

#include "onion/pairing.hpp"
#include "loop.hpp"

namespace {

bool starts_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = text[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

// The task's value, run on this thread as the interface thread would.
template <typename T>
T run(ui_runtime::Task<T> task) {
  std::optional<T> out;
  auto holder = std::make_shared<std::optional<ui_runtime::Task<T>>>(std::move(task));
  quarn_client::testing::Loop loop([holder, &out]() -> ui_runtime::Task<void> { out.emplace(co_await std::move(**holder)); });
  if (!loop.run_until([&] { return out.has_value(); })) std::abort();
  return std::move(*out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace onion = quarn_app::onion;
  static const quarn_client::handle::ApiHandlePtr api = quarn_client::handle::ApiHandle::create(api_core::ApiApp());
  static const std::string own_json = R"({"type":"invite","onion":"own.onion","profile":{"id":"me"}})";
  static const std::string own_qr = [] {
    auto qr = quarn_client::tor::onion_pair_qr_from_json(own_json);
    return qr ? *qr : std::string();
  }();
  const std::string code(reinterpret_cast<const char*>(data), size);
  const std::string_view trimmed = quarn_client::tor::trim_space(code);

  auto applied = run(onion::apply_onion_code(api, "contact", code, own_json, own_qr));
  if (applied || applied.error().empty()) std::abort();
  if (quarn_client::tor::is_own_onion_code(code, own_json, own_qr) && applied.error() != onion::kOwnCode) std::abort();
  if (applied.error() == quarn_live::kLiveCodeOnOnionTab && !starts_ci(trimmed, "kq1:")) std::abort();
  // The same code with space around it reads the same.
  auto spaced = run(onion::apply_onion_code(api, "contact", "  " + code + "\n", own_json, own_qr));
  if (spaced.has_value() != applied.has_value()) std::abort();

  // The Pair now tab: its tab check and its code reader.
  const auto other_tab = quarn_live::pairing_tab_mismatch(code, false);
  if (other_tab && !starts_ci(trimmed, "on1:")) std::abort();
  (void)quarn_live::is_own_code(code, own_json, own_qr);
  (void)webrtc_core::SignalingBundle::from_qr_payload(code);
  return 0;
}
