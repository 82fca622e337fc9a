// The 19.0 rules over XML files and manifests.
#include "rules_upgrade/v18_19/upgrade_harness.hpp"

namespace vesk::testing {
namespace {

std::string view_of(std::string_view model, std::string_view arch) {
    std::string model_field = model.empty() ? "" : "<field name=\"model\">" + std::string(model) + "</field>\n";
    return "<odoo>\n<record id=\"v\" model=\"ir.ui.view\">\n" + model_field + "<field name=\"arch\" type=\"xml\">\n" +
           std::string(arch) + "</field>\n</record>\n</odoo>\n";
}

TEST(UpgradeV19Xml, GroupsId) {
    const std::string message = "`groups_id` is `group_ids` since Odoo 19.0";
    check_cases(Language::Xml, "U1916",
                {
                    {"users record",
                     "<odoo><record id=\"u\" model=\"res.users\">\n"
                     "<field name=\"groups_id\" eval=\"[(4, ref('base.group_user'))]\"/>\n</record></odoo>",
                     {{2, 1, message, "Use `group_ids`", true,
                       "<odoo><record id=\"u\" model=\"res.users\">\n"
                       "<field name=\"group_ids\" eval=\"[(4, ref('base.group_user'))]\"/>\n</record></odoo>"}}},
                    {"partner record", "<odoo><record id=\"p\" model=\"res.partner\"><field name=\"groups_id\"/></record></odoo>",
                     {}},
                    {"menu view: field and xpath",
                     view_of("ir.ui.menu", "<form>\n<field name=\"groups_id\"/>\n<xpath expr=\"//field[@name='groups_id']\"/>\n</form>\n"),
                     {{6, 1, message, "Use `group_ids`", true,
                       view_of("ir.ui.menu", "<form>\n<field name=\"group_ids\"/>\n<xpath expr=\"//field[@name='groups_id']\"/>\n</form>\n")},
                      {7, 1, message, "Use `group_ids`", true,
                       view_of("ir.ui.menu", "<form>\n<field name=\"groups_id\"/>\n<xpath expr=\"//field[@name='group_ids']\"/>\n</form>\n")}}},
                    {"view of another model", view_of("res.partner", "<form><field name=\"groups_id\"/></form>\n"), {}},
                    {"embedded sub-view of another model; an inheritance spec is the view's own",
                     view_of("res.users", "<form>\n<field name=\"log_ids\"><list><field name=\"groups_id\"/></list></field>\n"
                                          "<field name=\"name\" position=\"after\"><field name=\"groups_id\"/></field>\n</form>\n"),
                     {{7, 37, message, "Use `group_ids`", true,
                       view_of("res.users", "<form>\n<field name=\"log_ids\"><list><field name=\"groups_id\"/></list></field>\n"
                                            "<field name=\"name\" position=\"after\"><field name=\"group_ids\"/></field>\n</form>\n")}}},
                    {"view without a model field", view_of("", "<form><field name=\"groups_id\"/></form>\n"), {}},
                    {"part of a longer word", view_of("res.users", "<xpath expr=\"//field[@name='xgroups_idy']\"/>\n"), {}},
                    {"groups attribute", view_of("res.users", "<form><field name=\"a\" groups=\"base.groups_id\"/></form>\n"), {}},
                });
}

TEST(UpgradeV19Xml, SearchGroupAttributes) {
    const std::string message = "`expand`/`string` on a search view `<group>` are rejected since Odoo 19.0";
    check_cases(Language::Xml, "U1917",
                {
                    {"both attributes",
                     view_of("x", "<search>\n<group expand=\"0\" string=\"Group By\">\n<filter name=\"a\"/>\n</group>\n</search>\n"),
                     {{6, 1, message, "Remove the attributes", true,
                       view_of("x", "<search>\n<group>\n<filter name=\"a\"/>\n</group>\n</search>\n")}}},
                    {"attributes on their own lines",
                     view_of("x", "<search><group name=\"g\"\n    string=\"G\"\n/></search>\n"),
                     {{7, 1, message, "Remove the attributes", true, view_of("x", "<search><group name=\"g\"\n/></search>\n")}}},
                    {"form view group", view_of("x", "<form><group string=\"G\"/></form>\n"), {}},
                    {"search group without them", view_of("x", "<search><group name=\"g\"/></search>\n"), {}},
                });
}

TEST(UpgradeV19Xml, GroupsUsers) {
    check_cases(Language::Xml, "U1918",
                {
                    {"users field",
                     "<odoo><record id=\"g\" model=\"res.groups\"><field name=\"users\" eval=\"[(4, ref('base.user_admin'))]\"/>"
                     "</record></odoo>",
                     {{1, 41, "`res.groups.users` is `user_ids` since Odoo 19.0", "Use `user_ids`", true,
                       "<odoo><record id=\"g\" model=\"res.groups\"><field name=\"user_ids\" eval=\"[(4, ref('base.user_admin'))]\"/>"
                       "</record></odoo>"}}},
                    {"other model", "<odoo><record id=\"g\" model=\"res.partner\"><field name=\"users\"/></record></odoo>", {}},
                });
}

TEST(UpgradeV19Xml, TCallElement) {
    check_cases(Language::Xml, "U1920",
                {
                    {"div with t-call",
                     "<odoo><template id=\"t\">\n<div t-call=\"web.x\"/>\n<t t-call=\"web.y\"/>\n</template></odoo>",
                     {{2, 1, "`t-call` on `<div>` is rejected since Odoo 19.0; use a `<t>`"}}},
                    {"`<t>` inside a default namespace is a `<t>`; a prefixed element is not",
                     "<odoo><template id=\"t\">\n<Invoice xmlns=\"urn:x\"><t t-call=\"m.part\"/></Invoice>\n"
                     "<p:Root xmlns:p=\"urn:p\" t-call=\"m.root\"/>\n</template></odoo>",
                     {{3, 1, "`t-call` on `<Root>` is rejected since Odoo 19.0; use a `<t>`"}}},
                });
}

TEST(UpgradeV19Xml, PartnerMobileTitle) {
    check_cases(Language::Xml, "U1921",
                {
                    {"partner form",
                     view_of("res.partner", "<form>\n<field name=\"mobile\"/>\n<field name=\"child_ids\"><list>"
                                            "<field name=\"mobile\"/></list></field>\n<field name=\"title\"/>\n</form>\n"),
                     {{6, 1, "`res.partner.mobile` was removed in Odoo 19.0"},
                      {8, 1, "`res.partner.title` was removed in Odoo 19.0"}}},
                    {"company view", view_of("res.company", "<form><field name=\"mobile\"/></form>\n"),
                     {{5, 7, "`res.company.mobile` was removed in Odoo 19.0"}}},
                    {"users view", view_of("res.users", "<form><field name=\"mobile\"/></form>\n"), {}},
                });
}

TEST(UpgradeV19Manifest, OldDataKeys) {
    check_cases(Language::Manifest, "U1919",
                {
                    {"both keys",
                     "{\n    'name': 'A',\n    'update_xml': ['a.xml'],\n    'demo_xml': ['d.xml'],\n    'init_xml': [],\n}\n",
                     {{3, 5, "`update_xml` is ignored since Odoo 19.0; move its files to `data`"},
                      {4, 5, "`demo_xml` is ignored since Odoo 19.0; move its files to `demo`"}}},
                    {"repeated and concatenated key: the last one",
                     "{'update_xml': [], 'update' '_xml': []}\n",
                     {{1, 20, "`update_xml` is ignored since Odoo 19.0; move its files to `data`"}}},
                    {"init_xml only", "{'init_xml': []}\n", {}},
                });
}

}  // namespace
}  // namespace vesk::testing
