// The OWL template reference rules through the lint driver over a small
// addons tree: `base`, `web` (defining two templates), `other` (outside
// the checked module's dependencies), the checked module `acme`, and
// `lonely`, whose dependencies do not reach `web`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <memory>
#include <optional>
#include <unordered_set>

#include "linter/lint.hpp"
#include "rules/owl/owl_references.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"

namespace vesk {
namespace {

const std::filesystem::path ADDONS = std::filesystem::path(VESK_TEST_DIR) / "fixtures/refs";

// Runs the driver on one module and renders each finding as a line of path, position, code and
// message, with the path relative to the module. Whole outputs can then be compared as one string,
// order included. Without `series` no override is set, and without `addons` no addons folder is
// configured.
std::string lint(const std::filesystem::path& module, std::vector<std::string> select,
                 std::vector<std::filesystem::path> addons = {}, std::optional<OdooVersion> series = std::nullopt) {
    Settings settings;
    settings.select = std::move(select);
    settings.series_override = series;
    settings.addons_paths = std::move(addons);
    SourceCache cache;
    std::string out;
    for (const auto& d : lint_paths({module}, settings, cache))
        out += std::filesystem::path(d.path).lexically_relative(module).generic_string() + ":" +
               std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.code + " " + d.message + "\n";
    return out;
}

// Each finding ends with a newline, which lets a test join this text with the one below.
const char* JS_EXPECTED =
    "static/src/components/aliased.js:6:5 ODOO016 `static template = \"acme.Escaped\"`: no module this one "
    "depends on defines that template\n"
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
    "defines that template\n"
    "static/src/components/counter.xml:20:5 ODOO017 `t-call=\"web.res_config_dev_tool\"`: no module this one "
    "depends on defines that template\n"
    "static/src/components/counter.xml:20:5 ODOO017 `t-inherit=\"web.web.FormView\"`: no module this one depends "
    "on defines that template\n";

// The expected text spans two files and several classes of `counter.js`. `other.Widget` is
// reported because `other` lies outside the dependencies of `acme`, even though it is a module of
// the same tree.
TEST(OwlTemplateReferences, StaticTemplateOfEveryClass) {
    EXPECT_EQ(lint(ADDONS / "acme", {"ODOO016"}), JS_EXPECTED);
}

TEST(OwlTemplateReferences, CallsAndInheritancesOfAssetTemplates) {
    EXPECT_EQ(lint(ADDONS / "acme", {"ODOO017"}), XML_EXPECTED);
}

// The bundler files a module's templates without its own "module." prefix and reads `t-inherit` as
// "addon.name", falling back to the whole value among the module's own templates.
TEST(OwlTemplateReferences, InheritanceResolvedAsTheBundlerDoes) {
    // Makes an index by hand with just a module name and its template names, so the lookup is
    // tested without any files on disk.
    auto index = [](std::string module, std::unordered_set<std::string> templates) {
        auto a = std::make_shared<AssetsIndex>();
        a->module = std::move(module);
        a->templates = std::move(templates);
        return AssetsIndexPtr(a);
    };
    // The names are given as the sources write them, some with their own module prefix.
    // `mail.Thread` is thus filed as `Thread` under `mail`, and `acme.acme.Twice` as `acme.Twice`
    // under `acme`.
    const std::vector<AssetsIndexPtr> assets = {
        index("acme", {"quiz.validation", "acme.Local", "acme.acme.Twice"}),
        index("hr_skills", {"hr_resume_data_row"}),
        index("mail", {"discuss.ChannelInvitation", "mail.Thread"}),
        index("web", {"web.Many2ManyBinaryField.attachment_preview", "res_config_dev_tool"}),
    };
    struct Case {
        const char* value;
        bool found;
    };
    // `mail.discuss.ChannelInvitation` splits into `mail` and `discuss.ChannelInvitation`, which
    // `mail` has. `quiz.validation` has no module `quiz` in the list and is found as a whole among
    // the templates of `acme`. `acme.Twice` asks `acme` for `Twice` and fails, because only one
    // prefix was removed when the template was filed. A bare `hr_resume_data_row` fails since it
    // belongs to another module.
    for (const Case& c : {Case{"hr_skills.hr_resume_data_row", true}, Case{"mail.discuss.ChannelInvitation", true},
                          Case{"web.res_config_dev_tool", true}, Case{"web.Many2ManyBinaryField.attachment_preview", true},
                          Case{"mail.Thread", true}, Case{"quiz.validation", true}, Case{"Local", true},
                          Case{"acme.Local", true}, Case{"acme.acme.Twice", true}, Case{"acme.Twice", false},
                          Case{"discuss.ChannelInvitation", false}, Case{"mail.hr_resume_data_row", false},
                          Case{"web.web.res_config_dev_tool", false}, Case{"hr_resume_data_row", false},
                          Case{"sale.Thing", false}}) {
        EXPECT_EQ(inherited_template_defined(assets, "acme", c.value), c.found) << c.value;
    }
}

// Since 18.0 the bundler files templates and extensions by their whole name; `acme18` says 18.0 in its
// manifest, and the same file judged as 17.0 gets the split lookup.
TEST(OwlTemplateReferences, InheritanceResolvedByTheModuleSeries) {
    // The expected findings differ only in line and value, so everything else of the output line
    // is fixed here.
    auto finding = [](int line, const char* value) {
        return "static/src/extensions.xml:" + std::to_string(line) + ":5 ODOO017 `t-inherit=\"" + value +
               "\"`: no module this one depends on defines that template\n";
    };
    // Under whole names a prefix is no longer split off: `web.res_config_dev_tool` is now looked
    // up literally and not found.
    EXPECT_EQ(lint(ADDONS / "acme18", {"ODOO017"}),
              finding(7, "web.res_config_dev_tool") + finding(8, "Buttons") + finding(9, "web.Missing"));
    EXPECT_EQ(lint(ADDONS / "acme18", {"ODOO017"}, {}, OdooVersion{17, 0}),
              finding(5, "discuss.ChannelInvitation") + finding(9, "web.Missing"));
}

// Joining the two texts works because the driver's output is ordered by path, and `counter.js`
// comes before `counter.xml`. The configured folder is also the one that holds `acme`, so its
// modules must not be counted twice.
TEST(OwlTemplateReferences, ConfiguredAddonsFolderGivesTheSameFindings) {
    EXPECT_EQ(lint(ADDONS / "acme", {"ODOO016", "ODOO017"}, {ADDONS}),
              std::string(JS_EXPECTED) + XML_EXPECTED);
}

// Both codes are selected and the whole output must be empty: when the dependencies do not lead to
// `web`, an undefined name is no ground for a finding.
TEST(OwlTemplateReferences, SilentWithoutTheWebSources) {
    EXPECT_EQ(lint(ADDONS / "lonely", {"ODOO016", "ODOO017"}), "");
}

}  // namespace
}  // namespace vesk
