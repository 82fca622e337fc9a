#pragma once
// Runs one Python rule on an in-memory text (no module) and applies fixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "checker/checker.hpp"
#include "diagnostics/line_table.hpp"
#include "linter/contexts.hpp"
#include "linter/registry.hpp"
#include "python/parser.hpp"
#include "rules/python/import_collector.hpp"
#include "settings/settings.hpp"

namespace vesk::xref_testing {

inline std::vector<Diagnostic> run_python_rule(std::string_view code, std::string_view source) {
    static const Settings settings{};
    const RuleDescriptor& rule = rule_by_code(code);
    auto* fn = std::get_if<PythonCheck>(&rule.check);
    EXPECT_TRUE(fn && *fn) << code << " has no Python check";
    if (!fn || !*fn) return {};
    LineTable lines(source);
    Checker checker("m/models/a.py", source, lines);
    auto parsed = py::parse_module(source);
    EXPECT_TRUE(parsed) << "test source does not parse";
    if (!parsed) return {};
    auto imports = pyrules::collect_imports(parsed.module->body());
    PythonRuleContext ctx{"m/models/a.py", source, *parsed.module, imports, settings, nullptr};
    (*fn)(ctx, checker);
    return std::move(checker.diagnostics);
}

inline std::string apply_fix(std::string_view source, const Fix& fix) {
    std::vector<Edit> edits = fix.edits;
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
    std::string out(source);
    for (const Edit& e : edits) out.replace(e.start, e.end - e.start, e.new_text);
    return out;
}

inline std::vector<std::string> describe(const std::vector<Diagnostic>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds)
        out.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.code + " " + d.message);
    return out;
}

}  // namespace vesk::xref_testing
