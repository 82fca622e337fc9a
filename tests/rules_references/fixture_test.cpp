// The cross-reference rules through the lint driver over a fixture addons
// tree: a tiny framework root (models.py beside addons/base), `sale`, `web`,
// a module outside the dependency closure (`extra`) and the checked module
// `sale_ext`.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "harness.hpp"
#include "linter/lint.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"

namespace vesk {
namespace {

const std::filesystem::path FIXTURES = std::filesystem::path(VESK_TEST_DIR) / "fixtures";

// Lints one module and renders each finding as "path:line:column code message". Without `addons`
// the settings name no folder, so whatever the module depends on has to be found from the place
// where the module lies.
std::vector<std::string> lint(const std::filesystem::path& module, std::vector<std::string> select,
                              std::vector<std::filesystem::path> addons = {}) {
    Settings settings;
    settings.select = std::move(select);
    settings.addons_paths = std::move(addons);
    SourceCache cache;
    auto ds = lint_paths({module}, settings, cache);
    std::vector<std::string> out;
    // The module folder is cut off by comparing path text, without touching the disk, and
    // `generic_string` writes forward slashes, so the expected lines hold wherever the tree lies
    // and on each platform.
    for (const auto& d : ds)
        out.push_back(std::filesystem::path(d.path).lexically_relative(module).generic_string() + ":" +
                      std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.code + " " + d.message);
    return out;
}

// Puts a newline after every line, the last one included, to match the raw strings below, which
// end in a newline too. An empty list gives an empty string.
std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// Must stay below `FIXTURES`: objects at namespace scope are initialised in the order of their
// definition within a file, and this one is built from the other.
const std::filesystem::path SALE_EXT = FIXTURES / "addons/sale_ext";

const char* PYTHON_EXPECTED = R"(models/order.py:6:17 ODOO007 Field `missing_name` does not exist on `sale.order`
models/order.py:7:14 ODOO007 Field `missing_order` does not exist on `sale.order`
models/order.py:14:40 ODOO007 Field `carrier_id` does not exist on `sale.order`; it is defined in `extra`, which `depends` does not reach
models/order.py:16:39 ODOO007 Field `foo` does not exist on `res.partner`; it is defined in `extra`, which `depends` does not reach
models/order.py:17:51 ODOO007 Field `missing_inverse` does not exist on `sale.order.line`
models/order.py:17:84 ODOO007 Field `bogus` does not exist on `sale.order.line`
models/order.py:20:64 ODOO010 Method `_inverse_missing` (`inverse` of `inverse_thing`) does not exist on `sale.order`
models/order.py:21:40 ODOO010 Method `_selection_missing` (`selection` of `stage`) does not exist on `sale.order`
models/order.py:26:9 ODOO001 Compute method '_compute_margin_total' (field(s): margin_total) is missing @api.depends
models/order.py:29:9 ODOO001 Compute method '_compute_margins' (field(s): margin_a, margin_b) is missing @api.depends
models/order.py:35:21 ODOO007 Field `nope` does not exist on `sale.order.line`
models/order.py:40:19 ODOO007 Field `code2` does not exist on `res.country`
models/order.py:45:16 ODOO014 Only administrators may read an action; use `env["ir.actions.actions"]._for_xml_id('sale.action_orders')`
)";

const char* VIEW_EXPECTED = R"(views/views.xml:9:21 ODOO011 Method `action_missing` does not exist on `sale.order`
views/views.xml:13:21 ODOO012 Field `state` has no widget; `widget="statusbar"` suits it
views/views.xml:15:17 ODOO012 Field `priority` has no widget; `widget="priority"` suits it
views/views.xml:17:17 ODOO012 Field `color` has no widget; `widget="color_picker"` suits it
views/views.xml:18:17 ODOO012 Field `filter_domain` has no widget; `widget="domain"` suits it
views/views.xml:19:17 ODOO012 Field `user_id` has no widget; `widget="many2one_avatar_user"` suits it
views/views.xml:21:17 ODOO012 Field `tag_ids` has no widget; `widget="many2many_tags"` suits it
views/views.xml:25:17 ODOO015 No module this one depends on registers the field widget `bogus_widget`
views/views.xml:28:17 ODOO012 Field `secret_ids` has no widget; `widget="many2many_tags"` suits it
views/views.xml:28:17 ODOO013 Field `secret_ids` shows `ir.secret`, which only privileged groups may read; other users get an AccessError. Restrict it with `groups`
views/views.xml:29:17 ODOO012 Field `secret_ids` has no widget; `widget="many2many_tags"` suits it
views/views.xml:30:17 ODOO012 Field `secret_ids` has no widget; `widget="many2many_tags"` suits it
views/views.xml:30:17 ODOO013 Field `secret_ids` shows `ir.secret`, which only privileged groups may read; other users get an AccessError. Restrict it with `groups`
views/views.xml:31:50 ODOO012 Field `secret_ids` has no widget; `widget="many2many_tags"` suits it
views/views.xml:32:17 ODOO013 Field `secret_ids` shows `ir.secret`, which only privileged groups may read; other users get an AccessError. Restrict it with `groups` (`invisible` does not stop the web client from reading it)
views/views.xml:33:17 ODOO012 Field `hidden_secret_ids` has no widget; `widget="many2many_tags"` suits it
views/views.xml:34:17 ODOO012 Field `guarded_ids` has no widget; `widget="many2many_tags"` suits it
views/views.xml:36:17 ODOO015 No module this one depends on registers the view widget `missing_ribbon`
views/views.xml:37:17 ODOO015 No module this one depends on registers the view widget `many2many_tags`
views/views.xml:42:25 ODOO011 Method `action_confirm` does not exist on `sale.order.line`
views/views.xml:45:168 ODOO015 No module this one depends on registers the field widget `no_chatter`
views/views.xml:58:17 ODOO011 Method `missing_inherit` does not exist on `sale.order`
views/views.xml:59:17 ODOO012 Field `tag_ids` has no widget; `widget="many2many_tags"` suits it
views/views.xml:60:17 ODOO012 Field `secret_ids` has no widget; `widget="many2many_tags"` suits it
views/views.xml:60:17 ODOO013 Field `secret_ids` shows `ir.secret`, which only privileged groups may read; other users get an AccessError. Restrict it with `groups`
views/views.xml:83:17 ODOO015 No module this one depends on registers the field widget `missing_rate`
views/views.xml:91:17 ODOO015 No module this one depends on registers the field widget `float_rate`
)";

