#pragma once
// Moving a pairing code between two devices: the QR image with its
// full-screen view, the scanner over the camera or an uploaded picture, the
// share-code panel and the pairing panel around it.
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>
#include <ui_runtime/task.hpp>

#include "parlora_ui/components/atoms.hpp"
#include "parlora_ui/components/buttons.hpp"
#include "parlora_ui/components/contacts.hpp"

namespace parlora_ui::components {

// ---- QR code.

enum class QrSvgError : std::uint8_t { Empty, TooLarge };

// The symbol as the page draws it: the picture's width in pixels and the
// path data of its dark modules.
struct QrPicture {
  std::uint32_t width = 0;
  std::uint32_t module = 0;  // a module's side in pixels
  std::uint32_t version = 0;
  std::string path;
};

// The text's UTF-8 bytes at level M in the smallest version that holds
// them; Empty when the text is blank, TooLarge when no version holds it or
// it holds a NUL byte (the encoder would stop there and show less).
std::expected<QrPicture, QrSvgError> qr_picture(std::string_view text);
// The same symbol as a standalone SVG document.
std::expected<std::string, QrSvgError> qr_svg(std::string_view text);

// Where QR boxes without an id of their own take their number from.
extern std::atomic<std::uint64_t> QR_HOST_SEQ;

struct QrCodeProps {
  std::string value;
  std::string caption;
  std::string id;
  std::string cls;
  friend bool operator==(const QrCodeProps&, const QrCodeProps&) = default;
};
ui_runtime::Element QrCode(const QrCodeProps& props);

// ---- Scanner.

enum class ScanStatus : std::uint8_t { Scanning, Starting, CameraUnavailable, CameraBlocked, NoLiveDecoder, Unreadable };
std::string_view scan_status_line(ScanStatus status);

// Fresh ids for each opening of the scanner.
extern std::atomic<std::uint64_t> SCAN_SEQ;

// One string member of a JSON object text a page script posted, with the
// escapes JSON has ("\uXXXX" and surrogate pairs included); nothing when
// the member is missing, is not a string or is cut off.
std::optional<std::string> json_object_string(std::string_view text, std::string_view key);

// A scanner message: the decoded text (untrimmed), or the status it leads to.
std::variant<std::string, ScanStatus> parse_scan_msg(std::string_view message);

// Without backslashes, quotes and angle brackets, for placing into a script.
std::string script_safe_name(std::string_view name);

// Stops the camera through the page hook of that name, if it exists.
void stop_scan(std::string_view hook_name);

// The scripts the scanner and the share panel evaluate.
std::string camera_script(std::string_view video_id, std::string_view hook_name);
std::string picture_script(std::string_view input_id);

// The QR text of the picture chosen in a file input, or "unreadable" and
// the like.
ui_runtime::Task<std::expected<std::string, std::string>> decode_qr_from_file_input(std::string input_id);

using ScanHandler = ui_runtime::Callback<void(std::string)>;

struct QrScannerActiveProps {
  MouseHandler on_close;
  ScanHandler on_scan;
  friend bool operator==(const QrScannerActiveProps&, const QrScannerActiveProps&) = default;
};
ui_runtime::Element QrScannerActive(const QrScannerActiveProps& props);

struct QrScannerOverlayProps {
  bool open = false;
  MouseHandler on_close;
  ScanHandler on_scan;
  friend bool operator==(const QrScannerOverlayProps&, const QrScannerOverlayProps&) = default;
};
ui_runtime::Element QrScannerOverlay(const QrScannerOverlayProps& props);

// ---- Share code panel.

struct ShareCodePanelProps {
  std::string payload;
  bool busy = false;
  std::string busy_label;
  MouseHandler on_toggle_scan;
  TextHandler on_code;
  VoidHandler on_copied;
  VoidHandler on_saved;
  VoidHandler on_shared;
  VoidHandler on_copy_error;
  TextHandler on_nfc_waiting;
  VoidHandler on_nfc_written;
  TextHandler on_nfc_error;
  friend bool operator==(const ShareCodePanelProps&, const ShareCodePanelProps&) = default;
};
ui_runtime::Element ShareCodePanel(const ShareCodePanelProps& props);

// What the platform offers; the desktop build has neither.
struct PairingPlatform {
  bool nfc = false;
  bool share = false;
};
PairingPlatform pairing_platform();
// The platform's NFC operations; on the desktop they fail with "unsupported".
ui_runtime::Task<std::expected<void, std::string>> nfc_write(std::string code);
ui_runtime::Task<std::expected<std::string, std::string>> nfc_read();

// The message of an NFC failure text.
std::string nfc_failure_message(std::string_view failure);
void report_nfc_fail(std::string_view failure, ui_runtime::Signal<bool> nfc_supported,
                     ui_runtime::Signal<std::string> nfc_status, TextHandler on_nfc_error, VoidHandler on_copy_error);

// ---- Pairing panel.

struct P2pPairingPanelProps {
  std::string phase;
  std::string payload;
  bool busy = false;
  std::string busy_label;
  std::string status_line;
  bool scanning = false;
  std::string start_label;
  std::string hint;
  MouseHandler on_start_invite;
  TextHandler on_code;
  MouseHandler on_toggle_scan;
  MouseHandler on_close_scan;
  VoidHandler on_copied;
  VoidHandler on_saved;
  VoidHandler on_shared;
  VoidHandler on_copy_error;
  TextHandler on_nfc_waiting;
  VoidHandler on_nfc_written;
  TextHandler on_nfc_error;
  friend bool operator==(const P2pPairingPanelProps&, const P2pPairingPanelProps&) = default;
};
ui_runtime::Element P2pPairingPanel(const P2pPairingPanelProps& props);

}  // namespace parlora_ui::components
