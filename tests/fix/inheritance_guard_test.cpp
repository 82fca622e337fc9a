// A fix that would leave an inheritance spec of a module of the run finding
// nothing is withheld, with every other fix of the view it changes; the
// file's other fixes stand.
#include <gtest/gtest.h>

#include <algorithm>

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

TEST(InheritanceGuard, WithholdsTheFixesOfAViewThatAnExtensionWouldNoLongerFind) {
    struct Case {
        const char* label;
        const char* expr;
        std::size_t fixed;
        std::vector<std::string> kept;  // renames left in a's templates
    };
    const Case cases[] = {
        // The spec selects by the attribute the rule renames: the card's
        // renames are withheld, the other template's is made.
        {"by attribute", "//t[@t-esc='title']", 1, {"<t t-esc=\"title\"/>", "<span t-esc=\"body\"/>"}},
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
            EXPECT_EQ(outcome.withheld.size(), c.kept.size()) << c.label;
            for (const auto& w : outcome.withheld) {
                EXPECT_EQ(w.code, "XML013");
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
        EXPECT_EQ(outcome.fixed, 1u);
        EXPECT_EQ(outcome.withheld.size(), 2u);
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
    EXPECT_EQ(outcome.fixed, 2u);  // b's rename and a's other template
}

// A run in a cache of its own (check --fix) reads the undone file from the
// disk again.
TEST(InheritanceGuard, HoldsForARunInItsOwnCache) {
    Tree tree("//t[@t-esc='title']");
    tree.settings.select = {"XML013"};
    auto outcome = fix_paths({tree.dir / "a", tree.dir / "b"}, tree.settings, false);
    EXPECT_EQ(outcome.fixed, 1u);
    ASSERT_EQ(outcome.changes.size(), 1u);
    ASSERT_TRUE(load_texts(outcome.changes.front()));
    const std::string& fixed = outcome.changes.front().fixed;
    EXPECT_NE(fixed.find("<t t-esc=\"title\"/>"), std::string::npos);
    EXPECT_NE(fixed.find("<p t-out=\"note\"/>"), std::string::npos);
}

// a's form has a list and an old chatter block; b's xpath goes through the
// list, c's finds the messages.
struct ChainTree {
    Scratch dir;
    Settings settings;
    const std::vector<const RuleDescriptor*> rules{&rule_by_code("U1801"), &rule_by_code("U1803"),
                                                   &rule_by_code("XML015")};
    ChainTree() {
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
               extension_of_form("form_note", "<xpath expr=\"//field[@name='message_ids']\" position=\"after\">"
                                              "<field name=\"note\"/></xpath>"));
        settings.target_version = OdooVersion{18, 0};
        settings.series_override = OdooVersion{18, 0};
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

const std::string FOR_C =
    ": it would leave `<xpath expr=\"//field[@name='message_ids']\">` of `mod_c.form_note` finding nothing in "
    "`mod_a.form`";
const std::vector<std::string> CHAIN_WITHHELD{
    "mod_a U1801" + FOR_C,
    "mod_a XML015" + FOR_C,
    "mod_b U1803: it would leave `<xpath expr=\"//field[@name='line_ids']/list\">` of `mod_b.form_qty` finding "
    "nothing in `mod_a.form`",
};

// Withholding a's renames for c's sake leaves b's xpath, once fixed to the
// new name, finding nothing: it is withheld too, and every module still
// installs on the texts left.
TEST(InheritanceGuard, AFixThatFollowsAWithheldRenameIsWithheld) {
    ChainTree tree;
    const std::string a_before = tree.dir.read("mod_a/views/views.xml"), b_before = tree.dir.read("mod_b/views/views.xml");
    SourceCache cache;
    auto outcome = fix_files(tree.paths(), tree.rules, tree.settings, false, cache);
    EXPECT_EQ(cache.read(tree.dir / "mod_a/views/views.xml").value_or(""), a_before);
    EXPECT_EQ(cache.read(tree.dir / "mod_b/views/views.xml").value_or(""), b_before);
    EXPECT_EQ(outcome.fixed, 0u);
    EXPECT_EQ(module_code_reason(outcome.withheld), CHAIN_WITHHELD);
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
    {
        ChainTree tree;
        SourceCache cache;
        const auto paths = tree.paths();
        const auto files = walk_paths(paths, tree.settings, is_lintable);
        auto diagnostics = lint_files(files, tree.rules, tree.settings, cache);
        mark_withheld_fixes(diagnostics, files, tree.settings, cache);
        EXPECT_EQ(module_code_reason(marked(diagnostics)), CHAIN_WITHHELD);
        EXPECT_EQ(fix_summary(diagnostics, false),
                  " 3 withheld, as they would leave an inheritance spec finding nothing.");
    }
    struct Case {
        const char* expr;
        std::size_t withheld;
        const char* summary;
    };
    const Case cases[] = {
        {"//t[@t-esc='title']", 2,
         " 1 fixable with `--fix`. 2 withheld, as they would leave an inheritance spec finding nothing."},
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
// is: the card keeps its renames, with a warning naming the spec; the other
// template's rename is written.
TEST(InheritanceGuard, ThroughTheProgramWhereverTheFrameworkIs) {
    const std::string warning =
        "warning: fix for XML013 in a" + std::string(1, sfs::path::preferred_separator) +
        "views" + std::string(1, sfs::path::preferred_separator) +
        "templates.xml withheld: it would leave `<xpath expr=\"//t[@t-esc='title']\">` of `b.card_ext` finding "
        "nothing in `a.card`";
    for (const Framework framework : FRAMEWORKS) {
        SCOPED_TRACE(framework_label(framework));
        Tree tree("//t[@t-esc='title']", framework);
        std::vector<std::string> argv{VESK_BIN, "check", "--select", "XML013"};
        if (framework == Framework::AddonsPath) argv.insert(argv.end(), {"--addons-path", (tree.dir / "framework").string()});
        argv.insert(argv.end(), {"a", "b"});
        auto checked = test::run_process(argv, {.directory = tree.dir.root()});
        EXPECT_EQ(checked.exit_code, 1) << checked.err;
        EXPECT_NE(checked.out.find("1 fixable with `--fix`. 2 withheld"), std::string::npos) << checked.out;
        EXPECT_NE(checked.err.find(warning), std::string::npos) << checked.err;

        argv.insert(argv.begin() + 2, "--fix");
        auto fixed = test::run_process(argv, {.directory = tree.dir.root()});
        EXPECT_EQ(fixed.exit_code, 1) << fixed.err;
        EXPECT_NE(fixed.out.find("Fixed 1 violation(s)."), std::string::npos) << fixed.out;
        EXPECT_NE(fixed.err.find(warning), std::string::npos) << fixed.err;
        std::string expected = TEMPLATES;
        expected.replace(expected.find("<p t-esc"), 8, "<p t-out");
        EXPECT_EQ(tree.dir.read("a/views/templates.xml"), expected);
        EXPECT_EQ(tree.dir.read("b/views/ext.xml"), extension("a.card", "//t[@t-esc='title']"));
    }
}

}  // namespace
}  // namespace inheritance_guard_test
}  // namespace vesk
