#pragma once
// The bodies that new pages start from.
#include <string_view>
#include <vector>

#include "office/notes/model.hpp"

namespace office::notes::templates {

// The template's blocks, with ids made of the page id and a fixed suffix.
std::vector<model::Block> template_body(model::TemplateKind kind, std::string_view page_id);
// Records the kind in the page and replaces its whole body by the template's.
void apply_template(model::Page& page, model::TemplateKind kind, std::string_view page_id);

}  // namespace office::notes::templates
