/*
 * Checks XPath evaluation over small XML trees, mostly through tables that pair an expression with
 * the text its result prints as. In that text an element reads tag#id, the document node /, a text
 * node its quoted content and an attribute @name; n: marks a number and double quotes mark a
 * string. The axis and conversion tests share one tree, while the others build their own. The
 * later tests call the conversion, ordering and evaluation functions directly, which lets them set
 * a context's budget and check that an expression fails once it is spent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "helpers.hpp"
#include "xpath/xpath.hpp"

using namespace vesk::xpath;
using vesk::xpath::testing::by_id;
using vesk::xpath::testing::eval;
using vesk::xpath::testing::tree_of;

namespace {

constexpr std::string_view FORM =
    "<form id=\"f\" string=\"F\">"
    "<div id=\"d1\" class=\"b  a c\">"
    "<div id=\"d2\"><field id=\"x1\" name=\"x\" b=\"2\" a=\"1\"/>t1<field id=\"y1\" name=\"y\"/></div>"
    "<field id=\"x2\" name=\"x\"/>"
    "</div>"
    "<group id=\"g\" string=\" 10 \"><field id=\"z\" name=\"z\">  a \n b </field><or id=\"o\"/></group>"
    "</form>";

}  // namespace

TEST(XPathEval, AxesAndPositions) {
    ArchTree t = tree_of(FORM);
    std::uint32_t x1 = by_id(t, "x1");
    struct Case {
        const char* expr;
        std::uint32_t context;  // NONE: the root element
        const char* want;
    };
    const std::uint32_t R = ArchTree::NONE;
    // A predicate inside a step counts positions anew for each parent, while parentheses count
    // over the whole merged set. So //field[1] gives x1, x2 and z, the first field of d2, d1 and
    // g, but (//field)[1] gives x1 alone. Reverse axes count from the nearest node yet print in
    // document order: from x1, ancestor::div[1] is d2, while (ancestor::div)[1] is d1. Attributes
    // show the same split: @*[1] is id, the first one written, though @* lists a first.
    const Case cases[] = {
        {".", R, "[form#f]"},
        {"/", R, "[/]"},
        {"/form", R, "[form#f]"},
        {"/*", R, "[form#f]"},
        {"div", R, "[div#d1]"},
        {"div/div/field", R, "[field#x1 field#y1]"},
        {"//field", R, "[field#x1 field#y1 field#x2 field#z]"},
        {"//field[1]", R, "[field#x1 field#x2 field#z]"},
        {"(//field)[1]", R, "[field#x1]"},
        {"//field[2]", R, "[field#y1]"},
        {"(//field)[2]", R, "[field#y1]"},
        {"(//field)[last()]", R, "[field#z]"},
        {"//field[position() = 2]", R, "[field#y1]"},
        {"//field[@name='x']", R, "[field#x1 field#x2]"},
        {"//field[@name='x'][2]", R, "[]"},
        {"(//field[@name='x'])[2]", R, "[field#x2]"},
        {"//field[@name='x']/..", R, "[div#d1 div#d2]"},
        {"descendant::div", R, "[div#d1 div#d2]"},
        {"descendant-or-self::form", R, "[form#f]"},
        {"ancestor::div", x1, "[div#d1 div#d2]"},
        {"ancestor::div[1]", x1, "[div#d2]"},
        {"(ancestor::div)[1]", x1, "[div#d1]"},
        {"./ancestor::node()", x1, "[/ form#f div#d1 div#d2]"},
        {"ancestor::*", x1, "[form#f div#d1 div#d2]"},
        {"ancestor-or-self::*[1]", x1, "[field#x1]"},
        {"ancestor-or-self::div[last()]", x1, "[div#d1]"},
        {"following-sibling::*[1]", x1, "[field#y1]"},
        {"./following-sibling::node()", x1, "['t1' field#y1]"},
        {"./following-sibling::text()", x1, "['t1']"},
        {"../field[2]/preceding-sibling::*[1]", x1, "[field#x1]"},
        {"preceding-sibling::*", by_id(t, "y1"), "[field#x1]"},
        {"parent::div", x1, "[div#d2]"},
        {"parent::form", x1, "[]"},
        {"self::field", x1, "[field#x1]"},
        {"self::div", x1, "[]"},
        {"/following-sibling::*", R, "[]"},
        {"//following-sibling::x", R, "[]"},
        {"/..", R, "[]"},
        {"//text()", R, "['t1' '  a \n b ']"},
        {"//or", R, "[or#o]"},
        // Attributes: the step result goes by name, predicates by element order.
        // An axis-prefixed node() or text() opening a relative path is a call.
        {"ancestor::node()", x1, "error"},
        {"@*", x1, "[@a @b @id @name]"},
        {"@*[1]", x1, "[@id]"},
        {"@*[. = '2']", x1, "[]"},
        {"@*[string() = '2']", x1, "[@b]"},
        {"@*[name() = 'b']", x1, "[@b]"},
        {"@b/..", x1, "[]"},
        {"@name | .", x1, "[field#x1 @name]"},
        {"//field/@name", R, "[@name @name @name @name]"},
        {"count(//field/@name)", R, "n:4"},
        {"count(//a | //a)", R, "n:0"},
        {"count(//field | //field)", R, "n:4"},
        {"count(//*)", R, "n:9"},
        {"div[.//field[@name='y']]", R, "[div#d1]"},
        {"//*[@name='z' or @id='o']", R, "[field#z or#o]"},
        {"//*[@name and @b]", R, "[field#x1]"},
    };
    // The streamed expression names the failing row, and EXPECT_EQ lets the remaining rows run.
    for (const Case& c : cases) EXPECT_EQ(eval(t, c.expr, c.context), c.want) << c.expr;
}

// following: every later node but the descendants, in document order;
// preceding: every earlier node but the ancestors, nearest first.
TEST(XPathEval, FollowingAndPrecedingAxes) {
    ArchTree t = tree_of(FORM);
    // These contexts cover the edges: x1 and y1 have siblings on one side, d2 lies within d1, and
    // o is the last node, so nothing follows it.
    const std::uint32_t x1 = by_id(t, "x1"), y1 = by_id(t, "y1"), d1 = by_id(t, "d1"), d2 = by_id(t, "d2"),
                        g = by_id(t, "g"), o = by_id(t, "o"), R = ArchTree::NONE;
    struct Case {
        const char* expr;
        std::uint32_t context;  // NONE: the root element
        const char* want;
    };
    // Overlapping results from several start nodes merge into one ordered set:
    // //field/following::field reaches z from x1, y1 and x2 but lists it once. From o,
    // preceding::* leaves out the ancestors form and g; its [1] is z, the nearest, and its
    // [last()] is d1, the same node that (preceding::*)[1] picks after reordering. An attribute as
    // the start node yields nothing on this axis.
    const Case cases[] = {
        {"following::*", x1, "[field#y1 field#x2 group#g field#z or#o]"},
        {"./following::node()", x1, "['t1' field#y1 field#x2 group#g field#z '  a \n b ' or#o]"},
        {"following::*", d2, "[field#x2 group#g field#z or#o]"},
        {"following::*", d1, "[group#g field#z or#o]"},
        {"following::*[1]", x1, "[field#y1]"},
        {"following::field[3]", x1, "[field#z]"},
        {"./following::text()", y1, "['  a \n b ']"},
        {"following::*", o, "[]"},
        {"following::*", R, "[]"},
        {"/following::node()", R, "[]"},
        {"@name/following::*", x1, "[]"},
        {"//field[@name='y']/following::field", R, "[field#x2 field#z]"},
        {"//field/following::field", R, "[field#y1 field#x2 field#z]"},
        {"preceding::*", y1, "[field#x1]"},
        {"preceding::*", x1, "[]"},
        {"./preceding::node()", o, "[div#d1 div#d2 field#x1 't1' field#y1 field#x2 field#z '  a \n b ']"},
        {"preceding::*[1]", o, "[field#z]"},
        {"preceding::*[last()]", o, "[div#d1]"},
        {"(preceding::*)[1]", o, "[div#d1]"},
        {"preceding::field[1]", g, "[field#x2]"},
        {"./preceding::text()[1]", o, "['  a \n b ']"},
        {"preceding::*", R, "[]"},
        {"//or/preceding::div/field", R, "[field#x1 field#y1 field#x2]"},
    };
    for (const Case& c : cases) EXPECT_EQ(eval(t, c.expr, c.context), c.want) << c.expr;
}

// Expressions run here with form as the context node, which is why name() is "form" and string()
// joins all the text below it. A function that takes a node set reads its first node, so
// string(//field) is the empty text of x1. An unknown function is an error only when it is
// reached: false() and foo() is false, but true() and foo() fails.
TEST(XPathEval, ConversionsAndComparisons) {
    ArchTree t = tree_of(FORM);
    struct Case {
        const char* expr;
        const char* want;
    };
    // Equality depends on both operand types. The attribute " 10 " equals the number 10 after
    // conversion but not the string '10', which is compared character by character. A node set
    // matches if one of its nodes does, so both = 'y' and != 'x' hold for the field names, and an
    // empty set fails = and != alike. Ordering operators convert strings to numbers, so '5' < '10'
    // is true and 'a' >= 'a' is false, both sides being NaN. Unlike standard XPath 1.0, true() = 1
    // is false here.
    const Case cases[] = {
        {"'10' = 10.0", "true"},
        {"'10' = '10.0'", "false"},
        {"'abc' != 1", "true"},
        {"'abc' = 'abc'", "true"},
        {"//x = 'a'", "false"},
        {"//x != 'a'", "false"},
        {"//field/@name = 'y'", "true"},
        {"//field/@name != 'x'", "true"},
        {"//field[@name='x']/@name != 'x'", "false"},
        {"true() = 'true'", "true"},
        {"true() = 1", "false"},
        {"false() = ''", "false"},
        {"group/@string = 10", "true"},
        {"group/@string = '10'", "false"},
        {"'5' < '10'", "true"},
        {"'a' < 'b'", "false"},
        {"'a' >= 'a'", "false"},
        {"1 <= 1", "true"},
        {"group/@string > 9.5", "true"},
        {"//field/@b >= 2", "true"},
        {"true() > false()", "true"},
        {"'nan' = 'nan'", "true"},
        {"'nan' = 1", "false"},
        {"string(1.50)", "\"1.5\""},
        {"string(7)", "\"7\""},
        {"string(0.1)", "\"0.1\""},
        {"string(.5)", "\"0.5\""},
        {"string(99999999999999999999)", "\"9223372036854775807\""},
        {"string(true())", "\"true\""},
        {"string(//field)", "\"\""},
        {"string(group)", "\"  a \n b \""},
        {"string(//nothing)", "\"\""},
        {"string(@string)", "\"F\""},
        {"string()", "\"t1  a \n b \""},
        {"normalize-space('  a  b ')", "\"a b\""},
        {"normalize-space(group)", "\"a b\""},
        {"contains('abc', '')", "true"},
        {"contains('abc', 'bc')", "true"},
        {"contains(@string, 'G')", "false"},
        {"starts-with('abc', 'abcd')", "false"},
        {"starts-with('abc', 'ab')", "true"},
        {"not(0)", "true"},
        {"not('')", "true"},
        {"not(//field)", "false"},
        {"not('0')", "false"},
        {"true(1, 2)", "true"},
        {"false(1)", "false"},
        {"last()", "n:1"},
        {"position()", "n:1"},
        {"name()", "\"form\""},
        {"local-name(div)", "\"div\""},
        {"local-name(@id)", "\"id\""},
        {"local-name(@missing)", "\"\""},
        {"name(//text())", "\"\""},
        {"name(/)", "\"\""},
        {"hasclass()", "true"},
        {"div[hasclass('a', 'b')]", "[div#d1]"},
        {"div[hasclass('a', 'd')]", "[]"},
        {"group[hasclass()]", "[group#g]"},
        {"group[hasclass('a')]", "[]"},
        {"@*[hasclass()]", "[]"},
        // Errors.
        {"foo()", "error"},
        {"count('x')", "error"},
        {"count()", "error"},
        {"not()", "error"},
        {"contains('a')", "error"},
        {"starts-with('a')", "error"},
        {"local-name('a')", "error"},
        {"name(1)", "error"},
        {"'a' | b", "error"},
        {"(1)[1]", "error"},
        {"//field[foo()]", "error"},
        {"self::node()", "error"},
        {"false() and foo()", "false"},
        {"true() or foo()", "true"},
        {"true() and foo()", "error"},
    };
    // No context argument is given, so each expression starts at the root element with position
    // and size 1.
    for (const Case& c : cases) EXPECT_EQ(eval(t, c.expr), c.want) << c.expr;
}

TEST(XPathEval, ValueConversions) {
    ArchTree t = tree_of("<a/>");
    struct NumCase {
        double value;
        const char* want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Output never uses an exponent: 1e-7 is written out in full, and finite values beyond the
    // signed 64-bit range are clamped to its ends, so 1e300 prints as 9223372036854775807.
    // Negative zero loses its sign.
    const NumCase nums[] = {
        {0.0, "0"},   {-0.0, "0"}, {7, "7"},          {-3, "-3"},          {1.5, "1.5"},
        {0.1, "0.1"}, {1e-7, "0.0000001"},             {1e300, "9223372036854775807"},
        {-1e300, "-9223372036854775808"},             {std::nan(""), "NaN"}, {inf, "inf"}, {-inf, "-inf"},
        {123456.789, "123456.789"},
    };
    for (const NumCase& c : nums) EXPECT_EQ(number_to_string(c.value), c.want) << c.value;

    struct ReadCase {
        const char* text;
        double want;  // NaN: not a number
    };
    const double nan = std::nan("");
    // Surrounding whitespace, Unicode spaces included, is dropped before reading, and the rest
    // must be a number as a whole: "1 2" and "1e" give NaN instead of the leading 1. Hexadecimal
    // is refused, while out-of-range exponents become infinity or zero.
    const ReadCase reads[] = {
        {"10", 10},      {" 10 ", 10},    {"\u00a010\u2003", 10}, {"+1", 1},         {"-2.5", -2.5},
        {"1.", 1},       {".5", 0.5},     {"1e3", 1000},          {"1E-1", 0.1},     {"Infinity", inf},
        {"-inf", -inf},  {"nan", nan},    {"", nan},              {".", nan},        {"1e", nan},
        {"0x10", nan},   {"1 2", nan},    {"abc", nan},           {"1e999", inf},    {"1e-999", 0},
    };
    for (const ReadCase& c : reads) {
        double got = string_to_number(c.text);
        // NaN compares unequal to itself, so EXPECT_EQ could never pass for these rows.
        if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got)) << c.text;
        else EXPECT_EQ(got, c.want) << c.text;
    }
    // Only zero of either sign and NaN count as false among numbers; 0.5 is not truncated to zero
    // first.
    EXPECT_TRUE(xpath_boolean(XPathValue(0.5)));
    EXPECT_FALSE(xpath_boolean(XPathValue(std::nan(""))));
    EXPECT_FALSE(xpath_boolean(XPathValue(-0.0)));
    EXPECT_EQ(xpath_number(t, XPathValue(true)), 1.0);
    EXPECT_EQ(xpath_string_list(t, XPathValue(false)), std::vector<std::string>{"false"});

    auto words = split_whitespace_words("\u00a0a\tb\u2028c  \u0085d ");
    EXPECT_EQ(words, (std::vector<std::string_view>{"a", "b", "c", "d"}));
    EXPECT_TRUE(split_whitespace_words(" \n ").empty());
}

TEST(XPathEval, DocumentOrder) {
    ArchTree t = tree_of("<r b=\"1\" a=\"2\"><c/></r>");
    XPathContext ctx(t);
    std::uint32_t r = t.root_element(), c = t.first_child(r);
    // Six items in scrambled order, with c and the attribute b each present twice.
    NodeSet set = {XPathItem::node_item(c), XPathItem::attribute_item(r, "b"), XPathItem::node_item(r),
                   XPathItem::attribute_item(r, "a"), XPathItem::node_item(c), XPathItem::attribute_item(r, "b")};
    NodeSet sorted = sort_document_order(ctx, set);
    // Duplicates are dropped, leaving four items. An element comes before its attributes, those
    // come before its children, and attributes go by name, so a precedes b although the source
    // writes b first.
    NodeSet want = {XPathItem::node_item(r), XPathItem::attribute_item(r, "a"), XPathItem::attribute_item(r, "b"),
                    XPathItem::node_item(c)};
    EXPECT_EQ(sorted, want);
}

TEST(XPathEval, BudgetEndsRunawayExpressions) {
    // A quadratic expression over a large tree runs out of budget and is an
    // error, while the same expression fits on a small tree.
    std::string arch = "<r>";
    // The inner //a is evaluated again for each of the 3000 elements, about nine million node
    // visits in all, whereas the plain count below needs only one pass.
    for (int i = 0; i < 3000; ++i) arch += "<a/>";
    arch += "</r>";
    ArchTree big = tree_of(arch);
    EXPECT_EQ(eval(big, "count(//a[count(//a) > 0])"), "error");
    EXPECT_EQ(eval(big, "count(//a)"), "n:3000");
    ArchTree small = tree_of("<r><a/><a/></r>");
    EXPECT_EQ(eval(small, "count(//a[count(//a) > 0])"), "n:2");
    // A context with a tiny budget fails even simple paths.
    auto e = parse_xpath_text("//a");
    XPathContext ctx(small, 2);
    EXPECT_FALSE(evaluate_xpath(ctx, *e, XPathItem::node_item(small.root_element()), 1, 1).has_value());
}

TEST(XPathEval, BudgetCountsSubExpressions) {
    // Work that visits no node still costs: long argument lists, unions of the
    // document and long literals, evaluated once per item of nested
    // predicates. Each case fits a generous budget and fails a small one.
    ArchTree t = tree_of("<form><sheet><group><field name=\"a\"/><field name=\"b\"/></group></sheet></form>");
    // Joins n copies of part, putting sep before each copy but the first, so the argument list has
    // no trailing comma.
    auto repeat = [](std::string_view part, std::string_view sep, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s.append(i ? sep : "").append(part);
        return s;
    };
    const std::string cases[] = {
        "count(//*[//*[true(" + repeat("1", ",", 400) + ")]])",
        "count(//*[//*[" + repeat("/", "|", 400) + "]])",
        "count(//*[//*[not(contains(\"" + std::string(64 * 400, 'x') + "\", \"y\"))]])",
        "count(//field[/e |//t|/|//..//field[//e |//field[/e | ..//fiel/t|/|//..[//e |//field[/e | ..//t]]]]])",
    };
    for (const std::string& text : cases) {
        auto e = parse_xpath_text(text);
        // Parsing must succeed before e is dereferenced, hence ASSERT. The text is cut to 80
        // characters because one case holds a literal of 25,600.
        ASSERT_TRUE(e.has_value()) << text.substr(0, 80);
        XPathContext generous(t);
        EXPECT_TRUE(evaluate_xpath(generous, *e, XPathItem::node_item(t.root_element()), 1, 1).has_value())
            << text.substr(0, 80);
        // The same parsed expression and start node are used again, so only the lower limit can
        // account for the failure.
        XPathContext small(t, 2000);
        EXPECT_FALSE(evaluate_xpath(small, *e, XPathItem::node_item(t.root_element()), 1, 1).has_value())
            << text.substr(0, 80);
    }
}
