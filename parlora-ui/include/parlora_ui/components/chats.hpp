#pragma once
// The chats section and the open conversation: the chat list with its rows,
// ticks and unread badges, the chats layout and welcome card, the header,
// the message thread with its bubbles, attachments and transfer progress,
// both composers with the file picker, and the attachments page.
//
// The screens never call the local API: sending, attaching, calling,
// cancelling a transfer and saving to the drive go upward through callback
// props to the application's routes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/events.hpp>
#include <ui_runtime/reactive.hpp>
#include <ui_runtime/task.hpp>

#include "parlora_ui/data/icon_kind.hpp"
#include "parlora_ui/data/models.hpp"
#include "parlora_ui/explorer/file_kind.hpp"
#include "parlora_ui/nav.hpp"
#include "parlora_ui/state/app_state.hpp"

namespace parlora_ui::components {

// False until the first snapshot refresh has replaced the interface state;
// the root provides it. A tree without it counts as loaded.
struct LoadedFlag {
  ui_runtime::Signal<bool> loaded;
  friend bool operator==(const LoadedFlag&, const LoadedFlag&) = default;
};

// The kind of call a header button starts.
enum class CallKind : std::uint8_t { Voice = 0, Video = 1 };

// A chat's avatar colour: its contact's seed (0 when gone), a group's title
// length in bytes, 3 for the local assistant.
std::uint64_t chat_color_seed(const state::AppState& state, const data::models::Chat& chat);

// The glyph of a file kind wherever a file is shown by its kind.
IconKind file_kind_icon(explorer::FileKind kind);

// --- Ticks and badge ---------------------------------------------------

// None for 0, the digits up to 99, "99+" above.
std::optional<std::string> unread_count_label(std::uint32_t count);

// The ticks on a neutral surface are told apart by hue: blue when read,
// grey before. On the own bubble, itself blue, they are told apart by
// lightness: the read ones stand out from the bubble twice as far as the
// others (darker on the light theme's pale bubble, lighter on the dark
// theme's deep one).
struct TickMarksProps {
  data::models::DeliveryStatus status = data::models::DeliveryStatus::Sent;
  bool on_bubble = false;
  friend bool operator==(const TickMarksProps&, const TickMarksProps&) = default;
};
ui_runtime::Element TickMarks(const TickMarksProps& props);

struct UnreadBadgeProps {
  std::uint32_t count = 0;
  friend bool operator==(const UnreadBadgeProps&, const UnreadBadgeProps&) = default;
};
ui_runtime::Element UnreadBadge(const UnreadBadgeProps& props);

// --- Chat list ---------------------------------------------------------

struct ChatListItemProps {
  std::uint64_t chat_id = 0;
  bool active = false;
  friend bool operator==(const ChatListItemProps&, const ChatListItemProps&) = default;
};
ui_runtime::Element ChatListItem(const ChatListItemProps& props);

// The rows of the list in display order; the row of the chat that `active`
// opens (its conversation or its files page) is highlighted.
std::vector<ui_runtime::Element> chat_list_rows(const std::vector<std::uint64_t>& ids, const nav::NavTarget& active);

struct ChatListPaneProps {
  nav::NavTarget active = nav::NavTarget::Chats();
  std::optional<ui_runtime::Element> menu_items;
  std::optional<ui_runtime::Callback<void()>> on_add_contact;
  std::optional<ui_runtime::Callback<void()>> on_new_group;
  std::optional<ui_runtime::Element> fab;
  friend bool operator==(const ChatListPaneProps&, const ChatListPaneProps&) = default;
};
ui_runtime::Element ChatListPane(const ChatListPaneProps& props);

struct ChatsLayoutProps {
  nav::NavTarget active = nav::NavTarget::Chats();
  std::optional<ui_runtime::Element> menu_items;
  std::optional<ui_runtime::Callback<void()>> on_add_contact;
  std::optional<ui_runtime::Callback<void()>> on_new_group;
  std::optional<ui_runtime::Element> fab;
  ui_runtime::Element children;
  friend bool operator==(const ChatsLayoutProps&, const ChatsLayoutProps&) = default;
};
ui_runtime::Element ChatsLayout(const ChatsLayoutProps& props);

struct ChatsProps {
  friend bool operator==(const ChatsProps&, const ChatsProps&) = default;
};
ui_runtime::Element Chats(const ChatsProps& props);

// --- Small pieces of the thread ----------------------------------------

struct DateSeparatorProps {
  std::string label;
  friend bool operator==(const DateSeparatorProps&, const DateSeparatorProps&) = default;
};
ui_runtime::Element DateSeparator(const DateSeparatorProps& props);

struct TypingIndicatorProps {
  bool is_inline = false;  // dots inside a line of text, else an incoming bubble
  friend bool operator==(const TypingIndicatorProps&, const TypingIndicatorProps&) = default;
};
ui_runtime::Element TypingIndicator(const TypingIndicatorProps& props);

// --- Transfer progress -------------------------------------------------

// "1023 B", "1.5 KB", "1024.0 MB", "5120.0 GB": `explorer::format_size` of
// a count that is always there.
std::string format_bytes(std::uint64_t n);
// "45s", "1m 5s", "2h 2m".
std::string format_eta(std::uint64_t secs);
// The status line under a transfer's bar.
std::string transfer_status_text(data::models::TransferPhase phase, std::uint64_t bytes_done,
                                 std::uint64_t bytes_total, std::optional<std::uint64_t> speed_bps,
                                 std::optional<std::uint64_t> eta_secs);
// Whether a transfer in `phase` can still be cancelled and shows its time left.
bool transfer_phase_active(data::models::TransferPhase phase);

struct FileTransferProgressProps {
  std::string file_name;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  data::models::TransferPhase phase = data::models::TransferPhase::Queued;
  std::optional<std::string> mime;
  std::optional<std::uint64_t> speed_bps;
  std::optional<std::uint64_t> eta_secs;
  std::optional<ui_runtime::Callback<void()>> on_cancel;
  friend bool operator==(const FileTransferProgressProps&, const FileTransferProgressProps&) = default;
};
ui_runtime::Element FileTransferProgress(const FileTransferProgressProps& props);

// --- Attachments inside a message --------------------------------------

// (An attachment's size text is `explorer::format_size`, the explorer's own.)

// A "data:<type>/<subtype>;base64,<payload>" URL whose type is a token and
// whose payload is canonical base64. Anything else is not shown as media.
bool is_data_url(std::string_view url);

struct MessageAttachmentPreviewProps {
  data::models::MessageAttachment attachment;
  friend bool operator==(const MessageAttachmentPreviewProps&, const MessageAttachmentPreviewProps&) = default;
};
ui_runtime::Element MessageAttachmentPreview(const MessageAttachmentPreviewProps& props);

struct ImageAttachmentProps {
  std::string src;
  std::string name;
  friend bool operator==(const ImageAttachmentProps&, const ImageAttachmentProps&) = default;
};
ui_runtime::Element ImageAttachment(const ImageAttachmentProps& props);

struct DocumentAttachmentProps {
  std::string name;
  std::string size_label;
  std::optional<std::string> href;
  IconKind icon = IconKind::Description;
  friend bool operator==(const DocumentAttachmentProps&, const DocumentAttachmentProps&) = default;
};
ui_runtime::Element DocumentAttachment(const DocumentAttachmentProps& props);

struct ImageAttachmentSkeletonProps {
  friend bool operator==(const ImageAttachmentSkeletonProps&, const ImageAttachmentSkeletonProps&) = default;
};
ui_runtime::Element ImageAttachmentSkeleton(const ImageAttachmentSkeletonProps& props);

// --- Message bubble ----------------------------------------------------

struct MessageBubbleProps {
  data::models::Message message;
  bool is_group = false;
  bool show_author = false;
  bool markdown = false;
  std::optional<ui_runtime::Callback<void(std::string)>> on_cancel_transfer;
  std::optional<ui_runtime::Callback<void(data::models::Message)>> on_reply;
  friend bool operator==(const MessageBubbleProps&, const MessageBubbleProps&) = default;
};
ui_runtime::Element MessageBubble(const MessageBubbleProps& props);

// The author label's colour class for a contact's colour seed.
const char* author_label_class(std::uint64_t color_seed);

// --- Composers ---------------------------------------------------------

// The picker's 24 emoji in display order.
const std::vector<std::string>& emoji_table();

struct EmojiPickerProps {
  ui_runtime::Callback<void(std::string)> on_pick;
  friend bool operator==(const EmojiPickerProps&, const EmojiPickerProps&) = default;
};
ui_runtime::Element EmojiPicker(const EmojiPickerProps& props);

struct ComposerProps {
  std::size_t chat_id = 0;
  friend bool operator==(const ComposerProps&, const ComposerProps&) = default;
};
ui_runtime::Element Composer(const ComposerProps& props);

// A file chosen in the open-file dialog and read whole.
struct PickedFile {
  std::string name;
  std::string mime;
  std::vector<std::uint8_t> content;
  friend bool operator==(const PickedFile&, const PickedFile&) = default;
};

// The largest file the senders take; a bigger pick is refused before it is read.
inline constexpr std::uint64_t kMaxAttachmentBytes = 33554432;

// The MIME type of a file name by its extension.
const char* mime_from_filename(std::string_view name);

// Reads the file at `path` for attaching: refuses one larger than
// kMaxAttachmentBytes ("file exceeds 33554432 byte limit") before reading,
// and one that is not a readable regular file.
std::expected<PickedFile, std::string> read_picked_file(const std::string& path);

// The open-file dialog: given a title, it resumes with the chosen path, or
// none when cancelled. The application (or a test) may provide one as a
// context; without it the desktop's chooser is shown (beside the window,
// without a loop of its own).
struct FileDialog {
  std::function<ui_runtime::Task<std::optional<std::string>>(std::string title)> open;
};

// Runs the dialog titled "Attach file" and reads the chosen file off the
// interface thread: none when cancelled, an error text when the file cannot
// be taken.
ui_runtime::Task<std::expected<std::optional<PickedFile>, std::string>> pick_file_with(std::optional<FileDialog> dialog);

// What the user can do about a composer that cannot send, as a button in
// its hint ("Try again"); disabled while `busy`.
struct ComposerAction {
  std::string label;
  ui_runtime::Callback<void()> on_press;
  bool busy = false;
  friend bool operator==(const ComposerAction&, const ComposerAction&) = default;
};

struct LiveComposerProps {
  std::size_t chat_id = 0;
  bool disabled = false;
  std::optional<std::string> disabled_hint;
  std::optional<ComposerAction> hint_action;
  // The field's placeholder while it cannot send (a default without one).
  std::optional<std::string> disabled_placeholder;
  ui_runtime::Callback<void(std::string)> on_send;
  std::optional<ui_runtime::Callback<void(std::string)>> on_draft;
  std::optional<ui_runtime::Callback<void(PickedFile)>> on_attach;
  bool attach_disabled = false;
  bool generating = false;
  std::optional<ui_runtime::Callback<void()>> on_stop;
  friend bool operator==(const LiveComposerProps&, const LiveComposerProps&) = default;
};
ui_runtime::Element LiveComposer(const LiveComposerProps& props);

// --- Thread, header and page -------------------------------------------

// Whether the window has the user's attention (it is the active window),
// found as a context: what arrives in an open chat counts as read only
// while it has. Without one it always has.
struct WindowFocus {
  ui_runtime::Signal<bool> focused;
  friend bool operator==(const WindowFocus&, const WindowFocus&) = default;
};
// Reads the context's flag (subscribing the caller); true without one.
bool use_window_has_focus();

struct MessageThreadProps {
  std::size_t chat_id = 0;
  std::optional<ui_runtime::Callback<void(std::string)>> on_send;
  std::optional<ui_runtime::Callback<void(PickedFile)>> on_attach;
  bool composer_disabled = false;
  std::optional<std::string> composer_hint;
  std::optional<ComposerAction> composer_action;
  std::optional<std::string> composer_placeholder;
  bool attach_disabled = false;
  std::optional<ui_runtime::Callback<void(std::string)>> on_cancel_transfer;
  bool generating = false;
  std::optional<ui_runtime::Callback<void()>> on_stop;
  bool show_search = false;
  std::optional<std::string> confirm_summary;
  std::optional<std::string> confirm_detail;
  std::optional<ui_runtime::Callback<void()>> on_confirm_accept;
  std::optional<ui_runtime::Callback<void()>> on_confirm_reject;
  std::optional<std::string> clarify_question;
  std::vector<std::string> clarify_options;
  std::optional<ui_runtime::Callback<void(std::string)>> on_clarify_answer;
  friend bool operator==(const MessageThreadProps&, const MessageThreadProps&) = default;
};
ui_runtime::Element MessageThread(const MessageThreadProps& props);

struct ChatHeaderProps {
  std::size_t chat_id = 0;
  std::optional<ui_runtime::Element> menu_items;
  std::optional<ui_runtime::Element> actions;
  std::optional<ui_runtime::Callback<void(CallKind)>> on_call;
  friend bool operator==(const ChatHeaderProps&, const ChatHeaderProps&) = default;
};
ui_runtime::Element ChatHeader(const ChatHeaderProps& props);

struct ChatThreadProps {
  std::size_t chat_id = 0;
  std::optional<ui_runtime::Element> menu_items;
  std::optional<ui_runtime::Callback<void(std::string)>> on_send;
  std::optional<ui_runtime::Callback<void(PickedFile)>> on_attach;
  std::optional<ui_runtime::Callback<void(CallKind)>> on_call;
  bool composer_disabled = false;
  std::optional<std::string> composer_hint;
  std::optional<ComposerAction> composer_action;
  std::optional<std::string> composer_placeholder;
  bool attach_disabled = false;
  std::optional<ui_runtime::Callback<void(std::string)>> on_cancel_transfer;
  friend bool operator==(const ChatThreadProps&, const ChatThreadProps&) = default;
};
ui_runtime::Element ChatThread(const ChatThreadProps& props);

// --- Attachments page --------------------------------------------------

namespace attachments {

enum class FilesTab : std::uint8_t { Media = 0, Docs = 1, Links = 2, Audio = 3 };
// Indexes past the last tab give Media.
FilesTab files_tab_from_index(std::size_t index);

// "1023 B", "2 KB" (rounded up), "1.5 MB".
std::string file_size_label(std::uint64_t n);

struct FileRowsProps {
  std::vector<state::SharedFileRow> rows;
  std::string empty_text;
  ui_runtime::Callback<void(state::SharedFileRow)> on_save;
  friend bool operator==(const FileRowsProps&, const FileRowsProps&) = default;
};
ui_runtime::Element FileRows(const FileRowsProps& props);

struct LinkRowsProps {
  std::vector<state::SharedLinkRow> links;
  friend bool operator==(const LinkRowsProps&, const LinkRowsProps&) = default;
};
ui_runtime::Element LinkRows(const LinkRowsProps& props);

struct MediaGridProps {
  std::vector<state::SharedFileRow> files;
  friend bool operator==(const MediaGridProps&, const MediaGridProps&) = default;
};
ui_runtime::Element MediaGrid(const MediaGridProps& props);

struct MediaTileProps {
  state::SharedFileRow file;
  ui_runtime::Callback<void(std::pair<std::string, std::string>)> on_open;
  friend bool operator==(const MediaTileProps&, const MediaTileProps&) = default;
};
ui_runtime::Element MediaTile(const MediaTileProps& props);

// The page's own single-picture overlay.
struct MediaLightboxProps {
  std::string src;
  std::string alt;
  ui_runtime::Callback<void()> on_close;
  friend bool operator==(const MediaLightboxProps&, const MediaLightboxProps&) = default;
};
ui_runtime::Element MediaLightbox(const MediaLightboxProps& props);

}  // namespace attachments

struct AttachmentsPageProps {
  std::optional<std::uint64_t> chat_id;
  std::optional<std::uint64_t> contact_id;
  std::size_t initial_tab = 0;
  ui_runtime::Callback<void(state::SharedFileRow)> on_save;
  friend bool operator==(const AttachmentsPageProps&, const AttachmentsPageProps&) = default;
};
ui_runtime::Element AttachmentsPage(const AttachmentsPageProps& props);

}  // namespace parlora_ui::components