// The codes are spelled out instead of using `ALL`, because `ALL` leaves out ODOO012, and the
// tests for silence should cover that rule too.
const std::vector<std::string> ALL_CODES = {"ODOO001", "ODOO007", "ODOO010", "ODOO011",
                                            "ODOO012", "ODOO013", "ODOO014", "ODOO015"};

TEST(XrefFixture, PythonRules) {
    // `join` returns a `std::string`, so the comparison with the `const char*` is one of contents
    // and not of pointers.
    EXPECT_EQ(join(lint(SALE_EXT, {"ODOO001", "ODOO007", "ODOO010", "ODOO014"})), PYTHON_EXPECTED);
}

TEST(XrefFixture, ViewRules) {
    EXPECT_EQ(join(lint(SALE_EXT, {"ODOO011", "ODOO012", "ODOO013", "ODOO015"})), VIEW_EXPECTED);
}

TEST(XrefFixture, ConfiguredAddonsFolderGivesTheSameFindings) {
    auto found = lint(SALE_EXT, {"ODOO007", "ODOO011"}, {FIXTURES / "addons"});
    // The 11 are the eight ODOO007 lines of `PYTHON_EXPECTED` and the three ODOO011 lines of
    // `VIEW_EXPECTED`. The configured folder is the one that already holds the module, so a module
    // seen by both ways must not be reported twice.
    EXPECT_EQ(found.size(), 11u) << join(found);
}

