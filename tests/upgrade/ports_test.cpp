// Upgrade runs over small module trees beside a small framework tree: what a
// real port needs, read through the addons index.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "upgrade/upgrade.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

const sfs::path FIXTURES = sfs::path(VESK_TEST_DIR) / "fixtures";

// "module file:line CODE message" for every finding of the codes.
std::vector<std::string> findings(const UpgradeReport& report, std::vector<std::string> codes) {
    std::vector<std::string> out;
    for (const ModuleReport& m : report.modules)
        for (const Diagnostic& d : m.violations)
            if (std::find(codes.begin(), codes.end(), d.code) != codes.end())
                out.push_back(m.name + " " + sfs::path(d.path).filename().string() + ":" + std::to_string(d.line) + " " +
                              d.code + " " + d.message);
    return out;
}

UpgradeReport run(const std::string& tree, std::uint16_t target) {
    Settings s;
    s.addons_paths = {FIXTURES / tree / "odoo" / "addons"};
    return build_upgrade_report(s, {FIXTURES / tree / "addons"}, target, 0);
}

const ModuleReport* module_named(const UpgradeReport& report, std::string_view name) {
    for (const ModuleReport& m : report.modules)
        if (m.name == name) return &m;
    return nullptr;
}

// Removed fields reached through a Many2one (and a chain of them), through
// `_inherits`, and a declaration that only extends a removed field; a field
// the module declares in full is its own.
TEST(UpgradePorts, RemovedFieldsThroughRelationsAndInherits) {
    UpgradeReport report = run("framework17", 18);
    const std::string team = "Field `res.partner.team_id` was removed in Odoo 18.0";
    const std::string type = "Field `product.template.detailed_type` was removed in Odoo 18.0";
    EXPECT_EQ(findings(report, {"U1891"}),
              (std::vector<std::string>{
                  "order_port products.xml:5 U1891 " + type,  // a product.product record sets the template's field
                  "order_port order.py:13 U1891 " + team,
                  "order_port order.py:16 U1891 " + team,
                  "order_port order.py:20 U1891 " + type,
                  "order_port order.py:21 U1891 " + type,
                  "partner_ext partner.py:8 U1891 " + team +
                      "; this declaration only extends it and declares no field there",
              }));
}

// `W8161` (`_()` to `env._`) is style: it makes no module "to upgrade". A
// module whose code needs nothing still needs its version bump, counted as
// one automatic change.
TEST(UpgradePorts, VersionBumpIsTheOnlyChangeOfAReadyModule) {
    UpgradeReport report = run("framework17", 18);
    const ModuleReport* ready = module_named(report, "ready_port");
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ready->violations.empty());
    EXPECT_TRUE(ready->rules.empty());
    ASSERT_TRUE(ready->version_bump);
    EXPECT_EQ(ready->version_bump->from, "17.0.1.0.0");
    EXPECT_EQ(ready->version_bump->to, "18.0.1.0.0");
    EXPECT_EQ(ready->version_bump->line, 3u);
    EXPECT_EQ(ready->counts, (ChangeCounts{1, 1, 0, 0}));

    drop_version_bumps(report);  // `--bump-version` makes the change itself
    ready = module_named(report, "ready_port");
    EXPECT_EQ(ready->counts, (ChangeCounts{}));
    EXPECT_FALSE(ready->version_bump);
    std::uint64_t sum = 0;
    for (const ModuleReport& m : report.modules) sum += m.counts.changes;
    EXPECT_EQ(report.counts.changes, sum);
}

// A removal holds up to the release that declares the name again: the index
// reaches a framework of release 18.0 that declares `res.partner.team_id`.
TEST(UpgradePorts, RemovalEndsWhereTheTargetFrameworkDeclaresTheName) {
    EXPECT_TRUE(findings(run("framework18", 18), {"U1891"}).empty());
    // The same framework is no 19.0 release: the removal of 18.0 still holds.
    EXPECT_EQ(findings(run("framework18", 19), {"U1891"}),
              (std::vector<std::string>{
                  "team_reader reader.py:9 U1891 Field `res.partner.team_id` was removed in Odoo 18.0"}));
}

}  // namespace
}  // namespace vesk
