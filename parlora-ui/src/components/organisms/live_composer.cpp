/*
 * Draws a chat's message composer, a text field with attach and send or stop buttons, and holds
 * the file picking behind the attach button. Typed text lives in a local signal and is also stored
 * per chat in the app state's drafts, from which an empty field can be filled again. Attaching is
 * a chain of tasks: a chooser yields a path, the file is checked and read through spawn_blocking,
 * and the result goes to on_attach or is shown as an error toast. Enter and the Send button share
 * one lambda.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <support/encoding.hpp>
#include <webview_host/chooser.hpp>

#include "composer_parts.hpp"
#include "parlora_ui/components/chats.hpp"
#include "parlora_ui/components/icon.hpp"
#include "parlora_ui/components/toast.hpp"
#include "parlora_ui/data/text.hpp"

namespace parlora_ui::components {

using ui_runtime::Element;
using ui_runtime::Event;
using ui_runtime::h;

namespace {

// Numbers the composers' file inputs, giving ids such as live-attach-1 and then live-attach-2, so
// that two inputs in one page do not share an id.
std::atomic<std::uint64_t> g_next_input_id{1};

struct MimeRow {
  std::string_view ext;
  const char* mime;
};
// Compared with a lower-cased extension, so a new key must be in lower case and without the dot to
// be found.
constexpr MimeRow kMimes[] = {
    {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},     {"png", "image/png"},         {"gif", "image/gif"},
    {"webp", "image/webp"},      {"bmp", "image/bmp"},       {"svg", "image/svg+xml"},     {"heic", "image/heic"},
    {"heif", "image/heic"},      {"avif", "image/avif"},     {"mp4", "video/mp4"},         {"webm", "video/webm"},
    {"mov", "video/quicktime"},  {"m4v", "video/x-m4v"},     {"ogv", "video/ogg"},         {"mkv", "video/x-matroska"},
    {"mp3", "audio/mpeg"},       {"m4a", "audio/mp4"},       {"aac", "audio/aac"},         {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},        {"opus", "audio/opus"},     {"wav", "audio/wav"},         {"flac", "audio/flac"},
    {"pdf", "application/pdf"},  {"zip", "application/zip"}, {"json", "application/json"}, {"txt", "text/plain"},
    {"htm", "text/html"},        {"html", "text/html"},      {"csv", "text/csv"},
};

// Chooser used when the context supplies none. An empty list means that nothing was picked and
// becomes nullopt; of several paths only the first is used.
ui_runtime::Task<std::optional<std::string>> desktop_open_dialog(std::string title) {
  webview_host::ChooserRequest request;
  request.kind = webview_host::ChooserRequest::Kind::OpenFile;
  request.title = std::move(title);
  auto choosing = webview_host::choose(std::move(request));
  std::vector<std::string> paths = co_await std::move(choosing);
  if (paths.empty()) co_return std::nullopt;
  co_return std::move(paths.front());
}

// The returned function owns its copy of the path, so it can run later on another thread, after
// the caller's string is gone.
std::function<std::expected<PickedFile, std::string>()> reading_picked(std::string path) {
  return [path = std::move(path)] { return read_picked_file(path); };
}

// Ends in one of three ways: an error is shown if there is a toast controller, a cancelled chooser
// ends silently, and a file goes to on_attach. The arguments are held by value because the task
// may outlive the composer that started it.
ui_runtime::Task<void> attach_picked(std::optional<FileDialog> dialog, std::optional<ToastController> toast,
                                     ui_runtime::Callback<void(PickedFile)> on_attach) {
  auto picking = pick_file_with(std::move(dialog));
  auto picked = co_await std::move(picking);
  if (!picked) {
    if (toast) toast->show(ToastMessage{picked.error(), std::nullopt, ToastKind::Error});
    co_return;
  }
  if (*picked) on_attach(std::move(**picked));
}

// Gives the last part of the path, or the plain word "file" if that part is empty or not valid
// UTF-8. As the type is derived from this name, such a file also loses its extension and becomes
// application/octet-stream.
std::string picked_name(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || !support::is_valid_utf8(name)) return "file";
  return name;
}

}  // namespace

// Looks up the text after the last dot, ignoring ASCII case. photo.JPG gives jpg and so
// image/jpeg, while archive.tar.gz gives gz, which the table lacks, and falls back to
// application/octet-stream. A name without a dot or ending in one takes the fallback too.
const char* mime_from_filename(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "application/octet-stream";
  const std::string ext = data::text::ascii_lower(name.substr(dot + 1));
  for (const MimeRow& r : kMimes) {
    if (r.ext == ext) return r.mime;
  }
  return "application/octet-stream";
}

// Reads a whole file into memory or returns a message fit for display. Errors that identify the
// file carry its name and not its full path.
std::expected<PickedFile, std::string> read_picked_file(const std::string& path) {
  PickedFile f;
  f.name = picked_name(path);
  f.mime = mime_from_filename(f.name);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Tested before opening, so a directory or a named pipe is refused; opening a pipe could block.
  // A link to a regular file passes, because status follows links.
  if (ec || !std::filesystem::is_regular_file(status)) return std::unexpected("cannot read " + f.name);
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected("cannot read " + f.name);
  // Refuses a large file before memory is reserved for it.
  if (size > kMaxAttachmentBytes) return std::unexpected("file exceeds 33554432 byte limit");
  std::unique_ptr<FILE, decltype(&std::fclose)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!in) return std::unexpected("cannot read " + f.name);
  // Read in pieces up to one byte past the limit, so a file that grew since
  // the size check is refused too.
  f.content.reserve(static_cast<std::size_t>(size));
  std::uint8_t piece[65536];
  while (f.content.size() <= kMaxAttachmentBytes) {
    const std::size_t n = std::fread(piece, 1, sizeof piece, in.get());
    // Zero means end of file or a read error; ferror after the loop tells them apart. A file that
    // has shrunk since the size check is taken at its shorter length.
    if (n == 0) break;
    f.content.insert(f.content.end(), piece, piece + n);
  }
  if (std::ferror(in.get())) return std::unexpected("cannot read " + f.name);
  if (f.content.size() > kMaxAttachmentBytes) return std::unexpected("file exceeds 33554432 byte limit");
  return f;
}

// Keeps failure apart from cancelling: the error side means that reading failed, while a value
// holding nullopt means that no file was chosen.
ui_runtime::Task<std::expected<std::optional<PickedFile>, std::string>> pick_file_with(std::optional<FileDialog> dialog) {
  auto opening = dialog && dialog->open ? dialog->open("Attach file") : desktop_open_dialog("Attach file");
  const std::optional<std::string> path = co_await std::move(opening);
  if (!path) co_return std::optional<PickedFile>{};
  // Reading can take a while, so the blocking calls are kept out of this coroutine.
  auto reading = ui_runtime::spawn_blocking(reading_picked(*path));
  auto f = co_await std::move(reading);
  if (!f) co_return std::unexpected(f.error());
  co_return std::optional<PickedFile>(std::move(*f));
}

Element LiveComposer(const LiveComposerProps& p) {
  const auto app = ui_runtime::use_context<AppStateSignal>();
  const auto draft = ui_runtime::use_signal(std::string());
  const std::string input_id = ui_runtime::use_hook([] { return "live-attach-" + std::to_string(g_next_input_id++); });
  const std::uint64_t chat_id = p.chat_id;
  composer_parts::use_draft_reload(app, draft, chat_id);
  // The field is emptied before `on_send` runs, so a send that fails later
  // can only give its text back as the chat's stored draft: an empty field
  // takes it, a field with new typing keeps what is typed. The stored draft
  // is otherwise empty whenever the field is (typing stores it, a send and
  // a cleared field remove it).
  ui_runtime::use_effect([app, draft, chat_id, on_draft = p.on_draft] {
    const auto& drafts = app.read().drafts;
    const auto it = drafts.find(chat_id);
    if (it == drafts.end() || it->second.empty() || !draft.peek().empty()) return;
    // A copy, so that the text stays valid if the map entry changes during the calls below.
    const std::string given_back = it->second;
    draft.set(given_back);
    if (on_draft) (*on_draft)(given_back);
  });
  const std::optional<FileDialog> dialog = ui_runtime::try_use_context<FileDialog>();
  const std::optional<ToastController> toast = ui_runtime::try_use_context<ToastController>();

  const std::string current = draft.read();
  const bool disabled = p.disabled;
  // Shared by Enter and the Send button. It checks disabled and blank text itself but not
  // generating, which its callers cover: the key handler returns early then, and the button is
  // replaced by Stop. Surrounding space is cut, so a field of blanks sends nothing.
  auto send = [app, draft, chat_id, disabled, on_send = p.on_send, on_draft = p.on_draft] {
    if (disabled) return;
    const std::string t(data::text::trim(draft.peek()));
    if (t.empty()) return;
    app.with_mut([&](state::AppState& s) {
      // A pending quote moves from the reply drafts to the quoted sends, paired with the same
      // trimmed text that on_send receives. Erasing it keeps the quote from going out with the
      // next message as well.
      if (auto it = s.reply_drafts.find(chat_id); it != s.reply_drafts.end()) {
        s.quoted_sends.push_back(state::QuotedSend{chat_id, t, it->second});
        s.reply_drafts.erase(it);
      }
      s.drafts.erase(chat_id);
    });
    on_send(t);
    draft.set(std::string());
    app.with_mut([&](state::AppState& s) { s.drafts.erase(chat_id); });
    if (on_draft) (*on_draft)(std::string());
  };

  Element root = h("div");
  root.cls("relative shrink-0 border-t border-zv-border bg-zv-header px-2 py-2 dark:border-zv-border-dark "
           "dark:bg-zv-header-dark sm:px-3");
  if (p.disabled && (p.disabled_hint || p.hint_action)) {
    Element hint = h("p").cls("mb-2 text-center text-xs text-zv-muted dark:text-zv-muted-dark");
    if (p.disabled_hint) hint.text_child(*p.disabled_hint);
    if (const auto& action = p.hint_action) {
      hint.child(h("button")
                     .attr("type", "button")
                     .cls("ml-2 rounded-md border border-zv-teal px-2 py-0.5 font-semibold text-zv-teal "
                          "hover:bg-zv-teal/10 disabled:opacity-50 dark:border-zv-green dark:text-zv-accent-dark")
                     .flag("disabled", action->busy)
                     .on("click", [cb = action->on_press, busy = action->busy](Event&) {
                       if (!busy) cb();
                     })
                     .text_child(action->label));
    }
    root.child(std::move(hint));
  }
  root.child(composer_parts::quote_strip(app, chat_id));

  Element row = h("div");
  row.cls("flex items-end gap-1.5");
  if (p.on_attach) {
    const bool off = p.disabled || p.attach_disabled;
    row.child(h("input").id(input_id).cls("hidden").attr("type", "file").flag("disabled", off));
    row.child(h("button")
                  .attr("type", "button")
                  .flag("disabled", off)
                  .cls("mb-1 flex h-10 w-10 shrink-0 items-center justify-center rounded-full text-zv-muted "
                       "hover:bg-black/5 disabled:opacity-40 dark:text-zv-muted-dark dark:hover:bg-white/10")
                  .attr("title", p.attach_disabled ? "Connect to send files" : "Attach file")
                  .on("click", [off, on_attach = *p.on_attach, dialog, toast](Event&) {
                    if (off) return;
                    // The application's, not the composer's: a chat opened or
                    // the thread built again while the chooser is up must not
                    // lose the file the user then picks.
                    ui_runtime::spawn_app(attach_picked(dialog, toast, on_attach));
                  })
                  .child(icon(IconKind::AttachFile, "h-5 w-5")));
  }
  // Stays enabled while generating, even with disabled set, so the next message can be typed
  // meanwhile. The placeholder for generating likewise takes precedence over the disabled one.
  row.child(h("textarea")
                .cls("max-h-32 min-h-[40px] flex-1 resize-none rounded-xl border-0 bg-zv-panel px-3 py-2.5 text-[15px] "
                     "text-zv-ink outline-none disabled:opacity-50 dark:bg-zv-panel-dark dark:text-zv-ink-dark")
                .attr("rows", "1")
                .flag("disabled", p.disabled && !p.generating)
                .attr("placeholder", p.generating ? "Generating\u2026"
                                     : p.disabled ? p.disabled_placeholder.value_or("Nothing can be sent here yet")
                                                  : "Type a message")
                .value(current)
                .on("input", [app, draft, chat_id, on_draft = p.on_draft](Event& e) {
                  std::string v = e.form().value;
                  draft.set(v);
                  composer_parts::store_draft(app, chat_id, v);
                  if (on_draft) (*on_draft)(v);
                })
                .on("keydown", [send, skip = p.disabled || p.generating](Event& e) {
                  // Returns before prevent_default, so Enter keeps its normal effect of a new line
                  // here, as Shift+Enter does below.
                  if (skip) return;
                  const auto k = e.keyboard();
                  // A key that ends an input method's composition is not a send.
                  if (k.key != "Enter" || k.modifiers.shift || k.is_composing) return;
                  e.prevent_default();
                  send();
                }));
  if (p.generating) {
    row.child(h("button")
                  .attr("type", "button")
                  .cls("mb-1 flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-red-500 text-white "
                       "hover:bg-red-600")
                  .attr("title", "Stop generating")
                  .on("click", [on_stop = p.on_stop](Event&) {
                    if (on_stop) (*on_stop)();
                  })
                  .child(icon(IconKind::Stop, "h-5 w-5")));
  } else {
    // Disabled by the same blank test that send applies, so the button looks inactive when a click
    // would do nothing.
    row.child(h("button")
                  .attr("type", "button")
                  .flag("disabled", data::text::trim(current).empty() || p.disabled)
                  .cls("mb-1 flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-zv-teal text-white "
                       "hover:bg-zv-teal-dark disabled:opacity-40 dark:bg-zv-green dark:hover:bg-zv-teal")
                  .attr("title", "Send")
                  .on("click", [send](Event&) { send(); })
                  .child(icon(IconKind::Send, "h-5 w-5")));
  }
  root.child(row);
  return root;
}

}  // namespace parlora_ui::components
