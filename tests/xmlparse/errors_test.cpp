/*
 * Feeds short XML documents to the parser and checks how it refuses or accepts them. Refusals live
 * in a table that pairs an input with its complete message, so a change in wording or in the
 * reported position fails a test. A separate test checks that the offset, line and column stored
 * in the error agree with the position in the message. The last test holds the other side of the
 * boundary: unusual documents, many of them close neighbours of refused rows, that must still
 * parse.
 */
#include <gtest/gtest.h>

#include <string>

#include "xmlparse/xml.hpp"

using namespace vesk::xml;

namespace {

// A row must hold an input that fails: an accepted one stops the table test. Where an input has
// several faults, the message fixes which one is reported, so such a row also pins the order of
// the parser's checks.
struct ErrorCase {
    // Passed on as a C string, so a zero byte inside the literal would cut the input short. That
    // is why the row for character zero writes it as the reference "&#0;".
    const char* text;
    // Compared as a whole, position included. Positions are line:column, both from 1, and a fault
    // inside an entity's replacement text is reported at the reference in the document: with e
    // declared as "</a>", the message names 1:37, where "&e;" stands. Messages about the end of
    // the stream or a missing root carry no position.
    const char* message;
};

// One row per error class; messages are exact.
const ErrorCase CASES[] = {
    {"<a xmlns:xml=\"urn:x\"/>", "'xml' namespace prefix mapped to wrong URI at 1:4"},
    {"<a xmlns:p=\"http://www.w3.org/XML/1998/namespace\"/>",
     "the 'xml' namespace URI is used for not 'xml' prefix at 1:4"},
    {"<a xmlns=\"http://www.w3.org/XML/1998/namespace\"/>",
     "the 'xml' namespace URI is used for not 'xml' prefix at 1:4"},
    {"<a xmlns:p=\"http://www.w3.org/2000/xmlns/\"/>", "the 'xmlns' URI is used at 1:4, but it must not be declared"},
    {"<xmlns:a/>", "the 'xmlns' prefix is used at 1:2, but it must not be"},
    {"<a xmlns:xmlns=\"urn:x\"/>", "the 'xmlns' prefix is used at 1:4, but it must not be"},
    {"<a xmlns:p=\"u\" xmlns:p=\"v\"/>", "namespace 'p' at 1:16 is already defined"},
    {"<p:a/>", "an unknown namespace prefix 'p' at 1:2"},
    {"<a p:b=\"1\"/>", "an unknown namespace prefix 'p' at 1:4"},
    {"<a><b></a>", "expected 'b' tag, not 'a' at 1:9"},
    {"<!DOCTYPE a [<!ENTITY e \"</a>\">]><a>&e;</a>", "unexpected close tag at 1:37"},
    {"</a>", "unexpected close tag at 1:1"},
    {"<a>&nope;</a>", "unknown entity reference 'nope' at 1:4"},
    {"<a b=\"&nope;\"/>", "unknown entity reference 'nope' at 1:7"},
    {"<a>&lt</a>", "malformed entity reference at 1:4"},
    {"<a>& b</a>", "malformed entity reference at 1:4"},
    {"<a>&#12a;</a>", "malformed entity reference at 1:4"},
    {"<a>&#x110000;</a>", "malformed entity reference at 1:4"},
    {"<!DOCTYPE a [<!ENTITY e \"&e;\">]><a>&e;</a>", "a possible entity reference loop is detected at 1:36"},
    {"<!DOCTYPE a [<!ENTITY e \"&f;\"><!ENTITY f \"&e;\">]><a x='&e;'/>",
     "a possible entity reference loop is detected at 1:56"},
    {"<a b=\"<\"/>", "unescaped '<' found at 1:7"},
    {"<!DOCTYPE a [<!ENTITY e \"&#60;\">]><a b=\"&e;\"/>", "unescaped '<' found at 1:41"},
    {"<a b=\"1\" b=\"2\"/>", "attribute 'b' at 1:10 is already defined"},
    {"<a xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"2\"/>", "attribute 'q:x' at 1:36 is already defined"},
    {"", "the document does not have a root node"},
    {"<?xml version=\"1.0\"?>\n<!-- only -->\n", "the document does not have a root node"},
    {"<a><b/>", "the root node was opened but never closed"},
    {"<a/><?xml version=\"1.0\"?>", "unexpected XML declaration at 1:5"},
    {" <?xml version=\"1.0\"?><a/>", "unexpected XML declaration at 1:2"},
    {"<1a/>", "invalid name token at 1:2"},
    {"<a:b:c/>", "invalid name token at 1:2"},
    {"<a: b/>", "invalid name token at 1:2"},
    {"<?XmL x?><a/>", "invalid name token at 1:3"},
    {"<a>\x01</a>", "a non-XML character '\\u{1}' found at 1:4"},
    {"<a>&#0;</a>", "a non-XML character '\\0' found at 1:4"},
    {"<a>\xEF\xBF\xBE</a>", "a non-XML character '\\u{fffe}' found at 1:4"},
    {"<a>\xC3</a>", "a non-XML character '\xEF\xBF\xBD' found at 1:4"},
    {"<a b/>", "expected '=' not '/' at 1:5"},
    {"<a b=1/>", "expected a quote not '1' at 1:6"},
    {"<a b=\"1\"c=\"2\"/>", "expected a whitespace not 'c' at 1:9"},
    {"<a/ >", "expected '>' not ' ' at 1:4"},
    {"<!DOCTYPE a [<!ENTITY e x>]><a/>", "expected a quote, SYSTEM or PUBLIC not 'x' at 1:25"},
    {"<!DOCTYPE a [<!ENTITY e \"x\" NDATA n>]><a/>", "expected '>' not 'N' at 1:29"},
    {"<!DOCTYPE a x><a/>", "expected '>' not 'x' at 1:13"},
    {"<?xml encoding=\"UTF-8\"?><a/>", "expected 'version' at 1:7"},
    {"<!DOCTYPE a PUBLIC \"a\\b\" \"x\"><a/>", "invalid ExternalID at 1:22"},
    {"<!DOCTYPE a SYSTEM><a/>", "expected a whitespace not '>' at 1:19"},
    {"<a><!-- a -- b --></a>", "comment at 1:4 contains '--'"},
    {"<a><!-- a ---></a>", "comment at 1:4 contains '--'"},
    {"<a>x]]>y</a>", "']]>' at 1:5 is not allowed inside a character data"},
    {"<a/>x", "unknown token at 1:5"},
    {"<a/><b/>", "unknown token at 1:5"},
    {"<![CDATA[x]]><a/>", "unknown token at 1:1"},
    {"<a><!x></a>", "unknown token at 1:4"},
    {"<!DOCTYPE a [<!ENTITY e \"%x;\">]><a/>", "unknown token at 1:26"},
    {"<!DOCTYPE a><!DOCTYPE a><a/>", "unknown token at 1:13"},
    {"<a", "unexpected end of stream"},
    {"<a b=\"x", "unexpected end of stream"},
    {"<a><!-- x", "unexpected end of stream"},
    {"<a><![CDATA[x", "unexpected end of stream"},
    {"<!DOCTYPE a [<!ENTITY e \"<b>\">]><a>&e;</a>", "unexpected end of stream"},
    {"<a xmlns:p=\"\"/>", "the namespace prefix 'p' at 1:4 is bound to an empty URI"},
};

}  // namespace

