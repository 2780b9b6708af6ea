#pragma once
// The demonstration workspace the notes app starts on without a file.
#include "office/notes/model.hpp"

namespace office::notes::seed {

model::NotesWorkspace seed_workspace();
// The column chart every inserted chart starts from, as its JSON object.
// It stands in for the chart module's sample until notes hold that model.
support::Json sample_column_chart(std::string_view title);

}  // namespace office::notes::seed
