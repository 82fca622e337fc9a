#include <gtest/gtest.h>

#include "references_test_util.hpp"
#include "rules/inheritance/inheritance.hpp"
#include "rules/references/references.hpp"

namespace vesk::testing {
namespace {

std::filesystem::path addon(const std::string& name) { return fixtures() / "addons" / name; }

const std::string VIEWS = "addons/m/views/m_views.xml";
const std::string DATA_A = "addons/m/data/a.xml";
const std::string DATA_B = "addons/m/data/b.xml";
const std::string MODELS = "addons/m/models.py";
const std::string ACCESS = "addons/m/security/ir.model.access.csv";
const std::string EXTRA_TAIL = "; it is defined in `extra`, which `depends` does not reach";

TEST(ViewFieldNotFound, ReportsFieldsMissingOnTheViewModelAndSubviews) {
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

// Without a complete dependency closure nothing is judged.
TEST(CrossReferenceRules, StaySilentWithoutACompleteClosure) {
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
    EXPECT_EQ(run_xml_rule("ODOO004", fixtures() / "lonely" / "solo", {fixtures() / "addons"}),
              sorted({where(views, line_of(views, "\"bogus\""), "Field `bogus` does not exist on `sale.order`")}));
}

}  // namespace
}  // namespace vesk::testing

namespace vesk::testing {
namespace {

TEST(ViewSpecNotFound, BuildsTheParentAsTheClosureBuildsIt) {
    const std::string q = "inherit/q/views/q_views.xml";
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
    EXPECT_EQ(run_module_rule(&check_view_spec_not_found, fixtures() / "inherit" / "r", "ODOO008"),
              sorted({where(r, line_of(r, "//group[@name='added']"),
                            "`<xpath expr=\"//group[@name='added']\">` matches nothing in `p.view_form`, as the "
                            "modules `depends` reaches build it")}));
}

}  // namespace
}  // namespace vesk::testing

namespace vesk::testing {
namespace {

// A module given relative to the working folder ("vesk check m") still has
// the folder around it, and so the `base` beside it; findings show the
// folder as given.
TEST(CrossReferenceRules, AcceptARelativeModuleFolder) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(fixtures() / "addons");
    std::vector<std::vector<std::string>> results;
    for (const char* dir : {"m", "m/", "./m"}) {
        Module module = fixture_module(dir);
        Settings settings;
        SourceCache cache;
        std::vector<Diagnostic> out;
        check_record_field_not_found(ModuleRuleContext{module, settings, cache}, out);
        results.push_back(render(out, "ODOO009"));
    }
    std::filesystem::current_path(previous);
    // Each shows the module folder as it was given.
    ASSERT_EQ(results.size(), 3u);
    for (auto& line : results[2]) {
        EXPECT_TRUE(line.starts_with("./m/")) << line;
        line.erase(0, 2);
    }
    for (const auto& result : results) {
        EXPECT_EQ(result.size(), 3u);
        EXPECT_EQ(result, results.front());
    }
    for (const auto& line : results.front()) EXPECT_TRUE(line.starts_with("m/")) << line;
}

}  // namespace
}  // namespace vesk::testing
