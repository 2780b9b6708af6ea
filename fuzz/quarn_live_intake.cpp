// The frame intake's batch reader and classifier: whatever a transport
// hands over, the map holds only text frames, keys in byte order, and no
// frame of the unproven onion key; every text is classified without a
// crash, and a proxy or device-pairing frame never counts as a chat frame.
// Call frames move a call only the ways a call moves (one page for a call
// that rings, never an accept and a reject at once), and file offers read
// into the transfer's description or are refused, and their names go into a
// mailbox request as text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <quarn_client/proxy.hpp>
#include <quarn_live/attach.hpp>
#include <quarn_live/calls.hpp>
#include <quarn_live/engine.hpp>
#include <webrtc_core/transfer.hpp>

namespace {

using parlora_ui::call_state::CallPhase;
using parlora_ui::call_state::CurrentCall;
namespace chat = webrtc_core::chat;

// What a peer's frame can do to a call of its contact that rings here, one
// placed here and one under way, as the frame round and the call screen
// change it.
void check_call_frame(const webrtc_core::ChatFrame& frame) {
  std::uint64_t session = 0;
  std::visit(
      [&](const auto& f) {
        if constexpr (requires { f.session; }) session = f.session;
      },
      frame.value);
  for (std::uint8_t phase = 0; phase <= 4; ++phase) {
    CurrentCall before;
    before.contact_id = 7;
    before.session = session;
    before.phase = phase;
    std::optional<CurrentCall> after = before;
    if (frame.is<chat::CallAccept>() && phase == static_cast<std::uint8_t>(CallPhase::Calling)) {
      after->phase = static_cast<std::uint8_t>(CallPhase::Connecting);
    }
    if (frame.is<chat::CallHangup>() || frame.is<chat::CallReject>()) after.reset();
    const auto actions = quarn_live::call_transitions(before, after, true);
    int opens = 0, accepts = 0, rejects = 0, hangups = 0;
    for (const quarn_live::CallAction& a : actions) {
      if (a.contact != 7) std::abort();
      opens += a.kind == quarn_live::CallAction::Kind::OpenPage;
      accepts += a.kind == quarn_live::CallAction::Kind::SendAccept;
      rejects += a.kind == quarn_live::CallAction::Kind::SendReject;
      hangups += a.kind == quarn_live::CallAction::Kind::SendHangup;
    }
    // The peer's own end sends nothing back, and its frames never open a page.
    if (opens != 0 || rejects != 0 || hangups != 0 || accepts != 0) std::abort();
    const auto fresh = quarn_live::call_transitions(std::nullopt, before, false);
    const bool rings = phase == static_cast<std::uint8_t>(CallPhase::Incoming);
    if (fresh.size() != (rings ? 1u : 0u)) std::abort();
  }
}

void check_file_frame(const webrtc_core::ChatFrame& frame) {
  if (!frame.is<chat::FileOffer>()) return;
  auto meta = webrtc_core::transfer::FileOfferMeta::from_frame(frame);
  if (!meta) return;
  parlora_ui::components::PickedFile file{meta->name, meta->mime, {}};
  const auto request = quarn_live::attachment_request("k", std::nullopt, "", file);
  if (request.text != "(file) " + meta->name || !request.attachment || request.attachment->name != meta->name) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The first line is the data-channel batch, the rest onion texts.
  const std::size_t cut = input.find('\n');
  const std::string batch_text = input.substr(0, cut);
  quarn_live::Drained onion;
  if (cut != std::string::npos) {
    std::string rest = input.substr(cut + 1);
    onion[rest.size() % 2 == 0 ? "onion" : "peer"].push_back(rest);
  }
  auto batch = support::parse_json(batch_text);
  const auto frames = quarn_live::received_frames(batch ? *batch : support::Json(), onion);
  std::string last;
  bool first = true;
  for (const auto& [key, texts] : frames) {
    if (!first && !(last < key)) std::abort();
    if (key == "onion" && onion.contains("onion") && (!batch || !batch->is_object() || !batch->find("onion"))) {
      std::abort();
    }
    first = false;
    last = key;
    for (const std::string& text : texts) {
      const quarn_live::FrameClass c = quarn_live::classify_frame(text);
      if (c == quarn_live::FrameClass::Chat && quarn_client::proxy::parse_request(text)) std::abort();
      if (c != quarn_live::FrameClass::Chat) continue;
      if (auto frame = webrtc_core::ChatFrame::from_json(text)) {
        check_call_frame(*frame);
        check_file_frame(*frame);
      }
    }
  }
  (void)quarn_live::classify_frame(input);
  return 0;
}
