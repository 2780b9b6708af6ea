#pragma once
// The write pass's journal: every file one pass writes or removes, kept whole
// in the repository's own folder before the working tree is touched, so that
// a pass killed half-way is finished at the next opening instead of leaving
// some of its files new and the others old (a session advanced without the
// message row it sealed, or the reverse).
#include <optional>
#include <string>
#include <vector>

#include "db_core/error.hpp"
#include "db_core/storage.hpp"
#include "git_core/repo.hpp"

namespace db_core::flush_journal {

// One working-tree file: its new bytes, or nothing when it goes.
using Step = git_core::FileChange;

// Where the journal of the working tree lives; nothing when the tree has no
// repository folder of its own to hold it.
std::optional<std::string> journal_path(const std::string& workdir);

// The steps in their binary form, and read back; a cut or altered text reads
// as nothing.
std::string encode(const std::vector<Step>& steps);
std::optional<std::vector<Step>> decode(std::string_view text);

// Writes and removes the steps' files in order, staging them with one write
// of the index.
DbResult<void> apply(const git_core::NativeRepo& repo, const std::vector<Step>& steps);

// Applies the steps as one: with more than one, the journal reaches the disk
// first and goes once all are in place. With `commit_as` the index is also
// committed in the same pass over it, after the paths of `adopt` the index
// lacks are staged; answers whether a commit was made.
DbResult<bool> apply_whole(const git_core::NativeRepo& repo, const std::vector<Step>& steps,
                           const git_core::Signature* commit_as = nullptr,
                           const std::vector<std::string>& adopt = {});

// Finishes the pass a kill interrupted, when its journal is there, and drops
// a journal that was never wholly written. True when a pass was finished.
DbResult<bool> finish_interrupted(const git_core::NativeRepo& repo);

}  // namespace db_core::flush_journal
