/*
 * Pins down the helpers that the XML rules build on: positions, edits, element filters, value
 * parsing, duplicate keys, file heads and suppression comments. Most tests parse a small literal
 * document through `OneFile`, pick elements from its tree and compare what a helper returns for
 * them. The others pass strings straight to a helper or to `XmlFile::read`, often from a table of
 * rows that prints the input when a row fails. The last test turns to the rule registry and checks
 * the entries and docs of the XML codes. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "checker/contexts.hpp"
#include "rules/xml/framework.hpp"
#include "rules/xml/rules.hpp"

namespace vesk {
namespace {

// One parsed file, kept alive with its path.
struct OneFile {
    // The order of the members matters: they are destroyed in reverse, so `docs` goes before the
    // `files` it was built from, and those go before the text and path they were read from.
    std::filesystem::path path;
    std::string text;
    std::vector<XmlFile> files;
    std::unique_ptr<XmlDocs> docs;

    // The view passed on is of the member `text`, not of the parameter `t`, which is gone once the
    // constructor returns.
    OneFile(std::string t, std::string_view section = "data") : path("views/a.xml"), text(std::move(t)) {
        files.push_back(XmlFile::read(path, section, "views/a.xml", std::string_view(text), std::nullopt));
        docs = std::make_unique<XmlDocs>(files);
    }
    const XmlDoc& doc() const { return (*docs)[0]; }
    // Returns the first match in the order of `nodes()`. The text must have parsed, since the
    // document is dereferenced. A missing element throws, which fails the test without handing
    // back a bad reference.
    const xml::Node& first(std::string_view name) const {
        for (const auto& n : doc().document->nodes())
            if (n.is_element(name)) return n;
        throw std::runtime_error("no element");
    }
};

TEST(XmlFramework, AnchorOffset) {
    struct Row {
        std::string text;
        std::string element;
        std::uint64_t line, column;
    } rows[] = {
        {"<odoo>\n  <record id=\"a\"\n      model=\"x\"/>\n</odoo>", "record", 3, 7},
        {"<odoo>\n  <record id=\"a\" model=\"x\"/>\n</odoo>", "record", 2, 3},
        {"<odoo>\n  <record id=\"a\"\n    >\n  </record>\n</odoo>", "record", 3, 5},
        {"<odoo>\n  <record id=\"a\"\n>\n</record>\n</odoo>", "record", 3, 1},
        {"<odoo><field name=\"d\" domain=\"[('a', '>', 1)]\"/></odoo>", "field", 1, 7},
    };
    for (const auto& r : rows) {
        OneFile f(r.text);
        const auto& el = f.first(r.element);
        auto [line, column] = f.files[0].line_column(anchor_offset(f.text, el));
        EXPECT_EQ(line, r.line) << r.text;
        EXPECT_EQ(column, r.column) << r.text;
    }
    OneFile f("<odoo><field name=\"d\" domain=\"[('a', '>', 1)]\"/></odoo>");
    // The end is one past the closing `>`, hence the 2 added for the length of `/>`.
    EXPECT_EQ(start_tag_end(f.text, f.first("field")), f.text.find("/>") + 2);
}

TEST(XmlFramework, ReportXmlAtOffsetZero) {
    OneFile f("<odoo/>");
    std::vector<Diagnostic> out;
    auto& d = report_xml(out, rule_by_code("XML004"), f.files[0], 0, "m");
    EXPECT_EQ(d.path, "views/a.xml");
    EXPECT_EQ(d.code, "XML004");
    EXPECT_EQ(d.name, "xml-record-missing-id");
    EXPECT_EQ(d.line, 1u);
    EXPECT_EQ(d.column, 1u);
    EXPECT_FALSE(d.fix);
}

// When the target is alone on its line, the whole line goes, with indentation, trailing blanks and
// its line end, be it `\n` or `\r\n`. If something else shares the line, just the target is cut,
// so the blanks on both sides remain and `  <x/> <y/>` keeps three. Without a line end after the
// target, the indentation stays too.
TEST(XmlFramework, RemovalEdit) {
    struct Row {
        std::string text, target, after;
    } rows[] = {
        {"a\n    <x/>  \r\nb", "<x/>", "a\nb"},
        {"a\n\t<x/>\nb", "<x/>", "a\nb"},
        {"a\n  <y/><x/>\nb", "<x/>", "a\n  <y/>\nb"},
        {"a\n  <x/> <y/>\nb", "<x/>", "a\n   <y/>\nb"},
        {"a\n  <x/>", "<x/>", "a\n  "},
        {"<x/>\n", "<x/>", ""},
    };
    for (const auto& r : rows) {
        auto start = r.text.find(r.target);
        Edit e = removal_edit(r.text, start, start + r.target.size());
        std::string t = r.text;
        t.replace(e.start, e.end - e.start, e.new_text);
        EXPECT_EQ(t, r.after) << r.text;
        EXPECT_FALSE(e.path);
    }
}

TEST(XmlFramework, OdooRootAndFilters) {
    // A `data` root, an `odoo` root in a namespace and a text that does not parse all give null,
    // so callers have to check for it. The older `openerp` root is accepted.
    EXPECT_EQ(odoo_root(OneFile("<data/>").doc()), nullptr);
    EXPECT_EQ(odoo_root(OneFile("<odoo xmlns=\"urn:x\"/>").doc()), nullptr);
    EXPECT_EQ(odoo_root(OneFile("<odoo>").doc()), nullptr);
    EXPECT_NE(odoo_root(OneFile("<openerp/>").doc()), nullptr);

    OneFile f(
        "<odoo><record id=\"a\" model=\"ir.ui.view\"/><record id=\"b\" model=\"res.users\"/>"
        "<menuitem id=\"c\" model=\"ir.ui.view\"/><record id=\"d\"/><x:record xmlns:x=\"u\" model=\"ir.ui.view\"/>"
        "<record id=\"e\" model=\"res.groups\"/><record id=\"f\" model=\"ir.ui.view \"/></odoo>");
    auto run = odoo_root(f.doc())->descendants();
    // The namespaced `x:record` has no id, so it would show up as `?` if a filter let it through.
    auto ids = [](ElementCursor cursor) {
        std::string out;
        for (const auto& n : cursor) out += n.attribute_value("id").value_or("?");
        return out;
    };
    // Elements come in document order, and `run` must give the full sequence again for the filters
    // that follow.
    EXPECT_EQ(ids(tagged_elements({"record"}, run)), "abdef");
    // The model is compared exactly: `f` has a blank after `ir.ui.view` and drops out, as does
    // `d`, which has no model. The `menuitem` gets in because its tag is listed here.
    EXPECT_EQ(ids(view_records({"record", "menuitem"}, run)), "ac");
    EXPECT_EQ(ids(user_records({"record"}, run)), "b");
    EXPECT_EQ(ids(group_records({"record"}, run)), "e");
}

TEST(XmlFramework, FieldChildAndClassToken) {
    OneFile f(
        "<odoo><record id=\"r\"><field name=\"a\"/><field/><field name=\"b\">1</field>"
        "<group><field name=\"c\"/></group></record>"
        "<div class=\"one  two\n three\"/><span class=\"three_x\"/></odoo>");
    const auto& record = f.first("record");
    ASSERT_NE(find_field_child(record, "b"), nullptr);
    EXPECT_EQ(find_field_child(record, "b")->first_text(), "1");
    // The field `c` exists, but inside a `group`; the search covers direct children and does not
    // descend.
    EXPECT_EQ(find_field_child(record, "c"), nullptr);
    // Classes are split at any run of blanks, line breaks included, and compared as whole words,
    // so neither `thr` nor `three_x` counts as `three`. An element without a `class` simply gives
    // false.
    EXPECT_TRUE(has_class_token(f.first("div"), "three"));
    EXPECT_TRUE(has_class_token(f.first("div"), "one"));
    EXPECT_FALSE(has_class_token(f.first("div"), "thr"));
    EXPECT_FALSE(has_class_token(f.first("span"), "three"));
    EXPECT_FALSE(has_class_token(record, "three"));
}

// Follows Python's rules for signs, surrounding blanks and single underscores between digits. Base
// prefixes, digits outside ASCII and values beyond 64 bits give no value, so overflow doesn't
// wrap. The last literal is split in two because a hex escape would otherwise swallow the digits
// `42`.
TEST(XmlFramework, ParsePythonInt) {
    struct Row {
        std::string text;
        std::optional<std::int64_t> value;
    } rows[] = {
        {" 10 ", 10}, {"-5", -5}, {"+7", 7}, {"1_000", 1000}, {"9223372036854775807", INT64_MAX},
        {"-9223372036854775807", -INT64_MAX}, {"", std::nullopt}, {"  ", std::nullopt}, {"-", std::nullopt},
        {"1__0", std::nullopt}, {"_1", std::nullopt}, {"1_", std::nullopt}, {"1.0", std::nullopt},
        {"0x10", std::nullopt}, {"\xD9\xA1", std::nullopt}, {"9223372036854775808", std::nullopt},
        {"- 5", std::nullopt}, {"\xC2\xA0" "42\t", 42},
    };
    for (const auto& r : rows) EXPECT_EQ(parse_python_int(r.text), r.value) << r.text;
}

TEST(XmlFramework, DuplicateKeyAndPlaces) {
    OneFile f(
        "<odoo noupdate=\"1\">\n<record model=\"a\"/>\n<data>\n<record id=\"\" model=\"a\"/>\n"
        "</data>\n<data noupdate=\"True\"><record id=\"x\"/></data>\n</odoo>");
    // These pointers lead into the document held by `f`, so `f` has to outlive both this list and
    // `places`.
    std::vector<const xml::Node*> records;
    for (const auto& n : f.doc().document->nodes())
        if (n.is_element("record")) records.push_back(&n);
    ASSERT_EQ(records.size(), 3u);
    // The key is the section, the id and the `noupdate` of the enclosing element. A missing id
    // reads `None` while an empty one stays empty. The second record sits in a `data` without the
    // attribute and gets 0, not the 1 of the root. The value is kept as written, so `True` and `1`
    // make different keys.
    EXPECT_EQ(duplicate_key(f.doc(), *records[0]), "data/None_noupdate_1");
    EXPECT_EQ(duplicate_key(f.doc(), *records[1]), "data/_noupdate_0");
    EXPECT_EQ(duplicate_key(f.doc(), *records[2]), "data/x_noupdate_True");
    std::vector<XmlPlace> places{{&f.doc(), records[0]}, {&f.doc(), records[1]}};
    EXPECT_EQ(also_at_list(places), "views/a.xml:2, views/a.xml:4");
    EXPECT_EQ(also_at_list({}), "");
}

// The parts of a file the header and suppression handling rely on.
TEST(XmlFileParts, Head) {
    // A head spread over lines is its first and last line joined by one blank, which is why
    // `encoding` is missing from the first result. A byte-order mark is dropped, and blank lines
    // before the tag still count for the line number.
    struct Row {
        std::string text, head;
        std::uint64_t line;
    } rows[] = {
        {"<?xml version=\"1.0\"\n  encoding=\"UTF-8\"\n?>\n<odoo/>", "<?xml version=\"1.0\" ?>", 1},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<odoo/>", "<?xml version=\"1.0\"?>", 1},
        {"\r\n\r\n  <odoo>\r\n</odoo>\r\n", "<odoo>", 3},
        {"\n\t<odoo/>\n", "", 0},
        {"<odoo\n\n/>", "<odoo />", 1},
    };
    for (const auto& r : rows) {
        std::filesystem::path path("a.xml");
        auto f = XmlFile::read(path, "data", "a.xml", std::string_view(r.text), std::nullopt);
        EXPECT_EQ(f.header, std::make_optional(std::make_pair(r.head, r.line))) << r.text;
    }
}

TEST(XmlFileParts, CommentSuppressions) {
    auto disabled = [](std::string comment) {
        std::string text = "<odoo>" + comment + "</odoo>";
        std::filesystem::path path("a.xml");
        return XmlFile::read(path, "data", "a.xml", std::string_view(text), std::nullopt).disabled;
    };
    using Set = std::set<std::string>;
    // The extra parentheses around `Set` keep the macro from splitting its arguments at the commas
    // in the braces.
    EXPECT_EQ(disabled("<!-- pylint: disable = xml-syntax-error, xml-header-missing -->"),
              (Set{"xml-syntax-error", "xml-header-missing"}));
    EXPECT_EQ(disabled("<!-- oca-hooks:disable=XML001 -->"), Set{});
    // Blanks are removed before the names are split at commas, so words after a name stick to it.
    // The same happens below, where `xml-a pylint` becomes `xml-apylint`.
    EXPECT_EQ(disabled("<!-- pylint:disable=xml-header-missing because of the template -->"),
              Set{"xml-header-missingbecauseofthetemplate"});
    // Empty entries are kept, but as this is a set, the two of them collapse into one.
    EXPECT_EQ(disabled("<!-- pylint:disable=a,,b, -->"), (Set{"a", "b", ""}));
    EXPECT_EQ(disabled("<!-- # oca-hooks:disable=xml-a pylint:disable=XML009 -->"), Set{"xml-apylint"});
    // The names from several comments add up. A code such as `XML009` is kept after `pylint`,
    // while the `oca-hooks` comment above with `XML001` gives nothing.
    EXPECT_EQ(disabled("<!--pylint:disable=XML009--><!--oca-hooks:disable=xml-b-->"), (Set{"XML009", "xml-b"}));
}

TEST(XmlFieldEval, TitleCaseAndTables) {
    EXPECT_EQ(title_case("false"), "False");
    EXPECT_EQ(title_case("FALSE"), "False");
    EXPECT_EQ(title_case("fAlSe"), "False");
    EXPECT_EQ(title_case("true false"), "True False");
    EXPECT_EQ(title_case("1.5"), "1.5");
    // A letter after anything that is not a letter starts a new word, so the `y` behind the digit
    // is raised as well.
    EXPECT_EQ(title_case("x1y"), "X1Y");
    // Some names count on any model, such as `active` and `color`. Others depend on the model:
    // `priority` is numeric for `ir.ui.view` but not for `res.partner`.
    EXPECT_TRUE(is_boolean_field("any.model", "active"));
    EXPECT_TRUE(is_boolean_field("ir.rule", "perm_write"));
    EXPECT_FALSE(is_boolean_field("ir.rule", "perm_all"));
    EXPECT_TRUE(is_numeric_field("x", "color"));
    EXPECT_TRUE(is_numeric_field("ir.ui.view", "priority"));
    EXPECT_FALSE(is_numeric_field("res.partner", "priority"));
}

TEST(XmlRegistry, EveryCodeHasItsEntryAndDoc) {
    for (std::string_view code : {"XML001", "XML002", "XML003", "XML004", "XML005", "XML006", "XML007", "XML008",
                                  "XML009", "XML010", "XML011", "XML012", "XML013", "XML014", "XML015", "XML016",
                                  "XML017", "XML018", "XML019", "XML020", "XML021", "XML022", "XML023", "XML024",
                                  "XML101", "XML102"}) {
        const auto& rule = rule_by_code(code);
        EXPECT_TRUE(std::holds_alternative<XmlCheck>(rule.check)) << code;
        EXPECT_NE(rule.doc.find("## What it does"), std::string_view::npos) << code;
    }
    // These pairs share one function that serves both codes, so a runner that goes by code has to
    // skip a function it has already called, or findings would come twice.
    EXPECT_EQ(std::get<XmlCheck>(rule_by_code("XML002").check), std::get<XmlCheck>(rule_by_code("XML003").check));
    EXPECT_EQ(std::get<XmlCheck>(rule_by_code("XML023").check), std::get<XmlCheck>(rule_by_code("XML024").check));
}

}  // namespace
}  // namespace vesk
