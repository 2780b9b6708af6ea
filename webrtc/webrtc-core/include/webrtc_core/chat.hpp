#pragma once
// The live frames two devices exchange: one JSON object per data-channel
// message or onion-link frame, tagged by "kind". Frames are plain values;
// nothing here keeps state.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "webrtc_core/error.hpp"
#include "webrtc_core/signaling.hpp"

namespace support {
class Json;
}

namespace webrtc_core::chat {

using error::Result;

// The public description of a person and one of their devices, carried in
// hello frames and onion pairing bundles. A field not given is empty.
struct HelloProfile {
  std::string id;
  std::string display_name;
  std::string handle;
  std::string public_key;
  std::string protocol_bundles;  // a JSON document carried as text
  std::string device_id;
  std::string git_mailbox;
  std::string onion_address;

  // Compact JSON object with all eight keys.
  std::string to_json() const;
  // "id" is required, the other keys default to empty; unknown keys are skipped.
  static Result<HelloProfile> from_json(std::string_view text);
  static Result<HelloProfile> from_value(const support::Json& value);

  friend bool operator==(const HelloProfile&, const HelloProfile&) = default;
};

enum class CallMediaKind : std::uint8_t { Voice, Video };
enum class ReceiptStatus : std::uint8_t { Delivered, Read };
enum class SessionRotateStage : std::uint8_t { Request, Accept, Reject, Done };

struct Hello {
  HelloProfile profile;
  std::int64_t now = 0;
  // The sender's fresh challenge for this link, and its signature over the
  // challenge the peer sent last: what shows that the sender holds the key
  // its profile names. Written only when not empty.
  std::string challenge;
  std::string proof;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Chat {
  std::string id, sender_id, body;
  std::int64_t created_at = 0;
  friend bool operator==(const Chat&, const Chat&) = default;
};
struct Typing {
  bool on = false;
  friend bool operator==(const Typing&, const Typing&) = default;
};
struct Receipt {
  std::string id;
  ReceiptStatus status = ReceiptStatus::Delivered;
  friend bool operator==(const Receipt&, const Receipt&) = default;
};
struct CallInvite {
  std::uint64_t session = 0;
  CallMediaKind media = CallMediaKind::Voice;
  friend bool operator==(const CallInvite&, const CallInvite&) = default;
};
struct CallAccept {
  std::uint64_t session = 0;
  friend bool operator==(const CallAccept&, const CallAccept&) = default;
};
struct CallReject {
  std::uint64_t session = 0;
  friend bool operator==(const CallReject&, const CallReject&) = default;
};
struct CallHangup {
  std::uint64_t session = 0;
  friend bool operator==(const CallHangup&, const CallHangup&) = default;
};
struct CallSdp {
  std::uint64_t session = 0;
  SignalingBundle bundle;
  friend bool operator==(const CallSdp&, const CallSdp&) = default;
};
struct CallShare {
  std::uint64_t session = 0;
  bool on = false;
  friend bool operator==(const CallShare&, const CallShare&) = default;
};
struct FileOffer {
  std::string id, sender_id, name, mime;
  std::uint64_t size = 0;
  std::uint64_t ciphertext_len = 0;
  std::int64_t created_at = 0;
  std::string preview;
  friend bool operator==(const FileOffer&, const FileOffer&) = default;
};
struct FileChunk {
  std::string id;
  std::uint64_t offset = 0;
  std::string data;
  friend bool operator==(const FileChunk&, const FileChunk&) = default;
};
struct FileAck {
  std::string id;
  std::uint64_t bytes_received = 0;
  friend bool operator==(const FileAck&, const FileAck&) = default;
};
struct FileComplete {
  std::string id;
  friend bool operator==(const FileComplete&, const FileComplete&) = default;
};
struct FileCancel {
  std::string id, reason;
  friend bool operator==(const FileCancel&, const FileCancel&) = default;
};
struct FileResume {
  std::string id;
  std::uint64_t bytes_received = 0;
  friend bool operator==(const FileResume&, const FileResume&) = default;
};
struct SessionRotate {
  std::string id;
  SessionRotateStage stage = SessionRotateStage::Request;
  friend bool operator==(const SessionRotate&, const SessionRotate&) = default;
};

using FrameVariant = std::variant<Hello, Chat, Typing, Receipt, CallInvite, CallAccept, CallReject, CallHangup,
                                  CallSdp, CallShare, FileOffer, FileChunk, FileAck, FileComplete, FileCancel,
                                  FileResume, SessionRotate>;

struct ChatFrame {
  FrameVariant value;

  template <typename T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <typename T>
  const T* get() const { return std::get_if<T>(&value); }
  template <typename T>
  T* get() { return std::get_if<T>(&value); }
  std::string_view kind() const;

  Result<std::string> to_json() const;
  static Result<ChatFrame> from_json(std::string_view text);

  static ChatFrame chat(std::string_view id, std::string sender_id, std::string_view body, std::int64_t created_at);
  static ChatFrame file_offer(std::string_view id, std::string_view sender_id, std::string_view name,
                              std::string_view mime, std::uint64_t size, std::uint64_t ciphertext_len,
                              std::int64_t created_at);
  static ChatFrame file_cancel(std::string_view id, std::string_view reason);

  friend bool operator==(const ChatFrame&, const ChatFrame&) = default;
};

// Bytes a text takes as a JSON string, quotes included, as the frame writer
// escapes it.
std::size_t json_string_length(std::string_view s);

}  // namespace webrtc_core::chat

namespace webrtc_core {
using chat::ChatFrame;
using chat::HelloProfile;
}  // namespace webrtc_core
