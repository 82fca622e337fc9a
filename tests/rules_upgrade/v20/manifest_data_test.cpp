// 20.0 upgrade rules over manifests and XML data files.
#include <gtest/gtest.h>

#include "support/rule_fixtures.hpp"

namespace vesk::testing {
namespace {

// "line:column message" of each diagnostic.
std::vector<std::string> where(const std::vector<Diagnostic>& ds, std::string_view = {}) {
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.message);
    return out;
}

// A repeated key in a Python dict keeps its last value, so only the last `data` list counts: with
// the csv in the first of two lists nothing is expected, with it in the second the column is 36.
// The value has to be a list, as the tuple case stays silent. The file name is matched with its
// case and to its end, which rules out the upper-case and `.bak` entries.
TEST(UpgradeIrModelAccessCsv, ReportsTheCsvInTheLastDataList) {
    struct Case {
        const char* manifest;
        std::vector<std::string> expected;
    };
    const std::string msg = "`ir.model.access.csv` is replaced by `ir.access.csv` in Odoo 20.0";
    // Columns count from 1 and point at the opening of the string, prefix included: in `{'data':
    // ['` the quote is character 11, and the `u'x/...'` entry starts at 5 after four spaces.
    // Adjacent literals are joined before matching, so `'ir.' 'model.access.csv'` is found and
    // placed at its first piece, while the number 3 beside it is passed over.
    const Case cases[] = {
        {"{'data': ['security/ir.model.access.csv', 'views/a.xml']}", {"1:11 " + msg}},
        {"{'data': [\n    'ir.model.access.csv',\n    u'x/ir.model.access.csv',\n]}", {"2:5 " + msg, "3:5 " + msg}},
        {"{'data': ['security/IR.MODEL.ACCESS.CSV', 'ir.model.access.csv.bak']}", {}},
        {"{'data': ('security/ir.model.access.csv',)}", {}},
        {"{'data': ['ir.model.access.csv'], 'data': ['views/a.xml']}", {}},
        {"{'data': ['views/a.xml'], 'data': ['ir.model.access.csv']}", {"1:36 " + msg}},
        {"{'demo': ['ir.model.access.csv']}", {}},
        {"{'data': ['ir.' 'model.access.csv', 3]}", {"1:11 " + msg}},
    };
    for (const auto& c : cases) {
        auto ds = run_manifest_rule("U2001", c.manifest);
        EXPECT_EQ(where(ds, c.manifest), c.expected) << c.manifest;
        // This replacement is a manual one, so a diagnostic that starts to carry an edit fails
        // here.
        for (const auto& d : ds) EXPECT_FALSE(d.fix);
    }
}

// The walk goes down through nested lists and tuples and also takes a plain string as the value of
// a bundle. It does not enter a set, does not look at bundle names, which are the keys, and does
// not leave `assets`, so the same string under `data` is ignored.
TEST(UpgradeJqueryBundle, WalksAssetValuesNotKeys) {
    const std::string msg = "`web._assets_jquery` was removed in Odoo 20.0";
    struct Case {
        const char* manifest;
        std::vector<std::string> expected;
    };
    // In the fourth case two hits come from one manifest: column 33 is the string three levels
    // down in `b`, column 65 the bare string given for `c`.
    const Case cases[] = {
        {"{'assets': {'web.assets_backend': [('include', 'web._assets_jquery'), 'acme/static/src/**/*']}}",
         {"1:48 " + msg}},
        {"{'assets': {'web.assets_backend': [{'web._assets_jquery'}]}}", {}},
        {"{'assets': {'web._assets_jquery': ['a.js']}}", {}},
        {"{'assets': {'b': [[('include', ('web._assets_jquery',))]], 'c': 'web._assets_jquery'}}",
         {"1:33 " + msg, "1:65 " + msg}},
        {"{'data': ['web._assets_jquery']}", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(where(run_manifest_rule("U2015", c.manifest), c.manifest), c.expected) << c.manifest;
}

// The diagnostic sits on the key, not on the value, and an empty list or `None` does not silence
// it. With the key given twice only the last one is reported: the second `'init_xml'` begins at
// column 25.
TEST(UpgradeManifestInitXml, ReportsTheKeyWhateverItsValue) {
    const std::string msg = "`init_xml` is ignored since Odoo 20.0; move its files to `data`";
    EXPECT_EQ(where(run_manifest_rule("U2016", "{'name': 'A',\n 'init_xml': []}"), ""),
              std::vector<std::string>{"2:2 " + msg});
    EXPECT_EQ(where(run_manifest_rule("U2016", "{'init_xml': ['a.xml'], 'init_xml': None}"), ""),
              std::vector<std::string>{"1:25 " + msg});
    EXPECT_TRUE(run_manifest_rule("U2016", "{'update_xml': []}").empty());
}

// The number after the code in a `#!` marker is the expected column on that line. When the start
// tag spans two lines, the expected place is the second line, at column 17 where `model` begins,
// and not the `<record` above it. Records inside `<data>` count, a record without a model does
// not, and nothing is reported under a `<templates>` root.
TEST(UpgradeIrAccessRecords, ReportsAccessAndRuleRecords) {
    auto ds = expect_annotated("U2002", {XmlFixture{"data", "security/security.xml", R"x(<odoo>
    <record id="rule_a" model="ir.rule">  #! U2002:5
        <field name="name">A</field>
    </record>
    <data noupdate="1">
        <record id="access_a"
                model="ir.model.access">  #! U2002:17
        </record>
    </data>
    <record id="p" model="res.partner"/>
    <record id="x"/>
</odoo>
)x"},
                                         XmlFixture{"data", "views/other.xml",
                                                    "<templates><record id=\"r\" model=\"ir.rule\"/></templates>\n"}});
    // The assertion stops the test on a wrong count, as the lines below index both entries.
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[0].message, "`ir.rule` was replaced by `ir.access` in Odoo 20.0");
    EXPECT_EQ(ds[1].message, "`ir.model.access` was replaced by `ir.access` in Odoo 20.0");
    EXPECT_FALSE(ds[0].fix);
}

// Both conditions are needed: `type` is `base64` and there is a `file` attribute. The second field
// has its content inline and no `file`, so two diagnostics are expected from three fields.
TEST(UpgradeBase64FileField, RewritesTheTypeOfFileFields) {
    const std::string text = R"x(<odoo>
    <record id="a" model="ir.attachment">
        <field name="raw" type="base64" file="acme/static/img.png"/>
        <field name="x" type="base64">aGVsbG8=</field>
        <field name="y" type='base64' file="a.png"/>
    </record>
</odoo>
)x";
    XmlModule module({XmlFixture{"data", "data/a.xml", text}}, {});
    auto ds = module.run("U2006");
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[0].message, "`type=\"base64\"` is `type=\"bytes\"` since Odoo 20.0");
    EXPECT_EQ(ds[0].line, 3u);
    ASSERT_TRUE(ds[0].fix);
    EXPECT_EQ(ds[0].fix->title, "Use `type=\"bytes\"`");
    EXPECT_TRUE(ds[0].fix->safe);
    // Each fix is applied on its own to the untouched `text`. The edit replaces the value and
    // leaves the quotes, so the single-quoted attribute comes out as `type='bytes'`.
    std::string fixed = apply_edits(text, *ds[0].fix);
    EXPECT_NE(fixed.find(R"(<field name="raw" type="bytes" file="acme/static/img.png"/>)"), std::string::npos);
    EXPECT_NE(apply_edits(text, *ds[1].fix).find("type='bytes' file"), std::string::npos);
    // A second run on the same module has to give the same count, so running a rule must not use
    // up or change the parsed files.
    EXPECT_TRUE(module.run("U2006").size() == 2);
    XmlModule other({XmlFixture{"data", "data/b.xml", "<templates><field type=\"base64\" file=\"a\"/></templates>"}}, {});
    EXPECT_TRUE(other.run("U2006").empty());
}

