// A fix that would leave an inheritance spec of a module of the run finding
// nothing is withheld, with every other fix of the view it changes; the
// file's other fixes stand.
#include <gtest/gtest.h>

#include "checker/registry.hpp"
#include "fix/fix_loop.hpp"
#include "settings/settings.hpp"
#include "scratch.hpp"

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

// base, then `a` with two templates, then `b` extending `a.card`.
struct Tree {
    Scratch dir;
    SourceCache cache;
    Settings settings;
    explicit Tree(std::string_view expr) {
        dir.write("base/__manifest__.py", manifest("Base", "", ""));
        dir.write("base/__init__.py", "");
        dir.write("a/__manifest__.py", manifest("A", "'base'", "'views/templates.xml'"));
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
    for (const auto& c : cases) {
        Tree tree(c.expr);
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

}  // namespace
}  // namespace inheritance_guard_test
}  // namespace vesk
