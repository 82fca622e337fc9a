/*
 * Parses literal documents and checks the resulting tree: node kinds and order, source ranges,
 * names and namespaces, decoded values, navigation, entity expansion and the limits on nesting and
 * expansion. Inputs that must parse mostly go through a helper that yields the document or ends
 * the program. Ranges are byte offsets into the source, so a second helper cuts the source at a
 * range and the tests compare the piece with what was written. Decoded values are checked apart
 * from ranges, since the two differ wherever references or line breaks are involved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmlparse/xml.hpp"

using namespace vesk::xml;

namespace {

// ASSERT macros return without a value and so cannot be used in a function that returns a
// Document. The failed EXPECT therefore prints the message and the input first, and abort() then
// stops the run, later tests included.
Document must_parse(std::string_view text, const ParseOptions& opts = {}) {
    auto r = parse(text, opts);
    EXPECT_TRUE(r) << (r ? "" : r.error().message) << "\n  in: " << text;
    if (!r) std::abort();
    return std::move(r).document();
}

// The end of a span is exclusive: its size is taken from start, so the byte at end is not part of
// the piece.
std::string_view slice(std::string_view text, Span s) { return text.substr(s.start, s.size()); }

}  // namespace

TEST(XmlTree, ElementRangesAndStartTagEnd) {
    std::string_view text = "<odoo>\n  <record id=\"r\" model=\"m\">\n    <field name=\"a\"/>\n  </record>\n</odoo>\n";
    Document doc = must_parse(text);
    const Node* root = doc.root_element();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->is_element("odoo"));
    // The final line break follows "</odoo>" and is outside the root, hence one byte less than the
    // text.
    EXPECT_EQ(slice(text, root->range()), text.substr(0, text.size() - 1));
    const Node* rec = root->child_element("record");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(slice(text, rec->range()), "<record id=\"r\" model=\"m\">\n    <field name=\"a\"/>\n  </record>");
    // start_tag_end is the offset just past the ">" of the start tag, counted from the start of
    // the text, so the element's own start is subtracted to get a length.
    EXPECT_EQ(text.substr(rec->range().start, rec->start_tag_end() - rec->range().start), "<record id=\"r\" model=\"m\">");
    EXPECT_EQ(slice(text, rec->content_range()), "\n    <field name=\"a\"/>\n  ");
    const Node* field = rec->child_element("field");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->is_self_closing());
    EXPECT_EQ(slice(text, field->range()), "<field name=\"a\"/>");
    EXPECT_EQ(field->start_tag_end(), field->range().end);
    EXPECT_TRUE(field->content_range().empty());
    // For a self-closing element the empty content range lies behind the "/>", not inside the tag.
    // Code that inserts content at that offset would put it after the element, so it has to look
    // at is_self_closing() first.
    EXPECT_EQ(field->content_range().start, field->range().end);
    EXPECT_FALSE(rec->is_self_closing());
}

TEST(XmlTree, AttributesInOrderWithSpans) {
    std::string_view text = "<a  x = 'one' y=\"t&amp;w&#x41;\"\n   z=\"a\tb\r\nc\" xmlns:p=\"urn:p\" p:q=\"v\" xmlns=\"urn:d\"/>";
    Document doc = must_parse(text);
    const Node* a = doc.root_element();
    auto attrs = a->attributes();
    // Six items are written in the tag, but the two xmlns declarations are kept in their own list
    // and do not count as attributes.
    ASSERT_EQ(attrs.size(), 4u);
    EXPECT_EQ(attrs[0].qualified_name, "x");
    EXPECT_EQ(attrs[0].value, "one");
    // The range runs from the name to the closing quote, with the spaces around "="; the value
    // range leaves out the quotes.
    EXPECT_EQ(slice(text, attrs[0].range), "x = 'one'");
    EXPECT_EQ(slice(text, attrs[0].value_range), "one");
    EXPECT_EQ(attrs[1].value, "t&wA");
    // The value range covers the raw source, here 13 bytes, while the decoded value "t&wA" has 4.
    // Offsets within the value therefore cannot be added to the start of the range.
    EXPECT_EQ(slice(text, attrs[1].value_range), "t&amp;w&#x41;");
    EXPECT_EQ(attrs[2].value, "a b c");  // tab and CRLF each become one space
    EXPECT_EQ(attrs[3].qualified_name, "p:q");
    EXPECT_EQ(attrs[3].local_name, "q");
    EXPECT_EQ(attrs[3].prefix, "p");
    EXPECT_EQ(attrs[3].namespace_uri, "urn:p");
    EXPECT_EQ(attrs[0].namespace_uri, "");  // the default namespace does not apply to attributes
    auto decls = a->namespace_declarations();
    ASSERT_EQ(decls.size(), 2u);
    EXPECT_EQ(decls[0].prefix, "p");
    EXPECT_EQ(decls[0].uri, "urn:p");
    EXPECT_EQ(slice(text, decls[0].range), "xmlns:p=\"urn:p\"");
    EXPECT_EQ(decls[1].prefix, "");
    EXPECT_EQ(decls[1].uri, "urn:d");
    EXPECT_EQ(a->namespace_uri(), "urn:d");
    EXPECT_FALSE(a->is_element("a"));  // has a namespace
    EXPECT_TRUE(a->is_element("urn:d", "a"));
    ASSERT_NE(a->attribute("q"), nullptr);
    EXPECT_EQ(a->attribute("urn:p", "q")->value, "v");
    // An empty URI asks for an attribute in no namespace and does not match p:q, while the lookup
    // by "q" alone above finds it whatever its namespace.
    EXPECT_EQ(a->attribute("", "q"), nullptr);
    EXPECT_EQ(a->attribute_value("y"), "t&wA");
    EXPECT_FALSE(a->attribute_value("missing").has_value());
    // A ">" inside a value does not end the start tag.
    std::string_view t2 = "<r><field domain=\"[('a','>',1)]\"/></r>";
    Document d2 = must_parse(t2);
    const Node* f = d2.root_element()->first_child_element();
    // "</r>" takes the last 4 bytes, so this is the offset right after the field's "/>".
    EXPECT_EQ(f->start_tag_end(), t2.size() - 4);
}

TEST(XmlTree, NamespacesScopeAndPrefixes) {
    std::string_view text =
        "<t:templates xmlns:t=\"urn:t\" xmlns=\"urn:h\"><div><t:x xmlns:t=\"urn:other\"/><span xmlns=\"\"/></div>"
        "<t:y xml:space=\"preserve\"/></t:templates>";
    Document doc = must_parse(text);
    const Node* root = doc.root_element();
    EXPECT_EQ(root->qualified_name(), "t:templates");
    EXPECT_EQ(root->local_name(), "templates");
    EXPECT_EQ(root->prefix(), "t");
    EXPECT_EQ(root->namespace_uri(), "urn:t");
    const Node* div = root->first_child_element();
    EXPECT_EQ(div->namespace_uri(), "urn:h");
    const Node* x = div->first_child_element();
    // A declaration already applies to the name of the element that carries it, so t means
    // "urn:other" for this element itself.
    EXPECT_EQ(x->namespace_uri(), "urn:other");
    const Node* span = x->next_sibling_element();
    // xmlns="" cancels the inherited default "urn:h" and leaves the element in no namespace.
    EXPECT_EQ(span->namespace_uri(), "");
    EXPECT_TRUE(span->is_element("span"));
    const Node* y = div->next_sibling_element();
    EXPECT_EQ(y->namespace_uri(), "urn:t");  // inner redeclaration went out of scope
    // The xml prefix is bound without any declaration in the document.
    EXPECT_EQ(y->attributes()[0].namespace_uri, XML_NAMESPACE);
}

TEST(XmlTree, TextCommentsAndInstructions) {
    std::string_view text =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- head -->\n<?pi  some value?>"
        "<a>x&lt;<![CDATA[<y>]]>z\r\n&#xE9;<!--c--><?t?> <b/>tail</a><!--after-->";
    Document doc = must_parse(text);
    // The byte order mark takes 3 bytes. It is skipped as content but still counted in offsets, so
    // ranges fit the text as it was passed in.
    EXPECT_EQ(doc.content_start(), 3u);
    std::vector<NodeKind> top;
    for (const Node& n : doc.root().children()) top.push_back(n.kind());
    // The XML declaration and the line breaks between top-level items produce no nodes. Inside an
    // element white space is kept, as the " " child further down shows.
    EXPECT_EQ(top, (std::vector<NodeKind>{NodeKind::Comment, NodeKind::ProcessingInstruction, NodeKind::Element,
                                          NodeKind::Comment}));
    const Node& head = *doc.root().first_child();
    EXPECT_EQ(head.text(), " head ");
    EXPECT_EQ(slice(text, head.range()), "<!-- head -->");
    const Node* pi = head.next_sibling();
    EXPECT_EQ(pi->pi_target(), "pi");
    EXPECT_EQ(pi->text(), "some value");
    const Node* a = doc.root_element();
    std::vector<std::string> kids;
    for (const Node& c : a->children()) kids.push_back(std::string(c.is_text() ? c.text() : c.is_element() ? "<" + std::string(c.local_name()) + ">" : c.is_comment() ? "#c" : "#pi"));
    // Characters, references and CDATA sections that touch form one text node, and CRLF becomes a
    // single line feed. A comment or instruction ends the run.
    EXPECT_EQ(kids, (std::vector<std::string>{"x<<y>z\n\xC3\xA9", "#c", "#pi", " ", "<b>", "tail"}));
    const Node* text0 = a->first_child();
    EXPECT_EQ(slice(text, text0->range()), "x&lt;<![CDATA[<y>]]>z\r\n&#xE9;");
    EXPECT_EQ(a->first_text(), "x<<y>z\n\xC3\xA9");
    // Joins the text below the element, "x<<y>z\né", " " and "tail", and takes nothing from the
    // comment or the instruction.
    EXPECT_EQ(a->text_content(), "x<<y>z\n\xC3\xA9 tail");
    const Node* pi2 = text0->next_sibling()->next_sibling();
    EXPECT_EQ(pi2->pi_target(), "t");
    EXPECT_EQ(pi2->text(), "");
}

TEST(XmlTree, NavigationAndDocumentOrder) {
    std::string_view text = "<r><a><b/><c>t</c></a><d/></r>";
    Document doc = must_parse(text);
    std::vector<std::string> order;
    for (const Node& n : doc.nodes())
        order.push_back(n.is_document() ? "#doc" : n.is_text() ? std::string(n.text()) : std::string(n.local_name()));
    EXPECT_EQ(order, (std::vector<std::string>{"#doc", "r", "a", "b", "c", "t", "d"}));
    // A node's id is its index in nodes(), which is in document order with the document node at 0.
    for (std::uint32_t i = 0; i < doc.nodes().size(); ++i) EXPECT_EQ(doc.nodes()[i].id(), i);
    const Node* r = doc.root_element();
    const Node* a = r->first_child();
    // The descendants are b, c and the text t; subtree() counts a itself as well.
    EXPECT_EQ(a->descendants().size(), 3u);
    EXPECT_EQ(a->subtree().size(), 4u);
    EXPECT_EQ(a->parent(), r);
    EXPECT_EQ(r->parent(), &doc.root());
    // The root element's parent is the document node, which is no element, so parent_element()
    // gives null where parent() does not.
    EXPECT_EQ(r->parent_element(), nullptr);
    EXPECT_EQ(a->next_sibling()->local_name(), "d");
    EXPECT_EQ(a->next_sibling()->prev_sibling(), a);
    EXPECT_EQ(a->last_child()->local_name(), "c");
    EXPECT_EQ(r->child_elements().count(), 2u);
    EXPECT_EQ(a->child_elements("c").count(), 1u);
    EXPECT_TRUE(r->contains(*a->last_child()->first_child()));
    EXPECT_FALSE(a->contains(*r));
    // The document node has depth 0, so r is 1, a is 2 and b is 3.
    EXPECT_EQ(r->depth(), 1u);
    EXPECT_EQ(a->first_child()->depth(), 3u);
    EXPECT_EQ(doc.element_at(text.find("t</c>"))->local_name(), "c");
    EXPECT_EQ(doc.element_at(text.find("<d/>") + 1)->local_name(), "d");
    // The offset one past the last byte belongs to no element and gives null.
    EXPECT_EQ(doc.element_at(static_cast<std::uint32_t>(text.size())), nullptr);
    const Node* found = r->find_child([](const Node& n) { return n.is_element("d"); });
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->local_name(), "d");
    // Moving the document keeps node pointers valid.
    Document moved = std::move(doc);
    EXPECT_EQ(moved.root_element(), r);
    EXPECT_EQ(r->child_element("d"), found);
}

TEST(XmlTree, InternalEntitiesExpand) {
    std::string_view text =
        "<!DOCTYPE r [\n<!ENTITY e \"v&amp;\">\n<!ENTITY el \"<b x='&e;'>in</b>\">\n"
        "<!ENTITY ch \"&#38;#60;\">\n<!ENTITY % p \"<!ENTITY q 'Q'>\"> %p;\n<!ENTITY ext SYSTEM \"x.ent\">\n"
        "<!ELEMENT r (#PCDATA|b)*>\n<!ATTLIST r a CDATA #IMPLIED k (x|y) 'x'>\n]>\n"
        "<r a=\"[&e;]\">1&e;2&el;3&ch;&q;&ext;</r>";
    Document doc = must_parse(text);
    ASSERT_TRUE(doc.doctype_range());
    EXPECT_EQ(text.substr(doc.doctype_range()->start, 9), "<!DOCTYPE");
    const Node* r = doc.root_element();
    EXPECT_EQ(r->attribute_value("a"), "[v&]");
    auto kids = r->children();
    auto it = kids.begin();
    // The text from an entity joins the text around it: "1", then "v&" from e, then "2".
    EXPECT_EQ(it->text(), "1v&2");
    ++it;
    ASSERT_TRUE(it->is_element("b"));
    EXPECT_EQ(it->attribute_value("x"), "v&");
    std::size_t ref = text.find("&el;");
    // Nodes made from an entity have no place of their own in the source, so b gets the range of
    // the reference "&el;", 4 bytes. Slicing by that range gives the reference, not the markup.
    EXPECT_EQ(it->range(), (Span{static_cast<std::uint32_t>(ref), static_cast<std::uint32_t>(ref + 4)}));
    EXPECT_EQ(it->first_text(), "in");
    ++it;
    // The value of ch becomes "&#60;" when it is declared, and that becomes "<" as plain text when
    // it is used. q exists only because %p; was expanded in the DTD, and the external entity ext
    // adds nothing.
    EXPECT_EQ(it->text(), "3<Q");
    ++it;
    EXPECT_EQ(it, kids.end());
}

TEST(XmlTree, LineColumn) {
    std::string_view text = "ab\n\xC3\xA9x\n";
    EXPECT_EQ(line_column(text, 0), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
    EXPECT_EQ(line_column(text, 3), (std::pair<std::uint32_t, std::uint32_t>{2, 1}));
    // Columns count characters, not bytes: the two bytes of é at offsets 3 and 4 are one column,
    // so x at offset 5 is in column 2.
    EXPECT_EQ(line_column(text, 5), (std::pair<std::uint32_t, std::uint32_t>{2, 2}));
    EXPECT_EQ(line_column(text, 7), (std::pair<std::uint32_t, std::uint32_t>{3, 1}));
    // An offset beyond the text is treated as its end, here offset 7.
    EXPECT_EQ(line_column(text, 100), (std::pair<std::uint32_t, std::uint32_t>{3, 1}));
    // The byte order mark takes up no column.
    EXPECT_EQ(line_column("\xEF\xBB\xBFz", 3), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
}

TEST(XmlTree, DeepNestingIsAnErrorNotACrash) {
    std::string deep;
    for (int i = 0; i < 256; ++i) deep += "<a>";
    for (int i = 0; i < 256; ++i) deep += "</a>";
    EXPECT_TRUE(parse(deep));
    // One more level makes 257. The tag that exceeds the limit starts after 256 tags of 3 bytes,
    // at offset 768, which is column 769.
    std::string deeper = "<a>" + deep + "</a>";
    auto r = parse(deeper);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the element nesting is deeper than 256 at 1:769");
    std::string huge;
    for (int i = 0; i < 200000; ++i) huge += "<a>";
    // These tags are never closed either, so the input fails in any case; what matters is that the
    // call returns an error instead of exhausting the stack.
    EXPECT_FALSE(parse(huge));
    ParseOptions loose;
    // With the limit out of the way, 100000 levels must parse, and the document must also be
    // destroyed, without running out of stack. The count is the elements plus the document node.
    loose.max_depth = 1u << 30;
    std::string big;
    for (int i = 0; i < 100000; ++i) big += "<a>";
    for (int i = 0; i < 100000; ++i) big += "</a>";
    auto ok = parse(big, loose);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok.document().nodes().size(), 100001u);
}

TEST(XmlTree, EntityBombFailsCleanly) {
    std::string bomb = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    std::string prev = "lol";
    for (int i = 1; i <= 9; ++i) {
        std::string name = "lol" + std::to_string(i);
        bomb += "<!ENTITY " + name + " \"";
        // Each level refers ten times to the one before, so lol9 stands for 10^9 copies of "lol",
        // about 3 GB. No entity refers to itself, yet the input is refused with the loop message.
        for (int k = 0; k < 10; ++k) bomb += "&" + prev + ";";
        bomb += "\">";
        prev = name;
    }
    bomb += "]><lolz a=\"&lol9;\">&lol9;</lolz>";
    auto r = parse(bomb);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("a possible entity reference loop is detected at 1:"), std::string::npos)
        << r.error().message;
    // The same declarations without the attribute, so that the expansion in element content is
    // refused too and not only the one in attribute values.
    auto t = parse(bomb.substr(0, bomb.find("]>")) + "]><lolz>&lol9;</lolz>");
    ASSERT_FALSE(t);
}

TEST(XmlTree, RefusedDoctype) {
    ParseOptions strict;
    strict.allow_dtd = false;
    auto r = parse("<?xml version=\"1.0\"?>\n<!DOCTYPE a><a/>", strict);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "a document type declaration is not allowed at 2:1");
    // The declaration takes 21 bytes and the line break one, so the DOCTYPE starts at offset 22.
    EXPECT_EQ(r.error().offset, 22u);
    EXPECT_EQ(r.error().line, 2u);
    // The predefined entities need no DTD and keep working when one is forbidden.
    EXPECT_TRUE(parse("<a>&amp;</a>", strict));
    EXPECT_TRUE(parse("<!DOCTYPE a><a/>"));
}
