// A fix that would leave an inheritance spec of a module of the run finding
// nothing is withheld; the other fixes of its view and of its file stand.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "checker/registry.hpp"
#include "fix/fix_loop.hpp"
#include "fix/guard_preview.hpp"
#include "linter/discovery.hpp"
#include "linter/lint.hpp"
#include "output/render.hpp"
#include "output/text.hpp"
#include "settings/settings.hpp"
#include "scratch.hpp"
#include "support/run_process.hpp"

namespace vesk {
namespace inheritance_guard_test {
namespace {

namespace sfs = std::filesystem;

constexpr const char* TEMPLATES = R"(<?xml version="1.0" encoding="UTF-8" ?>
<odoo>
    <template id="card">
        <div class="card"><t t-esc="title"/><span t-esc="body"/></div>
    </template>
    <template id="other">
        <p t-esc="note"/>
    </template>
</odoo>
)";

std::string manifest(std::string_view name, std::string_view depends, std::string_view data) {
    return "{'name': '" + std::string(name) + "', 'version': '17.0.1.0.0', 'depends': [" + std::string(depends) +
           "], 'data': [" + std::string(data) + "]}\n";
}

std::string extension(std::string_view parent, std::string_view expr) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<odoo>\n    <template id=\"card_ext\" inherit_id=\"" +
           std::string(parent) + "\">\n        <xpath expr=\"" + std::string(expr) +
           "\" position=\"after\"><em>new</em></xpath>\n    </template>\n</odoo>\n";
}

// Where the framework is: beside the modules, in an addons folder, or not
// found (`a` depends on a `base` that is nowhere, or on nothing).
enum class Framework { Beside, AddonsPath, Missing, NotNamed };
constexpr Framework FRAMEWORKS[] = {Framework::Beside, Framework::AddonsPath, Framework::Missing, Framework::NotNamed};

const char* framework_label(Framework f) {
    switch (f) {
    case Framework::Beside: return "base beside";
    case Framework::AddonsPath: return "base in the addons path";
    case Framework::Missing: return "base not found";
    case Framework::NotNamed: return "no base named";
    }
    return "";
}

// base, then `a` with two templates, then `b` extending `a.card`.
struct Tree {
    Scratch dir;
    SourceCache cache;
    Settings settings;
    explicit Tree(std::string_view expr, Framework framework = Framework::Beside) {
        if (framework == Framework::Beside || framework == Framework::AddonsPath) {
            const std::string folder = framework == Framework::Beside ? "base/" : "framework/base/";
            dir.write(folder + "__manifest__.py", manifest("Base", "", ""));
            dir.write(folder + "__init__.py", "");
            if (framework == Framework::AddonsPath) settings.addons_paths = {dir / "framework"};
        }
        dir.write("a/__manifest__.py",
                  manifest("A", framework == Framework::NotNamed ? "" : "'base'", "'views/templates.xml'"));
        dir.write("a/__init__.py", "");
        dir.write("a/views/templates.xml", TEMPLATES);
        dir.write("b/__manifest__.py", manifest("B", "'a'", "'views/ext.xml'"));
        dir.write("b/__init__.py", "");
        dir.write("b/views/ext.xml", extension("a.card", expr));
    }
    FixOutcome fix() {
        const std::vector<const RuleDescriptor*> rules{&rule_by_code("XML013")};
        return fix_files({dir / "a", dir / "b"}, rules, settings, false, cache);
    }
    std::string text(std::string_view rel) { return cache.read(dir / rel).value_or(dir.read(rel)); }
};

TEST(InheritanceGuard, WithholdsOnlyTheFixThatAnExtensionWouldNoLongerFind) {
    struct Case {
        const char* label;
        const char* expr;
        std::size_t fixed;
        std::vector<std::string> kept;  // renames left in a's templates
    };
    const Case cases[] = {
        // The spec selects by the attribute the rule renames: the title's
        // rename is withheld, the body's beside it and the other
        // template's are made.
        {"by attribute", "//t[@t-esc='title']", 2, {"<t t-esc=\"title\"/>"}},
        // By a value the rename keeps: every rename is made.
        {"by class", "//div[hasclass('card')]", 3, {}},
    };
    for (const Framework framework : FRAMEWORKS)
        for (const auto& c : cases) {
            SCOPED_TRACE(framework_label(framework));
            Tree tree(c.expr, framework);
            auto outcome = tree.fix();
            const std::string a = tree.text("a/views/templates.xml");
            EXPECT_EQ(outcome.fixed, c.fixed) << c.label;
            for (const auto& kept : c.kept) EXPECT_NE(a.find(kept), std::string::npos) << c.label << ": " << kept;
            EXPECT_NE(a.find("<p t-out=\"note\"/>"), std::string::npos) << c.label;
            EXPECT_NE(a.find("<span t-out=\"body\"/>"), std::string::npos) << c.label;
            EXPECT_EQ(outcome.withheld.size(), c.kept.size()) << c.label;
            for (const auto& w : outcome.withheld) {
                EXPECT_EQ(w.code, "XML013");
                EXPECT_EQ(w.line, 4u);
                EXPECT_EQ(sfs::path(w.path).filename(), "templates.xml");
                EXPECT_EQ(w.reason, "it would leave `<xpath expr=\"//t[@t-esc='title']\">` of `b.card_ext` finding "
                                    "nothing in `a.card`");
            }
            // Withheld, the card's findings stay; the warnings say why.
            std::size_t reported = 0;
            for (const auto& d : outcome.diagnostics) reported += d.code == "XML013";
            EXPECT_EQ(reported, c.kept.size()) << c.label;
            if (!c.kept.empty())
                EXPECT_NE(withheld_warnings(outcome).find("warning: fix for XML013 in "), std::string::npos);
        }
}

// Without the framework, a parent in another folder of the run is found
// among the run's modules, and so is one that only a missing module leads
// to (a theme's parent reached through a theme base that is not there).
TEST(InheritanceGuard, AParentElsewhereInTheRunIsJudgedWithoutTheFramework) {
    for (const char* depends : {"'a'", "'theme_common'"}) {
        SCOPED_TRACE(depends);
        Scratch dir;
        dir.write("one/a/__manifest__.py", manifest("A", "'base'", "'views/templates.xml'"));
        dir.write("one/a/__init__.py", "");
        dir.write("one/a/views/templates.xml", TEMPLATES);
        dir.write("two/b/__manifest__.py", manifest("B", depends, "'views/ext.xml'"));
        dir.write("two/b/__init__.py", "");
        dir.write("two/b/views/ext.xml", extension("a.card", "//t[@t-esc='title']"));
        SourceCache cache;
        Settings settings;
        const std::vector<const RuleDescriptor*> rules{&rule_by_code("XML013")};
        auto outcome = fix_files({dir / "one", dir / "two"}, rules, settings, false, cache);
        EXPECT_EQ(outcome.fixed, 2u);
        EXPECT_EQ(outcome.withheld.size(), 1u);
        const std::string a = cache.read(dir / "one/a/views/templates.xml").value_or("");
        EXPECT_NE(a.find("<t t-esc=\"title\"/>"), std::string::npos);
        EXPECT_NE(a.find("<p t-out=\"note\"/>"), std::string::npos);
    }
}

// The extension's own renames never break its own spec: its content
// applies after the spec has located its target.
TEST(InheritanceGuard, AnExtensionsOwnContentIsFixed) {
    Tree tree("//div[hasclass('card')]");
    tree.dir.write("b/views/ext.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<odoo>\n    <template id=\"card_ext\" "
                   "inherit_id=\"a.card\">\n        <xpath expr=\"//t[@t-esc='title']\" position=\"after\"><em "
                   "t-esc=\"more\"/></xpath>\n    </template>\n</odoo>\n");
    auto outcome = tree.fix();
    EXPECT_NE(tree.text("b/views/ext.xml").find("<em t-out=\"more\"/>"), std::string::npos);
    EXPECT_NE(tree.text("a/views/templates.xml").find("<t t-esc=\"title\"/>"), std::string::npos);
    EXPECT_EQ(outcome.fixed, 3u);  // b's rename, the card's body and a's other template
}

// A run in a cache of its own (check --fix) reads the undone file from the
// disk again.
TEST(InheritanceGuard, HoldsForARunInItsOwnCache) {
    Tree tree("//t[@t-esc='title']");
    tree.settings.select = {"XML013"};
    auto outcome = fix_paths({tree.dir / "a", tree.dir / "b"}, tree.settings, false);
    EXPECT_EQ(outcome.fixed, 2u);
    ASSERT_EQ(outcome.changes.size(), 1u);
    ASSERT_TRUE(load_texts(outcome.changes.front()));
    const std::string& fixed = outcome.changes.front().fixed;
    EXPECT_NE(fixed.find("<t t-esc=\"title\"/>"), std::string::npos);
    EXPECT_NE(fixed.find("<p t-out=\"note\"/>"), std::string::npos);
    EXPECT_NE(fixed.find("<span t-out=\"body\"/>"), std::string::npos);
}

// a's form has a list and an old chatter block; b's xpath goes through the
// list, c's (`c_expr`) finds the messages or the list (by a predicate, and
// its fix is not made).
struct ChainTree {
    Scratch dir;
    Settings settings;
    const std::vector<const RuleDescriptor*> rules{&rule_by_code("U1801"), &rule_by_code("U1803"),
                                                   &rule_by_code("XML015")};
    explicit ChainTree(std::string_view c_expr = "//field[@name='message_ids']") {
        auto module = [&](std::string_view name, std::string_view depends, std::string_view view) {
            dir.write(std::string(name) + "/__manifest__.py", manifest(name, depends, "'views/views.xml'"));
            dir.write(std::string(name) + "/__init__.py", "");
            dir.write(std::string(name) + "/views/views.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<odoo>\n" + std::string(view) + "</odoo>\n");
        };
        auto extension_of_form = [](std::string_view id, std::string_view spec) {
            return "    <record id=\"" + std::string(id) +
                   "\" model=\"ir.ui.view\">\n        <field name=\"model\">x.order</field>\n"
                   "        <field name=\"inherit_id\" ref=\"mod_a.form\"/>\n        <field name=\"arch\" type=\"xml\">\n"
                   "            " + std::string(spec) + "\n        </field>\n    </record>\n";
        };
        module("base", "", "");
        module("mod_a", "'base'",
               "    <record id=\"form\" model=\"ir.ui.view\">\n        <field name=\"model\">x.order</field>\n"
               "        <field name=\"arch\" type=\"xml\">\n            <form>\n"
               "                <field name=\"line_ids\"><tree><field name=\"name\"/></tree></field>\n"
               "                <div class=\"oe_chatter\">\n                    <field name=\"message_follower_ids\"/>\n"
               "                    <field name=\"activity_ids\"/>\n                    <field name=\"message_ids\"/>\n"
               "                </div>\n            </form>\n        </field>\n    </record>\n");
        module("mod_b", "'mod_a'",
               extension_of_form("form_qty", "<xpath expr=\"//field[@name='line_ids']/tree\" position=\"inside\">"
                                             "<field name=\"qty\"/></xpath>"));
        module("mod_c", "'mod_a'",
               extension_of_form("form_note", "<xpath expr=\"" + std::string(c_expr) +
                                                  "\" position=\"after\"><field name=\"note\"/></xpath>"));
        settings.target_version = OdooVersion{18, 0};
        settings.series_override = OdooVersion{18, 0};
        // c's xpath is left as it is.
        settings.project_root = dir.root();
        settings.per_file_ignores.emplace_back(std::get<PathMatcher>(PathMatcher::create("mod_c/**")),
                                               std::vector<std::string>{"U1803"});
    }
    std::vector<sfs::path> paths() const { return {dir / "mod_a", dir / "mod_b", dir / "mod_c"}; }
};

// "module CODE: reason", sorted.
std::vector<std::string> module_code_reason(const std::vector<WithheldFix>& withheld) {
    std::vector<std::string> out;
    for (const auto& w : withheld)
        out.push_back(sfs::path(w.path).parent_path().parent_path().filename().string() + " " + w.code + ": " +
                      w.reason);
    std::sort(out.begin(), out.end());
    return out;
}

// The chains of fixes: what c's spec finds, what stays withheld, what the
// fixes leave of a's form and of b's xpath.
struct Chain {
    const char* label;
    const char* c_expr;
    std::vector<std::string> withheld;  // "module CODE: reason", sorted
    std::vector<std::string> in_a, in_b;
};
const std::string FOR_B =
    ": it would leave `<xpath expr=\"//field[@name='line_ids']/list\">` of `mod_b.form_qty` finding nothing in "
    "`mod_a.form`";
const Chain CHAINS[] = {
    // Only the chatter's fix takes out what c finds: the list's rename and
    // b's xpath that follows it are made.
    {"by the messages",
     "//field[@name='message_ids']",
     {"mod_a XML015: it would leave `<xpath expr=\"//field[@name='message_ids']\">` of `mod_c.form_note` finding "
      "nothing in `mod_a.form`"},
     {"<list><field name=\"name\"/></list>", "<div class=\"oe_chatter\">"},
     {"//field[@name='line_ids']/list"}},
    // c finds the list, and is not fixed to follow its rename: the rename is
    // withheld, and then b's xpath fixed to the new name finds nothing and
    // is withheld too; the chatter's fix is made.
    {"by the list",
     "//field[@name='line_ids'][tree]",
     {"mod_a U1801: it would leave `<xpath expr=\"//field[@name='line_ids'][tree]\">` of `mod_c.form_note` finding "
      "nothing in `mod_a.form`",
      "mod_b U1803" + FOR_B},
     {"<tree><field name=\"name\"/></tree>", "<chatter/>"},
     {"//field[@name='line_ids']/tree"}},
};

// Withholding a fix of a's for c's sake withholds the fix of b's that
// follows it, and only those: every module still installs on the texts
// left.
TEST(InheritanceGuard, AFixThatFollowsAWithheldRenameIsWithheld) {
    for (const Chain& chain : CHAINS) {
        SCOPED_TRACE(chain.label);
        ChainTree tree(chain.c_expr);
        SourceCache cache;
        auto outcome = fix_files(tree.paths(), tree.rules, tree.settings, false, cache);
        const std::string a = cache.read(tree.dir / "mod_a/views/views.xml").value_or("");
        const std::string b = cache.read(tree.dir / "mod_b/views/views.xml").value_or("");
        for (const auto& part : chain.in_a) EXPECT_NE(a.find(part), std::string::npos) << part << "\n" << a;
        for (const auto& part : chain.in_b) EXPECT_NE(b.find(part), std::string::npos) << part << "\n" << b;
        EXPECT_EQ(outcome.fixed, 3u - chain.withheld.size());
        EXPECT_EQ(module_code_reason(outcome.withheld), chain.withheld);
    }
}

// A plain check tells apart the fixes `--fix` would withhold: the same
// ones, with the same reasons, not counted as fixable.
TEST(InheritanceGuard, ACheckMarksTheFixesThatFixWouldWithhold) {
    auto marked = [](std::vector<Diagnostic>& diagnostics) {
        std::vector<WithheldFix> out;
        for (const auto& d : diagnostics)
            if (d.fix && d.fix->withheld) out.push_back(WithheldFix{d.code, d.path, *d.fix->withheld});
        return out;
    };
    // Where the fix of b's that follows a's rename is withheld only once
    // the rename is, the check judges a's other fix against b's fixed
    // xpath too, and marks it as well.
    {
        const Chain& chain = CHAINS[0];
        ChainTree tree(chain.c_expr);
        SourceCache cache;
        const auto paths = tree.paths();
        const auto files = walk_paths(paths, tree.settings, is_lintable);
        auto diagnostics = lint_files(files, tree.rules, tree.settings, cache);
        mark_withheld_fixes(diagnostics, files, tree.settings, cache);
        EXPECT_EQ(module_code_reason(marked(diagnostics)), chain.withheld);
        EXPECT_EQ(fix_summary(diagnostics, false),
                  fmt::format(" {} fixable with `--fix`. {} withheld, as they would leave an inheritance spec "
                              "finding nothing.",
                              3 - chain.withheld.size(), chain.withheld.size()));
    }
    struct Case {
        const char* expr;
        std::size_t withheld;
        const char* summary;
    };
    const Case cases[] = {
        {"//t[@t-esc='title']", 1,
         " 2 fixable with `--fix`. 1 withheld, as they would leave an inheritance spec finding nothing."},
        {"//div[hasclass('card')]", 0, " 3 fixable with `--fix`."},
    };
    for (const auto& c : cases) {
        Tree tree(c.expr);
        tree.settings.select = {"XML013"};
        const std::vector<sfs::path> paths{tree.dir / "a", tree.dir / "b"};
        const auto files = walk_paths(paths, tree.settings, is_lintable);
        auto diagnostics = lint_files(files, tree.settings, tree.cache);
        mark_withheld_fixes(diagnostics, files, tree.settings, tree.cache);
        auto withheld = marked(diagnostics);
        EXPECT_EQ(withheld.size(), c.withheld) << c.expr;
        EXPECT_EQ(fix_summary(diagnostics, false), c.summary) << c.expr;
        // What `--fix` withholds.
        SourceCache fix_cache;
        auto outcome = fix_files(paths, tree.settings, false, fix_cache);
        EXPECT_EQ(module_code_reason(withheld), module_code_reason(outcome.withheld)) << c.expr;
        const std::string json = render_diagnostics(OutputFormat::Json, diagnostics);
        EXPECT_EQ(json.find("\"withheld\": \"it would leave") != std::string::npos, c.withheld > 0) << json;
    }
}

// `check --fix` and a plain `check` of the program, wherever the framework
// is: the card keeps its title's rename, with a warning naming its line and
// the spec; the other renames are written.
TEST(InheritanceGuard, ThroughTheProgramWhereverTheFrameworkIs) {
    const std::string warning =
        "warning: fix for XML013 in a" + std::string(1, sfs::path::preferred_separator) +
        "views" + std::string(1, sfs::path::preferred_separator) +
        "templates.xml:4 withheld: it would leave `<xpath expr=\"//t[@t-esc='title']\">` of `b.card_ext` finding "
        "nothing in `a.card`";
    for (const Framework framework : FRAMEWORKS) {
        SCOPED_TRACE(framework_label(framework));
        Tree tree("//t[@t-esc='title']", framework);
        std::vector<std::string> argv{VESK_BIN, "check", "--select", "XML013"};
        if (framework == Framework::AddonsPath) argv.insert(argv.end(), {"--addons-path", (tree.dir / "framework").string()});
        argv.insert(argv.end(), {"a", "b"});
        auto checked = test::run_process(argv, {.directory = tree.dir.root()});
        EXPECT_EQ(checked.exit_code, 1) << checked.err;
        EXPECT_NE(checked.out.find("2 fixable with `--fix`. 1 withheld"), std::string::npos) << checked.out;
        EXPECT_NE(checked.err.find(warning), std::string::npos) << checked.err;

        argv.insert(argv.begin() + 2, "--fix");
        auto fixed = test::run_process(argv, {.directory = tree.dir.root()});
        EXPECT_EQ(fixed.exit_code, 1) << fixed.err;
        EXPECT_NE(fixed.out.find("Fixed 2 violation(s)."), std::string::npos) << fixed.out;
        EXPECT_NE(fixed.err.find(warning), std::string::npos) << fixed.err;
        std::string expected = TEMPLATES;
        expected.replace(expected.find("<p t-esc"), 8, "<p t-out");
        expected.replace(expected.find("<span t-esc"), 11, "<span t-out");
        EXPECT_EQ(tree.dir.read("a/views/templates.xml"), expected);
        EXPECT_EQ(tree.dir.read("b/views/ext.xml"), extension("a.card", "//t[@t-esc='title']"));
    }
}

// a's form: two buttons shown by state and two fields with `attrs`; b's
// xpaths find the first button by its `states` (and, `second`, the date
// field by its `attrs`).
struct FormTree {
    Scratch dir;
    explicit FormTree(bool second) {
        dir.write("base/__manifest__.py", "{'name': 'Base', 'version': '16.0.1.0.0'}\n");
        dir.write("base/__init__.py", "");
        for (const char* name : {"a", "b"}) {
            dir.write(std::string(name) + "/__manifest__.py",
                      "{'name': '" + std::string(name) + "', 'version': '16.0.1.0.0', 'depends': ['" +
                          (std::string(name) == "a" ? "base" : "a") + "'], 'data': ['views/views.xml'], 'license': 'LGPL-3'}\n");
            dir.write(std::string(name) + "/__init__.py", "");
        }
        dir.write("a/views/views.xml", A_FORM);
        std::string specs = "            <xpath expr=\"//button[@name='one' and @states='draft']\" position=\"after\">\n"
                            "                <button name=\"three\"/>\n            </xpath>\n";
        if (second)
            specs += "            <xpath expr=\"//field[@name='date'][@attrs]\" position=\"after\">\n"
                     "                <field name=\"note\"/>\n            </xpath>\n";
        dir.write("b/views/views.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<odoo>\n"
                  "    <record id=\"view_form_ext\" model=\"ir.ui.view\">\n        <field name=\"model\">x.order</field>\n"
                  "        <field name=\"inherit_id\" ref=\"a.view_form\"/>\n        <field name=\"arch\" type=\"xml\">\n" +
                      specs + "        </field>\n    </record>\n</odoo>\n");
    }
    static constexpr const char* A_FORM = R"(<?xml version="1.0" encoding="UTF-8" ?>
<odoo>
    <record id="view_form" model="ir.ui.view">
        <field name="model">x.order</field>
        <field name="arch" type="xml">
            <form>
                <header>
                    <button name="one" states="draft"/>
                    <button name="two" states="done"/>
                </header>
                <field name="state"/>
                <field name="partner_id" attrs="{'invisible': [('state', '=', 'draft')]}"/>
                <field name="date" attrs="{'readonly': [('state', '!=', 'draft')]}"/>
            </form>
        </field>
    </record>
</odoo>
)";
};

