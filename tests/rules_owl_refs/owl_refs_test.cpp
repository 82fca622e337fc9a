// The OWL template reference rules through the lint driver over a small
// addons tree: `base`, `web` (defining two templates), `other` (outside
// the checked module's dependencies), the checked module `acme`, and
// `lonely`, whose dependencies do not reach `web`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "linter/lint.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"

namespace vesk {
namespace {

// Each test lints one module folder and compares the whole rendered output with a literal, so a
// missing, extra, reordered or reworded finding fails it. `lint` does the rendering, and the two
// literals hold what `acme` must give for ODOO016 and for ODOO017.
const std::filesystem::path ADDONS = std::filesystem::path(VESK_TEST_DIR) / "fixtures/addons";

// Renders one line per finding, in the order the driver returns them. Paths are made relative to
// the linted module and written with forward slashes, so the literals hold wherever the source
// tree lies.
std::string lint(const std::filesystem::path& module, std::vector<std::string> select,
                 std::vector<std::filesystem::path> addons = {}) {
    Settings settings;
    settings.select = std::move(select);
    settings.addons_paths = std::move(addons);
    SourceCache cache;
    std::string out;
    for (const auto& d : lint_paths({module}, settings, cache))
        out += std::filesystem::path(d.path).lexically_relative(module).generic_string() + ":" +
               std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.code + " " + d.message + "\n";
    return out;
}

// A name's prefix settles nothing: `acme.Missing` and `acme.Inner` are reported although they
// carry the checked module's own name.
const char* JS_EXPECTED =
    "static/src/components/counter.js:9:5 ODOO016 `static template = \"acme.Missing\"`: no module this one "
    "depends on defines that template\n"
    "static/src/components/counter.js:13:5 ODOO016 `static template = \"other.Widget\"`: no module this one "
    "depends on defines that template\n"
    "static/src/components/counter.js:24:46 ODOO016 `static template = \"acme.Inner\"`: no module this one "
    "depends on defines that template\n";

// The driver orders findings at one position by message.
const char* XML_EXPECTED =
    "static/src/components/counter.xml:7:13 ODOO017 `t-call=\"other.Widget\"`: no module this one depends on "
    "defines that template\n"
    "static/src/components/counter.xml:12:13 ODOO017 `t-call=\"Web.dialog\"`: no module this one depends on "
    "defines that template\n"
    "static/src/components/counter.xml:16:5 ODOO017 `t-call=\"web.AlsoMissing\"`: no module this one depends "
    "on defines that template\n"
    "static/src/components/counter.xml:16:5 ODOO017 `t-inherit=\"web.Missing\"`: no module this one depends on "
    "defines that template\n";

TEST(OwlTemplateReferences, StaticTemplateOfEveryClass) {
    EXPECT_EQ(lint(ADDONS / "acme", {"ODOO016"}), JS_EXPECTED);
}

TEST(OwlTemplateReferences, CallsAndInheritancesOfAssetTemplates) {
    EXPECT_EQ(lint(ADDONS / "acme", {"ODOO017"}), XML_EXPECTED);
}

// Joining the literals requires that a combined run gives every counter.js finding before those of
// counter.xml. The message texts must not change when the addons folder is configured explicitly.
TEST(OwlTemplateReferences, ConfiguredAddonsFolderGivesTheSameFindings) {
    EXPECT_EQ(lint(ADDONS / "acme", {"ODOO016", "ODOO017"}, {ADDONS}),
              std::string(JS_EXPECTED) + XML_EXPECTED);
}

// The empty string means that not one finding was rendered, for either rule.
TEST(OwlTemplateReferences, SilentWithoutTheWebSources) {
    EXPECT_EQ(lint(ADDONS / "lonely", {"ODOO016", "ODOO017"}), "");
}

}  // namespace
}  // namespace vesk
