/*
 * Runs a single rule on one module of the fixture tree and turns its findings into sorted
 * "path:line: message" strings. `run_module_rule` calls a check function directly, `run_xml_rule`
 * goes through the XML pass with one rule selected; both build the module with `fixture_module`,
 * use a fresh `SourceCache` and end in `render`. Tests build their expected strings with `where`
 * and take line numbers from `line_of`, so moving lines in a fixture does not break them. `render`
 * sorts its result, so expected lists have to be sorted as well.
 */
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "checker/contexts.hpp"
#include "linter/lint.hpp"
#include "checker/registry.hpp"
#include "manifest/manifest.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"
#include "support/rule_fixtures.hpp"

namespace vesk::testing {

// `canonical` resolves links and throws if the folder does not exist. `render` strips this exact
// spelling, so module folders should be built from it.
inline std::filesystem::path fixtures() { return std::filesystem::canonical(std::filesystem::path(VESK_TEST_DIR) / "fixtures"); }

inline Module fixture_module(const std::filesystem::path& dir) {
    Module module;
    module.name = dir.filename().string();
    module.dir = dir;
    module.manifest_path = dir / "__manifest__.py";
    // If the manifest does not parse, `module.manifest` is left as it was constructed and the rule
    // runs on a module without one.
    if (auto parsed = Manifest::parse(read_text(module.manifest_path)))
        module.manifest = std::make_shared<const Manifest>(std::move(*parsed));
    return module;
}

// 1-based line of the first line of a fixture file holding `needle`.
inline std::uint64_t line_of(const std::string& rel, std::string_view needle, int nth = 1) {
    std::string text = read_text(fixtures() / rel);
    std::size_t at = text.find(needle);
    while (--nth > 0 && at != std::string::npos) at = text.find(needle, at + 1);
    EXPECT_NE(at, std::string::npos) << needle;
    // Counts the newlines before the match, so a match in the first line gives 1.
    return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// "relative/path:line: message", path relative to the fixtures folder.
inline std::string where(const std::string& rel, std::uint64_t line, const std::string& message) {
    return rel + ":" + std::to_string(line) + ": " + message;
}

inline std::vector<std::string> render(const std::vector<Diagnostic>& diagnostics, std::string_view code) {
    std::vector<std::string> out;
    const std::string root = fixtures().generic_string() + "/";
    for (const Diagnostic& d : diagnostics) {
        EXPECT_EQ(d.code, code);
        std::string path = std::filesystem::path(d.path).generic_string();
        // A path outside the fixtures folder, or one given relative to the working folder, is kept
        // as it is.
        if (path.starts_with(root)) path = path.substr(root.size());
        out.push_back(where(path, d.line, d.message));
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

inline std::vector<std::string> run_module_rule(ModuleCheck check, const std::filesystem::path& dir,
                                                std::string_view code, std::vector<std::filesystem::path> addons = {}) {
    Module module = fixture_module(dir);
    Settings settings;
    settings.addons_paths = std::move(addons);
    SourceCache cache;
    std::vector<Diagnostic> out;
    ModuleRuleContext ctx{module, settings, cache};
    check(ctx, out);
    return render(out, code);
}

inline std::vector<std::string> run_xml_rule(std::string_view code, const std::filesystem::path& dir,
                                             std::vector<std::filesystem::path> addons = {}) {
    Module module = fixture_module(dir);
    Settings settings;
    settings.addons_paths = std::move(addons);
    SourceCache cache;
    // The XML pass takes a list of rules; a list of one keeps findings of other rules out of the
    // result.
    const RuleDescriptor* rules[] = {&rule_by_code(code)};
    return render(check_module_xml(module, rules, settings, cache), code);
}

}  // namespace vesk::testing
