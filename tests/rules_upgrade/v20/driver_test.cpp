// The 20.0 upgrade rules through the lint driver on a fixture addon: each
// kind of rule (manifest, XML, Python) runs when 20.0 is the target.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "linter/lint.hpp"
#include "settings/settings.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

std::vector<std::string> run(OdooVersion target) {
    const sfs::path addons = sfs::path(VESK_TEST_DIR) / "v20" / "fixtures" / "addons";
    Settings settings;
    settings.select = {"U20"};
    // As an upgrade run checks every file: against the target.
    settings.target_version = target;
    settings.series_override = target;
    InternalErrors errors;
    auto ds = check_paths({addons / "acme20"}, settings, &errors);
    EXPECT_TRUE(errors.empty());
    std::vector<std::string> found;
    for (const auto& d : ds)
        found.push_back(fmt::format("{}:{}:{} {}", sfs::path(d.path).lexically_relative(addons).generic_string(), d.line,
                                    d.column, d.code));
    return found;
}

TEST(UpgradeRules20Driver, FixtureAddon) {
    EXPECT_EQ(run(OdooVersion{20, 0}), (std::vector<std::string>{
                                           "acme20/__manifest__.py:6:5 U2016",
                                           "acme20/__manifest__.py:7:14 U2001",
                                           "acme20/models/order.py:2:1 U2023",
                                           "acme20/models/order.py:10:20 U2017",
                                           "acme20/security/security.xml:3:5 U2002",
                                           "acme20/views/templates.xml:4:9 U2003",
                                       }));
    EXPECT_TRUE(run(OdooVersion{19, 0}).empty());
}

}  // namespace
}  // namespace vesk
