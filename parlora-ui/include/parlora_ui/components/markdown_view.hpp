#pragma once
// Markdown as the local assistant writes it, rendered straight into elements:
// text only ever becomes text nodes, raw HTML is dropped, link and image
// destinations pass a scheme filter, and fenced code is coloured.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ui_runtime/element.hpp>

namespace parlora_ui::components {

namespace markdown_view {

// An inline style open at some point of the text, kept in opening order.
enum class InlineStyle : std::uint8_t { Emphasis, Strong, Strikethrough };

// A block container that is still open while the parser walks its content.
enum class ContainerKind : std::uint8_t { Quote, List, Item };
struct OpenContainer {
  ContainerKind kind = ContainerKind::Quote;
  bool ordered = false;  // lists: the list has a start number
  std::vector<ui_runtime::Element> children;
};

// Containers nested deeper than this are not opened: their content goes into
// the deepest container kept.
inline constexpr std::size_t kMaxContainerDepth = 32;

// The rendered top-level blocks of `text`. Never fails.
std::vector<ui_runtime::Element> markdown_blocks(std::string_view text);

// What the last call gave for each top-level block, with the block's parse
// events: a block whose events are the same again is not built again, and
// its elements (the same ones) let a diff pass it by.
struct BlockMemo {
  std::vector<std::string> keys;
  std::vector<std::optional<std::vector<ui_runtime::Element>>> blocks;  // none: not reusable
};
// The same blocks as above, reusing and refreshing `memo`.
std::vector<ui_runtime::Element> markdown_blocks(std::string_view text, BlockMemo& memo);

// Empties a non-empty `text` buffer into one inline node appended to
// `target`: a span, wrapped once per open style (the last opened innermost)
// and, when `link` is given and its destination accepted, in an anchor.
void flush_text(std::string& text, std::vector<ui_runtime::Element>& target, const std::vector<InlineStyle>& styles,
                const std::string* link);

// Places a finished block: into the innermost open list item or block quote,
// else into `blocks`.
void push_block(std::vector<ui_runtime::Element>& blocks, std::vector<OpenContainer>& open,
                ui_runtime::Element block);

// The `code` element of a code block; coloured when `language` (a fence's
// first word) names a language the highlighter knows.
ui_runtime::Element highlight_code(std::string_view language, std::string_view code);

}  // namespace markdown_view

struct MarkdownViewProps {
  std::string text;  // the Markdown source
  friend bool operator==(const MarkdownViewProps&, const MarkdownViewProps&) = default;
};
ui_runtime::Element MarkdownView(const MarkdownViewProps& props);

}  // namespace parlora_ui::components
