/*
 * Checks the rules on XML ids, models, record fields, view fields and view specs against fixture
 * addons trees and small trees written to a temporary folder. Most cases run one rule through
 * `run_module_rule` or `run_xml_rule` and compare the complete sorted result, so an unexpected
 * finding fails a test just as an absent one does. Cases that need other file contents put them in
 * the `SourceCache` before calling the check. The collectors of generated ids,
 * `add_website_generated_view_ids` and `scan_updated_xml_ids`, are also called directly, on a
 * manifest or a piece of text, without a module around them.
 */
#include <gtest/gtest.h>

#include "references_test_util.hpp"
#include <set>
#include <unordered_set>

#include "rules/references/generated_ids.hpp"
#include "support/temp_tree.hpp"
#include "rules/inheritance/inheritance.hpp"
#include "rules/references/references.hpp"

namespace vesk::testing {
namespace {

std::filesystem::path addon(const std::string& name) { return fixtures() / "addons" / name; }

// These paths are relative to the fixtures folder, which is both what `line_of` expects and what
// `render` leaves of a finding's path, so one constant serves for the lookup and for the expected
// string.
const std::string VIEWS = "addons/m/views/m_views.xml";
const std::string DATA_A = "addons/m/data/a.xml";
const std::string DATA_B = "addons/m/data/b.xml";
const std::string MODELS = "addons/m/models.py";
const std::string ACCESS = "addons/m/security/ir.model.access.csv";
// Ends the message when the field is defined by `extra`, a module in the same tree that `m` does
// not depend on. A field that is defined nowhere has no such ending.
const std::string EXTRA_TAIL = "; it is defined in `extra`, which `depends` does not reach";

TEST(ViewFieldNotFound, ReportsFieldsMissingOnTheViewModelAndSubviews) {
    // `nth` is needed because `extra_note` is used twice in the file, and each use has its own
    // message. The quotes inside the needles matter too: `"bogus"` with its closing quote does not
    // stop at `"bogus2"`.
    auto lines = [](std::string_view needle, int nth = 1) { return line_of(VIEWS, needle, nth); };
    EXPECT_EQ(run_xml_rule("ODOO004", addon("m")),
              sorted({
                  where(VIEWS, lines("\"no_such_field\""),
                        "Field `no_such_field` does not exist on `sale.order` or the models of its x2many fields"),
                  where(VIEWS, lines("\"extra_note\""),
                        "Field `extra_note` does not exist on `sale.order` or the models of its x2many fields" +
                            EXTRA_TAIL),
                  where(VIEWS, lines("<field name=\"partner_id\"/>", 1),
                        "Field `partner_id` does not exist on `sale.order.line`"),
                  where(VIEWS, lines("\"bogus\""), "Field `bogus` does not exist on `sale.order`"),
                  where(VIEWS, lines("\"extra_note\"", 2), "Field `extra_note` does not exist on `sale.order`" + EXTRA_TAIL),
                  where(VIEWS, lines("\"bad_line\""), "Field `bad_line` does not exist on `sale.order.line`"),
                  where(VIEWS, lines("\"bogus2\""), "Field `bogus2` does not exist on `sale.order`"),
                  where(VIEWS, lines("\"login_x\""), "Field `login_x` does not exist on `res.partner`"),
              }));
}

TEST(ViewSpecNotFound, ReportsTheFirstSpecThatFindsNothing) {
    // The message quotes the opening tag of the spec as written and names the parent view by its
    // full id. One finding is expected for the whole module, so specs after the failing one in
    // that view must not add their own.
    EXPECT_EQ(run_module_rule(&check_view_spec_not_found, addon("m"), "ODOO008"),
              sorted({where(VIEWS, line_of(VIEWS, "//group[@name='gone']"),
                            "`<xpath expr=\"//group[@name='gone']\">` matches nothing in `sale.view_order_form`, "
                            "as the modules `depends` reaches build it")}));
}

// m.shared is defined by m after the reference and by sale too: never "loaded later".
TEST(XmlIdNotFound, JudgesDataAndPythonReferences) {
    auto a = [](std::string_view needle) { return line_of(DATA_A, needle); };
    EXPECT_EQ(run_module_rule(&check_xml_id_not_found, addon("m"), "ODOO005"),
              sorted({
                  where(DATA_A, a("ref=\"missing_user\""), "XML id `m.missing_user` does not exist"),
                  where(DATA_A, a("ref=\"record_c\""),
                        "XML id `m.record_c` is defined further down in this file; Odoo loads it later"),
                  where(DATA_A, a("ref=\"record_in_b\""),
                        "XML id `m.record_in_b` is defined in `data/b.xml`, which Odoo loads later"),
                  where(DATA_A, a("ref=\"demo_partner\""),
                        "XML id `m.demo_partner` is defined in `demo/demo.xml`, which Odoo loads later"),
                  where(DATA_A, a("extra.group_extra"),
                        "XML id `extra.group_extra` comes from `extra`, which `depends` does not reach"),
                  where(DATA_A, a("extra.nothing_here"),
                        "XML id `extra.nothing_here` does not exist, and `extra` is not reached by `depends` either"),
                  where(DATA_A, a("record_c_y"), "XML id `m.record_c_y` does not exist"),
                  where(DATA_A, a("base.gone2"), "XML id `base.gone2` does not exist"),
                  where(DATA_A, a("%(action_x)d"), "XML id `m.action_x` does not exist"),
                  where(DATA_A, a("base.group_nope"), "XML id `base.group_nope` does not exist"),
                  where(DATA_A, a("base.group_zzz"), "XML id `base.group_zzz` does not exist"),
                  where(ACCESS, 3, "XML id `base.group_absent` does not exist"),
                  where(MODELS, line_of(MODELS, "sale.no_action"), "XML id `sale.no_action` does not exist"),
                  where(MODELS, line_of(MODELS, "base.group_missing"), "XML id `base.group_missing` does not exist"),
              }));
}

TEST(ModelNotFound, ReportsParentsAndDataModelsOutsideTheClosure) {
    // For a Python class the finding sits on the `class` line and not on the line that names the
    // parent. The needle `>extra.thing<` includes the angle brackets so that it finds the name as
    // the text of an element and not some other mention of it.
    EXPECT_EQ(run_module_rule(&check_model_not_found, addon("m"), "ODOO006"),
              sorted({
                  where(MODELS, line_of(MODELS, "class Ext"),
                        "Model `extra.thing` comes from `extra`, which `depends` does not reach"),
                  where(MODELS, line_of(MODELS, "class Ghost"),
                        "Model `x.ghost` does not exist in the modules `depends` reaches"),
                  where(VIEWS, line_of(VIEWS, "no.such.model"),
                        "Model `no.such.model` does not exist in the modules `depends` reaches"),
                  where(DATA_B, line_of(DATA_B, "unknown.model"),
                        "Model `unknown.model` does not exist in the modules `depends` reaches"),
                  where(DATA_B, line_of(DATA_B, ">extra.thing<"),
                        "Model `extra.thing` comes from `extra`, which `depends` does not reach"),
              }));
}

TEST(RecordFieldNotFound, ReportsXmlRecordFieldsAndCsvColumns) {
    EXPECT_EQ(run_module_rule(&check_record_field_not_found, addon("m"), "ODOO009"),
              sorted({
                  where(DATA_B, line_of(DATA_B, "numbercall"), "Field `numbercall` does not exist on `ir.cron`" + EXTRA_TAIL),
                  where(DATA_B, line_of(DATA_B, "bogus_cron_field"), "Field `bogus_cron_field` does not exist on `ir.cron`"),
                  where(ACCESS, 1, "Field `perm_bogus` does not exist on `ir.model.access`"),
              }));
}

TEST(RecordFieldNotFound, ChecksTheCachedTextOfADataFile) {
    Module module = fixture_module(addon("m"));
    Settings settings;
    SourceCache cache;
    cache.insert(addon("m") / "data" / "b.xml", "<odoo><record id=\"r\" model=\"ir.cron\">\n<field name=\"zzz\"/></record></odoo>");
    std::vector<Diagnostic> out;
    check_record_field_not_found(ModuleRuleContext{module, settings, cache}, out);
    EXPECT_EQ(render(out, "ODOO009"),
              sorted({where(DATA_B, 2, "Field `zzz` does not exist on `ir.cron`"),
                      where(ACCESS, 1, "Field `perm_bogus` does not exist on `ir.model.access`")}));
}

// `ir.property` takes `value` in create and write and stores it by its `type` (account_data.xml of 17.0).
TEST(RecordFieldNotFound, ValuesAModelHandlesItself) {
    Module module = fixture_module(addon("m"));
    Settings settings;
    SourceCache cache;
    cache.insert(addon("m") / "data" / "b.xml",
                 "<odoo><record forcecreate=\"True\" id=\"default_followup_trust\" model=\"ir.property\">\n"
                 "<field name=\"name\">Followup Trust Property</field>\n"
                 "<field name=\"value\">normal</field>\n"
                 "<field name=\"type\">selection</field>\n"
                 "<field name=\"value_bogus\">x</field>\n"
                 "</record><record id=\"c\" model=\"ir.cron\"><field name=\"value\">1</field></record></odoo>");
    std::vector<Diagnostic> out;
    check_record_field_not_found(ModuleRuleContext{module, settings, cache}, out);
    EXPECT_EQ(render(out, "ODOO009"),
              sorted({where(DATA_B, 5, "Field `value_bogus` does not exist on `ir.property`"),
                      where(DATA_B, 6, "Field `value` does not exist on `ir.cron`"),
                      where(ACCESS, 1, "Field `perm_bogus` does not exist on `ir.model.access`")}));
}

// Without a complete dependency closure nothing is judged.
TEST(CrossReferenceRules, StaySilentWithoutACompleteClosure) {
    // `solo` does contain an unknown field, which the next test finds once it has an addons
    // folder. Silence here therefore comes from the incomplete closure and not from a module
    // without faults.
    for (const auto& dir : {addon("broken"), fixtures() / "lonely" / "solo"}) {
        SCOPED_TRACE(dir.string());
        EXPECT_TRUE(run_xml_rule("ODOO004", dir).empty());
        EXPECT_TRUE(run_module_rule(&check_xml_id_not_found, dir, "ODOO005").empty());
        EXPECT_TRUE(run_module_rule(&check_model_not_found, dir, "ODOO006").empty());
        EXPECT_TRUE(run_module_rule(&check_view_spec_not_found, dir, "ODOO008").empty());
        EXPECT_TRUE(run_module_rule(&check_record_field_not_found, dir, "ODOO009").empty());
    }
    // The broken module stays silent even with the addons folder configured.
    EXPECT_TRUE(run_xml_rule("ODOO004", addon("broken"), {fixtures() / "addons"}).empty());
}

TEST(CrossReferenceRules, AnAddonsFolderStandsInForABaseBesideTheModule) {
    const std::string views = "lonely/solo/views/views.xml";
    // The extra folder supplies what the closure of `solo` lacks beside it. With that,
    // `sale.order` is known and `bogus` can be judged, in the same file that gave no finding
    // above.
    EXPECT_EQ(run_xml_rule("ODOO004", fixtures() / "lonely" / "solo", {fixtures() / "addons"}),
              sorted({where(views, line_of(views, "\"bogus\""), "Field `bogus` does not exist on `sale.order`")}));
}

}  // namespace
}  // namespace vesk::testing

