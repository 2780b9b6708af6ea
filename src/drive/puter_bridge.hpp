#pragma once
// The embedded apps' file system and key-value store inside the drive: an
// app's frame posts "puter-drive" requests to the page; the listener script
// takes only those of the apps' own host whose source is a frame the apps
// host mounted, names the app by that frame's address, and hands each over
// the script channel with a number of its own; the loop serves it against
// the page's current volume (off the interface thread) and the script posts
// the reply with that number's frame, to the apps' origin only.
//
// App "a" keeps its files under "Apps/a/fs" and its pairs as JSON files
// under "Apps/a/kv".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <parlora_ui/volume/backend.hpp>
#include <ui_runtime/reactive.hpp>
#include <ui_runtime/task.hpp>

#include "support/json.hpp"

namespace quarn_app::drive::puter_bridge {

namespace vol = parlora_ui::volume;
using support::Json;
template <typename T>
using Op = std::expected<T, std::string>;

// Serves one request. `frame_app` is the app of the frame that sent it, as
// the listener found it; a request naming another app is refused. Without
// it (a caller of our own) the request's "driveApp" is taken as it is.
// Never fails: every failure is a reply with "ok" false.
Json handle_request(const vol::VolumeBackend& volume, const Json& request,
                    const std::optional<std::string>& frame_app = std::nullopt);

// The listener script the loop installs in the page.
std::string listener_script();
// Installs the listener and serves requests until the channel fails.
ui_runtime::Task<void> spawn_bridge_loop(ui_runtime::Signal<vol::Volume> volume);

std::string norm(std::string_view path);
std::string fs_drive_path(std::string_view app, std::string_view rel);
std::string kv_drive_path(std::string_view app, std::string_view key);
std::string encode_key(std::string_view key);
std::string urldecode_key(std::string_view name);
Op<std::vector<std::uint8_t>> decode_b64(std::string_view text);
Json file_item(std::string_view path, std::optional<std::uint64_t> size, bool is_dir);
Op<void> ensure_dir(const vol::VolumeBackend& volume, std::string_view path);
// The app's "fs" and "kv" folders and any `more` folders, made sure of with
// one walk of the app's area.
Op<void> ensure_app_roots(const vol::VolumeBackend& volume, std::string_view app,
                          const std::vector<std::string>& more = {});

}  // namespace quarn_app::drive::puter_bridge
