#pragma once
// The sync conflicts of the mailbox as every screen knows them: a watch that
// reads the short conflict list (no file's bytes) every few seconds through
// the API, which never waits on git, and the notice that names the files in
// conflict on any screen but the Drive, where the drive's own banner shows
// both versions and settles them.
#include <cstdint>
#include <vector>

#include <quarn_client/drive.hpp>
#include <quarn_client/handle.hpp>
#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>
#include <ui_runtime/task.hpp>

namespace quarn_app::drive {

// How often the watch reads the list: a conflict a sync round recorded shows
// within this time on whatever screen is open.
inline constexpr std::uint64_t kConflictLookMs = 2000;

struct ConflictWatch {
  // The items in conflict, names and paths only (their versions left empty).
  ui_runtime::Signal<std::vector<quarn_client::drive::FileConflict>> known;
  friend bool operator==(const ConflictWatch&, const ConflictWatch&) = default;
};

// A watch owned by the calling component, reading through the handle `api`
// holds at each look (none: nothing is in conflict).
ConflictWatch use_conflict_watch(ui_runtime::Signal<quarn_client::handle::ApiHandlePtr> api);

// "“a.txt” was changed on two devices." for one item; the names of all of
// them, joined, for several.
std::string conflict_notice_text(const std::vector<quarn_client::drive::FileConflict>& known);

struct ConflictNoticeProps {
  bool on_drive = false;  // the Drive's banner shows them there
  ui_runtime::Callback<void()> open_drive;
  friend bool operator==(const ConflictNoticeProps&, const ConflictNoticeProps&) = default;
};
// Reads the watch the frame provides; nothing without one.
ui_runtime::Element ConflictNotice(const ConflictNoticeProps& props);

}  // namespace quarn_app::drive