namespace vesk::testing {
namespace {

TEST(ViewSpecNotFound, BuildsTheParentAsTheClosureBuildsIt) {
    const std::string q = "inherit/q/views/q_views.xml";
    // The two specs are of different kinds, an `xpath` and a plain element that is matched by its
    // tag and attributes. Both are quoted by their opening tag, so the message for the button
    // shows `type="action"` as well, although the needle stops after the name.
    EXPECT_EQ(run_module_rule(&check_view_spec_not_found, fixtures() / "inherit" / "q", "ODOO008"),
              sorted({
                  where(q, line_of(q, "//group[@name='nope']"),
                        "`<xpath expr=\"//group[@name='nope']\">` matches nothing in `p.view_form`, as the modules "
                        "`depends` reaches build it"),
                  where(q, line_of(q, "<button name=\"%(action_x)d\""),
                        "`<button name=\"%(action_x)d\" type=\"action\">` matches nothing in `p.view_form`, as the "
                        "modules `depends` reaches build it"),
              }));
    // Without `pa` in `depends`, the group that `pa` adds is not there.
    const std::string r = "inherit/r/views/r_views.xml";
    // A template id with `&` is built like any other.
    EXPECT_EQ(run_module_rule(&check_view_spec_not_found, fixtures() / "inherit" / "r", "ODOO008"),
              sorted({where(r, line_of(r, "//group[@name='added']"),
                            "`<xpath expr=\"//group[@name='added']\">` matches nothing in `p.view_form`, as the "
                            "modules `depends` reaches build it"),
                      where(r, line_of(r, "hasclass('gone')"),
                            "`<xpath expr=\"//div[hasclass('gone')]\">` matches nothing in `p.terms&conditions`, "
                            "as the modules `depends` reaches build it")}));
}

// A framework's extensions of its settings form that address their target
// through a record reference or the `following` axis are built like any
// other, so the specs of the modules beyond them are still checked: one on
// what such an extension adds is found; one on what the form lacks, or on a
// reference qualified with the extension's own module, is reported.
TEST(ViewSpecNotFound, ReadsRecordReferencesAndFollowingInExpressions) {
    const std::string user = "settings/user/views/settings_views.xml";
    EXPECT_EQ(run_module_rule(&check_view_spec_not_found, fixtures() / "settings" / "user", "ODOO008"),
              sorted({
                  where(user, line_of(user, "//div[@data-key='account']"),
                        "`<xpath expr=\"//div[@data-key='account']\">` matches nothing in "
                        "`base.res_config_settings_view_form`, as the modules `depends` reaches build it"),
                  where(user, line_of(user, "//button[@name=%(act)d]"),
                        "`<xpath expr=\"//button[@name=%(act)d]\">` matches nothing in "
                        "`base.res_config_settings_view_form`, as the modules `depends` reaches build it"),
              }));
    // The modules that extend the form are judged on their own specs too. An empty result for each
    // shows that the expressions they use find their targets, besides serving as ground for the
    // specs of `user`.
    for (const char* framework : {"keys", "builder"})
        EXPECT_TRUE(run_module_rule(&check_view_spec_not_found, fixtures() / "settings" / framework, "ODOO008").empty())
            << framework;
}

}  // namespace
}  // namespace vesk::testing

