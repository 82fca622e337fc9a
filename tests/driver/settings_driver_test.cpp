/*
 * Checks how a vesk.toml in the tree changes which files are walked and which findings survive,
 * and how a catalogue with undecodable bytes is reported. Settings are loaded from the tree root,
 * then passed to the path walk and on to linting with a shared source cache. The XML test supplies
 * its own rule, which makes the filtering visible without depending on a real check.
 */
#include <gtest/gtest.h>

#include "checker/contexts.hpp"
#include "linter/lint.hpp"
#include "settings/settings.hpp"
#include "temp_tree.hpp"
#include "relative_paths.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

Settings load(const TempTree& t, SettingsOverrides o = {}) {
    auto loaded = load_settings(t.root(), std::nullopt, std::move(o));
    // ADD_FAILURE records the error but does not return; std::get below then throws, so a test
    // never goes on with settings that failed to load.
    if (auto* err = std::get_if<std::string>(&loaded)) ADD_FAILURE() << *err;
    return std::get<Settings>(std::move(loaded));
}

// An exclude applies to files found by walking a folder. A file named directly is kept, even deep
// below the excluded folder, unless `force_exclude` is set; m/a.py matches no exclude and stays in
// both cases.
TEST(DriverSettings, ExcludeAndForceExclude) {
    TempTree t;
    t.write("vesk.toml", "exclude = [\"m/legacy\"]\n");
    t.write("m/a.py", "");
    t.write("m/legacy/b.py", "");
    t.write("m/legacy/deep/c.py", "");
    auto s = load(t);
    EXPECT_EQ(rel(t, walk_paths({t / "m"}, s, is_lintable)), (std::vector<std::string>{"m/a.py"}));
    EXPECT_EQ(rel(t, walk_paths({t / "m/legacy/deep/c.py"}, s, is_lintable)),
              (std::vector<std::string>{"m/legacy/deep/c.py"}));
    SettingsOverrides force;
    force.force_exclude = true;
    auto f = load(t, force);
    EXPECT_TRUE(walk_paths({t / "m/legacy/deep/c.py"}, f, is_lintable).empty());
    EXPECT_EQ(walk_paths({t / "m/a.py"}, f, is_lintable).size(), 1u);
}

// An XML rule reporting every file it is given.
void report_xml(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    // Since it reports without looking at content, a file absent from the result must have been
    // filtered outside the rule.
    for (const auto& f : ctx.files)
        out.push_back(Diagnostic{f.path, "XML001", "xml-syntax-error", "found", std::nullopt, 1, 1});
}

// Of three listed files, b.xml is silenced by the config and c.xml by the comment inside it,
// leaving a.xml alone.
TEST(DriverSettings, PerFileIgnoresOfXmlRules) {
    TempTree t;
    t.write("vesk.toml", "[per-file-ignores]\n\"m/views/b.xml\" = [\"XML001\"]\n");
    t.write("m/__init__.py", "");
    t.write("m/__manifest__.py", "{'data': ['views/a.xml', 'views/b.xml', 'views/c.xml']}");
    t.write("m/views/a.xml", "<odoo/>");
    t.write("m/views/b.xml", "<odoo/>");
    t.write("m/views/c.xml", "<odoo><!-- pylint:disable=XML001 --></odoo>");
    InFolder in(t.root());
    auto s = load(t);
    SourceCache cache;
    RuleDescriptor rule{RuleKind::Xml, XmlCheck(&report_xml), nullptr, "XML001", "xml-syntax-error", "", "",
                        std::nullopt, std::nullopt};
    // The list holds plain pointers, so `rule` has to outlive the lint_files call.
    std::vector<const RuleDescriptor*> rules{&rule};
    auto files = walk_paths({"m"}, s, is_lintable);
    auto ds = lint_files(files, rules, s, cache);
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].path, "m/views/a.xml");
}

TEST(DriverSettings, CatalogueThatIsNotUtf8) {
    TempTree t;
    t.write("m/__manifest__.py", "{}");
    // The byte 0xff can never start a UTF-8 sequence, so decoding fails at position 0.
    t.write("m/i18n/fr.po", std::string("\xff\xfe bad"));
    SourceCache cache;
    auto s = load(t);
    auto rules = enabled_rules(s);
    auto f = check_file(t / "m/i18n/fr.po", nullptr, rules, s, cache);
    bool found = false;
    // All enabled rules run, so the message is searched for among the findings instead of expected
    // at a fixed index.
    for (const auto& d : f.diagnostics) {
        if (d.message.find("'utf-8' codec can't decode byte 0xff in position 0: invalid start byte") != std::string::npos) {
            found = true;
            EXPECT_EQ(d.line, 1u);
        }
    }
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vesk
