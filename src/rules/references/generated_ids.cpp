#include "rules/references/generated_ids.hpp"

#include <set>
#include <utility>
#include <vector>

namespace vesk {

namespace {

using Kind = ManifestExpr::Kind;

// The snippet names at the leaves of a structure of dicts and lists.
void snippet_names(const ManifestExpr& value, std::set<std::string>& out) {
    if (value.kind == Kind::List || value.kind == Kind::Tuple) {
        for (const std::string& name : literal_str_items(value)) out.insert(name);
    } else if (value.kind == Kind::Dict) {
        for (std::size_t i = 0; i < value.entry_count(); ++i) snippet_names(value.val(i), out);
    }
}

std::set<std::string> snippet_names(const ManifestExpr& value) {
    std::set<std::string> out;
    snippet_names(value, out);
    return out;
}

// "module.name" of a snippet key, `website` when the key has no module part.
std::pair<std::string, std::string> split_snippet_key(std::string_view key) {
    std::size_t dot = key.find('.');
    if (dot == std::string_view::npos) return {"website", std::string(key)};
    return {std::string(key.substr(0, dot)), std::string(key.substr(dot + 1))};
}

void add_wrapped(std::unordered_set<std::string>& out, std::string_view snippet, std::string_view prefix) {
    auto [module, name] = split_snippet_key(snippet);
    out.insert(module + "." + std::string(prefix) + name);
}

}  // namespace

void add_website_generated_view_ids(const Manifest& manifest, std::string_view module,
                                    std::unordered_set<std::string>& out) {
    if (const ManifestExpr* configurator = manifest.get("configurator_snippets");
        configurator && configurator->kind == Kind::Dict) {
        for (const std::string& snippet : snippet_names(*configurator)) add_wrapped(out, snippet, "configurator_");
        for (std::size_t i = 0; i < configurator->entry_count(); ++i) {
            const ManifestExpr& page = configurator->key(i);
            if (!page.is_string() || page.value == "_") continue;
            for (const std::string& snippet : literal_str_items(configurator->val(i)))
                add_wrapped(out, snippet, "configurator_" + page.value + "_");
        }
    }
    const ManifestExpr* templates = manifest.get("new_page_templates");
    if (!templates || templates->kind != Kind::Dict) return;
    for (const std::string& snippet : snippet_names(*templates)) add_wrapped(out, snippet, "new_page_template_");
    for (std::size_t g = 0; g < templates->entry_count(); ++g) {
        const ManifestExpr& group = templates->key(g);
        const ManifestExpr& by_name = templates->val(g);
        if (!group.is_string()) continue;
        for (const std::string& snippet : snippet_names(by_name))
            add_wrapped(out, snippet, "new_page_template_" + group.value + "_");
        if (by_name.kind != Kind::Dict) continue;
        for (std::size_t t = 0; t < by_name.entry_count(); ++t) {
            const ManifestExpr& name = by_name.key(t);
            if (!name.is_string()) continue;
            const std::string prefix = group.value + "_" + name.value;
            out.insert(std::string(module) + ".new_page_template_sections_" + prefix);
            for (const std::string& snippet : literal_str_items(by_name.val(t)))
                add_wrapped(out, snippet, "new_page_template_" + prefix + "_");
        }
    }
}

}  // namespace vesk
