#pragma once
// Runs one Python rule on a text and applies fixes, for the rule tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "checker/checker.hpp"
#include "diagnostics/line_table.hpp"
#include "linter/contexts.hpp"
#include "linter/registry.hpp"
#include "manifest/manifest.hpp"
#include "python/parser.hpp"
#include "settings/settings.hpp"
#include "support/python_rule_fixtures.hpp"

namespace vesk::testing {

using pyfixtures::RunOptions;

// The diagnostics of one Python rule on a text.
inline std::vector<Diagnostic> run_rule(std::string_view code, std::string_view source, const RunOptions& opt = {}) {
    return pyfixtures::run_python_rule(code, source, opt);
}

// The text with the fix's edits applied (they must not overlap).
inline std::string apply_fix(std::string_view source, const Fix& fix) {
    std::vector<Edit> edits = fix.edits;
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
    std::string out(source);
    std::uint64_t limit = out.size();
    for (const Edit& e : edits) {
        EXPECT_LE(e.start, e.end);
        EXPECT_LE(e.end, limit) << "overlapping edits";
        out.replace(e.start, e.end - e.start, e.new_text);
        limit = e.start;
    }
    return out;
}

inline bool parses(std::string_view text) { return static_cast<bool>(py::parse_module(text)); }

// "line:column code message" of each diagnostic, for readable failures.
inline std::vector<std::string> describe(const std::vector<Diagnostic>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds)
        out.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.code + " " + d.message);
    return out;
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace vesk::testing
