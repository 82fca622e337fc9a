// The XML rules through the lint driver, on a fixture addon with several
// XML files.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "linter/lint.hpp"
#include "settings/settings.hpp"
#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

// The fixture paths in this file start here and lines_of cuts this prefix off again, so the
// expected strings do not depend on where the sources lie.
const sfs::path ADDONS = sfs::path(VESK_TEST_DIR) / "fixtures" / "addons";

// Renders a diagnostic as `path:line:column code message`, with the path relative to ADDONS and
// with forward slashes, so that part reads the same on every platform. The message is copied as it
// is, so a path inside it stays absolute and native.
std::vector<std::string> lines_of(const std::vector<Diagnostic>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds)
        out.push_back(fmt::format("{}:{}:{} {} {}", sfs::path(d.path).lexically_relative(ADDONS).generic_string(), d.line,
                                  d.column, d.code, d.message));
    return out;
}

TEST(XmlRulesModule, CrossFileDuplicatesAndFileSuppressions) {
    Settings settings;
    // The full list is compared below, so a finding of any other rule on the fixture would break
    // the test.
    settings.select = {"XML004", "XML005", "XML007"};
    InternalErrors errors;
    auto ds = check_paths({ADDONS / "acme"}, settings, &errors);
    EXPECT_TRUE(errors.empty());
    // The walk reads a path given with "/" in the platform's separator alone.
    auto at = [](std::string_view rel) { return (ADDONS / test::native(rel)).make_preferred().string(); };
    EXPECT_EQ(lines_of(ds),
              (std::vector<std::string>{
                  "acme/data/partners.xml:9:5 XML004 Record has no id, add a unique one to create a new record, use an "
                  "existing one to update it",
                  // Records without id share the id None; the comments silence XML004 only.
                  fmt::format("acme/data/partners.xml:9:5 XML005 Duplicate xml record id `None` (also at "
                              "{}:4, {}:4)",
                              at("acme/data/by_code.xml"), at("acme/data/by_name.xml")),
                  fmt::format("acme/views/partner.xml:3:5 XML005 Duplicate xml record id `view_partner_form` "
                              "(also at {}:6)",
                              at("acme/data/partners.xml")),
                  fmt::format("acme/views/partner.xml:10:5 XML007 Duplicate xml template id `layout` (also at "
                              "{}:3, {}:7)",
                              at("acme/views/templates.xml"), at("acme/views/templates.xml")),
              }));
}

TEST(XmlRulesModule, CheckCommandReportsDuplicates) {
    // The relative argument and the working directory make the messages show relative paths,
    // unlike the absolute ones above.
    auto first = test::run_process({VESK_BIN, "check", "--select", "XML005,XML007", "acme"}, {.input = "", .directory = ADDONS});
    EXPECT_EQ(first.exit_code, 1) << first.err;
    auto shown = [](std::string_view rel) { return test::native(rel).string(); };
    EXPECT_NE(first.out.find("Duplicate xml record id `view_partner_form` (also at " + shown("acme/data/partners.xml") +
                             ":6)"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("Duplicate xml template id `layout` (also at " + shown("acme/views/templates.xml") +
                             ":3, " + shown("acme/views/templates.xml") + ":7)"),
              std::string::npos)
        << first.out;
}

}  // namespace
}  // namespace vesk
