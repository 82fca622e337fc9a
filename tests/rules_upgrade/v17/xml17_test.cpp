// The 17.0 view and data rules over small view architectures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules_upgrade/v17/upgrade_harness.hpp"

namespace vesk::testing {
namespace xml17_test {
namespace {

// A view record whose arch starts on line 4, column 1.
std::string view(std::string_view arch) {
    return "<odoo>\n<record id=\"v\" model=\"ir.ui.view\">\n<field name=\"arch\" type=\"xml\">\n" + std::string(arch) +
           "\n</field>\n</record>\n</odoo>\n";
}

// One row of a table. The text is a whole document, so a row may use view() or write its own root
// when the rule depends on what surrounds the element.
struct XmlCase {
    const char* code;
    std::string text;
    // Rendered findings in the order the rule reports them; an empty list means the rule must stay
    // silent.
    std::vector<std::string> expect;
    // Leaving this empty does not say that there is no fix. A fix still shows in the rendered
    // line, so its presence, title and safety are compared either way.
    std::optional<std::string> fixed;  // the text with every fix applied; none: not checked
};

// Runs a table row by row. The checks are EXPECT macros, which do not stop the function, so one
// wrong row does not hide the rows after it; the failure message prints the text to tell which row
// it was.
void run_cases(const std::vector<XmlCase>& cases) {
    for (const XmlCase& c : cases) {
        auto ds = run_xml(c.code, c.text);
        EXPECT_EQ(render_all(ds), c.expect) << c.code << " on:\n" << c.text;
        // The rendered line leaves out the code, so it needs a check of its own.
        for (const auto& d : ds) EXPECT_EQ(d.code, c.code);
        if (c.fixed) {
            // The fixes of a row are applied in one go, so the expected text covers the findings
            // together. A finding without a fix leaves its part of the text as it was.
            std::string fixed = apply_all(c.text, ds);
            EXPECT_EQ(fixed, *c.fixed) << c.code << " on:\n" << c.text;
            // Catches a fix that writes a quote or `<` into an attribute without escaping it, or
            // gives an element the same attribute twice, even when the expected text of the row
            // has the same mistake.
            EXPECT_TRUE(xml_parses(fixed)) << fixed;
        }
    }
}

// Ends with the separator render() puts before a fix, so a row only adds the safety and the title.
const std::string ATTRS = "`attrs`/`states` are rejected since Odoo 17.0; use Python expressions | ";
// The same message without the separator. Lines are compared whole, so a row that uses it fails as
// soon as the rule offers a fix.
const std::string ATTRS_NOFIX = "`attrs`/`states` are rejected since Odoo 17.0; use Python expressions";
// The message for an `<attribute name="attrs">` or `<attribute name="states">` inside an
// inheritance spec. Rows that expect a fix add the separator themselves.
const std::string OVERRIDE =
    "`attrs`/`states` are rejected since Odoo 17.0; set `invisible`, `readonly` or `required` instead";

// The fix turns each domain into a Python expression: `[('state', '!=', 'new')]` becomes `state !=
// 'new'`, `('x', '=', False)` becomes `not x`, and two terms in a row are joined with `and`.
// `states` lists where the element is visible, so it is negated into `invisible`: `draft` gives
// `state != 'draft'`, and `new,sent` gives `state not in ('new', 'sent')`. One finding covers the
// element even when it has both attributes. A quote or `<` in the result is written as an entity,
// as `a &lt; 3` shows.
TEST(U1701, ElementsWithAttrsAndStates) {
    // A modifier already on the element is combined with the new condition as if by `or`. A false
    // constant such as `0` is replaced, a true one such as `1` or `True` stays and the new
    // condition is dropped, and a name such as `b` leaves the finding without a fix. In a list, a
    // constant `invisible="1"` is first renamed to `column_invisible`, which frees `invisible` for
    // the condition; if `column_invisible` is taken, there is no fix. An operator such as `ilike`,
    // a repeated dict key and a state that is not a plain name, `a-b`, also rule a fix out.
    run_cases({
        {"U1701", view("<form><field name=\"a\" attrs=\"{'readonly': [('state', '!=', 'new')]}\"/></form>"),
         {"4:7 " + ATTRS + "safe Use Python expressions"},
         view("<form><field name=\"a\" readonly=\"state != 'new'\"/></form>")},
        // a false constant gives way, new modifiers take the place of attrs
        {"U1701",
         view("<form><field name=\"a\" readonly=\"0\" attrs=\"{'readonly': [('state', '!=', 'new')], 'invisible': "
              "[('x', '=', False)]}\"/></form>"),
         {"4:7 " + ATTRS + "safe Use Python expressions"},
         view("<form><field name=\"a\" readonly=\"state != 'new'\" invisible=\"not x\"/></form>")},
        // a constant invisible on a list column meant column_invisible
        {"U1701", view("<list><button name=\"b\" invisible=\"1\" states=\"new,sent\"/></list>"),
         {"4:7 " + ATTRS + "safe Use Python expressions"},
         view("<list><button name=\"b\" column_invisible=\"1\" invisible=\"state not in ('new', 'sent')\"/></list>")},
        {"U1701", view("<form><button name=\"b\" invisible=\"1\" states=\"new,sent\"/></form>"),
         {"4:7 " + ATTRS + "safe Use Python expressions"}, view("<form><button name=\"b\" invisible=\"1\"/></form>")},
        // an empty dict: attrs goes with the blanks before it
        {"U1701", view("<form><field name=\"a\"\n    attrs=\"{}\"/></form>"), {"5:5 " + ATTRS + "safe Use Python expressions"},
         view("<form><field name=\"a\"/></form>")},
        {"U1701", view("<form><field name=\"a\" readonly=\"True\" attrs=\"{'readonly': [('b', '=', 1)]}\"/></form>"),
         {"4:7 " + ATTRS + "safe Use Python expressions"}, view("<form><field name=\"a\" readonly=\"True\"/></form>")},
        // attrs and states together: states become invisible where attrs stood
        {"U1701",
         view("<form><button name=\"b\" attrs=\"{'readonly': [('a', '=', 1)]}\" class=\"x\" states=\"draft\"/></form>"),
         {"4:7 " + ATTRS + "safe Use Python expressions"},
         view("<form><button name=\"b\" readonly=\"a == 1\" invisible=\"state != 'draft'\" class=\"x\"/></form>")},
        {"U1701", view("<form><group attrs=\"{'invisible': [('a', '&lt;', 3), ('b', '=', &quot;x&quot;)]}\"/></form>"),
         {"4:7 " + ATTRS + "safe Use Python expressions"},
         view("<form><group invisible=\"a &lt; 3 and b == &quot;x&quot;\"/></form>")},
        // written between apostrophes, the value stays well-formed
        {"U1701", view("<form><field name=\"a\" readonly='0' attrs=\"{'readonly': [('s', '=', 'x')]}\"/></form>"),
         {"4:7 " + ATTRS + "safe Use Python expressions"},
         view("<form><field name=\"a\" readonly='s == &apos;x&apos;'/></form>")},
        // no faithful fix
        {"U1701", view("<form><field name=\"a\" attrs=\"{'readonly': [('name', 'ilike', 'x')]}\"/></form>"),
         {"4:7 " + ATTRS_NOFIX}, std::nullopt},
        {"U1701", view("<form><field name=\"a\" readonly=\"b\" attrs=\"{'readonly': [('c', '=', 1)]}\"/></form>"),
         {"4:7 " + ATTRS_NOFIX}, std::nullopt},
        {"U1701",
         view("<tree><field name=\"a\" invisible=\"1\" column_invisible=\"0\" attrs=\"{'invisible': [('c', '=', 1)]}\"/>"
              "</tree>"),
         {"4:7 " + ATTRS_NOFIX}, std::nullopt},
        {"U1701", view("<form><field name=\"a\" states=\"a-b\"/></form>"), {"4:7 " + ATTRS_NOFIX}, std::nullopt},
        // the rename of a list column's invisible would meet the column_invisible of attrs
        {"U1701",
         view("<tree><field name=\"a\" invisible=\"1\" attrs=\"{'invisible': [('b', '=', 1)], 'column_invisible': "
              "[('c', '=', 1)]}\"/></tree>"),
         {"4:7 " + ATTRS_NOFIX}, std::nullopt},
        // every falsy number is False
        {"U1701", view("<form><field name=\"a\" attrs=\"{'readonly': 0.0, 'required': 0x0, 'invisible': 2.5}\"/></form>"),
         {"4:7 " + ATTRS + "safe Use Python expressions"},
         view("<form><field name=\"a\" readonly=\"False\" required=\"False\" invisible=\"True\"/></form>")},
        {"U1701", view("<form><field name=\"a\" attrs=\"{'readonly': 1, 'readonly': 0}\"/></form>"),
         {"4:7 " + ATTRS_NOFIX}, std::nullopt},
        // a start tag over several lines is reported where it closes
        {"U1701", view("<form>\n  <field\n    name=\"a\"\n    attrs=\"{'readonly': 1}\"/>\n</form>"),
         {"7:5 " + ATTRS + "safe Use Python expressions"},
         view("<form>\n  <field\n    name=\"a\"\n    readonly=\"True\"/>\n</form>")},
        // only view architectures count
        {"U1701", "<odoo><template id=\"t\"><div attrs=\"{'invisible': 1}\"/></template></odoo>", {}, std::nullopt},
        {"U1701", "<odoo><record id=\"r\" model=\"x\"><field name=\"arch\"><div states=\"a\"/></field></record></odoo>",
         {}, std::nullopt},
    });
}

// Here the old attribute is set by an `<attribute>` element. The fix replaces that element with
// one `<attribute>` for each key of the dict, in the dict's order and at the same indentation, and
// is marked unsafe. In `draft, done` the blank after the comma does not become part of the state
// name.
TEST(U1701, InheritanceOverrides) {
    // The arch begins with this line and it ends in a newline, so the first `<attribute>`,
    // indented by four blanks, is at 5:5 and the next one at 6:5.
    const std::string x = "<xpath expr=\"//field[@name='a']\" position=\"attributes\">\n";
    // Some rows pin down when no fix is offered. An emptied `attrs` next to a filled `states`
    // blocks the fix of both, although `states` alone could be translated. A spec that already
    // sets `readonly` blocks the fix that would add a second `readonly` override. A `like` term
    // has no translation here, just as `ilike` has none on an element. The one-line spec is
    // reported at 4:41 because its `<xpath>` tag takes 40 characters.
    run_cases({
        {"U1701",
         view(x + "    <attribute name=\"attrs\">{'invisible': [('a', '=', 1)], 'readonly': [('b', '&lt;', 2)]}"
                  "</attribute>\n</xpath>"),
         {"5:5 " + OVERRIDE + " | unsafe Override each attribute instead"},
         view(x + "    <attribute name=\"invisible\">a == 1</attribute>\n"
                  "    <attribute name=\"readonly\">b &lt; 2</attribute>\n</xpath>")},
        {"U1701", view(x + "    <attribute name=\"states\">draft, done</attribute>\n</xpath>"),
         {"5:5 " + OVERRIDE + " | unsafe Override each attribute instead"},
         view(x + "    <attribute name=\"invisible\">state not in ('draft', 'done')</attribute>\n</xpath>")},
        // no fix: an override to nothing clears the parent's conditions, which removing it would bring back
        {"U1701", view(x + "    <attribute name=\"attrs\"/>\n    <attribute name=\"class\">c</attribute>\n</xpath>"),
         {"5:5 " + OVERRIDE}, std::nullopt},
        {"U1701", view(x + "    <attribute name=\"attrs\"> {} </attribute>\n</xpath>"), {"5:5 " + OVERRIDE},
         std::nullopt},
        {"U1701", view(x + "    <attribute name=\"states\"></attribute>\n</xpath>"), {"5:5 " + OVERRIDE},
         std::nullopt},
        {"U1701",
         view(x + "    <attribute name=\"attrs\">{}</attribute>\n    <attribute name=\"states\">a</attribute>\n</xpath>"),
         {"5:5 " + OVERRIDE, "6:5 " + OVERRIDE}, std::nullopt},
        {"U1701",
         view(x + "    <attribute name=\"attrs\">{'readonly': 1}</attribute>\n"
                  "    <attribute name=\"readonly\">0</attribute>\n</xpath>"),
         {"5:5 " + OVERRIDE}, std::nullopt},
        {"U1701", view("<xpath expr=\"//a\" position=\"attributes\"><attribute name=\"attrs\">{}</attribute></xpath>"),
         {"4:41 " + OVERRIDE}, std::nullopt},
        {"U1701", view(x + "    <attribute name=\"attrs\">{'readonly': [('a', 'like', 1)]}</attribute>\n</xpath>"),
         {"5:5 " + OVERRIDE}, std::nullopt},
    });
}

// Shared by the rows that expect a finding; they add the separator and the title, since this
// rule's fix is marked safe in each of them.
const std::string COLUMN = "`invisible` hides only the cells of a list since Odoo 17.0; use `column_invisible`";

// The rule looks at fields and buttons that are columns of a `<tree>` or `<list>`, including a
// list nested in a form's field, and reports an `invisible` that is a true constant. Such a value
// hides the cells and leaves the empty column standing, which is why the name has to change. The
// fix renames the attribute and leaves the value alone, blanks included: `" true "` stays `" true
// "`.
TEST(U1702, ListColumns) {
    // The silent rows mark the limits. `0` hides nothing, and `context.get('x')` is not a
    // constant. An element that already has `column_invisible` would end up with two of them after
    // a rename. Fields of a form and buttons in a list's `<header>` are not columns, so
    // `invisible` still does its usual work there.
    run_cases({
        {"U1702", view("<tree><field name=\"a\" invisible=\"1\"/></tree>"),
         {"4:7 " + COLUMN + " | safe Use `column_invisible`"},
         view("<tree><field name=\"a\" column_invisible=\"1\"/></tree>")},
        {"U1702", view("<list><button name=\"a\" invisible=\" true \"/></list>"),
         {"4:7 " + COLUMN + " | safe Use `column_invisible`"},
         view("<list><button name=\"a\" column_invisible=\" true \"/></list>")},
        {"U1702", view("<form><field name=\"l\"><tree><field name=\"a\" invisible=\"True\"/></tree></field></form>"),
         {"4:29 " + COLUMN + " | safe Use `column_invisible`"}, std::nullopt},
        {"U1702", view("<tree><field name=\"a\" invisible=\"context.get('x')\"/></tree>"), {}, std::nullopt},
        {"U1702", view("<tree><field name=\"a\" invisible=\"0\"/></tree>"), {}, std::nullopt},
        {"U1702", view("<tree><field name=\"a\" invisible=\"1\" column_invisible=\"0\"/></tree>"), {}, std::nullopt},
        {"U1702", view("<form><field name=\"a\" invisible=\"1\"/></form>"), {}, std::nullopt},
        {"U1702", view("<tree><header><button name=\"a\" invisible=\"1\"/></header></tree>"), {}, std::nullopt},
        // the fields of a group row (lunch's order list), not columns
        {"U1702",
         view("<tree><field name=\"a\"/><groupby name=\"supplier_id\"><field name=\"show_order_button\" "
              "invisible=\"1\"/><button name=\"b\" type=\"object\" invisible=\"1\"/></groupby></tree>"),
         {}, std::nullopt},
    });
}

// One `invisible="1"` concerns both rules: U1702 wants it renamed, and U1701 needs the name for
// the condition taken from `attrs`. Each rule must still report the element by itself, since a
// user may select just one of them.
TEST(U1701, SharesInvisibleWithU1702) {
    std::string text = view("<tree><field name=\"a\" invisible=\"1\" attrs=\"{'invisible': [('b', '=', 1)]}\"/></tree>");
    auto attrs = run_xml("U1701", text);
    auto column = run_xml("U1702", text);
    // Fatal checks, because the first finding is indexed below and an empty list would be read out
    // of bounds.
    ASSERT_EQ(attrs.size(), 1u);
    ASSERT_EQ(column.size(), 1u);
    // The U1701 fix is applied alone and has to do the rename as well. Without it the element
    // would need `invisible` twice, once for the constant and once for `b == 1`, which is not
    // well-formed XML.
    EXPECT_EQ(apply_fix(text, *attrs[0].fix),
              view("<tree><field name=\"a\" column_invisible=\"1\" invisible=\"b == 1\"/></tree>"));
}

// The message says what the fix writes; without a fix, where to read the name.
const std::string ACTIVE = "`active_id` in views is deprecated since Odoo 17.0 (rejected in 18.0); use the "
                           "record's `id`";
// Kept apart from the message above because the advice differs: `id` can stand in for one active
// record, while a list of ids has to be read from the context, so rows with this message expect no
// fix.
const std::string ACTIVE_IDS = "`active_ids` in views is deprecated since Odoo 17.0 (rejected in 18.0); use "
                               "`context.get('active_ids')`";

// U1703 reports the short tags under `<odoo>`, also inside `<data>`, but not under `<root>`. U1704
// applies to calendars and offers no rename when `quick_create` is already there. U1705 reads
// `domain` and `context` but not `options`, and gives one finding for a name used twice in an
// element, with one fix that replaces both uses. Text in quotes, `context.active_id` and longer
// names such as `my_active_id` do not match. U1706 wants `fields_lines` directly inside the
// record, so the one wrapped in `<group>` passes, while a record of the lines model counts under
// any root tried here.
TEST(U1703to1708, ViewsAndData) {
    // The U1707 fix takes the indentation and the line break along with the field, so no blank
    // line is left behind. U1708 gives one finding per forbidden attribute, at the position of its
    // element and in the order the attributes are written, so two findings can share 4:37.
    // `t-translation` passes even in a plain list. `t-raw` gets its `t-out` fix inside
    // `<templates>`, where `t-out` is allowed; on the form's `<div>` the same attribute has no
    // fix. An arch that starts with `<xpath>` is not judged, since it does not show which kind of
    // view it extends.
    run_cases({
        {"U1703", "<odoo>\n<data>\n  <report id=\"r\"/>\n</data>\n<act_window id=\"w\"/>\n</odoo>",
         {"3:3 `<report>` was removed in Odoo 17.0; use a `<record>`",
          "5:1 `<act_window>` was removed in Odoo 17.0; use a `<record>`"},
         std::nullopt},
        {"U1703", "<root><report id=\"r\"/></root>", {}, std::nullopt},
        {"U1704", view("<calendar date_start=\"d\" quick_add=\"1\"/>"),
         {"4:1 `quick_add` is `quick_create` since Odoo 17.0 | safe Rename to `quick_create`"},
         view("<calendar date_start=\"d\" quick_create=\"1\"/>")},
        {"U1704", view("<calendar quick_add=\"1\" quick_create=\"0\"/>"),
         {"4:1 `quick_add` is `quick_create` since Odoo 17.0"}, std::nullopt},
        {"U1704", view("<form quick_add=\"1\"/>"), {}, std::nullopt},
        // a bare active_id is the record's id; active_ids and active_model have no fix
        {"U1705",
         view("<field name=\"a\" domain=\"[('partner_id', '=', active_id)]\" context=\"{'ids': active_ids, 'm': "
              "active_model}\" options=\"{'x': active_id}\"/>"),
         {"4:1 " + ACTIVE + " | unsafe Use the record's `id`", "4:1 " + ACTIVE_IDS},
         view("<field name=\"a\" domain=\"[('partner_id', '=', id)]\" context=\"{'ids': active_ids, 'm': "
              "active_model}\" options=\"{'x': active_id}\"/>")},
        {"U1705", view("<field name=\"a\" domain=\"[('x', '=', active_id), ('y', 'in', [active_id])]\"/>"),
         {"4:1 " + ACTIVE + " | unsafe Use the record's `id`"},
         view("<field name=\"a\" domain=\"[('x', '=', id), ('y', 'in', [id])]\"/>")},
        {"U1705", view("<field name=\"a\" domain='active_id'/>"), {"4:1 " + ACTIVE + " | unsafe Use the record's `id`"},
         view("<field name=\"a\" domain='id'/>")},
        // an inheritance spec that sets the attribute through `<attribute>`
        {"U1705",
         view("<xpath expr=\"//field[@name='a']\" position=\"attributes\">\n"
              "<attribute name=\"context\">{'default_x': active_id}</attribute>\n"
              "<attribute name=\"options\">{'x': active_id}</attribute>\n"
              "<attribute name=\"domain\">[('ids', 'in', active_ids)]</attribute>\n</xpath>"),
         {"5:1 " + ACTIVE + " | unsafe Use the record's `id`", "7:1 " + ACTIVE_IDS},
         view("<xpath expr=\"//field[@name='a']\" position=\"attributes\">\n"
              "<attribute name=\"context\">{'default_x': id}</attribute>\n"
              "<attribute name=\"options\">{'x': active_id}</attribute>\n"
              "<attribute name=\"domain\">[('ids', 'in', active_ids)]</attribute>\n</xpath>")},
        {"U1705",
         view("<field name=\"a\" domain=\"[('a', '=', 'active_id'), ('b', '=', context.active_id), ('c', '=', "
              "my_active_id), ('d', '=', active_idx)]\" t-att-data=\"active_id\"/>"),
         {}, std::nullopt},
        {"U1706",
         "<odoo>\n<record id=\"a\" model=\"ir.actions.server\">\n  <field name=\"fields_lines\"/>\n</record>\n"
         "<record id=\"b\" model=\"ir.server.object.lines\"/>\n<record id=\"c\" model=\"res.partner\"><field "
         "name=\"fields_lines\"/></record>\n<record id=\"d\" model=\"base.automation\"><group><field "
         "name=\"fields_lines\"/></group></record>\n</odoo>",
         {"3:3 Server action lines were removed in Odoo 17.0; set `update_path` and `value` on the action",
          "5:1 Server action lines were removed in Odoo 17.0; set `update_path` and `value` on the action"},
         std::nullopt},
        {"U1706", "<other><record id=\"b\" model=\"ir.server.object.lines\"/></other>",
         {"1:8 Server action lines were removed in Odoo 17.0; set `update_path` and `value` on the action"},
         std::nullopt},
        {"U1707",
         "<odoo>\n<record id=\"v\" model=\"ir.ui.view\">\n    <field name=\"field_parent\">child_ids</field>\n    "
         "<field name=\"model\">m</field>\n</record>\n</odoo>",
         {"3:5 `field_parent` was removed in Odoo 17.0 | safe Remove the field"},
         "<odoo>\n<record id=\"v\" model=\"ir.ui.view\">\n    <field name=\"model\">m</field>\n</record>\n</odoo>"},
        {"U1707", "<odoo><record id=\"v\" model=\"ir.actions.act_window\"><field name=\"field_parent\"/></record></odoo>",
         {}, std::nullopt},
        {"U1708",
         view("<tree t-name=\"x\">\n<field name=\"a\" t-att-class=\"x\" t-translation=\"off\"/>\n</tree>\n"
              "<form><div t-raw=\"x\"/></form>"),
         {"4:1 `t-name` is forbidden in `<tree>` views since Odoo 17.0",
          "5:1 `t-att-class` is forbidden in `<tree>` views since Odoo 17.0",
          "7:7 `t-raw` is forbidden in `<form>` views since Odoo 17.0"},
         std::nullopt},
        {"U1708",
         view("<kanban><templates><t t-name=\"card\"><div t-att-class=\"x\" t-attf-class=\"y\" t-if=\"a\" t-raw=\"b\" "
              "t-on-click=\"c\"/></t></templates></kanban>"),
         {"4:37 `t-raw` is forbidden in `<kanban>` views since Odoo 17.0 | unsafe Use `t-out`",
          "4:37 `t-on-click` is forbidden in `<kanban>` views since Odoo 17.0"},
         view("<kanban><templates><t t-name=\"card\"><div t-att-class=\"x\" t-attf-class=\"y\" t-if=\"a\" t-out=\"b\" "
              "t-on-click=\"c\"/></t></templates></kanban>")},
        {"U1708", view("<xpath expr=\"//div\" position=\"inside\"><span t-esc=\"x\"/></xpath>"), {}, std::nullopt},
        // the <templates> of activity, hierarchy and gantt views hold QWeb as kanban's do
        // (mail's activity boxes, hr_org_chart's hierarchy, mrp's gantt popover)
        {"U1708",
         view("<activity string=\"Tasks\">\n<templates><div t-name=\"activity-box\"><img t-att-src=\"src\" "
              "t-att-title=\"t\"/><span t-if=\"a\"/><span t-else=\"\"/></div></templates>\n</activity>\n"
              "<hierarchy child_field=\"child_ids\"><templates><t t-name=\"hierarchy-box\"><div "
              "t-attf-class=\"o_{{ c }}\"><t t-out=\"x\"/></div></t></templates></hierarchy>\n"
              "<gantt date_start=\"d\"><templates><div t-name=\"gantt-popover\"><t t-esc=\"y\"/></div></templates>"
              "</gantt>"),
         {}, std::nullopt},
        // outside <templates> such a view is a plain view; inside, only the kanban list passes
        {"U1708",
         view("<activity t-name=\"x\"><templates><div t-name=\"activity-box\" t-on-click=\"c\" t-raw=\"r\"/>"
              "</templates></activity>"),
         {"4:1 `t-name` is forbidden in `<activity>` views since Odoo 17.0",
          "4:33 `t-on-click` is forbidden in `<activity>` views since Odoo 17.0",
          "4:33 `t-raw` is forbidden in `<activity>` views since Odoo 17.0 | unsafe Use `t-out`"},
         std::nullopt},
    });
}


// One message for both ways of writing a view: the `groups_id` field of a record and the `groups`
// attribute of a `<template>`.
const std::string GROUPS = "Extension views cannot have groups since Odoo 16.0; set `groups` on the added elements";

// U1601 needs a view that inherits, sets groups and is not primary. Record `b` passes because its
// mode is `primary` once the blanks are trimmed, and the mode counts although it is written before
// `inherit_id`. Record `c` and template `t4` inherit nothing. For templates `primary="True"` is
// what exempts: `t2` passes, while `t3` with `primary="1"` is reported at 10:1.
TEST(Upgrade16Xml, ExtensionGroupsAndHtmlFields) {
    // U1602 depends on the model, the field and the type together: `body_html` with `type="xml"`
    // is reported on a mail template, not on a view, and `type="html"` is already right. Its fix
    // rewrites the type value and keeps the `<div/>` inside the field. The U1601 rows expect no
    // fix.
    run_cases({
        {"U1601",
         "<odoo>\n<record id=\"a\" model=\"ir.ui.view\">\n  <field name=\"inherit_id\" ref=\"x\"/>\n"
         "  <field name=\"groups_id\" eval=\"[]\"/>\n</record>\n"
         "<record id=\"b\" model=\"ir.ui.view\"><field name=\"mode\"> primary </field><field name=\"inherit_id\"/>"
         "<field name=\"groups_id\"/></record>\n"
         "<record id=\"c\" model=\"ir.ui.view\"><field name=\"groups_id\"/></record>\n"
         "<template id=\"t1\" inherit_id=\"x\" groups=\"g\"/>\n"
         "<template id=\"t2\" inherit_id=\"x\" groups=\"g\" primary=\"True\"/>\n"
         "<template id=\"t3\" inherit_id=\"x\" groups=\"g\" primary=\"1\"/>\n"
         "<template id=\"t4\" groups=\"g\"/>\n</odoo>",
         {"4:3 " + GROUPS, "8:1 " + GROUPS, "10:1 " + GROUPS}, std::nullopt},
        {"U1602",
         "<odoo>\n<record id=\"m\" model=\"mail.template\">\n  <field name=\"body_html\" type=\"xml\"><div/></field>\n"
         "</record>\n<record id=\"n\" model=\"ir.ui.view\"><field name=\"body_html\" type=\"xml\"/></record>\n"
         "<record id=\"o\" model=\"mail.template\"><field name=\"body_html\" type=\"html\"/></record>\n</odoo>",
         {"3:3 HTML fields take `type=\"html\"` since Odoo 16.0 | safe Use `type=\"html\"`"},
         "<odoo>\n<record id=\"m\" model=\"mail.template\">\n  <field name=\"body_html\" type=\"html\"><div/></field>\n"
         "</record>\n<record id=\"n\" model=\"ir.ui.view\"><field name=\"body_html\" type=\"xml\"/></record>\n"
         "<record id=\"o\" model=\"mail.template\"><field name=\"body_html\" type=\"html\"/></record>\n</odoo>"},
    });
}
}  // namespace
}  // namespace xml17_test
}  // namespace vesk::testing
