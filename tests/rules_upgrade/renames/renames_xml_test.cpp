/*
 * Runs the renames check over small XML texts held in memory and compares the diagnostics, and the
 * text after their fixes, with expected values. A helper turns a rule code into the arguments the
 * check needs and builds a module with one file around the text; another wraps a view's arch in a
 * record, which fixes the lines the expected positions count from. The table tests take a text
 * through check, fixes and parser, and the second of them then runs the check again on the fixed
 * text. The last test builds its own context around a fixture directory, because names a module
 * defines itself must yield no diagnostics.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "checker/contexts.hpp"
#include "checker/registry.hpp"
#include "manifest/manifest.hpp"
#include "rules/upgrade/renames/rename_data.hpp"
#include "rules/upgrade/renames/renames.hpp"
#include "settings/settings.hpp"
#include "xml/xml_file.hpp"
#include "xmlparse/xml.hpp"
#include "apply_fixes.hpp"

namespace vesk {
namespace renames_xml_test {
namespace {

// Takes all it needs from the rule code: `U1790` gives version 17 and the renamed side, `U1991`
// gives version 19 and the removed side. The module, files and settings are locals that are gone
// when the caller reads the result, so a diagnostic must not refer back to them.
std::vector<Diagnostic> run_xml(const std::string& text, std::string_view code) {
    const RuleDescriptor& rule = rule_by_code(code);
    // Characters 1 and 2 of the code must be digits, as std::stoi throws otherwise. The copy into
    // a std::string is there because std::stoi takes no string_view.
    std::uint16_t version = static_cast<std::uint16_t>(std::stoi(std::string(code.substr(1, 2))));
    // Each code that does not end in 90 runs as the removed side; the tables here use 91 for it.
    bool renamed = code.ends_with("90");
    Module module;
    module.name = "m";
    module.dir = "m";
    // This is the module directory joined with the relative path given to the file below. Cases
    // expects it unchanged as the path of each diagnostic.
    std::filesystem::path path = "m/views/a.xml";
    std::vector<XmlFile> files;
    files.push_back(XmlFile::read(path, "data", "views/a.xml", std::string_view(text), std::nullopt));
    Settings settings;
    XmlRuleContext ctx{module, files, settings};
    std::vector<Diagnostic> out;
    check_renames_xml(ctx, out, rule, version, renamed);
    return out;
}

std::string view(std::string_view model, std::string_view arch) {
    return "<odoo>\n<record id=\"v\" model=\"ir.ui.view\">\n<field name=\"model\">" + std::string(model) +
           "</field>\n<field name=\"arch\" type=\"xml\">\n" + std::string(arch) + "\n</field>\n</record>\n</odoo>\n";
}

// One input with its outcome. An empty `expected` with an empty `fixed` demands silence and an
// untouched text, while messages with an empty `fixed` mean the finding is reported but has no
// fix.
struct Case {
    std::string name;
    std::string code;
    // A whole file, not just an arch; rows about views build it with view().
    std::string text;
    // "line:column message", in report order.
    std::vector<std::string> expected;
    // The text after every fix; empty: same as the input.
    std::string fixed;
};

TEST(RenamesXml, Cases) {
    const Case cases[] = {
        {"inherited view field with position",
         "U1790",
         view("crm.lead", "<field name=\"date_action_last\" position=\"after\"/>"),
         {"5:1 Field `crm.lead.date_action_last` is `date_automation_last` since Odoo 17.0"},
         view("crm.lead", "<field name=\"date_automation_last\" position=\"after\"/>")},
        {"embedded list of a one2many is another model",
         "U1790",
         view("crm.lead", "<form><field name=\"line_ids\"><tree><field name=\"date_action_last\"/></tree></field></form>"),
         {},
         ""},
        {"inside a field with position",
         "U1790",
         view("crm.lead", "<field name=\"x\" position=\"inside\"><field name=\"date_action_last\"/></field>"),
         {"5:35 Field `crm.lead.date_action_last` is `date_automation_last` since Odoo 17.0"},
         view("crm.lead", "<field name=\"x\" position=\"inside\"><field name=\"date_automation_last\"/></field>")},
        {"xpath field step",
         "U1790",
         view("crm.lead", "<xpath expr=\"//field[@name='date_action_last']\" position=\"after\"/>"),
         {"5:1 Field `crm.lead.date_action_last` is `date_automation_last` since Odoo 17.0"},
         view("crm.lead", "<xpath expr=\"//field[@name='date_automation_last']\" position=\"after\"/>")},
        {"xpath that reaches the field otherwise",
         "U1790",
         view("crm.lead", "<xpath expr=\"//*[@name='date_action_last']\" position=\"after\"/>"),
         {},
         ""},
        {"removed field in a record, no fix",
         "U1791",
         "<odoo>\n<record id=\"p\" model=\"res.partner\">\n  <field name=\"translated_display_name\">x</field>\n"
         "</record>\n</odoo>\n",
         {"3:3 Field `res.partner.translated_display_name` was removed in Odoo 17.0"},
         ""},
        {"removed rule reports no xml id",
         "U1791",
         "<odoo><menuitem id=\"x\" action=\"im_livechat.mail_channel_action\"/></odoo>",
         {},
         ""},
        {"menuitem action and groups pieces",
         "U1790",
         "<odoo>\n<menuitem id=\"x\" action=\" im_livechat.mail_channel_action \"\n"
         "  groups=\"base.group_user, !im_livechat.mail_channel_action\"/>\n</odoo>",
         {"2:1 XML id `im_livechat.mail_channel_action` is `im_livechat.discuss_channel_action` since Odoo 17.0",
          "2:1 XML id `im_livechat.mail_channel_action` is `im_livechat.discuss_channel_action` since Odoo 17.0"},
         "<odoo>\n<menuitem id=\"x\" action=\" im_livechat.discuss_channel_action \"\n"
         "  groups=\"base.group_user, !im_livechat.discuss_channel_action\"/>\n</odoo>"},
        {"an id that 17.0 defines again (hr_contract's contracts menu)",
         "U1590",
         "<odoo><menuitem id=\"x\" parent=\"hr_contract.hr_menu_contract\"/></odoo>",
         {},
         ""},
        {"parent on another element is only searched with the pattern",
         "U1790",
         "<odoo><record id=\"x\" model=\"a.b\" parent=\"im_livechat.mail_channel_action\"/></odoo>",
         {},
         ""},
        {"ref call in eval and %(...)d in name",
         "U1790",
         "<odoo><record id=\"x\" model=\"a.b\"><field name=\"a\" eval=\"ref( 'im_livechat.mail_channel_action')\"/>"
         "<button name=\"%(im_livechat.mail_channel_action)d\"/><field name=\"b\" eval=\"ref('mail_channel_action')\"/>"
         "</record></odoo>",
         {"1:34 XML id `im_livechat.mail_channel_action` is `im_livechat.discuss_channel_action` since Odoo 17.0",
          "1:98 XML id `im_livechat.mail_channel_action` is `im_livechat.discuss_channel_action` since Odoo 17.0"},
         "<odoo><record id=\"x\" model=\"a.b\"><field name=\"a\" eval=\"ref( 'im_livechat.discuss_channel_action')\"/>"
         "<button name=\"%(im_livechat.discuss_channel_action)d\"/><field name=\"b\" eval=\"ref('mail_channel_action')\"/>"
         "</record></odoo>"},
        {"model attribute with blanks",
         "U1790",
         "<odoo>\n  <record id=\"c\" model=\" mail.channel \"/>\n</odoo>",
         {"2:3 Model `mail.channel` is `discuss.channel` since Odoo 17.0"},
         "<odoo>\n  <record id=\"c\" model=\" discuss.channel \"/>\n</odoo>"},
        {"res_model text inside a record, not with eval or outside a record",
         "U1790",
         "<odoo><record id=\"a\" model=\"ir.actions.act_window\"><field name=\"res_model\">mail.channel</field>"
         "<field name=\"src_model\" eval=\"'mail.channel'\"/></record><data><field name=\"res_model\">mail.channel</field>"
         "</data></odoo>",
         {"1:52 Model `mail.channel` is `discuss.channel` since Odoo 17.0"},
         "<odoo><record id=\"a\" model=\"ir.actions.act_window\"><field name=\"res_model\">discuss.channel</field>"
         "<field name=\"src_model\" eval=\"'mail.channel'\"/></record><data><field name=\"res_model\">mail.channel</field>"
         "</data></odoo>"},
        {"merged and removed models have no fix",
         "U1790",
         "<odoo><delete model=\"ir.server.object.lines\" id=\"x\"/></odoo>",
         {"1:7 Model `ir.server.object.lines` was merged into `ir.actions.server` in Odoo 17.0"},
         ""},
        {"removed model",
         "U1791",
         "<odoo><function model=\"account.account.template\" name=\"f\"/></odoo>",
         {"1:7 Model `account.account.template` was removed in Odoo 17.0"},
         ""},
        {"groups_id left to another rule in 19.0",
         "U1990",
         "<odoo><record id=\"u\" model=\"res.users\"><field name=\"groups_id\" eval=\"[]\"/></record></odoo>",
         {},
         ""},
        {"res.partner mobile left to another rule on the XML side",
         "U1991",
         "<odoo><record id=\"u\" model=\"res.partner\"><field name=\"mobile\">1</field></record></odoo>",
         {},
         ""},
        {"ir.translation never reported",
         "U1691",
         "<odoo><record id=\"t\" model=\"ir.translation\"/></odoo>",
         {},
         ""},
        {"file that does not parse",
         "U1790",
         "<odoo><record model=\"mail.channel\">",
         {},
         ""},
    };
    // Each row is checked on its own, with a fresh module and file from run_xml, so the order of
    // rows does not matter.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto diags = run_xml(c.text, c.code);
        std::vector<std::string> got;
        for (const auto& d : diags) {
            EXPECT_EQ(d.code, c.code);
            EXPECT_EQ(d.path, "m/views/a.xml");
            // Line, column and message are joined into one string so that a mismatch prints all
            // three together.
            got.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.message);
            if (d.fix) {
                EXPECT_TRUE(d.fix->safe);
                EXPECT_TRUE(d.fix->title.starts_with("Use `"));
            }
        }
        // The comparison covers order and number, so the same message twice, as for `action` and
        // `groups` of one menuitem, must be listed twice.
        EXPECT_EQ(got, c.expected);
        // All diagnostics are passed on, also those without a fix; for these the text has to come
        // back unchanged.
        std::string fixed = apply_fixes(c.text, diags);
        EXPECT_EQ(fixed, c.fixed.empty() ? c.text : c.fixed);
        // Only a changed text is parsed again. The last row is malformed on purpose and comes back
        // as it was, so parsing it here would fail the test.
        if (fixed != c.text) {
            EXPECT_TRUE(xml::parse(fixed));
        }
    }
}

// The labels and view expressions that name a renamed field of the view's
// model are renamed with it; checked again, the fixed view holds only the
// uses left by hand.
TEST(RenamesXml, RenamedFieldInLabelsAndExpressions) {
    // Each row uses the same model and field, so one message serves them all and the rows differ
    // in position and fix mark.
    const std::string tax = "Field `sale.order.line.tax_id` is `tax_ids` since Odoo 19.0";
    // Unlike Case, this holds just the arch, because the loop wraps both input and result with
    // view() for one model.
    struct PlaceCase {
        std::string name;
        std::string arch;
        // The arch after every fix; empty: unchanged.
        std::string fixed;
        // "line:column message", a fixed one marked "fix".
        std::vector<std::string> expected;
    };
    // There is one diagnostic per attribute, not per use: `required` names the field twice in the
    // first row but adds a single 7:1 entry, next to those of `invisible` and `readonly`. In the
    // second row `parent.` leads from the embedded list back to the view's model, so that use is
    // renamed too. A field name inside a domain string is reported without a fix, since it may
    // belong to the model being searched.
    const PlaceCase cases[] = {
        {"label for and the modifiers",
         "<form>\n<label for=\"tax_id\"/>\n<field name=\"name\" invisible=\"not tax_id\" readonly=\"tax_id\"\n"
         "    required=\"len(tax_id) if tax_id else 0\"/>\n</form>",
         "<form>\n<label for=\"tax_ids\"/>\n<field name=\"name\" invisible=\"not tax_ids\" readonly=\"tax_ids\"\n"
         "    required=\"len(tax_ids) if tax_ids else 0\"/>\n</form>",
         {"6:1 fix " + tax, "7:1 fix " + tax, "7:1 fix " + tax, "7:1 fix " + tax}},
        {"column_invisible through parent, context and domain",
         "<form>\n<field name=\"x_ids\" context=\"{'default_x': tax_id}\" domain=\"[('id', 'in', tax_id)]\">"
         "<list>\n<field name=\"a\" column_invisible=\"not parent.tax_id\"/>\n</list></field>\n</form>",
         "<form>\n<field name=\"x_ids\" context=\"{'default_x': tax_ids}\" domain=\"[('id', 'in', tax_ids)]\">"
         "<list>\n<field name=\"a\" column_invisible=\"not parent.tax_ids\"/>\n</list></field>\n</form>",
         {"6:1 fix " + tax, "6:1 fix " + tax, "7:1 fix " + tax}},
        {"<attribute> texts and a filter's grouping",
         "<data>\n<field name=\"name\" position=\"attributes\">\n<attribute name=\"invisible\">not tax_id</attribute>\n"
         "<attribute name=\"column_invisible\">tax_id</attribute>\n</field>\n"
         "<xpath expr=\"//search\" position=\"inside\">\n<filter name=\"t\" context=\"{'group_by': 'tax_id'}\"/>\n"
         "</xpath>\n</data>",
         "<data>\n<field name=\"name\" position=\"attributes\">\n<attribute name=\"invisible\">not tax_ids</attribute>\n"
         "<attribute name=\"column_invisible\">tax_ids</attribute>\n</field>\n"
         "<xpath expr=\"//search\" position=\"inside\">\n<filter name=\"t\" context=\"{'group_by': 'tax_ids'}\"/>\n"
         "</xpath>\n</data>",
         {"7:1 fix " + tax, "8:1 fix " + tax, "11:1 fix " + tax}},
        {"a string that may be another model's field is left by hand",
         "<form>\n<field name=\"order_id\" domain=\"[('tax_id', '=', False)]\"/>\n</form>", "", {"6:1 " + tax}},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = view("sale.order.line", c.arch);
        auto diags = run_xml(text, "U1990");
        std::vector<std::string> got;
        for (const auto& d : diags)
            got.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + (d.fix ? " fix " : " ") + d.message);
        EXPECT_EQ(got, c.expected);
        std::string fixed = apply_fixes(text, diags);
        EXPECT_EQ(fixed, view("sale.order.line", c.fixed.empty() ? c.arch : c.fixed));
        // This must hold before the second check: a file that does not parse yields no
        // diagnostics, so a broken result would look as if nothing were left. A failure here ends
        // the whole test, not just this row.
        ASSERT_TRUE(xml::parse(fixed));
        // Lines are compared without columns, because `tax_ids` is one character longer than
        // `tax_id` and can move what follows on its line, while the renames add no line breaks.
        std::vector<std::string> left, by_hand;
        for (const auto& d : run_xml(fixed, "U1990")) left.push_back(std::to_string(d.line) + " " + d.message);
        for (const auto& d : diags)
            if (!d.fix) by_hand.push_back(std::to_string(d.line) + " " + d.message);
        EXPECT_EQ(left, by_hand);
        // The removed rule of the version has nothing to say about a rename.
        EXPECT_TRUE(run_xml(text, "U1991").empty());
    }
}

TEST(RenamesXml, FixTitleNamesTheNewName) {
    auto diags = run_xml("<odoo><record id=\"c\" model=\"mail.channel\"/></odoo>", "U1790");
    // The size and the fix are asserted, not expected, because the lines below index the vector
    // and dereference the fix.
    ASSERT_EQ(diags.size(), 1u);
    ASSERT_TRUE(diags[0].fix);
    EXPECT_EQ(diags[0].fix->title, "Use `discuss.channel`");
    EXPECT_EQ(diags[0].name, "upgrade-renamed-17");
}


// Uses a module directory under VESK_TEST_DIR, since the names a module defines are collected from
// the module and not from the XML texts passed to the check.
TEST(RenamesXml, NamesTheModuleDefinesItself) {
    Module module;
    module.name = "own_models";
    module.dir = std::filesystem::path(VESK_TEST_DIR) / "renames" / "fixtures" / "defines" / "own_models";
    // Models and fields are collected separately: `crm.lead` is not among the models the fixture
    // defines, yet its field `date_action_last` is among the fields.
    DefinedModels models = module_defined_models(&module);
    EXPECT_TRUE(models.count("mail.channel"));
    EXPECT_FALSE(models.count("mail.moderation"));  // extends itself
    EXPECT_FALSE(models.count("crm.lead"));
    DefinedFields fields = *module_defined_fields(&module);
    EXPECT_TRUE(fields.count(std::pair<std::string, std::string>("crm.lead", "date_action_last")));
    EXPECT_TRUE(fields.count(std::pair<std::string, std::string>("mail.channel", "name")));
    // Without a module there are no own models, so a null pointer gives an empty set.
    EXPECT_TRUE(module_defined_models(nullptr).empty());

    // The same two texts are reported in the tests above when they belong to module `m`. Here the
    // module defines both the field and the model, so the check has to stay silent for each file.
    std::vector<XmlFile> files;
    std::string a = view("crm.lead", "<field name=\"date_action_last\" position=\"after\"/>");
    std::string b = "<odoo><record id=\"c\" model=\"mail.channel\"/></odoo>";
    files.push_back(XmlFile::read("own_models/a.xml", "data", "a.xml", std::string_view(a), std::nullopt));
    files.push_back(XmlFile::read("own_models/b.xml", "data", "b.xml", std::string_view(b), std::nullopt));
    Settings settings;
    XmlRuleContext ctx{module, files, settings};
    std::vector<Diagnostic> out;
    // The arguments are the ones run_xml would derive from U1790. It is not used here because it
    // builds its own module.
    check_renames_xml(ctx, out, rule_by_code("U1790"), 17, true);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace renames_xml_test
}  // namespace vesk
