/*
 * Calls a rule's check directly, without the lint driver, so a test sees what that one rule
 * reports on a text held in memory. The manifest, XML and JavaScript runners look the rule up by
 * code, take the check of their own language, parse the text, build the context that check expects
 * and return the findings it added. The Python runner hands all of this to run_rule. Tests then
 * pass the findings to render_all to compare positions and messages, and to apply_all to compare
 * the text the fixes produce.
 */
#pragma once
// Runs one upgrade rule (Python, manifest, XML or JavaScript) on a text and
// renders its findings as "line:col message" lines, each followed by
// " | safe|unsafe <title>" when it carries a fix.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/checker.hpp"
#include "diagnostics/line_table.hpp"
#include "js/tree.hpp"
#include "checker/contexts.hpp"
#include "checker/registry.hpp"
#include "manifest/manifest.hpp"
#include "support/rule_fixtures.hpp"
#include "settings/settings.hpp"
#include "xml/xml_file.hpp"
#include "xmlparse/xml.hpp"

namespace vesk::testing {

// The edits of a fix do not show in the line, so two fixes with the same title and safety render
// alike. What a fix writes has to be checked through apply_all or apply_fix.
inline std::string render(const Diagnostic& d) {
    std::string out = std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.message;
    if (d.fix) out += std::string(" | ") + (d.fix->safe ? "safe " : "unsafe ") + d.fix->title;
    return out;
}

// Keeps the order of the findings, so comparing the result with a list also checks the order they
// were reported in.
inline std::vector<std::string> render_all(const std::vector<Diagnostic>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(render(d));
    return out;
}

// The text with the fixes of every diagnostic applied together.
inline std::string apply_all(std::string_view source, const std::vector<Diagnostic>& ds) {
    // Gathers the edits into one Fix so that their positions all refer to the unchanged source.
    // Applying the fixes one after another would shift the text under the later ones.
    Fix all;
    for (const auto& d : ds)
        if (d.fix) all.edits.insert(all.edits.end(), d.fix->edits.begin(), d.fix->edits.end());
    return apply_fix(source, all);
}

inline std::vector<Diagnostic> run_python(std::string_view code, std::string_view source) {
    return run_rule(code, source);
}

inline std::vector<Diagnostic> run_manifest(std::string_view code, std::string_view source,
                                            std::string path = "acme/__manifest__.py") {
    const RuleDescriptor& rule = rule_by_code(code);
    auto* fn = std::get_if<ManifestCheck>(&rule.check);
    EXPECT_TRUE(fn && *fn) << code << " has no manifest check";
    // EXPECT_TRUE records a failure but goes on, and the ASSERT macros cannot be used in a
    // function that returns a value, so the early return is what keeps a null check from being
    // called.
    if (!fn || !*fn) return {};
    auto manifest = Manifest::parse(source);
    EXPECT_TRUE(manifest) << "manifest does not parse";
    if (!manifest) return {};
    static const Settings settings{};
    Module module;
    module.name = "acme";
    module.dir = "acme";
    module.manifest_path = path;
    module.manifest = std::make_shared<const Manifest>(*manifest);
    LineTable lines(source);
    Checker checker(path, source, lines);
    ManifestRuleContext ctx{path, source, *module.manifest, module, settings};
    (*fn)(ctx, checker);
    // A member of a local object is not moved implicitly on return; without std::move the vector
    // would be copied.
    return std::move(checker.diagnostics);
}

inline std::vector<Diagnostic> run_xml(std::string_view code, std::string_view text) {
    const RuleDescriptor& rule = rule_by_code(code);
    auto* fn = std::get_if<XmlCheck>(&rule.check);
    EXPECT_TRUE(fn && *fn) << code << " has no XML check";
    if (!fn || !*fn) return {};
    static const Settings settings{};
    static const std::filesystem::path path = "acme/views/a.xml";
    Module module;
    module.name = "acme";
    module.dir = "acme";
    std::vector<XmlFile> files;
    files.push_back(XmlFile::read(path, "data", "views/a.xml", text, std::nullopt));
    EXPECT_TRUE(files.back().document) << "test XML does not parse: " << files.back().error.value_or("");
    XmlRuleContext ctx{module, files, settings};
    // An XML check appends to a plain vector, where the manifest and JavaScript checks report
    // through a Checker.
    std::vector<Diagnostic> out;
    (*fn)(ctx, out);
    return out;
}

inline std::vector<Diagnostic> run_js(std::string_view code, std::string_view source,
                                      std::string path = "acme/static/src/a.js") {
    const RuleDescriptor& rule = rule_by_code(code);
    auto* fn = std::get_if<JsCheck>(&rule.check);
    EXPECT_TRUE(fn && *fn) << code << " has no JavaScript check";
    if (!fn || !*fn) return {};
    static const Settings settings{};
    js::Program program = js::Program::parse(source);
    EXPECT_TRUE(program.ok()) << "test JavaScript does not parse";
    LineTable lines(source);
    Checker checker(path, source, lines);
    JsRuleContext ctx{path, source, program, nullptr, settings};
    (*fn)(ctx, checker);
    return std::move(checker.diagnostics);
}

// The diagnostics of one code only.
inline std::vector<Diagnostic> only(std::vector<Diagnostic> ds, std::string_view code) {
    // Works on the by-value parameter, so the caller's list keeps its findings and the remaining
    // ones stay in order.
    std::erase_if(ds, [&](const Diagnostic& d) { return d.code != code; });
    return ds;
}

}  // namespace vesk::testing
