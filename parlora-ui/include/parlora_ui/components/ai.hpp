#pragma once
// The local assistant's prompts inside a chat thread: the clarifying
// question it asks and the approval it needs before running a tool.
#include <optional>
#include <string>
#include <vector>

#include <ui_runtime/element.hpp>
#include <ui_runtime/reactive.hpp>

namespace parlora_ui::components {

struct AiClarificationCardProps {
  std::string question;
  std::vector<std::string> options;
  ui_runtime::Callback<void(std::string)> on_answer;
  friend bool operator==(const AiClarificationCardProps&, const AiClarificationCardProps&) = default;
};
ui_runtime::Element AiClarificationCard(const AiClarificationCardProps& props);

struct ToolConfirmBannerProps {
  std::string summary;
  std::optional<std::string> detail;
  ui_runtime::Callback<void()> on_accept;
  ui_runtime::Callback<void()> on_reject;
  friend bool operator==(const ToolConfirmBannerProps&, const ToolConfirmBannerProps&) = default;
};
ui_runtime::Element ToolConfirmBanner(const ToolConfirmBannerProps& props);

}  // namespace parlora_ui::components
