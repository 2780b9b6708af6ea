#pragma once
// The write pass's journal: every file one pass writes or removes, kept in
// the repository's own folder before the working tree is touched (a file git
// is to hold by the id of its object, already stored), so that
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

// One step as the journal keeps it: a written file's bytes, or the id of
// the git object that holds them; neither for a removal.
struct Entry {
  std::string path;
  std::optional<Bytes> bytes;
  std::optional<std::string> object;
};

// The steps in their binary form, and read back; a cut or altered text reads
// as nothing. A step with an entry in `objects` is kept as that object's id.
std::string encode(const std::vector<Step>& steps, const std::vector<std::optional<std::string>>& objects = {});
std::optional<std::vector<Entry>> decode(std::string_view text);

// Writes and removes the steps' files in order, staging them with one write
// of the index.
DbResult<void> apply(const git_core::NativeRepo& repo, const std::vector<Step>& steps);

// Applies the steps as one: with more than one, the journal reaches the disk
// first and goes once all are in place. The contents git will hold are
// stored as its objects before the journal, which names them by id, so a
// large file reaches the disk twice (object and file), not three times. With `commit_as` the index is also
// committed in the same pass over it, after the paths of `adopt` the index
// lacks are staged; answers whether a commit was made.
DbResult<bool> apply_whole(const git_core::NativeRepo& repo, const std::vector<Step>& steps,
                           const git_core::Signature* commit_as = nullptr,
                           const std::vector<std::string>& adopt = {});

// Finishes the pass a kill interrupted, when its journal is there, and drops
// a journal that was never wholly written. True when a pass was finished.
DbResult<bool> finish_interrupted(const git_core::NativeRepo& repo);

}  // namespace db_core::flush_journal
