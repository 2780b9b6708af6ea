#pragma once
// Text edits of one block and page-title lookup. Offsets count Unicode
// scalar values of the block's text; a text edit keeps the runs it does not
// touch, so a block keeps its mixed formatting.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "office/notes/model.hpp"

namespace office::notes::blocks {

// Inserts at min(offset, length) into the run holding the character before
// it (the first run at the start); returns the offset after the inserted
// text. Blocks without text are left alone and the offset comes back
// unchanged.
std::uint64_t insert_text(model::Block& block, std::uint64_t offset, std::string_view text);
// The two halves of a text block split at min(offset, length), the right
// half under `new_id`; none for other kinds.
std::optional<std::pair<model::Block, model::Block>> split_block(const model::Block& block, std::uint64_t offset,
                                                                  std::string new_id);
void delete_range(model::Block& block, std::uint64_t from, std::uint64_t to);
// The runs covering characters [from, to), each cut to the range; runs left
// with no text are dropped.
std::vector<model::TextRun> runs_between(const model::Block& block, std::uint64_t from, std::uint64_t to);
// The style (an empty run) text typed at `offset` takes.
model::TextRun run_at(const model::Block& block, std::uint64_t offset);
// `head` followed by `tail`'s text from character `from`, every run kept.
// A block left with no text keeps one empty run in the style at its end.
void join_blocks(model::Block& head, const model::Block& tail, std::uint64_t from);
// The first page, in notebook, tree and page order, whose lower-cased title
// equals the trimmed, lower-cased title.
std::optional<std::string> resolve_page_title(const model::NotesWorkspace& ws, std::string_view title);

// Unicode helpers shared by the notes modules.
std::size_t char_count(std::string_view s);
// Byte offset of the character at index `chars` (the length when past it).
std::size_t byte_offset(std::string_view s, std::uint64_t chars);
// Full Unicode lower-casing; ASCII text takes a fast path.
std::string lower(std::string_view s);
// The same into `out`, whose storage is reused.
void lower_into(std::string& out, std::string_view s);
// Without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace office::notes::blocks
