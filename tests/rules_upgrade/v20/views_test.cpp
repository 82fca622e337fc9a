// 20.0 upgrade rules over view attributes and removed fields.
#include <gtest/gtest.h>

#include "support/rule_fixtures.hpp"

namespace vesk::testing {
namespace views_test {
namespace {

std::string view(std::string_view model, std::string_view arch) {
    return "<odoo>\n    <record id=\"v\" model=\"ir.ui.view\">\n        <field name=\"model\">" + std::string(model) +
           "</field>\n        <field name=\"arch\" type=\"xml\">\n" + std::string(arch) +
           "        </field>\n    </record>\n</odoo>\n";
}

XmlFixture views(std::string text) { return XmlFixture{"data", "views/v.xml", std::move(text)}; }

// The filters `f` and `g` have two range attributes apiece but get one finding per filter, whose
// single fix removes both. `h` has none and is not reported.
TEST(UpgradeFilterDateRange, RemovesTheAttributesWithTheBlanksBefore) {
    const std::string text = view("res.partner", R"x(<search>
    <filter name="f" date="d" start_month="-2" end_month="0"/>
    <filter name="g" date="d"
            start_year="-1"
            end_year="0"/>
    <filter name="h" date="d"/>
</search>
)x");
    XmlModule module({views(text)}, {});
    auto ds = module.run("U2010");
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[0].message, "Filter date range attributes were removed in Odoo 20.0");
    ASSERT_TRUE(ds[0].fix);
    EXPECT_EQ(ds[0].fix->title, "Remove the attributes");
    EXPECT_TRUE(ds[0].fix->safe);
    // Both fixes are applied to the original text separately, because their offsets refer to it
    // and not to the result of the other fix.
    std::string fixed = apply_edits(text, *ds[0].fix);
    EXPECT_NE(fixed.find("<filter name=\"f\" date=\"d\"/>\n"), std::string::npos);
    std::string fixed2 = apply_edits(text, *ds[1].fix);
    // The attributes of `g` stood on lines of their own. Had the line breaks and indentation
    // before them stayed, `/>` would not follow `date="d"` directly.
    EXPECT_NE(fixed2.find("<filter name=\"g\" date=\"d\"/>\n"), std::string::npos);
    EXPECT_TRUE(xml_parses(fixed) && xml_parses(fixed2));
    EXPECT_EQ(ds[1].line, 9u);  // where the start tag closes
}

TEST(UpgradeCalendarDateDelay, OnlyCalendars) {
    // The marker expects column 1, as the raw string starts right at the `calendar` tag. The same
    // attribute on the `list` has no marker and must stay unreported.
    auto ds = expect_annotated("U2011", {views(view("event.event", R"x(<calendar date_start="a" date_delay="b"/>  #! U2011:1
<list date_delay="c"/>
)x"))});
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].message, "`date_delay` was removed from calendar views in Odoo 20.0; use `date_stop`");
    EXPECT_FALSE(ds[0].fix);
}

TEST(UpgradeBankAccountFields, RecordFields) {
    const std::string text = R"x(<odoo>
    <record id="b" model="res.partner.bank">
        <field name="acc_number">123</field>
        <field name="bank_id" ref="x"/>
        <group><field name="acc_type">iban</field></group>
        <field name="acc_holder_name">A</field>
    </record>
</odoo>
)x";
    XmlModule module({views(text)}, {});
    auto ds = module.run("U2012");
    // The two findings are the renamed fields directly under the record. `bank_id` gives none, and
    // neither does `acc_type`, which sits inside a `group`.
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[0].message, "`acc_number` is `account_number` since Odoo 20.0");
    EXPECT_EQ(ds[1].message, "`acc_holder_name` is `holder_name` since Odoo 20.0");
    ASSERT_TRUE(ds[0].fix);
    EXPECT_EQ(ds[0].fix->title, "Use `account_number`");
    EXPECT_TRUE(ds[0].fix->safe);
    EXPECT_NE(apply_edits(text, *ds[0].fix).find("<field name=\"account_number\">123</field>"), std::string::npos);
}

TEST(UpgradeBankAccountFields, ViewsOfTheBankModel) {
    // The line break and blanks around the model name check that it is trimmed before it is
    // compared.
    const std::string text = view("\n            res.partner.bank  ", R"x(<form>
    <field name="acc_number"/>
    <field name="partner_id"/>
    <xpath expr="//field[@name='acc_holder_name']" position="after"/>
    <xpath expr="//field[@name='acc_numbers']" position="after"/>
</form>
)x");
    XmlModule module({views(text)}, {});
    auto ds = module.run("U2012");
    // One finding is for the `field` element and one for the name quoted inside the `xpath`
    // expression. `acc_numbers` is a different name and must not match by its beginning.
    ASSERT_EQ(ds.size(), 2u);
    // In a view the message is general, unlike the one for record fields, which names the old and
    // the new field.
    EXPECT_EQ(ds[0].message, "Bank account fields were renamed in Odoo 20.0");
    ASSERT_TRUE(ds[1].fix);
    EXPECT_EQ(ds[1].fix->title, "Use the new field names");
    std::string fixed = apply_edits(text, *ds[1].fix);
    EXPECT_NE(fixed.find("<xpath expr=\"//field[@name='holder_name']\" position=\"after\"/>"), std::string::npos);
    EXPECT_NE(apply_edits(text, *ds[0].fix).find("<field name=\"account_number\"/>"), std::string::npos);

    // The same field name in a view of another model is not a bank account field.
    XmlModule other({views(view("res.partner", "<form><field name=\"acc_number\"/></form>\n"))}, {});
    EXPECT_TRUE(other.run("U2012").empty());

    // The fields of an embedded sub-view belong to another model.
    XmlModule embedded({views(view("res.partner.bank",
                                   "<form><field name=\"line_ids\"><list><field name=\"acc_number\"/></list></field></form>\n"))},
                       {});
    EXPECT_TRUE(embedded.run("U2012").empty());
}

TEST(UpgradePartnerCompanyFields, OnlyFieldsOfTheViewModel) {
    // A `group` does not change the model, so the field inside it is reported. The list under
    // `child_ids` shows the records of that relation, so its `company_type` is left alone.
    auto ds = expect_annotated("U2013", {views(view("res.partner", R"x(<form>
    <field name="company_type"/>  #! U2013
    <group><field name="company_name"/></group>  #! U2013
    <field name="child_ids">
        <list><field name="company_type"/></list>
    </field>
    <field name="company_registry"/>  #! U2013
</form>
)x"))});
    ASSERT_EQ(ds.size(), 3u);
    EXPECT_EQ(ds[0].message, "`res.partner.company_type` was removed in Odoo 20.0");
    EXPECT_FALSE(ds[0].fix);

    // The removed names depend on the model: `company_type` is reported for `res.partner` but not
    // for `res.company`, while `company_registry` is reported for both.
    auto company = expect_annotated("U2013", {views(view("res.company", R"x(<form>
    <field name="company_type"/>
    <field name="company_registry"/>  #! U2013
</form>
)x"))});
    ASSERT_EQ(company.size(), 1u);
    EXPECT_EQ(company[0].message, "`res.company.company_registry` was removed in Odoo 20.0");
}

}  // namespace
}  // namespace views_test
}  // namespace vesk::testing