namespace vesk::testing {
namespace {

// A module given relative to the working folder ("vesk check m") still has
// the folder around it, and so the `base` beside it; findings show the
// folder as given.
TEST(CrossReferenceRules, AcceptARelativeModuleFolder) {
    // The working folder belongs to the whole process, so it is saved here and put back before the
    // first assertion that can leave the test. An `ASSERT` inside the loop could return early and
    // leave later tests in the wrong folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(fixtures() / "addons");
    std::vector<std::vector<std::string>> results;
    // The three spellings name the same folder. For `m/` the last path component is empty, so the
    // module name taken from it is empty as well, and the findings still have to agree.
    for (const char* dir : {"m", "m/", "./m"}) {
        Module module = fixture_module(dir);
        Settings settings;
        SourceCache cache;
        std::vector<Diagnostic> out;
        check_record_field_not_found(ModuleRuleContext{module, settings, cache}, out);
        // These paths are relative and do not start with the fixtures folder, so `render` leaves
        // them as the rule reported them.
        results.push_back(render(out, "ODOO009"));
    }
    std::filesystem::current_path(previous);
    // Each shows the module folder as it was given.
    ASSERT_EQ(results.size(), 3u);
    // The findings for `./m` keep that prefix. Dropping its first two characters makes them
    // comparable with the other two results; the order is not disturbed, since all lines lose the
    // same prefix.
    for (auto& line : results[2]) {
        EXPECT_TRUE(line.starts_with("./m/")) << line;
        line.erase(0, 2);
    }
    for (const auto& result : results) {
        // The three are those of the `RecordFieldNotFound` test above: `numbercall`,
        // `bogus_cron_field` and `perm_bogus`. Checking the number keeps three empty results from
        // passing as equal.
        EXPECT_EQ(result.size(), 3u);
        EXPECT_EQ(result, results.front());
    }
    for (const auto& line : results.front()) EXPECT_TRUE(line.starts_with("m/")) << line;
}

}  // namespace
}  // namespace vesk::testing

