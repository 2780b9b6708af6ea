#pragma once
// The "Demo" folder of the own drive: one sample of each kind the office
// apps open. Seeding stores only what the own scope lacks, so a demo file
// the user edited is never written over.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <ui_runtime/reactive.hpp>
#include <ui_runtime/task.hpp>

#include "quarn_client/handle.hpp"

namespace quarn_app::drive {

using Bytes = std::vector<std::uint8_t>;

// The demo files in their order, each (path, bytes); a file whose builder
// fails is left out.
std::vector<std::pair<std::string, Bytes>> demo_files();
// One red pixel as a PNG, and a one-page PDF that shows "Hello Drive".
Bytes pixel_png();
Bytes hello_pdf();

// True when this run stored at least one file.
ui_runtime::Task<bool> seed_demo(quarn_client::handle::ApiHandlePtr api);
// The page's start-up: the chat attachments into the drive, then the demo
// folder; both counters grow by one when seeding stored anything.
ui_runtime::Task<void> startup_task(quarn_client::handle::ApiHandlePtr api, ui_runtime::Signal<std::uint64_t> volume_tick,
                                    ui_runtime::Signal<std::uint64_t> usage_tick);

}  // namespace quarn_app::drive