// The input is streamed into both checks because the rows share one test and have no names of
// their own.
TEST(XmlErrors, MessagesAndPositions) {
    for (const ErrorCase& c : CASES) {
        auto r = parse(c.text);
        // An accepted input ends the whole test here, so the rows after it are not run. Going on
        // would read error() from a result that holds a document.
        ASSERT_FALSE(r) << "accepted: " << c.text;
        // A wrong message does not end the loop, so one run lists the mismatching rows up to the
        // first accepted input.
        EXPECT_EQ(r.error().message, c.message) << "input: " << c.text;
    }
}

TEST(XmlErrors, OffsetLineAndColumnAgree) {
    std::string_view text = "<a>\n  <b x='1' x='2'/>\n</a>";
    auto r = parse(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().offset, text.find("x='2'"));
    EXPECT_EQ(r.error().line, 2u);
    EXPECT_EQ(r.error().column, 12u);
    EXPECT_EQ(r.error().message, "attribute 'x' at 2:12 is already defined");
}

// Several inputs differ from a refused row in one detail: "<!---->" and a single hyphen are fine
// in comments while "--" is not, and xml may be declared with its own URI but with no other. The
// undeclared entity named inside the value of f does no harm because f is never referenced.
TEST(XmlErrors, AcceptedEdgeCases) {
    const char* ok[] = {
        "<a/>",
        "\xEF\xBB\xBF<a/>",
        "<?xml version=\"1.1\" encoding='ISO-8859-1' standalone='no' ?>\n<a/>\n",
        "<a b = '\"' c=\"'\" d='&gt;&#x10FFFF;'/>",
        "<a>]]&gt; ] ]] &#x9;</a>",
        "<a><!----><!-- - --></a><!-- after --><?pi?>",
        "<a xmlns:p=\"u\" xmlns=\"\"><p:b p:c=\"1\" c=\"2\"/></a>",
        "<a xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" xml:lang=\"en\"/>",
        "<!DOCTYPE a PUBLIC \"-//A//B\" \"b.dtd\" [<!NOTATION n PUBLIC \"x\"><!ELEMENT a ((b|c)*,d?)>"
        "<!ATTLIST a n NOTATION (n) #IMPLIED t (x|y) #FIXED 'x'><?p x?><!-- c -->]><a/>",
        "<!DOCTYPE a [<!ENTITY e SYSTEM \"x\" NDATA n><!ENTITY f \"&undeclared;\">]><a/>",
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"p.ent\"> %p;]><a/>",
        "<\xC3\xA9l\xC3\xA8ve a\xCC\x81=\"1\"/>",
        "<a></a >",
    };
    for (const char* t : ok) {
        auto r = parse(t);
        // The message is read only when parsing failed, and the loop then continues with the next
        // input.
        EXPECT_TRUE(r) << t << " -> " << (r ? "" : r.error().message);
    }
}
