/*
 * Checks how architecture text becomes an ArchTree and how that tree is then read and edited. The
 * text goes through ArchTree::parse inside a ViewDef, whose id supplies the module for "%(...)"
 * references, and the outcome is compared through canonical_text. Nodes are plain numbers within
 * their own tree, with 0 as the Document node, so the editing tests collect child numbers once and
 * reuse them after relinking. The last test takes the same path at a depth of 200000.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.hpp"
#include "xpath/arch_tree.hpp"

using namespace vesk::xpath;
using vesk::xpath::testing::tree_of;

namespace {

// Folds a failed parse into nullopt, so that a table can state "no tree" and an expected text in
// one column. The id matters where references are qualified: the default one makes the module
// "sale".
std::optional<std::string> canon_of(std::optional<std::string> arch, std::string id = "sale.view") {
    auto t = ArchTree::parse(ViewDef{.id = std::move(id), .arch = std::move(arch)});
    if (!t) return std::nullopt;
    return canonical_text(*t);
}

}  // namespace

TEST(ArchTreeParse, Shapes) {
    struct Case {
        std::optional<std::string> arch;
        std::optional<std::string> want;  // canonical text, none: no tree
    };
    // An absent, empty or malformed arch gives no tree, and so does a DOCTYPE, with or without
    // entities. An "__arch__" wrapper gives way to its one element child, becomes "data" when it
    // has several, and gives no tree when it has none, even if it holds text.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"<form><a>", std::nullopt},
        {"<!DOCTYPE form [<!ENTITY e 'x'>]><form>&e;</form>", std::nullopt},
        {"<!DOCTYPE form><form/>", std::nullopt},
        {"<__arch__/>", std::nullopt},
        {"<__arch__> text only <!-- c --></__arch__>", std::nullopt},
        {"<__arch__>\n  <form string=\"F\"><sheet/></form>\n</__arch__>", "<form string=\"F\"><sheet/></form>"},
        {"<__arch__>\n<xpath expr=\".\"/>\n<field name=\"a\"/>\n</__arch__>",
         "<data>\n<xpath expr=\".\"/>\n<field name=\"a\"/>\n</data>"},
        {"<t t-name=\"x\"><div/></t>", "<t t-name=\"x\"><div/></t>"},
        // Comments and processing instructions dropped, blank text kept.
        {"<form><!-- c --><?pi x?>\n  <a/>  </form>", "<form>\n  <a/>  </form>"},
        // Local names; namespace declarations are not attributes.
        {"<f:form xmlns:f=\"urn:f\" xmlns=\"urn:d\" f:a=\"1\" b=\"2\"><f:x/></f:form>", "<form a=\"1\" b=\"2\"><x/></form>"},
        // References resolved; CDATA joins the text around it.
        {"<a t=\"&lt;&#65;\">x<![CDATA[<y>]]>z</a>", "<a t=\"&lt;A\">x&lt;y&gt;z</a>"},
    };
    for (const Case& c : cases) EXPECT_EQ(canon_of(c.arch), c.want) << (c.arch ? *c.arch : "(none)");
}

TEST(ArchTreeParse, PercentReferencesQualifiedAndMovedLast) {
    // Attributes holding "%(" go behind the others: type comes first, then name, b, c and d in
    // their old order. b already names a module and c has no closing bracket, so both move with
    // their values unchanged.
    EXPECT_EQ(canon_of("<form><button name=\"%(act)d\" type=\"action\" b=\"%(stock.x)d\" c=\"%(open\" d=\"%()d\"/></form>"),
              "<form><button type=\"action\" name=\"%(sale.act)d\" b=\"%(stock.x)d\" c=\"%(open\" d=\"%(sale.)d\"/></form>");
    // The module is the id's text before its first "."; an id without one gives an empty module.
    EXPECT_EQ(canon_of("<a x=\"%(r)s and %(o.r)s %(q)s\"/>", "web.a.b"), "<a x=\"%(web.r)s and %(o.r)s %(web.q)s\"/>");
    EXPECT_EQ(canon_of("<a x=\"%(r)s\"/>", "plain"), "<a x=\"%(.r)s\"/>");
}

TEST(ArchTreeParse, QualifyPercentRefs) {
    std::vector<std::pair<std::string_view, std::string_view>> attrs = {
        {"a", "plain"}, {"b", "%(x)d"}, {"c", "%(x.y)d"}, {"d", "%(x"}, {"e", "%()d"}, {"f", "%(a%(b.c)"}};
    // The result lists the attributes containing "%(", changed or not, so "a" is left out while
    // "c" and "d" come back as they were.
    auto out = qualify_percent_refs(attrs, "sale");
    std::vector<std::pair<std::string, std::string>> want = {
        {"b", "%(sale.x)d"}, {"c", "%(x.y)d"}, {"d", "%(x"}, {"e", "%(sale.)d"}, {"f", "%(a%(b.c)"}};
    EXPECT_EQ(out, want);
}

TEST(ArchTree, ReadingOperations) {
    ArchTree t = tree_of("<form class=\"a b\"><g>x<h>y</h></g><e/>z</form>");
    std::uint32_t form = t.root_element();
    ASSERT_NE(form, ArchTree::NONE);
    EXPECT_EQ(t.parent(form), std::optional<std::uint32_t>(0));
    EXPECT_FALSE(t.parent(0).has_value());
    EXPECT_EQ(t.text(0), "xyz");
    EXPECT_EQ(t.text(form), "xyz");
    auto kids = t.element_children(form);
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(t.text(kids[1]), "");
    EXPECT_TRUE(t.descendants(kids[1]).empty());
    std::vector<std::string> names;
    // Text is quoted to tell it from element names. The list is in document order and leaves out
    // the starting node itself.
    for (std::uint32_t n : t.descendants(0)) names.push_back(t.is_text(n) ? "'" + std::string(t.own_text(n)) + "'" : std::string(t.name(n)));
    EXPECT_EQ(names, (std::vector<std::string>{"form", "g", "'x'", "h", "'y'", "e", "'z'"}));
    EXPECT_EQ(t.class_attribute(form), std::optional<std::string_view>("a b"));
    EXPECT_FALSE(t.class_attribute(kids[0]).has_value());
    EXPECT_FALSE(t.class_attribute(0).has_value());
    EXPECT_EQ(t.index_in_parent(kids[1]), 1u);
}

TEST(ArchTree, SetAttribute) {
    ArchTree t = tree_of("<a x=\"1\" y=\"2\" z=\"3\">t</a>");
    std::uint32_t a = t.root_element();
    // Setting an existing attribute also moves it to the end, hence the order y, z, x.
    t.set_attribute(a, "x", "9");
    EXPECT_EQ(canonical_text(t), "<a y=\"2\" z=\"3\" x=\"9\">t</a>");
    t.set_attribute(a, "missing", std::nullopt);
    EXPECT_EQ(canonical_text(t), "<a y=\"2\" z=\"3\" x=\"9\">t</a>");
    t.set_attribute(a, "z", std::nullopt);
    EXPECT_EQ(canonical_text(t), "<a y=\"2\" x=\"9\">t</a>");
    t.set_attribute(t.first_child(a), "q", "1");  // a Text node
    EXPECT_EQ(canonical_text(t), "<a y=\"2\" x=\"9\">t</a>");
    // A value viewed from the tree itself survives the pool growing.
    std::string_view own = *t.attribute(a, "y");
    t.set_attribute(a, "w", own);
    EXPECT_EQ(t.attribute(a, "w"), std::optional<std::string_view>("2"));
}

TEST(ArchTree, LinkingAndCopies) {
    ArchTree t = tree_of("<r><a/><b/><c/></r>");
    std::uint32_t r = t.root_element();
    auto k = t.element_children(r);
    t.append_child(r, k[0]);  // relinking under the same parent moves to the end
    EXPECT_EQ(canonical_text(t), "<r><b/><c/><a/></r>");
    // Without k[0] the children are b and c, so index 1 lies between them.
    t.insert_child(r, 1, k[0]);  // index counted after unlinking
    EXPECT_EQ(canonical_text(t), "<r><b/><a/><c/></r>");
    // An index past the end appends.
    t.insert_child(r, 99, k[1]);
    EXPECT_EQ(canonical_text(t), "<r><a/><c/><b/></r>");
    t.detach(k[2]);
    EXPECT_EQ(canonical_text(t), "<r><a/><b/></r>");
    EXPECT_FALSE(t.parent(k[2]).has_value());
    // The copy is unlinked and made of new nodes, so it can go below a, a child of the copied r,
    // without forming a cycle.
    std::uint32_t copy = t.copy_subtree(t, r);
    t.append_child(k[0], copy);
    EXPECT_EQ(canonical_text(t), "<r><a><r><a/><b/></r></a><b/></r>");

    ArchTree other = tree_of("<x y=\"1\">t<z/></x>");
    std::uint32_t c2 = t.copy_subtree(other, other.root_element());
    t.append_child(k[1], c2);
    EXPECT_EQ(canonical_text(t), "<r><a><r><a/><b/></r></a><b><x y=\"1\">t<z/></x></b></r>");
    // A copied tree is independent of the original.
    ArchTree clone = t;
    clone.set_attribute(clone.root_element(), "k", "v");
    EXPECT_EQ(canonical_text(t).find("k=\"v\""), std::string::npos);
}

TEST(ArchTree, DeepTreeWithoutRecursion) {
    constexpr int DEPTH = 200000;
    std::string arch;
    for (int i = 0; i < DEPTH; ++i) arch += "<d>";
    arch += "x";
    for (int i = 0; i < DEPTH; ++i) arch += "</d>";
    ArchTree t = tree_of(arch);
    EXPECT_EQ(t.text(0), "x");
    // The extra one is the Text node "x" inside the innermost element.
    EXPECT_EQ(t.descendants(0).size(), static_cast<std::size_t>(DEPTH) + 1);
    // A default tree already has its Document node 0, which the copy is linked to below.
    ArchTree copy;
    std::uint32_t c = copy.copy_subtree(t, t.root_element());
    copy.append_child(0, c);
    EXPECT_EQ(canonical_text(copy), canonical_text(t));
}
