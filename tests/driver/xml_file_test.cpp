/*
 * Checks the parsed form of an XML data file: its error, header line, positions, disabled checks
 * and the searches for records and view nodes. The texts are passed in directly, so the path is a
 * label and no file needs to exist. A text that fails to parse leaves an error and no document,
 * which is why most tests assert the document before they go on. The navigation helpers then work
 * on the parsed nodes, and xml_file_allows matches a diagnostic to a file by path.
 */
#include <gtest/gtest.h>

#include "diagnostics/diagnostic.hpp"
#include "xml/xml_file.hpp"

namespace vesk {
namespace {

const std::filesystem::path PATH("m/views/a.xml");

XmlFile read(std::string_view text) { return XmlFile::read(PATH, "data", "views/a.xml", text, std::nullopt); }

TEST(XmlFile, UnreadableFile) {
    // An absent text stands for a file that could not be read. With no reason given either, a
    // default message is used; the second call below shows a given reason taking its place.
    auto f = XmlFile::read(PATH, "data", "views/a.xml", std::nullopt, std::nullopt);
    EXPECT_EQ(f.error, "cannot read file");
    // Even without a text there is one line start, so the list is not empty.
    EXPECT_EQ(f.line_starts, std::vector<std::uint64_t>{0});
    EXPECT_FALSE(f.header);
    EXPECT_FALSE(f.document);
    EXPECT_TRUE(f.text.empty());
    EXPECT_EQ(f.path, "m/views/a.xml");
    EXPECT_EQ(f.section, "data");
    auto g = XmlFile::read(PATH, "data", "views/a.xml", std::nullopt, "No such file or directory");
    EXPECT_EQ(g.error, "No such file or directory");
}

TEST(XmlFile, CommentSuppressions) {
    struct Case {
        const char* comment;
        std::set<std::string> disabled;
    };
    // Blanks are removed before the directive is matched. That allows "disable = x", but it also
    // glues a trailing remark to the last name. In "a,,b," the empty entries stay and collapse to
    // one in the set. In the last case the name ends at the colon of the second directive, which
    // gives "xml-apylint".
    const Case cases[] = {
        {"<!-- pylint: disable = xml-syntax-error, xml-header-missing -->", {"xml-syntax-error", "xml-header-missing"}},
        {"<!-- oca-hooks:disable=XML001 -->", {}},
        {"<!-- pylint:disable=xml-header-missing because of the template -->", {"xml-header-missingbecauseofthetemplate"}},
        {"<!-- pylint:disable=a,,b, -->", {"a", "b", ""}},
        {"<!-- oca-hooks:disable=xml-a pylint:disable=xml-b -->", {"xml-apylint"}},  // blanks go first
    };
    for (const auto& c : cases) {
        auto f = read(std::string("<?xml version=\"1.0\"?>\n<odoo>\n") + c.comment + "\n</odoo>\n");
        ASSERT_TRUE(f.document) << *f.error;
        EXPECT_EQ(f.disabled, c.disabled) << c.comment;
    }
    auto after_root = read("<odoo/>\n<!-- pylint:disable=XML005 -->\n");
    EXPECT_EQ(after_root.disabled, std::set<std::string>{"XML005"});
    // The record is never closed, so nothing is kept from the text, not even the directive that
    // stands before the error.
    auto broken = read("<odoo><!-- pylint:disable=xml-syntax-error --><record></odoo>");
    EXPECT_FALSE(broken.document);
    ASSERT_TRUE(broken.error);
    EXPECT_TRUE(broken.disabled.empty());
    EXPECT_FALSE(broken.header);
}

TEST(XmlFile, AllowsDropsOnlyThatFilesDiagnostics) {
    std::vector<XmlFile> files;
    files.push_back(read("<odoo><!-- pylint:disable=xml-duplicate-record-id --></odoo>"));
    auto d = [](std::string path) {
        return Diagnostic{std::move(path), "XML005", "xml-duplicate-record-id", "m", std::nullopt, 1, 1};
    };
    EXPECT_FALSE(xml_file_allows(files, d("m/views/a.xml")));
    EXPECT_TRUE(xml_file_allows(files, d("m/views/b.xml")));
    // The name is compared with its case, so the upper-case spelling is not covered by the
    // directive.
    auto other_case = d("m/views/a.xml");
    other_case.name = "XML-DUPLICATE-RECORD-ID";
    EXPECT_TRUE(xml_file_allows(files, other_case));
}

TEST(XmlFile, HeaderAndPositions) {
    auto split = read("<?xml version=\"1.0\"\n   encoding=\"utf-8\"\n?>\n<odoo/>\n");
    ASSERT_TRUE(split.document) << *split.error;
    // For a declaration split over lines, the header is its first line closed with " ?>"; the
    // encoding on the second line is not part of it.
    EXPECT_EQ(split.header, (std::pair<std::string, std::uint64_t>{"<?xml version=\"1.0\" ?>", 1}));
    auto bom = read("\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<odoo/>\r\n");
    ASSERT_TRUE(bom.document);
    // Neither the byte order mark nor the \r gets into the header.
    EXPECT_EQ(bom.header, (std::pair<std::string, std::uint64_t>{"<?xml version=\"1.0\"?>", 1}));
    auto blank = read("\n\n  <odoo/>\n");
    // Without a declaration the header is the first line that is not blank, trimmed and with its
    // own number.
    EXPECT_EQ(blank.header, (std::pair<std::string, std::uint64_t>{"<odoo/>", 3}));
    std::string text = "<odoo>\n  <a>\xc3\xa9x</a>\n</odoo>\n";
    auto f = read(text);
    // The text ends in a line feed, so a fourth, empty line starts at its very end.
    EXPECT_EQ(f.line_starts.back(), text.size());
    EXPECT_EQ(f.line_column(text.size()), (std::pair<std::uint64_t, std::uint64_t>{4, 1}));
    auto x = text.find('x');
    // Columns count characters from 1: two blanks, three for the tag, one for the accented letter,
    // then x at 7. Counting bytes would give 8.
    EXPECT_EQ(f.line_column(x), (std::pair<std::uint64_t, std::uint64_t>{2, 7}));
    EXPECT_EQ(f.line_column(x - 1).second, 1u);  // inside the two-byte character
    // An offset past the end is taken to lie on the last line.
    EXPECT_EQ(f.line_column(text.size() + 10).first, 4u);
}

TEST(XmlFile, DataNavigation) {
    auto f = read(
        "<odoo><data>\n"
        "<template id=\"a\"><div><span/></div></template>\n"
        "<record id=\"b\" model=\"ir.ui.view\"><field name=\"name\">b</field>"
        "<field name=\"arch\" type=\"xml\"><form><field name=\"x\"/></form></field></record>\n"
        "<record id=\"c\" model=\"ir.ui.view \"><field name=\"arch\"><tree/></field></record>\n"
        "<record id=\"d\" model=\"res.partner\"><field name=\"name\">d</field></record>\n"
        "<field name=\"name\">loose</field>\n"
        "<template id=\"e\"><p/></template>\n"
        "</data></odoo>\n");
    ASSERT_TRUE(f.document) << *f.error;
    EXPECT_EQ(data_elements(f, {"record"}).size(), 3u);
    EXPECT_EQ(data_elements(f, {"data"}).size(), 1u);
    auto views = view_arch_fields(f);
    // Record b alone qualifies: c has a blank at the end of its model and no type on its field,
    // and d has another model.
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].first->attribute_value("id"), "b");
    std::vector<std::string> names;
    for (const auto* n : view_arch_nodes(f)) names.push_back(std::string(n->local_name()));
    // Nodes of record views come before those of templates, although template a stands first in
    // the text. The arch field and the template elements themselves are not listed.
    EXPECT_EQ(names, (std::vector<std::string>{"form", "field", "div", "span", "p"}));
    const std::string_view models[] = {"res.partner"};
    int hits = 0, loose = 0;
    for (const auto& node : f.document->nodes()) {
        if (!node.is_element("field")) continue;
        hits += record_field(f, node, models, "name");
        loose += node.parent_element()->local_name() == "data";
    }
    // Record d has the one match: the name field of b belongs to another model, and the loose
    // field has no record around it.
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(loose, 1);
    // Records are not found under a root of another name, nor under an odoo root that has a
    // namespace.
    EXPECT_TRUE(data_elements(read("<templates><record/></templates>"), {"record"}).empty());
    EXPECT_TRUE(data_elements(read("<odoo xmlns=\"urn:x\"><record/></odoo>"), {"record"}).empty());
    EXPECT_EQ(data_elements(read("<data><data/></data>"), {"data"}).size(), 1u);
}

}  // namespace
}  // namespace vesk
