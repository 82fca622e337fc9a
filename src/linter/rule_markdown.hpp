#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "checker/registry.hpp"

namespace vesk {

// Where the project's documentation lives; a rule's page is
// "{root}en/latest/rules/{code}.html".
inline constexpr std::string_view DOCS_ROOT_URI = "https://vesk.readthedocs.io/";

std::string rule_help_uri(std::string_view code);

// A rule's Markdown explanation: heading, summary, version range, doc.
std::string rule_markdown(const RuleDescriptor& rule);

// {code, doc, max_odoo_version, min_odoo_version, name, summary}
nlohmann::json rule_json(const RuleDescriptor& rule);

// rule_json of every rule, in registry order.
nlohmann::json all_rules_json();

}  // namespace vesk
