#pragma once
// The one error of every volume operation. Its displayed text is what the
// interface shows in status lines and toasts, whole.
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace parlora_ui::volume {

enum class VolumeErrorKind : std::uint8_t { NotFound, AlreadyExists, Invalid, Other, Cancelled, Io };

struct VolumeError {
  VolumeErrorKind kind = VolumeErrorKind::Other;
  // The path for NotFound and AlreadyExists, the message for Invalid, Other
  // and Io, empty for Cancelled.
  std::string detail;

  static VolumeError not_found(std::string path) { return {VolumeErrorKind::NotFound, std::move(path)}; }
  static VolumeError already_exists(std::string path) { return {VolumeErrorKind::AlreadyExists, std::move(path)}; }
  static VolumeError invalid(std::string message) { return {VolumeErrorKind::Invalid, std::move(message)}; }
  static VolumeError other(std::string message) { return {VolumeErrorKind::Other, std::move(message)}; }
  static VolumeError cancelled() { return {VolumeErrorKind::Cancelled, {}}; }
  static VolumeError io(std::string message) { return {VolumeErrorKind::Io, std::move(message)}; }

  // "not found: " or "already exists: " and the path, "cancelled", or the
  // message alone.
  std::string text() const {
    switch (kind) {
      case VolumeErrorKind::NotFound: return "not found: " + detail;
      case VolumeErrorKind::AlreadyExists: return "already exists: " + detail;
      case VolumeErrorKind::Cancelled: return "cancelled";
      case VolumeErrorKind::Invalid:
      case VolumeErrorKind::Other:
      case VolumeErrorKind::Io: return detail;
    }
    return detail;
  }

  friend bool operator==(const VolumeError&, const VolumeError&) = default;
};

template <typename T>
using VolumeResult = std::expected<T, VolumeError>;

}  // namespace parlora_ui::volume
