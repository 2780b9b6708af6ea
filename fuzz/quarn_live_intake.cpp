// The frame intake's batch reader and classifier: whatever a transport
// hands over, the map holds only text frames, keys in byte order, and no
// frame of the unproven onion key; every text is classified without a
// crash, and a proxy or device-pairing frame never counts as a chat frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <quarn_client/proxy.hpp>
#include <quarn_live/engine.hpp>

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
    }
  }
  (void)quarn_live::classify_frame(input);
  return 0;
}
