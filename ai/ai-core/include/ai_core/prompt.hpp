#pragma once
// The whole chat history as one prompt text, in the catalog entry's style.
#include <span>
#include <string>

#include "ai_core/catalog.hpp"

namespace ai_core {

enum class ChatRole { System, User, Assistant };

struct ChatTurn {
  std::string text;
  ChatRole role = ChatRole::User;
};

namespace prompt {
// ChatML: each turn as "<|im_start|>role\ntext<|im_end|>\n", a last
// assistant turn left open, and otherwise an opened assistant turn at the
// end. Plain: the texts joined by line feeds. Texts go in verbatim.
std::string render_prompt(PromptStyle style, std::span<const ChatTurn> turns);
}  // namespace prompt

}  // namespace ai_core
