/*
 * Each finding is compared field by field, and each fix is applied alone to the case's source.
 * check_cases picks the runner by language, matches findings to expectations by index and parses
 * the fixed text again, so a fix must give both the expected text and valid syntax. The cases of a
 * table share one rule code.
 */
#pragma once
// Table-driven checks of the upgrade rules: a case is one source text and
// the findings expected on it, each with its fix (title, safety and the
// whole text after applying it alone).
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/checker.hpp"
#include "diagnostics/line_table.hpp"
#include "checker/contexts.hpp"
#include "checker/registry.hpp"
#include "manifest/manifest.hpp"
#include "python/parser.hpp"
#include "support/rule_fixtures.hpp"
#include "settings/settings.hpp"
#include "xml/xml_file.hpp"
#include "xmlparse/xml.hpp"

namespace vesk::testing {

// Filled by position in the tables, so the order of the fields matters. With a title set, the
// fixed text must be given too, because it is compared even when left empty.
struct Expect {
    std::uint64_t line;
    std::uint64_t column;
    std::string message;
    // No title: the finding has no fix.
    std::optional<std::string> fix_title = std::nullopt;
    bool safe = true;
    // The whole text after the fix.
    std::string fixed = {};
};

struct Case {
    std::string what;
    std::string source;
    // In the order the rule reports them; empty means no finding.
    std::vector<Expect> expected;
};

enum class Language { Python, Xml, Manifest };

inline std::vector<Diagnostic> run_xml_rule(std::string_view code, std::string_view text,
                                            std::string path = "acme/views/view.xml") {
    static const Settings settings{};
    const RuleDescriptor& rule = rule_by_code(code);
    auto* fn = std::get_if<XmlCheck>(&rule.check);
    EXPECT_TRUE(fn && *fn) << code << " has no XML check";
    if (!fn || !*fn) return {};
    Module module;
    module.name = "acme";
    module.dir = "acme";
    std::filesystem::path file_path(path);
    std::vector<XmlFile> files;
    files.push_back(XmlFile::read(file_path, "data", "views/view.xml", text, std::nullopt));
    EXPECT_TRUE(files.back().document.has_value()) << "test XML does not parse";
    XmlRuleContext ctx{module, files, settings};
    std::vector<Diagnostic> out;
    (*fn)(ctx, out);
    return out;
}

inline std::vector<Diagnostic> run_any(Language language, std::string_view code, std::string_view source) {
    switch (language) {
        case Language::Python: return run_rule(code, source);
        case Language::Xml: return run_xml_rule(code, source);
        case Language::Manifest: return run_manifest_rule(code, source);
    }
    // Reached only by a value outside the enumerators; it keeps the function from ending without a
    // return.
    return {};
}

inline bool still_parses(Language language, std::string_view text) {
    switch (language) {
        case Language::Python:
        // A manifest is a Python file holding a dict, so the Python parser serves both.
        case Language::Manifest: return static_cast<bool>(py::parse_module(text));
        case Language::Xml: return xml::parse(text).ok();
    }
    return false;
}

// Runs the rule on every case and compares findings and fixes.
inline void check_cases(Language language, std::string_view code, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(code) + ": " + c.what);
        auto found = run_any(language, code, c.source);
        // Fatal, since the loop below indexes both lists with the same counter. It ends the whole
        // table, not just this case.
        ASSERT_EQ(found.size(), c.expected.size()) << ::testing::PrintToString(describe(found));
        for (std::size_t i = 0; i < found.size(); ++i) {
            const Diagnostic& d = found[i];
            const Expect& e = c.expected[i];
            SCOPED_TRACE("finding " + std::to_string(i + 1));
            EXPECT_EQ(d.code, code);
            EXPECT_EQ(d.name, rule_by_code(code).name);
            EXPECT_EQ(d.line, e.line);
            EXPECT_EQ(d.column, e.column);
            EXPECT_EQ(d.message, e.message);
            if (!e.fix_title) {
                // The streamed text is evaluated only when the check fails, which means a fix
                // exists, so reading its title is valid.
                EXPECT_FALSE(d.fix.has_value()) << "unexpected fix: " << d.fix->title;
                continue;
            }
            ASSERT_TRUE(d.fix.has_value()) << "missing fix";
            EXPECT_EQ(d.fix->title, *e.fix_title);
            EXPECT_EQ(d.fix->safe, e.safe);
            // An edit with a path is meant for another file and could not be applied to this one
            // text.
            for (const Edit& edit : d.fix->edits) EXPECT_FALSE(edit.path.has_value());
            // Applied alone, so with two findings the expected text of the first still contains
            // what the second reports.
            std::string fixed = apply_fix(c.source, *d.fix);
            EXPECT_EQ(fixed, e.fixed);
            EXPECT_TRUE(still_parses(language, fixed)) << fixed;
        }
    }
}

}  // namespace vesk::testing