namespace vesk::testing {
namespace {

// Returns the diagnostics themselves instead of going through `render`, because the temporary
// trees lie outside the fixtures folder. Each call uses a new cache, so a file that was rewritten
// between two calls is read again.
std::vector<Diagnostic> xml_id_findings(const std::filesystem::path& dir) {
    Module module = fixture_module(dir);
    Settings settings;
    SourceCache cache;
    std::vector<Diagnostic> out;
    check_xml_id_not_found(ModuleRuleContext{module, settings, cache}, out);
    return out;
}

// Writes the smallest `base` module. It has to lie beside the tested module before the rule runs,
// since without a full closure the rule reports nothing and the expected findings would not
// appear.
void write_base(const test::TempTree& t) {
    t.write("base/__init__.py", "");
    t.write("base/__manifest__.py", "{'name': 'Base'}");
}

// `website` creates views from the `configurator_snippets` and `new_page_templates` of a manifest when
// the module is installed (ir_module_module.py of 17.0); theme modules inherit them.
TEST(XmlIdNotFound, ViewsThatWebsiteGeneratesFromManifests) {
    auto manifest = Manifest::parse(R"({
        'name': 'Theme',
        'configurator_snippets': {'homepage': ['s_cover', 'theme_x.s_own'], '_': ['s_skip']},
        'new_page_templates': {'basic': {'1': ['s_text_block_h1', 's_picture']}},
    })");
    ASSERT_TRUE(manifest);
    std::unordered_set<std::string> ids;
    // A snippet without a module belongs to `website`, while `theme_x.s_own` keeps its own. A
    // snippet gives a short id and one with the page, as in `configurator_s_cover` and
    // `configurator_homepage_s_cover`, but the page `_` gives the short one alone. A template
    // snippet gives three ids, growing from the bare name through `basic` to `basic_1`. The
    // `sections` id belongs to the module whose manifest is read, hence
    // `theme_x.new_page_template_sections_basic_1`.
    add_website_generated_view_ids(*manifest, "theme_x", ids);
    // The ids are collected in no particular order; copying them to a `std::set` makes them
    // comparable and lists them sorted when the test fails.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()),
              (std::set<std::string>{
                  "website.configurator_s_cover", "theme_x.configurator_s_own", "website.configurator_s_skip",
                  "website.configurator_homepage_s_cover", "theme_x.configurator_homepage_s_own",
                  "website.new_page_template_s_text_block_h1", "website.new_page_template_s_picture",
                  "website.new_page_template_basic_s_text_block_h1", "website.new_page_template_basic_s_picture",
                  "website.new_page_template_basic_1_s_text_block_h1", "website.new_page_template_basic_1_s_picture",
                  "theme_x.new_page_template_sections_basic_1"}));

