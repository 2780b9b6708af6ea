#pragma once
// The "Mount folder" chooser. It needs the toolkit, so it lives with the
// screens and not in the runtime-free core.
#include "parlora_ui/volume/native.hpp"

namespace parlora_ui::volume {

// Shows the system's folder chooser titled "Mount folder" and opens the
// chosen folder; closing it without a choice gives VolumeErrorKind::Cancelled.
VolumeResult<NativeVolume> pick_native_volume();

}  // namespace parlora_ui::volume
