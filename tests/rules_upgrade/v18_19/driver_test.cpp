// The 18.0 and 19.0 rules run through the lint driver on a small addon:
// version gating, the per-file and per-module passes, and the opt-in rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "linter/lint.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"

namespace vesk::testing {
namespace {

// Lints the fixture addon and returns the distinct codes, so several findings of one rule count
// once. A fresh cache and fresh settings keep the calls independent.
std::set<std::string> codes_for(std::vector<std::string> select, std::optional<OdooVersion> series) {
    Settings settings;
    settings.select = std::move(select);
    settings.series_override = series;
    SourceCache cache;
    std::filesystem::path addon = std::filesystem::path(VESK_TEST_DIR) / "v18_19" / "fixtures" / "acme_upgrade";
    std::set<std::string> out;
    for (const auto& d : lint_paths({addon}, settings, cache)) out.insert(d.code);
    return out;
}

TEST(UpgradeDriver, V18V19RulesRunFromTheirFirstVersion) {
    // With no series override the addon triggers none of these rules.
    EXPECT_EQ(codes_for({"U18", "U19"}, std::nullopt), std::set<std::string>{});
    EXPECT_EQ(codes_for({"U18", "U19"}, OdooVersion{18, 0}), (std::set<std::string>{"U1801", "U1807"}));
    // A rule stays on after its first version: 19.0 keeps the two codes found for 18.0 and adds
    // three.
    EXPECT_EQ(codes_for({"U18", "U19"}, OdooVersion{19, 0}),
              (std::set<std::string>{"U1801", "U1807", "U1902", "U1919", "U1923"}));
}

TEST(UpgradeDriver, SuperuserIdNeedsItsOwnSelector) {
    // `ALL` leaves this rule out, although the `U19` prefix above selects it.
    EXPECT_EQ(codes_for({"ALL"}, OdooVersion{19, 0}).count("U1923"), 0u);
    EXPECT_EQ(codes_for({"ALL", "U1923"}, OdooVersion{19, 0}).count("U1923"), 1u);
}

}  // namespace
}  // namespace vesk::testing
