/*
 * Checks the comparisons that decide whether formatted text still says the same as its original.
 * For XML, the original is reduced to a flat list of items, its signature, and the output is
 * accepted only if it matches that list; a refusal carries a reason that quotes the first
 * difference where it can. For stylesheets, both texts are squeezed of whitespace that has no
 * meaning and then compared. The quoting and word splitting are tested on their own as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "format/content_check.hpp"

namespace vesk::format {
namespace {

struct MarkupCase {
    const char* label;
    std::string original;
    std::string output;
    std::string reason;  // empty: accepted
};

// Returns an empty string for accepted output, which is why an empty reason in the table means
// success. An original that fails to parse gets its own prefix, so a mistake in a test case cannot
// pass for a refusal by markup_check.
std::string verdict(const std::string& original, const std::string& output) {
    auto signature = xml_signature(original);
    if (auto* error = std::get_if<std::string>(&signature)) return "not XML: " + *error;
    auto result = markup_check(std::get<std::vector<XmlItem>>(signature), output);
    return result.accepted ? std::string() : result.reason;
}

TEST(MarkupCheck, AcceptsWhitespaceMovesAndRefusesContentChanges) {
    const std::string CHANGED = "formatting would change the content";
    // Whitespace-only text is dropped except in a field directly under a record and in a value,
    // where blanks are data. Text with any other character is compared exactly, so " x " may not
    // become "x". Comments are compared with their whitespace normalised, and names by namespace
    // URI, not by prefix. The detail after the colon shows the original's side of the first
    // difference: a text, or the element whose start tag differs. Where that side is a comment or
    // an end tag, the reason has no detail.
    const MarkupCase cases[] = {
        {"element-only content", "<a><b/></a>", "<a>\n    <b/>\n</a>\n", ""},
        {"blank element equals empty", "<a>  </a>", "<a/>", ""},
        {"field of record keeps blanks", "<record><field> </field></record>", "<record><field/></record>",
         CHANGED + ": the text \" \""},
        {"value keeps blanks anywhere", "<a><value> </value></a>", "<a><value></value></a>",
         CHANGED + ": the text \" \""},
        {"field outside record drops blanks", "<form><field> </field></form>", "<form><field/></form>", ""},
        {"arch field with children", "<record><field name=\"arch\">\n<form/>\n</field></record>",
         "<record><field name=\"arch\"><form/></field></record>", ""},
        {"trimmed text refused", "<a> x </a>", "<a>x</a>", CHANGED + ": the text \" x \""},
        {"mixed content kept exactly", "<a>x <b/> y</a>", "<a>x<b/>y</a>", CHANGED + ": the text \"x \""},
        {"swapped attributes", "<r><a x=\"1\" y=\"2\"/></r>", "<r><a y=\"2\" x=\"1\"/></r>", CHANGED + ": in <a>"},
        {"prefix change with same URI", "<p:a xmlns:p=\"urn:x\"/>", "<q:a xmlns:q=\"urn:x\"/>", ""},
        {"namespaced name in detail", "<p:a xmlns:p=\"urn:x\" k=\"1\"/>", "<p:a xmlns:p=\"urn:x\" k=\"2\"/>",
         CHANGED + ": in <{urn:x}a>"},
        {"quotes and references", "<a x='&#65;'>&lt;</a>", "<a x=\"A\">&#60;</a>", ""},
        {"comment rewrapped", "<a><!-- one\n two --></a>", "<a><!--one two--></a>", ""},
        {"comment word changed", "<a><!-- one two --></a>", "<a><!-- one three --></a>", CHANGED},
        {"broken output", "<a/>", "<a>", "formatting would break the XML: the root node was opened but never closed"},
        {"extra element at end: the first difference is an End", "<a><b/></a>", "<a><b/><c/></a>", CHANGED},
        {"element added before a text", "<a>t</a>", "<a><c/>t</a>", CHANGED + ": the text \"t\""},
        {"long text cut at 40 characters", "<a>" + std::string(50, 'x') + "</a>", "<a>y</a>",
         CHANGED + ": the text \"" + std::string(40, 'x') + "\""},
        {"line feed and non-ASCII in detail", "<a>\xC3\xA9\nz </a>", "<a>\xC3\xA9\nz</a>",
         CHANGED + ": the text \"\xC3\xA9\\nz \""},
        {"doctype entities expanded", "<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>", "<a>v</a>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(verdict(c.original, c.output), c.reason) << c.label;
}

TEST(MarkupCheck, SignatureOfItems) {
    auto signature = xml_signature("<?xml version=\"1.0\"?><!--out--><a xmlns=\"urn:d\" k=\"v\"><?pi?><?t  val ?>"
                                   "<![CDATA[x]]>y<!-- c --></a>");
    auto& items = std::get<std::vector<XmlItem>>(signature);
    // The comment before the root leaves no item, and the xmlns declaration shows only in the
    // element's name, not among its attributes. CDATA and the text after it join into one "xy". An
    // instruction is its target, a space and its data, so one without data still ends in a space.
    std::vector<XmlItem> expected = {
        XmlStart{"{urn:d}a", {{"k", "v"}}}, XmlInstruction{"pi "}, XmlInstruction{"t val "}, XmlText{"xy"},
        XmlComment{"c"}, XmlEnd{}};
    EXPECT_EQ(items, expected);
}

TEST(MarkupCheck, ParserMessagesPassThrough) {
    // Positions are row and column, both counted from 1: in the third case the second x is the
    // tenth character of the line.
    const std::pair<const char*, const char*> cases[] = {
        {"", "the document does not have a root node"},
        {"<a><b></a>", "expected 'b' tag, not 'a' at 1:9"},
        {"<a x='1' x='2'/>", "attribute 'x' at 1:10 is already defined"},
        {"<a>&nope;</a>", "unknown entity reference 'nope' at 1:4"},
        {"<a><!-- x -- y --></a>", "comment at 1:4 contains '--'"},
        {"<p:a/>", "an unknown namespace prefix 'p' at 1:2"},
    };
    for (const auto& [text, message] : cases) {
        auto signature = xml_signature(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(signature)) << text;
        EXPECT_EQ(std::get<std::string>(signature), message) << text;
    }
}

TEST(QuotedForm, EscapesAsSpecified) {
    EXPECT_EQ(quoted_form("a\"b\\c\td\re\nf"), "\"a\\\"b\\\\c\\td\\re\\nf\"");
    // The explicit length keeps the zero byte; built from the bare literal, the string would end
    // after "x".
    EXPECT_EQ(quoted_form(std::string("x\0y", 3)), "\"x\\0y\"");
    EXPECT_EQ(quoted_form("it's fine"), "\"it's fine\"");
    EXPECT_EQ(quoted_form("\xC2\xA0"), "\"\\u{a0}\"");                  // no-break space (Zs)
    EXPECT_EQ(quoted_form("\xE2\x80\x8B"), "\"\\u{200b}\"");            // zero width space (Cf)
    EXPECT_EQ(quoted_form("e\xCC\x81"), "\"e\\u{301}\"");               // combining acute (Grapheme_Extend)
    EXPECT_EQ(quoted_form("\xE2\x80\xA8"), "\"\\u{2028}\"");            // line separator (Zl)
    EXPECT_EQ(quoted_form("\xEE\x80\x80"), "\"\\u{e000}\"");            // private use (Co)
    // A control character without a short escape falls back to its code point in hex, without
    // leading zeros.
    EXPECT_EQ(quoted_form("\x01"), "\"\\u{1}\"");
    EXPECT_EQ(quoted_form("\xC3\xA9\xE4\xB8\xAD"), "\"\xC3\xA9\xE4\xB8\xAD\"");
}

TEST(SplitWords, UnicodeWhitespace) {
    // The literal is cut after each escape because a hex escape takes every hex digit that
    // follows: "\xA0b" would be read as one number.
    auto words = split_whitespace_words(" a\xC2\xA0" "b\xE3\x80\x80" "c\n");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], "a");
    EXPECT_EQ(words[2], "c");
    EXPECT_TRUE(split_whitespace_words(" \t ").empty());
}

TEST(StylesheetCheck, SqueezeRules) {
    struct Case {
        const char* original;
        const char* output;
        bool accepted;
    };
    // Only whitespace may differ, and only where squeezing removes it. The first case leaves
    // "color :red" against "color:red": a space before a colon has to count, since in a selector
    // "a :hover" and "a:hover" match different elements. Adding a final semicolon is refused even
    // though it is harmless in CSS.
    const Case cases[] = {
        {"a { color : red }", "a { color: red }", false},  // space before a colon survives
        {"a { color:red }", "a {\n    color: red\n}", true},  // space after a colon does not
        {"a > b {}", "a>b {}", false},
        {"a { x: y }", "a { x: y; }", false},
        {"  a b {}\n\n", "a\n\n   b {}", true},
        {"a,b{x:y;z:w}", "a, b {\n  x: y;\n  z: w\n}\n", true},
        {"\xEF\xBB\xBF" "a{}", "a {}\n", false},  // the mark is not whitespace
    };
    for (const auto& c : cases)
        EXPECT_EQ(stylesheet_check(c.original, c.output).accepted, c.accepted) << c.original << " -> " << c.output;
    EXPECT_EQ(stylesheet_check("a{}", "b{}").reason, "formatting would change more than whitespace");
    // The space before "(" stays, while those inside the brackets, around the comma and before the
    // semicolon go.
    EXPECT_EQ(squeeze_css_whitespace("  a  (  b , c )  ;  "), "a (b,c);");
}

}  // namespace
}  // namespace vesk::format
