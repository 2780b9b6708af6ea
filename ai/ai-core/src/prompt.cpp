#include "ai_core/prompt.hpp"

namespace ai_core::prompt {

namespace {
const char* role_name(ChatRole r) {
  switch (r) {
    case ChatRole::System: return "system";
    case ChatRole::User: return "user";
    case ChatRole::Assistant: return "assistant";
  }
  return "user";
}
}  // namespace

std::string render_prompt(PromptStyle style, std::span<const ChatTurn> turns) {
  std::string out;
  if (style == PromptStyle::Plain) {
    for (std::size_t i = 0; i < turns.size(); ++i) {
      if (i > 0) out += '\n';
      out += turns[i].text;
    }
    return out;
  }
  for (std::size_t i = 0; i < turns.size(); ++i) {
    out += "<|im_start|>";
    out += role_name(turns[i].role);
    out += '\n';
    out += turns[i].text;
    const bool open_reply = i + 1 == turns.size() && turns[i].role == ChatRole::Assistant;
    if (!open_reply) out += "<|im_end|>\n";
  }
  if (turns.empty() || turns.back().role != ChatRole::Assistant) out += "<|im_start|>assistant\n";
  return out;
}

}  // namespace ai_core::prompt
