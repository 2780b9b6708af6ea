#pragma once
// The one component through which the drive shows an opened office file: it
// renders the app host the payload's kind asks for (text editor, word
// processor, spreadsheet, slides, notes or the media viewer) with the file's
// name, the drive's save and dirty-flag callbacks and the read-only flag,
// and adds nothing around it.
#include <cstdint>
#include <string>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

#include "office_ui/hosts/prepared_open.hpp"

namespace office_ui::hosts {

struct MountPreparedAppProps {
  PreparedOpen prepared;
  std::string file_name;
  ui_runtime::Callback<void(std::vector<std::uint8_t>)> on_save;
  ui_runtime::Callback<void(bool)> on_dirty;
  bool read_only = false;
  // A copy saved beside the file under the name given; the word processor
  // offers it at the first save of a file it could not keep whole.
  ui_runtime::Callback<void(std::string, std::vector<std::uint8_t>)> on_save_as = {};
  friend bool operator==(const MountPreparedAppProps&, const MountPreparedAppProps&) = default;
};
ui_runtime::Element MountPreparedApp(const MountPreparedAppProps& props);

}  // namespace office_ui::hosts
