#pragma once
// What the ZIP volume and the archive writer share: the user's texts for the
// reader's and writer's error codes.
#include <zip.h>

#include <string>

namespace parlora_ui::volume::detail {

// "invalid Zip archive: " and the reason for a malformed archive,
// "unsupported Zip archive: " for a method we cannot read, "i/o error: " for
// a failing source, and the fixed texts for a missing entry and passwords.
std::string zip_message(zip_error_t* error);
std::string zip_message(int code);

}  // namespace parlora_ui::volume::detail