    test::TempTree t;
    write_base(t);
    // The second half runs the whole rule. The ids that templates `a`, `c` and `d` inherit come
    // from the manifest of `website`, the one for `b` from the manifest of `theme_x` itself, so
    // the manifests of the module and of its dependency must both be read. No manifest yields the
    // id that `e` names.
    t.write("website/__init__.py", "");
    t.write("website/__manifest__.py",
            "{'name': 'Website', 'configurator_snippets': {'about_us': ['s_banner']},"
            " 'new_page_templates': {'about': {'full': ['s_text_image']}}}");
    t.write("theme_x/__init__.py", "");
    t.write("theme_x/__manifest__.py",
            "{'name': 'Theme', 'depends': ['website'], 'data': ['views/t.xml'],"
            " 'configurator_snippets': {'homepage': ['s_cover']}}");
    t.write("theme_x/views/t.xml", R"(<odoo>
<template id="a" inherit_id="website.configurator_about_us_s_banner"><xpath expr="." position="inside"/></template>
<template id="b" inherit_id="website.configurator_homepage_s_cover"><xpath expr="." position="inside"/></template>
<template id="c" inherit_id="website.new_page_template_about_full_s_text_image"><xpath expr="." position="inside"/></template>
<template id="d" inherit_id="website.new_page_template_sections_about_full"><xpath expr="." position="inside"/></template>
<template id="e" inherit_id="website.configurator_s_nothing"><xpath expr="." position="inside"/></template>
</odoo>
)");
    auto out = xml_id_findings(t / "theme_x");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].line, 6u);
    EXPECT_EQ(out[0].message, "XML id `website.configurator_s_nothing` does not exist");
}