// Only the fixes whose own edits leave a spec finding nothing are withheld,
// each told once with its line; the view's other fixes are written and
// verified together.
TEST(InheritanceGuard, OnlyTheFixesThatBreakASpecAreWithheldEachWithItsLine) {
    const std::string sep(1, sfs::path::preferred_separator);
    const std::string one = "warning: fix for U1701 in a" + sep + "views" + sep +
                            "views.xml:8 withheld: it would leave `<xpath expr=\"//button[@name='one' and "
                            "@states='draft']\">` of `b.view_form_ext` finding nothing in `a.view_form`\n";
    const std::string date = "warning: fix for U1701 in a" + sep + "views" + sep +
                             "views.xml:13 withheld: it would leave `<xpath expr=\"//field[@name='date'][@attrs]\">` "
                             "of `b.view_form_ext` finding nothing in `a.view_form`\n";
    struct Case {
        bool second;
        std::vector<std::string> warnings;
        std::vector<std::string> kept, made;  // in a's form after the fixes
    };
    const Case cases[] = {
        {false,
         {one},
         {"<button name=\"one\" states=\"draft\"/>"},
         {"<button name=\"two\" invisible=\"state != 'done'\"/>", "<field name=\"partner_id\" invisible=\"state == 'draft'\"/>",
          "<field name=\"date\" readonly=\"state != 'draft'\"/>"}},
        {true,
         {one, date},
         {"<button name=\"one\" states=\"draft\"/>", "<field name=\"date\" attrs="},
         {"<button name=\"two\" invisible=\"state != 'done'\"/>", "<field name=\"partner_id\" invisible=\"state == 'draft'\"/>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second ? "two specs" : "one spec");
        FormTree tree(c.second);
        auto run = test::run_process({VESK_BIN, "upgrade-check", "--target", "17.0", "--fix", "a", "b"},
                                     {.directory = tree.dir.root()});
        std::string warnings;
        for (std::size_t at = run.err.find("warning: "); at != std::string::npos; at = run.err.find("warning: ", at + 1))
            warnings += run.err.substr(at, run.err.find('\n', at) + 1 - at);
        std::string expected;
        for (const auto& w : c.warnings) expected += w;
        EXPECT_EQ(warnings, expected) << run.err;
        EXPECT_NE(run.err.find(fmt::format("Fixed {} finding(s) in 1 file(s).", 4 - c.warnings.size())), std::string::npos)
            << run.err;
        const std::string a = tree.dir.read("a/views/views.xml");
        for (const auto& part : c.kept) EXPECT_NE(a.find(part), std::string::npos) << part << "\n" << a;
        for (const auto& part : c.made) EXPECT_NE(a.find(part), std::string::npos) << part << "\n" << a;
    }
}

}  // namespace
}  // namespace inheritance_guard_test
}  // namespace vesk
