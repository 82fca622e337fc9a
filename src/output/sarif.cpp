/*
 * Builds the SARIF log as a JSON value in two passes. The first turns the registry into rule
 * objects and notes the index of each code; the second turns each diagnostic into a result that
 * refers back to its rule by that index. The finished arrays are then moved into the driver, the
 * run and the log, so neither may be used afterwards.
 */
#include "output/sarif.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "checker/registry.hpp"
#include "linter/rule_markdown.hpp"
#include "output/text.hpp"
#include "output/formats.hpp"

namespace vesk {

namespace {

// Serves both a rule's default and its results, so the two cannot disagree for one code.
std::string_view level(std::string_view code) { return is_error_code(code) ? "error" : "warning"; }

nlohmann::json rule_object(const RuleDescriptor& rule) {
    return {
        {"defaultConfiguration", {{"level", level(rule.code)}}},
        {"fullDescription", {{"text", rule.summary}}},
        {"help", {{"markdown", rule_markdown(rule)}, {"text", rule.summary}}},
        {"helpUri", rule_help_uri(rule.code)},
        {"id", rule.code},
        {"name", rule.name},
        {"shortDescription", {{"text", rule.summary}}},
    };
}

}  // namespace

nlohmann::json render_sarif(std::span<const Diagnostic> diagnostics) {
    std::unordered_map<std::string_view, std::size_t> positions;
    auto rules = nlohmann::json::array();
    for (std::size_t i = 0; i < RULES.size(); ++i) {
        // The index recorded here must equal the rule's place in `rules`, as `ruleIndex` refers to
        // it: skipping or reordering a push would point results at the wrong rule.
        positions.emplace(RULES[i].code, i);
        rules.push_back(rule_object(RULES[i]));
    }

    auto results = nlohmann::json::array();
    for (const auto& d : diagnostics) {
        // SARIF regions start at line 1, column 1; a finding placed at 0
        // (a whole-file finding) is written at the first position.
        nlohmann::json region = {{"startColumn", std::max<std::uint64_t>(d.column, 1)},
                                 {"startLine", std::max<std::uint64_t>(d.line, 1)}};
        nlohmann::json location = {
            {"physicalLocation", {{"artifactLocation", {{"uri", display_path(d.path)}}}, {"region", std::move(region)}}}};
        // `locations` needs the explicit array: bare braces around a single JSON value may be
        // taken as that value itself.
        nlohmann::json result = {
            {"level", level(d.code)},
            {"locations", nlohmann::json::array({std::move(location)})},
            {"message", {{"text", d.message}}},
            {"ruleId", d.code},
        };
        // A code without a registry entry gets no `ruleIndex`; a default of 0 would name the first
        // rule.
        if (auto it = positions.find(d.code); it != positions.end()) result["ruleIndex"] = it->second;
        results.push_back(std::move(result));
    }

    nlohmann::json driver = {
        {"informationUri", DOCS_ROOT_URI},
        {"name", "vesk"},
        {"rules", std::move(rules)},
        {"version", PROGRAM_VERSION},
    };
    nlohmann::json run = {{"results", std::move(results)}, {"tool", {{"driver", std::move(driver)}}}};
    return {
        {"$schema", SARIF_SCHEMA_URI},
        {"runs", nlohmann::json::array({std::move(run)})},
        {"version", "2.1.0"},
    };
}

}  // namespace vesk
