/*
 * Renders rule descriptors as a documentation link, as Markdown and as JSON. The Markdown and JSON
 * forms read the same descriptor fields and trim the documentation text alike, so a field added to
 * one usually belongs in the other.
 */
#include "linter/rule_markdown.hpp"

#include <fmt/format.h>

#include "platform/unicode.hpp"

namespace vesk {

std::string rule_help_uri(std::string_view code) {
    return fmt::format("{}en/latest/rules/{}.html", DOCS_ROOT_URI, code);
}

std::string rule_markdown(const RuleDescriptor& rule) {
    // The version line below has three forms; a rule with neither bound gets none.
    std::string out = fmt::format("# {} ({})\n\n{}\n", rule.name, rule.code, rule.summary);
    if (rule.since && rule.until)
        out += fmt::format("\nApplies to Odoo {} to {}.\n", rule.since->to_string(), rule.until->to_string());
    else if (rule.since)
        out += fmt::format("\nApplies to Odoo {} and later.\n", rule.since->to_string());
    else if (rule.until)
        out += fmt::format("\nApplies to Odoo {} and earlier.\n", rule.until->to_string());
    auto doc = unicode::trim_whitespace(rule.doc);
    // A rule whose explanation is not written yet shows its summary only.
    if (!doc.empty()) out += fmt::format("\n{}\n", doc);
    return out;
}

nlohmann::json rule_json(const RuleDescriptor& rule) {
    auto version = [](const std::optional<OdooVersion>& v) {
        // An open bound becomes null instead of a missing key, so every object carries the same
        // six keys.
        return v ? nlohmann::json(v->to_string()) : nlohmann::json(nullptr);
    };
    return nlohmann::json{{"code", rule.code},
                          {"doc", unicode::trim_whitespace(rule.doc)},
                          {"max_odoo_version", version(rule.until)},
                          {"min_odoo_version", version(rule.since)},
                          {"name", rule.name},
                          {"summary", rule.summary}};
}

nlohmann::json all_rules_json() {
    // Starting from an explicit array makes an empty rule table serialize as [] and not as null.
    auto out = nlohmann::json::array();
    for (const auto& rule : RULES) out.push_back(rule_json(rule));
    return out;
}

}  // namespace vesk
