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

#include <cstdint>
#include <utility>

#include <ui_runtime/events.hpp>

#include "parlora_ui/components/buttons.hpp"

namespace parlora_ui::components {

// --- The dialog that picks, downloads and loads a model.
struct AiModelChoice {
  std::string id;
  std::string label;
  friend bool operator==(const AiModelChoice&, const AiModelChoice&) = default;
};

struct AiLoadDialogProps {
  bool open = false;
  std::vector<AiModelChoice> models;
  std::string selected;
  bool busy = false;
  std::optional<std::pair<std::uint8_t, std::string>> progress;
  std::string error;
  std::string compute;
  bool selected_loaded = false;
  MouseHandler on_close;
  ui_runtime::Callback<void(std::string)> on_select;
  ui_runtime::Callback<void()> on_start;
  // The selected model's files are in the cache: "Load", nothing to download.
  bool selected_cached = false;
  // The check its files get ("Checked against the catalog's SHA-256 digest."),
  // said under the choice before anything is downloaded.
  std::string check;
  // Stops the work in progress: Cancel calls it while busy, and the close
  // button then puts the dialog away while the work goes on. Without it both
  // do nothing while busy.
  std::optional<ui_runtime::Callback<void()>> on_cancel;
  // "Choose a model file…": a GGUF the user has, for the selected model.
  std::optional<ui_runtime::Callback<void()>> on_choose_file;
  // The chosen file and the check it will get, shown before it loads; the
  // primary button then loads it.
  std::optional<std::pair<std::string, std::string>> chosen_file;
  friend bool operator==(const AiLoadDialogProps&, const AiLoadDialogProps&) = default;
};
// Idle: "Download & load", "Load" (cached), "Load file" (a chosen file) or
// "Open chat" (loaded); busy: "Working…", and Cancel stops the work.
ui_runtime::Element AiLoadDialog(const AiLoadDialogProps& props);

// --- The model storage panel.
enum class AiModelCacheState : std::uint8_t { NotCached, Cached, Loaded };
// "Not in cache", "In cache", "Loaded".
const char* cache_state_text(AiModelCacheState state);

struct AiModelRow {
  std::string id;
  std::string name;
  std::string size_label;
  AiModelCacheState state = AiModelCacheState::NotCached;
  friend bool operator==(const AiModelRow&, const AiModelRow&) = default;
};

struct AiModelManagePanelProps {
  std::optional<std::string> loaded;
  std::string storage;
  std::vector<AiModelRow> rows;
  std::optional<std::string> confirm_clear;
  ui_runtime::Callback<void(std::string)> on_clear;
  ui_runtime::Callback<void(std::string)> on_confirm_clear;
  ui_runtime::Callback<void()> on_cancel_clear;
  std::optional<ui_runtime::Callback<void(std::string)>> on_load;
  friend bool operator==(const AiModelManagePanelProps&, const AiModelManagePanelProps&) = default;
};
ui_runtime::Element AiModelManagePanel(const AiModelManagePanelProps& props);

// --- The local assistant's chat page.
struct AiChatPageProps {
  std::string model_name;
  std::optional<ui_runtime::Element> menu;
  std::optional<ui_runtime::Callback<void(std::string)>> on_send;
  bool composer_disabled = false;
  std::optional<std::string> composer_hint;
  bool generating = false;
  std::optional<ui_runtime::Callback<void()>> on_stop;
  friend bool operator==(const AiChatPageProps&, const AiChatPageProps&) = default;
};
ui_runtime::Element AiChatPage(const AiChatPageProps& props);

}  // namespace parlora_ui::components
