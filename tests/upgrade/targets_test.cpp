// Targets that are no upgrade: a series below a module's is no target it is
// ready for, and a series past the last one vesk has rules for is taken
// with a warning that names that series.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace targets_test {
namespace {

// The last series whose rules vesk has.
constexpr const char* LAST_SERIES = "20.0";

void write_module(const vesk::test::TempTree& tree, const std::string& name, const std::string& version) {
    tree.write(name + "/__manifest__.py",
               "{'name': '" + name + "', 'version': '" + version + "', 'license': 'LGPL-3', 'depends': ['base']}\n");
    tree.write(name + "/__init__.py", "");
}

vesk::test::ProcessResult vesk_in(const vesk::test::TempTree& tree, std::vector<std::string> args) {
    args.insert(args.begin(), VESK_BIN);
    auto r = vesk::test::run_process(args, {"", tree.root()});
    EXPECT_EQ(r.error, "");
    return r;
}

std::string past_warning(const std::string& target) {
    return "warning: Odoo " + target + " is past Odoo " + LAST_SERIES + ", the last series vesk has rules for\n";
}

TEST(UpgradeTargets, AModuleAboveTheTargetIsNamedAndNotReady) {
    vesk::test::TempTree tree;
    write_module(tree, "newer", "17.0.1.0.0");
    auto r = vesk_in(tree, {"upgrade-check", "--target", "16.0", "newer"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out,
              "newer (17.0 \xE2\x86\x92 16.0)\n"
              "  already past Odoo 16.0; vesk checks upgrades, not downgrades\n\n"
              "1 module checked for Odoo 16.0: 0 ready (code only; dependencies not checked), 1 already past it.\n");
    EXPECT_EQ(r.err, "");

    // Beside a module to upgrade and one that is ready, each is counted
    // for what it is.
    write_module(tree, "older", "16.0.1.0.0");
    write_module(tree, "same", "17.0.1.0.0");
    write_module(tree, "newest", "18.0.1.0.0");
    r = vesk_in(tree, {"upgrade-check", "--target", "17.0", "newest", "older", "same"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("newest (18.0 \xE2\x86\x92 17.0)\n  already past Odoo 17.0;"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("older (16.0 \xE2\x86\x92 17.0)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("same ("), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("3 modules checked for Odoo 17.0: 1 ready (code only; dependencies not checked), 1 "
                                "to upgrade (1 change: 1 automatic), 1 already past it.\n"))
        << r.out;

    // The JSON report marks it; the others have no such member.
    r = vesk_in(tree, {"upgrade-check", "--target", "17.0", "--output-format", "json", "newest", "same"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("\"name\": \"newest\",\n      \"path\": \"newest\",\n      \"version\": \"18.0\",\n      "
                         "\"changes\": 0,"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"version_bump\": null,\n      \"past_target\": true\n    }"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"past_target\": false"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"past_target\"", r.out.find("\"name\": \"same\"")), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.starts_with("{\n  \"target\": \"17.0\",\n  \"scope\": \"code\",\n  \"changes\": 0,")) << r.out;

    // Nor is its badge "ready".
    r = vesk_in(tree, {"badge", "--upgrade", "17.0", "newest"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("\"message\": \"already past\""), std::string::npos) << r.out;
    r = vesk_in(tree, {"badge", "--upgrade", "17.0", "same"});
    EXPECT_NE(r.out.find("\"message\": \"ready\""), std::string::npos) << r.out;
}

TEST(UpgradeTargets, ATargetPastTheLastSeriesIsWarnedAbout) {
    vesk::test::TempTree tree;
    write_module(tree, "m", "17.0.1.0.0");
    for (const std::string target : {"99.0", "20.1"}) {
        SCOPED_TRACE(target);
        auto r = vesk_in(tree, {"upgrade-check", "--target", target, "m"});
        EXPECT_EQ(r.exit_code, 1);  // the module is below it
        EXPECT_EQ(r.err, past_warning(target));
        EXPECT_NE(r.out.find("m (17.0 \xE2\x86\x92 " + target + ")\n"), std::string::npos) << r.out;

        // Standard output keeps the one document.
        r = vesk_in(tree, {"upgrade-check", "--target", target, "--output-format", "json", "m"});
        EXPECT_EQ(r.err, past_warning(target));
        EXPECT_TRUE(r.out.starts_with("{\n  \"target\": \"" + target + "\",")) << r.out;
        EXPECT_TRUE(r.out.ends_with("\n}\n")) << r.out;

        r = vesk_in(tree, {"check", "--odoo-version", target, "--output-format", "json", "m"});
        EXPECT_EQ(r.err, past_warning(target));
        r = vesk_in(tree, {"badge", "--upgrade", target, "m"});
        EXPECT_EQ(r.err, past_warning(target));
    }
    // Its own configuration names it too.
    tree.write("vesk.toml", "target-version = \"99.0\"\n");
    auto r = vesk_in(tree, {"check", "m"});
    EXPECT_NE(r.err.find(past_warning("99.0")), std::string::npos) << r.err;
    tree.write("vesk.toml", "");

    // The last series itself, and those below it, are taken without a word.
    for (const std::string target : {std::string(LAST_SERIES), std::string("18.0")}) {
        r = vesk_in(tree, {"upgrade-check", "--target", target, "--output-format", "json", "m"});
        EXPECT_EQ(r.err, "") << target;
        r = vesk_in(tree, {"check", "--odoo-version", target, "--output-format", "json", "m"});
        EXPECT_EQ(r.err, "") << target;
    }
}

}  // namespace
}  // namespace targets_test
