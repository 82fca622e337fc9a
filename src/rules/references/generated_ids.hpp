#pragma once
// XML ids that a module's Python creates when it is installed rather than
// its data files.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "manifest/manifest.hpp"

namespace vesk {

// The ids of the views that `website` generates from a module's manifest (`configurator_snippets` and
// `new_page_templates`) when the module is installed: snippet copies `website.configurator_*` and
// `website.new_page_template_*` (the module part comes from the snippet's key, `website` when it has
// none) and the module's own `new_page_template_sections_*` pages.
void add_website_generated_view_ids(const Manifest& manifest, std::string_view module,
                                    std::unordered_set<std::string>& out);

// The names that `ir.model.data._update_xmlids` calls give to records as they run, read from a
// Python source or a data file. A name written as a literal is indexed with the module's ids and is
// not kept here; a formatted one ("account.{company.id}_{xmlid}") is kept as a pattern, a placeholder
// reading a record id (`company.id`, `res_id`) standing for digits and any other for one or more
// characters. A name computed otherwise, or formatted without a literal "module." in front, is not
// knowable and is not kept: it exempts no id, since one such call in a module would otherwise hide
// every missing id of that module.
struct UpdatedXmlIds {
    struct Piece {
        enum class Kind { Text, Digits, Any } kind = Kind::Text;
        std::string text;
    };
    struct Pattern {
        std::string module;
        std::vector<Piece> pieces;  // what follows "module."

        bool matches(std::string_view name) const;  // `name` without its module part
    };
    std::vector<Pattern> patterns;

    // Whether a call met so far may create `module.name`: a pattern of that module matches it.
    bool may_create(std::string_view module, std::string_view name) const;
};

// Adds the `_update_xmlids` calls of one file: in Python the arguments of each call, in a data file
// the text of each `<function name="_update_xmlids">` element.
void scan_updated_xml_ids(std::string_view text, bool python, UpdatedXmlIds& out);

}  // namespace vesk
