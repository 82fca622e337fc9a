// The 18.0 rules over XML data and view files.
#include "rules_upgrade/v18_19/upgrade_harness.hpp"

namespace vesk::testing {
namespace v18_xml_test {
namespace {

// An `ir.ui.view` record around an arch body.
std::string view(std::string_view arch) {
    return "<odoo>\n<record id=\"v\" model=\"ir.ui.view\">\n<field name=\"arch\" type=\"xml\">\n" + std::string(arch) +
           "</field>\n</record>\n</odoo>\n";
}

// A finding covers one element, and its fix renames the start tag together with the matching end
// tag, since renaming one alone would make the XML malformed. Attributes and blanks inside the
// tags are kept. The element counts inside an `ir.ui.view` arch or a `template`, not directly
// under `odoo` or in a record of another model.
TEST(UpgradeV18Xml, TreeView) {
    const std::string nested = view("<tree>\n<field name=\"line_ids\">\n<tree><field name=\"a\"/></tree>\n</field>\n</tree>\n");
    check_cases(Language::Xml, "U1801",
                {
                    {"start and end tag",
                     view("<tree string=\"x\">\n<field name=\"a\"/>\n</tree>\n"),
                     {{4, 1, "`<tree>` is `<list>` since Odoo 18.0", "Rename to `<list>`", true,
                       view("<list string=\"x\">\n<field name=\"a\"/>\n</list>\n")}}},
                    {"self-closing",
                     view("<tree/>\n"),
                     {{4, 1, "`<tree>` is `<list>` since Odoo 18.0", "Rename to `<list>`", true, view("<list/>\n")}}},
                    {"nested list of an x2many field: the outer end tag is the last one",
                     nested,
                     {{4, 1, "`<tree>` is `<list>` since Odoo 18.0", "Rename to `<list>`", true,
                       view("<list>\n<field name=\"line_ids\">\n<tree><field name=\"a\"/></tree>\n</field>\n</list>\n")},
                      {6, 1, "`<tree>` is `<list>` since Odoo 18.0", "Rename to `<list>`", true,
                       view("<tree>\n<field name=\"line_ids\">\n<list><field name=\"a\"/></list>\n</field>\n</tree>\n")}}},
                    {"inside a template",
                     "<odoo>\n<template id=\"t\">\n<tree></tree>\n</template>\n</odoo>\n",
                     {{3, 1, "`<tree>` is `<list>` since Odoo 18.0", "Rename to `<list>`", true,
                       "<odoo>\n<template id=\"t\">\n<list></list>\n</template>\n</odoo>\n"}}},
                    {"end tag with a blank before its bracket",
                     view("<tree></tree >\n"),
                     {{4, 1, "`<tree>` is `<list>` since Odoo 18.0", "Rename to `<list>`", true, view("<list></list >\n")}}},
                    {"tree outside any view arch", "<odoo>\n<tree/>\n</odoo>\n", {}},
                    {"namespaced tree", view("<x:tree xmlns:x=\"urn:x\"/>\n"), {}},
                    {"tree in another model's record",
                     "<odoo><record id=\"a\" model=\"ir.actions.act_window\"><field name=\"arch\"><tree/></field></record></odoo>\n",
                     {}},
                });
}

TEST(UpgradeV18Xml, TreeRenameNeedsTheWrittenTag) {
    // A tag reached through an entity reference is not written as `<tree`.
    std::string text = "<!DOCTYPE odoo [<!ENTITY t \"<tree/>\">]>\n" + view("&t;\n");
    // The rule is run directly because this test looks at the number of findings and the absence
    // of a fix, and leaves position and message open.
    auto found = run_xml_rule("U1801", text);
    // Must be an `ASSERT`: it ends the test when the list is empty, before `found[0]` is read out
    // of range.
    ASSERT_EQ(found.size(), 1u);
    // The element is still reported, as the parsed view does contain a `tree`. Its place in the
    // source holds `&t;`, so there is no tag name there to replace.
    EXPECT_FALSE(found[0].fix.has_value());
}

std::string action(std::string_view field) {
    return "<odoo>\n<record id=\"a\" model=\"ir.actions.act_window\">\n" + std::string(field) + "\n</record>\n</odoo>\n";
}

// The rule reads text that lists view types and replaces the word `tree` among the comma-separated
// names, keeping their order. Which fields are read depends on the record's model, except for
// `binding_view_types`. For `type` on an `ir.ui.view` record the whole text must be `tree`; `tree
// form` is ignored.
TEST(UpgradeV18Xml, ViewModeTree) {
    const std::string message = "View type `tree` is `list` since Odoo 18.0";
    // Findings point at the `<field` tag rather than at the word: on the single line of the
    // `act_window.view` case, 56 characters precede it. A fix needs the word to be written plainly
    // in the source. `&#116;ree` reads as `tree` once parsed but has no such text to replace, so
    // it is reported without a fix, as is text followed by a comment. In `view_ids` the word sits
    // inside a Python expression in `eval`, and the other commands there stay untouched.
    check_cases(Language::Xml, "U1802",
                {
                    {"view_mode list",
                     action("<field name=\"view_mode\">kanban,tree,form</field>"),
                     {{3, 1, message, "Use `list`", true, action("<field name=\"view_mode\">kanban,list,form</field>")}}},
                    {"act_window.view",
                     "<odoo><record id=\"a\" model=\"ir.actions.act_window.view\"><field name=\"view_mode\">tree</field>"
                     "</record></odoo>",
                     {{1, 57, message, "Use `list`", true,
                       "<odoo><record id=\"a\" model=\"ir.actions.act_window.view\"><field name=\"view_mode\">list</field>"
                       "</record></odoo>"}}},
                    {"binding_view_types in any record",
                     "<odoo><record id=\"s\" model=\"ir.actions.server\">\n<field name=\"binding_view_types\">form,tree</field>\n"
                     "</record></odoo>",
                     {{2, 1, message, "Use `list`", true,
                       "<odoo><record id=\"s\" model=\"ir.actions.server\">\n<field name=\"binding_view_types\">form,list</field>\n"
                       "</record></odoo>"}}},
                    {"text followed by a comment: no fix",
                     action("<field name=\"view_mode\">tree,form<!-- c --></field>"),
                     {{3, 1, message}}},
                    {"entity-encoded word: no fix", action("<field name=\"view_mode\">&#116;ree</field>"), {{3, 1, message}}},
                    {"treeview is not the word", action("<field name=\"view_mode\">treeview</field>"), {}},
                    {"comment first", action("<field name=\"view_mode\"><!-- c -->tree</field>"), {}},
                    // 18.0's selections of the view's type and of the action view's mode lack `tree`
                    {"a view record's own type",
                     "<odoo><record id=\"v\" model=\"ir.ui.view\">\n<field name=\"type\">tree</field>\n</record></odoo>",
                     {{2, 1, message, "Use `list`", true,
                       "<odoo><record id=\"v\" model=\"ir.ui.view\">\n<field name=\"type\">list</field>\n</record></odoo>"}}},
                    {"type of another model, or not the whole text",
                     "<odoo><record id=\"p\" model=\"res.partner\"><field name=\"type\">tree</field></record>"
                     "<record id=\"v\" model=\"ir.ui.view\"><field name=\"type\">tree form</field></record></odoo>",
                     {}},
                    {"view_ids commands",
                     action("<field name=\"view_ids\" eval=\"[(5, 0, 0), (0, 0, {'view_mode': 'tree', 'view_id': "
                            "ref('v')}), (0, 0, {'view_mode': 'form'})]\"/>"),
                     {{3, 1, message, "Use `list`", true,
                       action("<field name=\"view_ids\" eval=\"[(5, 0, 0), (0, 0, {'view_mode': 'list', 'view_id': "
                              "ref('v')}), (0, 0, {'view_mode': 'form'})]\"/>")}}},
                    {"view_ids without tree", action("<field name=\"view_ids\" eval=\"[(0, 0, {'view_mode': 'kanban'})]\"/>"),
                     {}},
                    {"other model", "<odoo><record id=\"a\" model=\"res.partner\"><field name=\"view_mode\">tree</field></record></odoo>",
                     {}},
                });
}

// Covers references to the view from elsewhere: steps of an `xpath` expression, the `mode` of a
// field, and the `tree_view_ref` context key. An element gives one finding however many words or
// attributes it has to change, so all the edits travel in a single fix.
TEST(UpgradeV18Xml, TreeReference) {
    const std::string message = "Reference to the `tree` view, which is `list` since Odoo 18.0";
    // In an `xpath` the word counts as a step after `/`, `|`, `(`, `[` or `::`, which is why all
    // four words of `tree|(tree)|a[tree]|child::tree` change. The quoted `'tree'` is a string to
    // compare with, and `subtree` is another name. On a `div`, `expr` is no path: `tree
    // tree_view_ref` becomes `tree list_view_ref`, with the first word kept.
    check_cases(Language::Xml, "U1803",
                {
                    {"xpath step below a notebook",
                     view("<xpath expr=\"//notebook//tree\" position=\"inside\"/>\n"),
                     {{4, 1, message, "Refer to `list`", true,
                       view("<xpath expr=\"//notebook//list\" position=\"inside\"/>\n")}}},
                    {"xpath steps after brackets, bars, parentheses and axes",
                     view("<xpath expr=\"tree|(tree)|a[tree]|child::tree\"/>\n"),
                     {{4, 1, message, "Refer to `list`", true,
                       view("<xpath expr=\"list|(list)|a[list]|child::list\"/>\n")}}},
                    {"quoted word and subtree in xpath", view("<xpath expr=\"//field[text()='tree']|//subtree\"/>\n"), {}},
                    {"field mode and context key: two edits",
                     view("<field name=\"line_ids\" mode=\"tree,kanban\" context=\"{'tree_view_ref': 'a.b'}\"/>\n"),
                     {{4, 1, message, "Refer to `list`", true,
                       view("<field name=\"line_ids\" mode=\"list,kanban\" context=\"{'list_view_ref': 'a.b'}\"/>\n")}}},
                    {"mode on another element is not rewritten", view("<div mode=\"tree\"/>\n"), {}},
                    {"context field text",
                     action("<field name=\"context\">{'tree_view_ref': 'x.y'}</field>"),
                     {{3, 1, message, "Refer to `list`", true,
                       action("<field name=\"context\">{'list_view_ref': 'x.y'}</field>")}}},
                    {"expr on another element uses the key pattern only",
                     view("<div expr=\"tree tree_view_ref\"/>\n"),
                     {{4, 1, message, "Refer to `list`", true, view("<div expr=\"tree list_view_ref\"/>\n")}}},
                });
}

std::string cron(std::string_view field) {
    return "<odoo>\n    <record id=\"c\" model=\"ir.cron\">\n        <field name=\"name\">C</field>\n        " +
           std::string(field) + "\n    </record>\n</odoo>\n";
}
// What `cron` gives once its field is removed together with the indentation and the line break, so
// that no blank line stays behind.
const std::string CRON_WITHOUT =
    "<odoo>\n    <record id=\"c\" model=\"ir.cron\">\n        <field name=\"name\">C</field>\n    </record>\n</odoo>\n";

// Both fields are to be deleted, but `numbercall` is judged by its value. Minus one sets no limit,
// so dropping it changes nothing; with 5 the action would run on past its fifth call. That case
// expects another title, which says so, and `false` for the flag that is `true` in the other
// fixes.
TEST(UpgradeV18Xml, CronNumbercall) {
    // The value is understood from `eval` as well as from text, with surrounding blanks ignored: `
    // -1 ` equals `-1`. `doall` is removed whatever it holds. When the field shares its line with
    // other tags, just the element goes, and the record around it closes up to `<record
    // ...></record>`.
    check_cases(Language::Xml, "U1804",
                {
                    {"numbercall -1 by eval",
                     cron("<field name=\"numbercall\" eval=\"-1\"/>"),
                     {{4, 9, "`ir.cron` field `numbercall` was removed in Odoo 18.0", "Remove the field", true, CRON_WITHOUT}}},
                    {"numbercall -1 as text with spaces",
                     cron("<field name=\"numbercall\"> -1 </field>"),
                     {{4, 9, "`ir.cron` field `numbercall` was removed in Odoo 18.0", "Remove the field", true, CRON_WITHOUT}}},
                    {"limited numbercall",
                     cron("<field name=\"numbercall\" eval=\"5\"/>"),
                     {{4, 9, "`ir.cron` field `numbercall` was removed in Odoo 18.0",
                       "Remove the field (the action then runs until deactivated)", false, CRON_WITHOUT}}},
                    {"doall whatever its value",
                     cron("<field name=\"doall\" eval=\"True\"/>"),
                     {{4, 9, "`ir.cron` field `doall` was removed in Odoo 18.0", "Remove the field", true, CRON_WITHOUT}}},
                    {"not alone on its line",
                     "<odoo><record id=\"c\" model=\"ir.cron\"><field name=\"doall\">1</field></record></odoo>",
                     {{1, 38, "`ir.cron` field `doall` was removed in Odoo 18.0", "Remove the field", true,
                       "<odoo><record id=\"c\" model=\"ir.cron\"></record></odoo>"}}},
                    {"other model", "<odoo><record id=\"c\" model=\"res.partner\"><field name=\"doall\">1</field></record></odoo>", {}},
                });
}

// Outside cron records: views of `ir.cron` (a field shown or used as the
// anchor of an inheritance spec) and mail templates rendered on a cron.
TEST(UpgradeV18Xml, CronFieldsInViewsAndTemplates) {
    // Both messages are expected here without a title or fix: an anchor or a template expression
    // cannot simply be deleted the way a data field can.
    const std::string numbercall = "`ir.cron` field `numbercall` was removed in Odoo 18.0";
    const std::string doall = "`ir.cron` field `doall` was removed in Odoo 18.0";
    auto cron_view = [](std::string_view arch) {
        return "<odoo>\n<record id=\"v\" model=\"ir.ui.view\">\n<field name=\"model\">ir.cron</field>\n"
               "<field name=\"arch\" type=\"xml\">\n" +
               std::string(arch) + "</field>\n</record>\n</odoo>\n";
    };
    check_cases(Language::Xml, "U1804",
                {
                    {"inheritance spec anchored on doall, xpath on numbercall",
                     cron_view("<field name=\"doall\" position=\"after\"><field name=\"x\"/></field>\n"
                               "<xpath expr=\"//field[@name='numbercall']\" position=\"replace\"/>\n"),
                     {{5, 1, doall}, {6, 1, numbercall}}},
                    {"the same fields in a view of another model",
                     "<odoo>\n<record id=\"v\" model=\"ir.ui.view\">\n<field name=\"model\">res.partner</field>\n"
                     "<field name=\"arch\" type=\"xml\">\n<field name=\"doall\" position=\"after\"/>\n</field>\n"
                     "</record>\n</odoo>\n",
                     {}},
                    {"mail template on ir.cron",
                     "<odoo>\n<record id=\"t\" model=\"mail.template\">\n<field name=\"model_id\" ref=\"base.model_ir_cron\"/>\n"
                     "<field name=\"body_html\" type=\"html\"><p t-out=\"object.numbercall\"/></field>\n"
                     "<field name=\"subject\">{{ object.name }}</field>\n</record>\n</odoo>\n",
                     {{4, 1, numbercall}}},
                    {"mail template on another model",
                     "<odoo>\n<record id=\"t\" model=\"mail.template\">\n<field name=\"model_id\" ref=\"base.model_res_partner\"/>\n"
                     "<field name=\"body_html\" type=\"html\"><p t-out=\"object.numbercall\"/></field>\n</record>\n</odoo>\n",
                     {}},
                });
}

std::string search_filter(std::string_view period) {
    return view("<search><filter name=\"d\" date=\"date\" default_period=\"" + std::string(period) + "\"/></search>\n");
}

// The attribute is translated name by name: the plain period for the current one, and a count of
// periods back for earlier ones. `last_month` gives `month-1` and `antepenultimate_month` gives
// `month-2`.
TEST(UpgradeV18Xml, DefaultPeriod) {
    // A list is replaced as a whole in one fix, with its order and commas kept, and the message
    // quotes both the old and the new value in full. `this_week` has no replacement and must not
    // be reported merely because it starts like `this_month`. The attribute is read on `filter`
    // elements, so the one on a `field` is ignored.
    check_cases(Language::Xml, "U1805",
                {
                    {"last_month",
                     search_filter("last_month"),
                     {{4, 9, "`default_period=\"last_month\"` uses names Odoo 18.0 replaced; use `month-1`", "Use `month-1`",
                       true, search_filter("month-1")}}},
                    {"several names",
                     search_filter("this_month,last_year,antepenultimate_month"),
                     {{4, 9,
                       "`default_period=\"this_month,last_year,antepenultimate_month\"` uses names Odoo 18.0 replaced; use "
                       "`month,year-1,month-2`",
                       "Use `month,year-1,month-2`", true, search_filter("month,year-1,month-2")}}},
                    {"this_week is not old", search_filter("this_week"), {}},
                    {"other element", view("<field name=\"a\" default_period=\"this_month\"/>\n"), {}},
                });
}

TEST(UpgradeV18Xml, KanbanBox) {
    std::string arch = view("<kanban>\n<templates>\n<t t-name=\"kanban-menu\"/>\n<t t-name=\"kanban-box\">\n<div/>\n</t>\n"
                            "<t t-name=\"card\"/>\n</templates>\n</kanban>\n");
    // Findings come in document order, menu before box, and expect no fix. The same `t` element
    // directly under `odoo` is not part of a view and stays silent.
    check_cases(Language::Xml, "U1806",
                {
                    {"box and menu", arch,
                     {{6, 1, "Kanban template `kanban-menu` is `menu` since Odoo 18.0 (removed in 19.0)"},
                      {7, 1, "Kanban template `kanban-box` is `card` since Odoo 18.0 (removed in 19.0)"}}},
                    {"outside a view", "<odoo><t t-name=\"kanban-box\"/></odoo>", {}},
                });
}

// A rule must cope with a file in its list that could not be parsed and report nothing for it.
// `check_cases` is bypassed so that the context can be put together by hand around such a file.
TEST(UpgradeV18Xml, UnparsedFilesAreSkipped) {
    // Lists the rules of this file by code; a new XML rule has to be added here to be covered.
    for (const char* code : {"U1801", "U1802", "U1803", "U1804", "U1805", "U1806"}) {
        const RuleDescriptor& rule = rule_by_code(code);
        Settings settings;
        Module module;
        std::filesystem::path path("acme/views/broken.xml");
        std::vector<XmlFile> files;
        // The contents are passed in as text, and both elements are left unclosed, which makes
        // them malformed XML.
        files.push_back(XmlFile::read(path, "data", "views/broken.xml", std::string_view("<odoo><tree>"), std::nullopt));
        XmlRuleContext ctx{module, files, settings};
        std::vector<Diagnostic> out;
        // `std::get` throws `std::bad_variant_access` if the rule does not hold an `XmlCheck`, so
        // a code of another kind in the list above fails the test instead of being skipped.
        std::get<XmlCheck>(rule.check)(ctx, out);
        // The code is added to the failure message because the loop shares this one line, and
        // `EXPECT` lets the remaining rules run after a failure.
        EXPECT_TRUE(out.empty()) << code;
    }
}

}  // namespace
}  // namespace v18_xml_test
}  // namespace vesk::testing
