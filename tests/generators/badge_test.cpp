/*
 * Checks the JSON badges computed for folders of modules: the share of modules without findings,
 * and the number of changes an upgrade would need. Small trees are written to disk and linted with
 * a single syntax rule, then message and colour are compared as one string. Rounding and wording
 * are tested on bare numbers, without a tree. The last test drives the whole command and checks
 * its exit code, streams and output file.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "badge/badge.hpp"
#include "generators/temp_tree.hpp"
#include "main/generator_commands.hpp"
#include "settings/settings.hpp"

namespace vesk::badge {
namespace {

namespace sfs = std::filesystem;
using TempTree = test::GenTree;

const std::string MANIFEST = "{'name': 'M', 'version': '17.0.1.0.0', 'author': 'A', 'license': 'LGPL-3'}\n";
const std::string BROKEN = "def (:\n";

// With one rule selected, a module is marked only for a file that does not parse, so each expected
// share follows from where the broken files are.
Settings syntax_only() {
    Settings settings;
    settings.select = {"E0001"};
    return settings;
}

// Broken files are numbered from zero: three become b0.py, b1.py and b2.py, the names CleanShare
// later removes.
void add_module(const TempTree& tree, const std::string& name, int broken_files) {
    tree.write(name + "/__manifest__.py", MANIFEST);
    tree.write(name + "/__init__.py", "");
    for (int i = 0; i < broken_files; ++i) tree.write(name + "/b" + std::to_string(i) + ".py", BROKEN);
}

std::string summary(const nlohmann::json& badge) {
    return badge["message"].get<std::string>() + " " + badge["color"].get<std::string>();
}

TEST(LintBadge, CleanShare) {
    {
        TempTree tree;
        tree.write("loose.py", BROKEN);
        EXPECT_EQ(summary(lint_badge(syntax_only(), {tree.root()})), "no modules ef662f");
    }
    {
        TempTree tree;
        add_module(tree, "a", 3);  // several findings mark one module
        for (const char* m : {"b", "c", "d"}) add_module(tree, m, 0);
        tree.write("loose.py", BROKEN);  // outside every module
        // Three of four modules are clean, 75%. One more clean module below makes it four of five,
        // 80%, which also changes the colour.
        EXPECT_EQ(summary(lint_badge(syntax_only(), {tree.root()})), "75% clean c0392b");
        add_module(tree, "e", 0);
        EXPECT_EQ(summary(lint_badge(syntax_only(), {tree.root()})), "80% clean ef662f");
        sfs::remove(tree / "a/b0.py");
        sfs::remove(tree / "a/b1.py");
        sfs::remove(tree / "a/b2.py");
        EXPECT_EQ(summary(lint_badge(syntax_only(), {tree.root()})), "100% clean 3fa886");
        // A finding in a nested module marks the inner module only.
        add_module(tree, "a/inner", 1);
        // Five clean modules and the marked inner one make six: 5/6 is 83.3, shown as 83. Marking
        // the outer module too would give 4/6, or 66.
        EXPECT_EQ(summary(lint_badge(syntax_only(), {tree.root()})), "83% clean ef662f");
    }
}

TEST(LintBadge, ShareRoundsDown) {
    // 199 of 200 is 99.5; rounding up would show 100% although one module has a finding.
    EXPECT_EQ(summary(clean_share_badge(200, 1)), "99% clean ef662f");
    EXPECT_EQ(summary(clean_share_badge(3, 1)), "66% clean c0392b");
    EXPECT_EQ(summary(clean_share_badge(1, 0)), "100% clean 3fa886");
}

TEST(UpgradeBadge, MessageAndColour) {
    OdooVersion v17{17, 0};
    EXPECT_EQ(upgrade_changes_badge(v17, 0)["label"], "Odoo 17.0");
    EXPECT_EQ(summary(upgrade_changes_badge(v17, 0)), "ready 3fa886");
    EXPECT_EQ(summary(upgrade_changes_badge(v17, 1)), "1 change ef662f");
    EXPECT_EQ(summary(upgrade_changes_badge(v17, 3)), "3 changes ef662f");
}

TEST(BadgeCommand, OutputForms) {
    TempTree tree;
    add_module(tree, "a", 0);
    Settings settings = syntax_only();
    std::ostringstream out, err;
    EXPECT_EQ(run_badge(Badge{{tree.root()}, std::nullopt, std::nullopt, std::nullopt}, settings, out, err), 0);
    const std::string expected =
        "{\n  \"color\": \"3fa886\",\n  \"label\": \"vesk\",\n  \"message\": \"100% clean\",\n  \"schemaVersion\": 1\n}\n";
    EXPECT_EQ(out.str(), expected);
    EXPECT_EQ(err.str(), "");

    out.str("");
    auto file = tree / "badge.json";
    EXPECT_EQ(run_badge(Badge{{tree.root()}, std::nullopt, std::nullopt, file}, settings, out, err), 0);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(tree.read("badge.json"), expected);

    // The folder "missing" does not exist and is not created on demand, so the write fails and the
    // command returns 2.
    auto bad = tree / "missing" / "badge.json";
    EXPECT_EQ(run_badge(Badge{{tree.root()}, std::nullopt, std::nullopt, bad}, settings, out, err), 2);
    EXPECT_TRUE(err.str().starts_with("error: cannot write " + bad.string() + ": ")) << err.str();

    err.str("");
    EXPECT_EQ(run_badge(Badge{{tree.root()}, "x", std::nullopt, std::nullopt}, settings, out, err), 2);
    EXPECT_EQ(err.str(), "error: --upgrade: invalid Odoo version 'x', expected e.g. \"17.0\"\n");

    // The upgrade badge counts the changes the upgrade report finds.
    err.str("");
    out.str("");
    // A bare major version is accepted: "19" is read as 19.0, which the label then shows.
    EXPECT_EQ(run_badge(Badge{{tree.root()}, "19", std::nullopt, std::nullopt}, settings, out, err), 0);
    EXPECT_EQ(err.str(), "");
    auto upgrade = nlohmann::json::parse(out.str());
    EXPECT_EQ(upgrade["schemaVersion"], 1);
    EXPECT_NE(upgrade["label"].get<std::string>().find("19.0"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace vesk::badge
