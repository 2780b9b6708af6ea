#pragma once
// The demonstration workspace the notes app starts on without a file.
#include "office/notes/model.hpp"

namespace office::notes::seed {

model::NotesWorkspace seed_workspace();

}  // namespace office::notes::seed