TEST(XrefFixture, WidgetRuleIsOptIn) {
    // The spaces around the code tie the search to its place in the rendered line, between the
    // column and the message.
    for (const auto& line : lint(SALE_EXT, {"ALL"})) EXPECT_EQ(line.find(" ODOO012 "), std::string::npos) << line;
}

TEST(XrefFixture, WidgetFixInsertsTheAttributeAfterName) {
    Settings settings;
    settings.select = {"ODOO012"};
    SourceCache cache;
    auto ds = lint_paths({SALE_EXT}, settings, cache);
    ASSERT_FALSE(ds.empty());
    // Points into `ds`, so `ds` has to stay alive and unchanged while `tags` is in use.
    const Diagnostic* tags = nullptr;
    for (const auto& d : ds)
        if (d.line == 21) tags = &d;
    // Both the pointer and the optional fix are dereferenced from here on, so the test has to stop
    // if either is absent.
    ASSERT_TRUE(tags && tags->fix);
    EXPECT_FALSE(tags->fix->safe);
    EXPECT_EQ(tags->fix->title, "Add `widget=\"many2many_tags\"`");
    ASSERT_EQ(tags->fix->edits.size(), 1u);
    const Edit& e = tags->fix->edits[0];
    // An edit whose start equals its end replaces nothing and is a pure insertion.
    EXPECT_EQ(e.start, e.end);
    EXPECT_EQ(e.new_text, " widget=\"many2many_tags\"");
    std::string text = *cache.read(SALE_EXT / "views/views.xml");
    // `name="tag_ids"` is 14 characters long, so stepping back 14 from the insertion point lands
    // on its `n`, and 16 characters take in the `/>` behind it. That proves the attribute goes in
    // straight after the closing quote, which is why the new text begins with a space.
    EXPECT_EQ(text.substr(e.start - 14, 16), "name=\"tag_ids\"/>");
}

TEST(XrefFixture, RestrictedModelsOptionAddsComodels) {
    Settings settings;
    settings.select = {"ODOO013"};
    // `res.partner` is not among the models reported in `VIEW_EXPECTED`; naming it here is what
    // makes the `tag_ids` fields count as restricted.
    settings.config.rules.view_field_restricted_comodel = RestrictedModelsConfig{StringList{"res.partner"}};
    SourceCache cache;
    // A set, because what matters is which lines are reported and not how many findings each has.
    // Findings that name another model, such as `ir.secret`, are passed over by the test on the
    // message.
    std::set<std::uint64_t> lines;
    for (const auto& d : lint_paths({SALE_EXT}, settings, cache))
        if (d.message.find("`res.partner`") != std::string::npos) lines.insert(d.line);
    // Every shown `tag_ids` outside the search view, hidden or with a widget
    // alike, the embedded kanban included.
    EXPECT_EQ(lines, (std::set<std::uint64_t>{21, 22, 23, 24, 25, 26, 27, 45, 59}));
}

// No index can be built: no `base` beside the module and no addons folder,
// or a dependency that no folder holds.
TEST(XrefFixture, CannotTellWithoutAFullDependencyClosure) {
    // ODOO001 works without an index, so these fixture modules must not gain a compute method that
    // lacks its dependencies, or the result would no longer be empty.
    EXPECT_EQ(join(lint(FIXTURES / "lonely/lonely_mod", ALL_CODES)), "");
    EXPECT_EQ(join(lint(FIXTURES / "addons/broken_dep", ALL_CODES)), "");
    // An addons folder that holds `sale` and `base` does not make up for the
    // missing `nowhere`.
    EXPECT_EQ(join(lint(FIXTURES / "lonely/lonely_mod", ALL_CODES, {FIXTURES / "addons"})), "");
}

}  // namespace
}  // namespace vesk
