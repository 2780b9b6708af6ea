#pragma once
// The small caps heading of a panel section, shared by the contact and
// connectivity panels.
namespace parlora_ui::components {

inline constexpr const char* kSectionTitleClass =
    "text-xs font-medium uppercase tracking-wide text-zv-teal dark:text-zv-accent-dark";

}  // namespace parlora_ui::components
