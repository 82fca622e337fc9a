// The OWL template rules through the lint driver: only the files of the
// asset bundles are read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "linter/lint.hpp"
#include "settings/settings.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

TEST(OwlRulesDriver, AssetTemplatesOfAFixtureAddon) {
    const sfs::path addons = sfs::path(VESK_TEST_DIR) / "fixtures" / "addons";
    Settings settings;
    settings.select = {"OWL"};
    InternalErrors errors;
    auto ds = check_paths({addons / "acme"}, settings, &errors);
    EXPECT_TRUE(errors.empty());
    std::vector<std::string> found;
    for (const auto& d : ds)
        found.push_back(fmt::format("{}:{}:{} {}", sfs::path(d.path).lexically_relative(addons).generic_string(), d.line,
                                    d.column, d.code));
    // dialog.xml: a call of a component method that returns a function (as
    // website's WebsiteDialog.protectedClick) is a handler; a method that
    // returns nothing, a promise or not always a function, a method of
    // another component and a call inside a larger expression are not. A
    // class may name its template with an escape (escaped.js).
    EXPECT_EQ(found, (std::vector<std::string>{
                         "acme/static/src/dialog/dialog.xml:6:9 OWL003",
                         "acme/static/src/dialog/dialog.xml:7:9 OWL003",
                         "acme/static/src/dialog/dialog.xml:8:9 OWL003",
                         "acme/static/src/dialog/dialog.xml:9:9 OWL003",
                         "acme/static/src/dialog/dialog.xml:10:9 OWL003",
                         "acme/static/src/dialog/dialog.xml:14:9 OWL003",
                         "acme/static/src/dialog/dialog.xml:18:9 OWL003",
                         "acme/static/src/xml/lines.xml:4:9 OWL001",
                         "acme/static/src/xml/lines.xml:5:13 OWL002",
                         "acme/static/src/xml/lines.xml:5:13 OWL003",
                     }));
}

}  // namespace
}  // namespace vesk
