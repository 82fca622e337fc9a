// 20.0 upgrade rules over QWeb templates and view markup.
#include <gtest/gtest.h>

#include "support/rule_fixtures.hpp"

namespace vesk::testing {
namespace {

std::string in_template(std::string_view body) {
    return "<odoo>\n    <template id=\"t\">\n" + std::string(body) + "    </template>\n</odoo>\n";
}

XmlFixture views(std::string text) { return XmlFixture{"data", "views/t.xml", std::move(text)}; }

// One table row for `check_fixed`. With an empty `title` the check returns before reading `safe`
// and `fixed_body`, so such rows fill them with `true` and an empty string.
struct Fixed {
    std::string code;
    std::string body;         // inside the template
    std::string message;      // of the first finding
    std::string title;        // empty: no fix
    bool safe = true;
    std::string fixed_body;   // the body after the first finding's fix
};

// Looks at the first finding alone, so extra findings pass unnoticed here; tests that care about
// the number count them separately.
void check_fixed(const Fixed& c) {
    SCOPED_TRACE(c.body);
    std::string text = in_template(c.body);
    // The module gets a copy of `text`. The original stays here because the edits of the fix are
    // applied to it further down.
    XmlModule module({views(text)}, {});
    auto ds = module.run(c.code);
    ASSERT_FALSE(ds.empty());
    EXPECT_EQ(ds[0].message, c.message);
    if (c.title.empty()) {
        EXPECT_FALSE(ds[0].fix);
        return;
    }
    ASSERT_TRUE(ds[0].fix);
    EXPECT_EQ(ds[0].fix->title, c.title);
    EXPECT_EQ(ds[0].fix->safe, c.safe);
    std::string fixed = apply_edits(text, *ds[0].fix);
    // Comparing the whole file, wrapper included, also catches an edit that reaches outside the
    // body.
    EXPECT_EQ(fixed, in_template(c.fixed_body));
    EXPECT_TRUE(xml_parses(fixed));
}

TEST(UpgradeTEscTRaw, MessagesAndFixes) {
    const std::string esc = "`t-esc` was removed in Odoo 20.0; use `t-out`";
    const std::string raw = "`t-raw` was removed in Odoo 20.0; use `t-out`";
    // The two renames differ in safety: `t-raw` printed its value unescaped, while `t-out` escapes
    // plain strings, so the output can change. Where the element already has `t-out`, or has both
    // old directives, there is no fix, as renaming would lead to two `t-out` attributes on one
    // element, which XML forbids. On an `attribute` element the directive is the value of `name`,
    // and its own `t-esc` stays as it is.
    const Fixed cases[] = {
        {"U2003", "<span t-esc=\"x\"/>\n", esc, "Use `t-out`", true, "<span t-out=\"x\"/>\n"},
        {"U2003", "<span t-raw=\"x\"/>\n", raw, "Use `t-out`", false, "<span t-out=\"x\"/>\n"},
        {"U2003", "<span t-esc=\"x\" t-out=\"y\"/>\n", esc, "", true, ""},
        {"U2003", "<span t-esc=\"x\" t-raw=\"y\"/>\n", esc, "", true, ""},
        {"U2003", "<xpath expr=\".\"><attribute name=\"t-raw\" t-esc=\"z\">v</attribute></xpath>\n", raw,
         "Use `t-out`", false, "<xpath expr=\".\"><attribute name=\"t-out\" t-esc=\"z\">v</attribute></xpath>\n"},
        {"U2003", "<attribute name=\"t-esc\">v</attribute>\n", esc, "Use `t-out`", true,
         "<attribute name=\"t-out\">v</attribute>\n"},
    };
    for (const auto& c : cases) check_fixed(c);
    // One finding per directive; the `attribute` element gives only its own.
    XmlModule module({views(in_template("<span t-esc=\"x\" t-raw=\"y\"/>\n<attribute name=\"t-raw\" t-esc=\"z\"/>\n"))},
                     {});
    // Two findings come from the `span` and one from the `attribute` element, whose `t-esc` is not
    // counted.
    EXPECT_EQ(describe(module.run("U2003")).size(), 3u);
}

// The number in a marker is the column of the element: twelve blanks put the `div` at 13, and
// eight blanks plus `<div>` put the `p` at 14. The mail template body and the directive on the
// `template` element itself carry no marker, so a finding there fails the test.
TEST(UpgradeTEscTRaw, OnlyViewArchitecturesAndTemplates) {
    expect_annotated("U2003", {views(R"x(<odoo>
    <record id="v" model="ir.ui.view">
        <field name="arch" type="xml">
            <div t-esc="a"/>  #! U2003:13
        </field>
    </record>
    <record id="m" model="mail.template">
        <field name="body_html"><div t-esc="b"/></field>
    </record>
    <template id="t" t-esc="c">
        <div><p t-raw="d"/></div>  #! U2003:14
    </template>
</odoo>
)x")});
}

TEST(UpgradeTCallOptions, RenamesUnlessTOptionsIsThere) {
    const std::string msg = "`t-call-options` is `t-options` since Odoo 20.0";
    // The second row has no fix because the rename would repeat `t-options` on the same element.
    const Fixed cases[] = {
        {"U2005", "<t t-call=\"a\" t-call-options=\"{}\"/>\n", msg, "Use `t-options`", true,
         "<t t-call=\"a\" t-options=\"{}\"/>\n"},
        {"U2005", "<t t-call=\"a\" t-call-options=\"{}\" t-options=\"{}\"/>\n", msg, "", true, ""},
    };
    for (const auto& c : cases) check_fixed(c);
}

TEST(UpgradeWidgetRenames, RemainingDays) {
    const Fixed c{"U2014", "<field name=\"date\" widget=\"remaining_days\"/>\n",
                  "The `remaining_days` widget is `relative_date` since Odoo 20.0", "Use `relative_date`", true,
                  "<field name=\"date\" widget=\"relative_date\"/>\n"};
    check_fixed(c);
    // The widget name must match as a whole; a longer name that starts with it gives nothing.
    XmlModule module({views(in_template("<field name=\"d\" widget=\"remaining_days_x\"/>\n"))}, {});
    EXPECT_TRUE(module.run("U2014").empty());
}

// The first element has two matching classes and the second has a class and an icon, yet each gets
// one finding. In `class` a whole word has to be `fa` or `fa-` plus a name, so `fab`, `sofa`,
// `fa2` and a bare `fa-` pass. An `icon` value has to begin with `fa-`, and a name built in
// `t-attf-class` is not reported.
TEST(UpgradeFontAwesome, MatchesIconClassesOncePerElement) {
    auto ds = expect_annotated("U2009", {views(in_template(R"x(<i class="fa fa-check"/>  #! U2009
<i class="btn  fa-trash" icon="fa-x" t-att-class="'fa-' + x"/>  #! U2009
<i t-att-class="ok and 'fa-check'"/>  #! U2009
<button icon="fa-pencil"/>  #! U2009
<i class="fab fancy sofa"/>
<i class="fa2"/>
<i t-attf-class="fa-{{icon}}"/>
<i class="fa-"/>
<i icon="x fa-check"/>
)x"))});
    ASSERT_EQ(ds.size(), 4u);
    EXPECT_EQ(ds[0].message, "Font Awesome is not loaded since Odoo 20.0; use Odoo's icons (`data-icon`)");
    EXPECT_FALSE(ds[0].fix);
}

TEST(UpgradeTCallBody, PlainBodyBecomesAttributes) {
    const std::string msg =
        "The `t-set`s in a `t-call` body are not passed since Odoo 20.0; pass them as attributes";
    // The fix moves the values to the call and closes the tag, keeping the source quotes and
    // entities, as in `count='n &gt; 1'`. The other rows are reported without a fix: a comment
    // would be lost, a `t-set` has a body or a condition that an attribute can't hold, `t-a` would
    // read as a directive, or the name is already on the call or set twice. The last row has `div`
    // and `span` in place of `t`.
    const Fixed cases[] = {
        {"U2004",
         "<t t-call=\"acme.card\">\n    <t t-set=\"title\" t-value=\"'Hi'\"/>\n\n    <t t-set=\"count\" t-value='n &gt; 1'/>\n</t>\n",
         msg, "Pass the values as attributes", true,
         "<t t-call=\"acme.card\" title=\"'Hi'\" count='n &gt; 1'/>\n"},
        {"U2004",
         "<t t-call=\"acme.card\">\n    <t t-set=\"a\" t-value=\"1\"/>\n    <!-- c -->\n    <t t-set=\"b\" t-value=\"2\"/>\n</t>\n",
         msg, "", true, ""},
        {"U2004", "<t t-call=\"acme.card\"><t t-set=\"a\">body</t></t>\n", msg, "", true, ""},
        {"U2004", "<t t-call=\"acme.card\"><t t-set=\"a\" t-value=\"1\" t-if=\"x\"/></t>\n", msg, "", true, ""},
        {"U2004", "<t t-call=\"acme.card\"><t t-set=\"t-a\" t-value=\"1\"/></t>\n", msg, "", true, ""},
        {"U2004", "<t t-call=\"acme.card\" a=\"0\"><t t-set=\"a\" t-value=\"1\"/></t>\n", msg, "", true, ""},
        {"U2004", "<t t-call=\"acme.card\"><t t-set=\"a\" t-value=\"1\"/><t t-set=\"a\" t-value=\"2\"/></t>\n",
         msg, "", true, ""},
        {"U2004", "<div t-call=\"acme.card\"><span t-set=\"a\" t-value=\"1\"/></div>\n", msg, "", true, ""},
    };
    for (const auto& c : cases) check_fixed(c);
}

TEST(UpgradeTCallBody, OtherBodiesNameTheUnusedSets) {
    // A body with other content is reported only for sets that nothing in it reads. `acme.b` reads
    // `label`, and `acme.c` holds a nested call and gives nothing. In `acme.f` the value of `two`
    // reads `one`, which leaves `two` and `three` to be named.
    auto ds = expect_annotated("U2004", {views(in_template(R"x(<t t-call="acme.a">  #! U2004
    <t t-set="label" t-value="'x'"/>
    <div>other</div>
</t>
<t t-call="acme.b">
    <t t-set="label" t-value="'x'"/>
    <div t-esc="label"/>
</t>
<t t-call="acme.c">
    <t t-set="a" t-value="1"/>
    <div t-call="acme.d"/>
</t>
<t t-call="acme.e"/>
<t t-call="acme.f">  #! U2004
    <t t-set="one" t-value="1"/>
    <t t-set="two" t-value="one"/>
    <t t-set="three" t-value="3"/>
    <p>labels</p>
</t>
)x"))});
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[0].message, "`label` set in a `t-call` body is not passed since Odoo 20.0; pass it as an attribute");
    EXPECT_EQ(ds[1].message,
              "`two`, `three` set in a `t-call` body is not passed since Odoo 20.0; pass it as an attribute");
    EXPECT_FALSE(ds[0].fix);
}

}  // namespace
}  // namespace vesk::testing
