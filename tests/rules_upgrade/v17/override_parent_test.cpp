// An empty `attrs` override in an extension view cleared what the parent's
// `attrs` set: its fix sets each of those modifiers to 0, read from the
// parent view through the addons index, and gives no fix where the parent
// is not known.
#include <gtest/gtest.h>

#include "fix/fix_loop.hpp"
#include "checker/registry.hpp"
#include "settings/settings.hpp"
#include "support/temp_tree.hpp"

namespace vesk::testing {
namespace {

const char* PARENT_VIEWS = R"x(<odoo>
<record id="view_form" model="ir.ui.view">
<field name="model">x.thing</field>
<field name="arch" type="xml">
<form>
    <field name="a" attrs="{'invisible': [('b', '=', 1)], 'readonly': [('c', '=', 1)]}"/>
    <field name="d"/>
    <field name="e" invisible="1"/>
</form>
</field>
</record>
</odoo>
)x";

std::string extension(std::string_view field) {
    return "<record id=\"view_form_" + std::string(field) +
           "\" model=\"ir.ui.view\">\n<field name=\"model\">x.thing</field>\n"
           "<field name=\"inherit_id\" ref=\"p.view_form\"/>\n<field name=\"arch\" type=\"xml\">\n"
           "<xpath expr=\"//field[@name='" + std::string(field) + "']\" position=\"attributes\">\n"
           "    <attribute name=\"attrs\"/>\n</xpath>\n</field>\n</record>\n";
}

TEST(U1701, EmptyOverrideClearsTheParentsModifiers) {
    test::TempTree dir;
    for (const char* module : {"base", "p", "m"}) dir.write(std::string("addons/") + module + "/__init__.py", "");
    dir.write("addons/base/__manifest__.py", "{'name': 'Base', 'version': '16.0.1.0.0'}\n");
    dir.write("addons/p/__manifest__.py", "{'name': 'P', 'version': '16.0.1.0.0', 'depends': ['base'], 'data': ['views.xml']}\n");
    dir.write("addons/p/views.xml", PARENT_VIEWS);
    dir.write("addons/m/__manifest__.py", "{'name': 'M', 'version': '16.0.1.0.0', 'depends': ['p'], 'data': ['views.xml']}\n");
    dir.write("addons/m/views.xml",
                           "<odoo>\n" + extension("a") + extension("d") + extension("e") + extension("zz") + "</odoo>\n");
    Settings settings;
    settings.addons_paths = {dir / "addons"};
    settings.series_override = std::get<OdooVersion>(OdooVersion::parse("17.0"));  // as an upgrade run to 17.0
    std::vector<const RuleDescriptor*> rules{&rule_by_code("U1701")};
    SourceCache cache;
    FixOutcome outcome = fix_files({dir / "addons/m"}, rules, settings, true, cache);
    ASSERT_EQ(outcome.changes.size(), 1u);
    const std::string& fixed = outcome.changes[0].fixed;
    // a: the parent's attrs set invisible and readonly.
    EXPECT_NE(fixed.find("<xpath expr=\"//field[@name='a']\" position=\"attributes\">\n"
                         "    <attribute name=\"invisible\">0</attribute>\n"
                         "    <attribute name=\"readonly\">0</attribute>\n</xpath>"),
              std::string::npos)
        << fixed;
    // d: nothing to clear, the override goes.
    EXPECT_NE(fixed.find("<xpath expr=\"//field[@name='d']\" position=\"attributes\">\n</xpath>"), std::string::npos)
        << fixed;
    // e: a modifier that may or may not come from attrs; zz: no target. Both keep their override.
    EXPECT_NE(fixed.find("<xpath expr=\"//field[@name='e']\" position=\"attributes\">\n    <attribute name=\"attrs\"/>"),
              std::string::npos)
        << fixed;
    EXPECT_NE(fixed.find("<xpath expr=\"//field[@name='zz']\" position=\"attributes\">\n    <attribute name=\"attrs\"/>"),
              std::string::npos)
        << fixed;
    EXPECT_EQ(outcome.fixed, 2u);
}

}  // namespace
}  // namespace vesk::testing
