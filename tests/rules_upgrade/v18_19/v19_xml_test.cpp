// The 19.0 rules over XML files and manifests.
#include "rules_upgrade/renames/apply_fixes.hpp"
#include "rules_upgrade/v18_19/upgrade_harness.hpp"

namespace vesk::testing {
namespace {

std::string view_of(std::string_view model, std::string_view arch) {
    std::string model_field = model.empty() ? "" : "<field name=\"model\">" + std::string(model) + "</field>\n";
    return "<odoo>\n<record id=\"v\" model=\"ir.ui.view\">\n" + model_field + "<field name=\"arch\" type=\"xml\">\n" +
           std::string(arch) + "</field>\n</record>\n</odoo>\n";
}

// Whether `groups_id` is the renamed field depends on the model around it, so the cases vary that:
// `res.users` and `ir.ui.menu` match, `res.partner` doesn't, and a view without a model field
// gives nothing because its model is unknown.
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

// A view's other places that name the field: the rule renames each with
// the field, and the fixed view leaves nothing to find but the uses that
// cannot be told to be the field's.
struct PlaceCase {
    // Shown through `SCOPED_TRACE` when a check fails, so it should tell the cases apart.
    std::string what;
    // The model the view is declared for; it decides whether the field's name is this rule's
    // business at all.
    std::string model;
    std::string arch;
    // The arch after every fix; empty: unchanged.
    std::string fixed;
    // The lines of the findings without a fix, before and after fixing.
    std::vector<std::uint64_t> by_hand;
    // Counts findings that carry a fix, not renamed words: an attribute that names the field
    // twice, as in `groups_id and len(groups_id) &gt; 1`, is one.
    std::size_t fixes = 0;
};

// Checks a case in two passes. The first splits the findings into those with a fix, which are
// counted, and those without, whose lines are collected. Then the fixes are applied together, the
// text is compared with the expected arch, and the rule runs on the result to show that nothing
// fixable remains.
void check_places(std::string_view code, const std::vector<PlaceCase>& cases) {
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = view_of(c.model, c.arch);
        auto found = run_xml_rule(code, text);
        std::vector<std::uint64_t> by_hand;
        std::size_t fixes = 0;
        for (const Diagnostic& d : found) {
            if (d.fix) {
                ++fixes;
                // The whole group of renames must be marked safe; a single one that isn't fails
                // the case.
                EXPECT_TRUE(d.fix->safe);
            } else {
                // Kept in the order in which the rule reports them, so a case must list its lines
                // in that order too.
                by_hand.push_back(d.line);
            }
        }
        // Prints the findings on failure, since two differing counts alone wouldn't show which
        // place was missed or added.
        EXPECT_EQ(fixes, c.fixes) << ::testing::PrintToString(describe(found));
        EXPECT_EQ(by_hand, c.by_hand) << ::testing::PrintToString(describe(found));
        // Applies the fixes to one text together, so edits that clash, such as two attributes of
        // one element, would show up here and not in a test of single fixes.
        const std::string fixed = apply_fixes(text, found);
        // An empty `fixed` stands for the original arch, so cases without a fix needn't repeat it.
        EXPECT_EQ(fixed, view_of(c.model, c.fixed.empty() ? c.arch : c.fixed));
        // Text that no longer parses makes a second run pointless. Being a fatal assertion, it
        // leaves the function, so the cases after this one are not run.
        ASSERT_TRUE(xml::parse(fixed).ok());
        // Checked again, the fixed view holds only what is left by hand.
        std::vector<std::uint64_t> left;
        for (const Diagnostic& d : run_xml_rule(code, fixed)) {
            // A fix still offered here would mean that the first pass missed a place or that a
            // fix's own output is matched again.
            EXPECT_FALSE(d.fix.has_value()) << d.message << " at line " << d.line;
            left.push_back(d.line);
        }
        // Uses the same list as the first pass, so a fix must not add or remove lines above a
        // finding that stays.
        EXPECT_EQ(left, c.by_hand);
    }
}

// Covers places that name the field outside its own `<field>`: labels, attribute expressions,
// `<attribute>` texts and search filters. What decides a case is whose field the name refers to,
// judged from the position of the expression.
TEST(UpgradeV19Xml, GroupsIdInLabelsAndExpressions) {
    // In an embedded list a plain `groups_id` belongs to the list's model and `parent.groups_id`
    // to the view's, so just the second is renamed; at the top of a view `parent` is unknown and
    // left by hand. A `<field>` domain names the comodel's fields on its left side but reads the
    // view's on its right, whereas a filter's domain and `group_by` name the view's model. An
    // attribute is renamed completely or not at all: in `groups_id and 'groups_id'` the string
    // can't be judged, so the name beside it stays too.
    check_places(
        "U1916",
        {
            {"label for", "res.users", "<form>\n<label for=\"groups_id\"/>\n</form>\n",
             "<form>\n<label for=\"group_ids\"/>\n</form>\n", {}, 1},
            {"invisible of another field, readonly of the field itself (each attribute its own fix)", "res.users",
             "<form>\n<field name=\"login\" invisible=\"not groups_id\"/>\n"
             "<field name=\"groups_id\" readonly=\"not groups_id\"/>\n</form>\n",
             "<form>\n<field name=\"login\" invisible=\"not group_ids\"/>\n"
             "<field name=\"group_ids\" readonly=\"not group_ids\"/>\n</form>\n",
             {}, 3},
            {"required naming it twice, an entity between", "ir.ui.menu",
             "<form><field name=\"name\" required=\"groups_id and len(groups_id) &gt; 1\"/></form>\n",
             "<form><field name=\"name\" required=\"group_ids and len(group_ids) &gt; 1\"/></form>\n", {}, 1},
            {"column_invisible through parent in an embedded list; the list's own name is its model's", "res.users",
             "<form><field name=\"log_ids\"><list>\n"
             "<field name=\"a\" column_invisible=\"not parent.groups_id\" invisible=\"groups_id\"/>\n"
             "</list></field></form>\n",
             "<form><field name=\"log_ids\"><list>\n"
             "<field name=\"a\" column_invisible=\"not parent.group_ids\" invisible=\"groups_id\"/>\n"
             "</list></field></form>\n",
             {}, 1},
            {"context and domain values; a key naming another field stays", "res.users",
             "<form>\n<field name=\"partner_id\" context=\"{'default_groups_id': groups_id}\"\n"
             "    domain=\"[('id', 'in', groups_id)]\"/>\n</form>\n",
             "<form>\n<field name=\"partner_id\" context=\"{'default_groups_id': group_ids}\"\n"
             "    domain=\"[('id', 'in', group_ids)]\"/>\n</form>\n",
             {}, 2},
            {"<attribute> texts of an xpath and of a field spec", "res.users",
             "<xpath expr=\"//field[@name='login']\" position=\"attributes\">\n"
             "<attribute name=\"invisible\">\n    not groups_id\n</attribute>\n"
             "<attribute name=\"context\">{'a': groups_id}</attribute>\n</xpath>\n"
             "<field name=\"login\" position=\"attributes\"><attribute name=\"readonly\">groups_id</attribute>"
             "<attribute name=\"string\">groups_id</attribute></field>\n",
             "<xpath expr=\"//field[@name='login']\" position=\"attributes\">\n"
             "<attribute name=\"invisible\">\n    not group_ids\n</attribute>\n"
             "<attribute name=\"context\">{'a': group_ids}</attribute>\n</xpath>\n"
             "<field name=\"login\" position=\"attributes\"><attribute name=\"readonly\">group_ids</attribute>"
             "<attribute name=\"string\">groups_id</attribute></field>\n",
             {}, 3},
            {"a search filter's grouping and domain name the model's fields", "res.users",
             "<search>\n<filter name=\"g\" context=\"{'group_by': 'groups_id'}\"/>\n"
             "<filter name=\"h\" context=\"{'group_by': ['login', 'groups_id']}\"\n"
             "    domain=\"[('groups_id.name', '!=', False)]\"/>\n</search>\n",
             "<search>\n<filter name=\"g\" context=\"{'group_by': 'group_ids'}\"/>\n"
             "<filter name=\"h\" context=\"{'group_by': ['login', 'group_ids']}\"\n"
             "    domain=\"[('group_ids.name', '!=', False)]\"/>\n</search>\n",
             {}, 3},
            {"a filter's grouping changed by an inheriting spec", "res.users",
             "<xpath expr=\"//filter[@name='g']\" position=\"attributes\">"
             "<attribute name=\"context\">{'group_by': 'groups_id'}</attribute></xpath>\n",
             "<xpath expr=\"//filter[@name='g']\" position=\"attributes\">"
             "<attribute name=\"context\">{'group_by': 'group_ids'}</attribute></xpath>\n",
             {}, 1},
            {"other names holding it, and a view of another model", "res.users",
             "<form><field name=\"a\" invisible=\"xgroups_id or groups_id_count\" context=\"{'groups_id_x': 1}\"/>"
             "</form>\n",
             "", {}, 0},
            {"another model's view", "res.partner",
             "<form><label for=\"groups_id\"/><field name=\"a\" invisible=\"not groups_id\"/></form>\n", "", {}, 0},
            // Each of these names the field in a way the rule cannot tell to
            // be this model's: left by hand, on its own line, untouched.
            {"a string, a parent at the top, another object's attribute", "res.users",
             "<form>\n<field name=\"a\" invisible=\"state == 'groups_id'\"/>\n"
             "<field name=\"b\" invisible=\"parent.groups_id\"/>\n<field name=\"c\" readonly=\"user.groups_id\"/>\n"
             "</form>\n",
             "", {6, 7, 8}, 0},
            {"a field's domain names its comodel's fields", "res.users",
             "<form>\n<field name=\"user_ids\" domain=\"[('groups_id', 'in', [1])]\"/>\n</form>\n", "", {6}, 0},
            {"one use that cannot be renamed holds back the other", "res.users",
             "<form>\n<field name=\"a\" invisible=\"groups_id and 'groups_id'\"/>\n</form>\n", "", {6}, 0},
            {"an xpath into an embedded view, a name in a filter's domain", "res.users",
             "<xpath expr=\"//field[@name='log_ids']/list/field[@name='a']\" position=\"attributes\">\n"
             "<attribute name=\"invisible\">groups_id</attribute>\n</xpath>\n"
             "<xpath expr=\"//search\" position=\"inside\">\n<filter name=\"f\" domain=\"[('x', '=', groups_id)]\"/>\n"
             "</xpath>\n",
             "", {6, 9}, 0},
            {"an expression that does not parse, a comprehension", "res.users",
             "<form>\n<field name=\"a\" invisible=\"groups_id and\"/>\n"
             "<field name=\"b\" invisible=\"[g for g in groups_id]\"/>\n</form>\n",
             "", {6, 7}, 0},
        });
}

// One finding covers both attributes of a group, and one fix removes them. The group must be in a
// search view; `string` on a form's group is still valid and stays.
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

// `users` is an ordinary word, so the record's model must be `res.groups` before the field is
// reported. The rename touches the `name` attribute and leaves the `eval` commands as they are.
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

// The element is judged by its name and prefix, not by its namespace. A `<t>` under a default
// `xmlns` is still accepted, while `<p:Root>` is reported, with the prefix left out of the
// message. No rewrite is offered.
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

// The finding is placed on the dictionary key, and the two keys point to different targets:
// `update_xml` to `data`, `demo_xml` to `demo`.
TEST(UpgradeV19Manifest, OldDataKeys) {
    // When a Python dict display repeats a key the last value wins, so the second `update_xml` is
    // the one reported, at column 20, though it is written as two adjacent literals. Its list is
    // empty and it is still reported, so the silence on `init_xml` comes from the key and not from
    // its empty value.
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