// The field has to be a direct child of a record whose model is `ir.attachment`: the one wrapped
// in `<div>` and the one on `res.partner` are skipped. Unlike the two rules tested above, this one
// also reports under a `<templates>` root, where the field starts at column 42, right after the
// record's start tag.
TEST(UpgradeAttachmentDatasXml, ReportsDatasDirectlyInAttachmentRecords) {
    auto ds = expect_annotated("U2007", {XmlFixture{"data", "data/a.xml", R"x(<odoo>
    <record id="a" model="ir.attachment">
        <field name="datas" type="base64" file="a.png"/>  #! U2007:9
        <div><field name="datas">x</field></div>
    </record>
    <record id="b" model="res.partner">
        <field name="datas">x</field>
    </record>
</odoo>
)x"},
                                         XmlFixture{"data", "data/b.xml", R"x(<templates>
    <record id="a" model="ir.attachment"><field name="datas">x</field></record>  #! U2007:42
</templates>
)x"}});
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[0].message,
              "`ir.attachment.datas` was removed in Odoo 20.0 (the attachment is created empty); set `raw`");
    EXPECT_FALSE(ds[0].fix);
}

TEST(UpgradeReportFile, RemovesTheFieldWithItsLine) {
    // The two `report_file` fields differ in what shares their line: the first stands alone and
    // ends in `\r\n`, the second follows another field.
    const std::string text =
        "<odoo>\n"
        "    <record id=\"r\" model=\"ir.actions.report\">\n"
        "        <field name=\"report_name\">acme.r</field>\n"
        "        <field name=\"report_file\">acme.r</field>\r\n"
        "        <field name=\"x\"/><field name=\"report_file\">acme.r</field>\n"
        "    </record>\n"
        "</odoo>\n";
    XmlModule module({XmlFixture{"data", "report/r.xml", text}}, {});
    auto ds = module.run("U2008");
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[0].message, "`report_file` was removed in Odoo 20.0");
    ASSERT_TRUE(ds[0].fix);
    EXPECT_EQ(ds[0].fix->title, "Remove the field");
    EXPECT_TRUE(ds[0].fix->safe);
    // The line goes as a whole, with its indentation and its `\r\n`; removing just the element
    // would leave a line of blanks behind.
    EXPECT_EQ(apply_edits(text, *ds[0].fix),
              "<odoo>\n"
              "    <record id=\"r\" model=\"ir.actions.report\">\n"
              "        <field name=\"report_name\">acme.r</field>\n"
              "        <field name=\"x\"/><field name=\"report_file\">acme.r</field>\n"
              "    </record>\n"
              "</odoo>\n");
    // Here the line has to stay because of the `x` field, so only the element is cut and the
    // newline before `</record>` survives. The pattern includes that newline and the closing tag,
    // so it cannot match the first `report_file` field, which is still in the text.
    EXPECT_EQ(apply_edits(text, *ds[1].fix).find("report_file\">acme.r</field>\n    </record>"), std::string::npos);
    EXPECT_NE(apply_edits(text, *ds[1].fix).find("<field name=\"x\"/>\n    </record>"), std::string::npos);
}

}  // namespace
}  // namespace vesk::testing
