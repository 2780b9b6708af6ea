#pragma once
// Pieces both composers share: the quote strip, the draft reload and the
// mirroring of the draft into the interface state.
#include <cstdint>
#include <string>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

#include "parlora_ui/components/layout.hpp"

namespace parlora_ui::components::composer_parts {

// The waiting reply quote of `chat_id` with its clear button, or nothing.
ui_runtime::Element quote_strip(AppStateSignal app, std::uint64_t chat_id);
// Reloads `draft` from the chat's stored draft at the first render and
// whenever `chat_id` changes.
void use_draft_reload(AppStateSignal app, ui_runtime::Signal<std::string> draft, std::uint64_t chat_id);
// Stores `value` as the chat's draft (an empty value removes it).
void store_draft(AppStateSignal app, std::uint64_t chat_id, const std::string& value);

}  // namespace parlora_ui::components::composer_parts