// Models named in a loop (test_impex of 17.0): their `model_*` ids cannot be known, so the access
// list's references to them are not judged.
TEST(XmlIdNotFound, ModelIdsOfComputedModelNamesAreNotJudged) {
    test::TempTree t;
    write_base(t);
    t.write("m/__init__.py", "from . import models\n");
    t.write("m/__manifest__.py", "{'name': 'M', 'data': ['ir.model.access.csv']}");
    t.write("m/ir.model.access.csv",
            "id,name,model_id:id,perm_read\naccess_boolean,boolean,model_export_boolean,1\n"
            "access_other,other,base.model_nothing_here,1\n");
    // The name is put together at run time, so the static reader cannot tell which `model_*` ids
    // the module will have.
    const char* models = "from odoo import fields, models\n"
                         "for name, field in [('boolean', fields.Boolean())]:\n"
                         "    class NewModel(models.Model):\n"
                         "        _name = 'export.%s' % name\n"
                         "        value = field\n";
    t.write("m/models.py", models);
    auto out = xml_id_findings(t / "m");
    // The doubt covers the ids of `m`, to which the unqualified `model_export_boolean` belongs.
    // `base` has no computed model names, so the reference into it is still judged.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].message, "XML id `base.model_nothing_here` does not exist");

    // With a literal name the ids of `m` are known again: `export.boolean2` gives
    // `model_export_boolean2`, which is not the `model_export_boolean` in the access list. That
    // reference is now reported along with the one into `base`.
    t.write("m/models.py", "from odoo import models\nclass A(models.Model):\n    _name = 'export.boolean2'\n");
    EXPECT_EQ(xml_id_findings(t / "m").size(), 2u);
}

}  // namespace
}  // namespace vesk::testing

namespace vesk::testing {
namespace {

// `pos` defines `main_partner` before its reference and re-points it later with `_update_xmlids`; its
// Python gives `_update_xmlids` an id it computes, from a `<function>` of its data: a name that cannot
// be known, which exempts none of `pos`'s ids, and names its scenario configurations as literals, through
// a variable or straight into the call that suffixes them (an id it looks up is not one of them). `lit` gives it only literal ids and an f-string id
// under its own name, whose pattern exempts the ids it can match.
TEST(XmlIdNotFound, IdsCreatedAtInstall) {
    const std::filesystem::path root = fixtures() / "install_ids";
    const std::vector<std::filesystem::path> addons = {fixtures() / "addons", root};
    // `pos` is judged on its own references first. An empty list shows that re-pointing
    // `main_partner` later does not make its earlier definition count as absent.
    EXPECT_EQ(run_module_rule(&check_xml_id_not_found, root / "pos", "ODOO005", addons), std::vector<std::string>{});
    const std::string ext = "install_ids/pos_ext/data/pos_ext_data.xml";
    // `pos_ext` refers to ids that `pos` and `lit` create during installation, and only the six
    // that no recognised call accounts for are reported. `pos.pos_config_looked_up` is an id that
    // `pos` looks up without creating it, and the two `lit` ids do not fit the pattern of its
    // f-string. Exempting a whole module because it calls `_update_xmlids` would lose these
    // findings.
    EXPECT_EQ(run_module_rule(&check_xml_id_not_found, root / "pos_ext", "ODOO005", addons),
              sorted({where(ext, line_of(ext, "pos.cash_payment_method"), "XML id `pos.cash_payment_method` does not exist"),
                      where(ext, line_of(ext, "base.no_such_user"), "XML id `base.no_such_user` does not exist"),
                      where(ext, line_of(ext, "lit.not_made"), "XML id `lit.not_made` does not exist"),
                      where(ext, line_of(ext, "lit.x_made"), "XML id `lit.x_made` does not exist"),
                      where(ext, line_of(ext, "pos.pos_config_looked_up"),
                            "XML id `pos.pos_config_looked_up` does not exist"),
                      where(ext, line_of(ext, "pos.pos_config_unqualified"),
                            "XML id `pos.pos_config_unqualified` does not exist")}));
}

}  // namespace
}  // namespace vesk::testing

