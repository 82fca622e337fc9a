#pragma once
// XML ids that a module's Python creates when it is installed rather than
// its data files.
#include <string>
#include <string_view>
#include <unordered_set>

#include "manifest/manifest.hpp"

namespace vesk {

// The ids of the views that `website` generates from a module's manifest (`configurator_snippets` and
// `new_page_templates`) when the module is installed: snippet copies `website.configurator_*` and
// `website.new_page_template_*` (the module part comes from the snippet's key, `website` when it has
// none) and the module's own `new_page_template_sections_*` pages.
void add_website_generated_view_ids(const Manifest& manifest, std::string_view module,
                                    std::unordered_set<std::string>& out);

}  // namespace vesk