namespace vesk::testing {
namespace {

TEST(XmlIdNotFound, NamesThatUpdateXmlidsCallsMayCreate) {
    // A question to the collected patterns, whether the id `module.name` may be created, together
    // with the expected answer.
    struct Probe {
        const char* module;
        const char* name;
        bool created;
    };
    struct Case {
        const char* what;
        // Tells the scan whether the text is Python source or an XML data file.
        bool python;
        std::vector<Probe> probes;
    };
    const char* call = "self.env['ir.model.data']._update_xmlids([{%s, 'record': r}])";
    auto py = [&](const char* value) {
        std::string text(call);
        // Only the first `%s` is replaced, and it is looked up before the value goes in, so a `%s`
        // inside the value, as in `'own.config_%s' % name`, survives for the scan. The lambda
        // returns the string by value, although `replace` gives a reference to the local one.
        return text.replace(text.find("%s"), 2, std::string("'xml_id': ") + value);
    };
    // Literal parts of a name have to match as written, and computed parts stand for unknown text:
    // `'own.{}_{}'` fits `a_b` but not `ab`, which has no underscore. A part that ends in `.id`
    // has to be a number, so `account.{company.id}_{xmlid}` fits `1_sale_tax` and not
    // `group_acount_user`. If the module itself is computed, or the list is built elsewhere,
    // nothing is exempted, since a pattern without a known module would silence every reference.
    const std::vector<std::pair<std::string, Case>> cases = {
        {py("'own.x'"), {"a literal is indexed elsewhere", true, {{"own", "y", false}}}},
        {py("f\"account.{company.id}_{xmlid}\""),
         {"company-numbered ids", true,
          {{"account", "1_sale_tax", true}, {"account", "group_acount_user", false}, {"own", "1_x", false}}}},
        {py("'own.config_%s' % name"),
         {"percent format", true, {{"own", "config_main", true}, {"own", "other", false}}}},
        {py("'own.{}_{}'.format(a, b)"), {"str.format", true, {{"own", "a_b", true}, {"own", "ab", false}}}},
        {py("self._suffixed(ref_name)"),
         {"a computed name exempts nothing", true, {{"own", "anything", false}, {"base", "x", false}}}},
        {py("f\"{ref_name}_{self.env.company.id}\""), {"no literal module part", true, {{"own", "x_1", false}}}},
        {"def _update_xmlids(self, data_list):\n    pass\n", {"the definition", true, {{"own", "x", false}}}},
        {"imd._update_xmlids(data_list)\n", {"a list built elsewhere", true, {{"own", "x", false}}}},
        {"<odoo><function model=\"ir.model.data\" name=\"_update_xmlids\">\n"
         "<value eval=\"[{'xml_id': 'own.line_%s' % i, 'record': obj()}]\"/></function>\n"
         "<function model=\"res.partner\" name=\"other\"><value eval=\"[{'xml_id': x}]\"/></function></odoo>",
         {"a data file: only the _update_xmlids function", false,
          {{"own", "line_1", true}, {"own", "other", false}}}},
    };
    for (const auto& [text, c] : cases) {
        SCOPED_TRACE(c.what);
        // A new collector for each case, because the scan adds to what it is given and the
        // patterns of one case would answer the probes of the next.
        UpdatedXmlIds ids;
        scan_updated_xml_ids(text, c.python, ids);
        for (const Probe& p : c.probes) EXPECT_EQ(ids.may_create(p.module, p.name), p.created) << p.name;
    }
}

}  // namespace
}  // namespace vesk::testing
