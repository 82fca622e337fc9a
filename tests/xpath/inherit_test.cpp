/*
 * Checks how one specification element changes a target tree. locate_target finds the node it
 * addresses, by expression or by tag and attributes; spec_content then collects what is to be
 * inserted, and apply_spec combines the two according to the "position" attribute. The outcome is
 * Applied, NotFound or Invalid, and the tables compare the tree as well, because a single
 * specification that fails must leave it unchanged. A "data" group is the exception, as its
 * children take effect one after another. Target and specification are separate trees, so a node
 * number has meaning in just one of them.
 */
#include <gtest/gtest.h>

#include <string>

#include "helpers.hpp"
#include "xpath/inherit.hpp"

using namespace vesk::xpath;
using vesk::xpath::testing::tree_of;

namespace {

// The shared target: b has attributes that can be set, extended and removed, and g2 has a single
// child, so that removing c leaves an empty group.
constexpr std::string_view BASE =
    "<form string=\"F\">"
    "<sheet>"
    "<group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"b\" invisible=\"0\" class=\"a b\"/></group>"
    "<group name=\"g2\"><field name=\"c\"/></group>"
    "</sheet>"
    "</form>";

const char* result_name(ApplyResult r) {
    switch (r) {
        case ApplyResult::NotFound: return "NotFound";
        case ApplyResult::Invalid: return "Invalid";
        case ApplyResult::Applied: return "Applied";
    }
    return "?";
}

// Applies the one specification of `spec_arch` to `base` and gives the
// result name and the canonical text of the tree afterwards.
std::pair<std::string, std::string> run_spec(std::string_view base, std::string_view spec_arch) {
    ArchTree target = tree_of(base);
    // The specification belongs to another view id than the target, as an extension does in
    // practice.
    ArchTree spec = tree_of(spec_arch, "ext.view");
    ApplyResult r = apply_spec(target, spec, spec.root_element());
    // The tree is returned on failure too, so that callers can check that nothing was changed.
    return {result_name(r), canonical_text(target)};
}

// Describes the target as its name and the value of its first attribute, or reports the failure.
// Both x fields of the table below therefore read "field:x", so this label does not tell them
// apart.
std::string locate(std::string_view base, std::string_view spec_arch) {
    ArchTree target = tree_of(base);
    ArchTree spec = tree_of(spec_arch);
    LocateResult r = locate_target(target, spec, spec.root_element());
    switch (r.kind) {
        case LocateResult::Kind::NotFound: return "NotFound";
        case LocateResult::Kind::Invalid: return "Invalid";
        case LocateResult::Kind::Found: break;
    }
    std::string s(target.name(r.node));
    auto attrs = target.attributes(r.node);
    if (!attrs.empty()) s += ":" + std::string(attrs[0].second);
    return s;
}

}  // namespace

TEST(LocateTarget, Table) {
    // The two x fields and two groups test which of several matches is taken, and the div tests
    // how a class is compared.
    constexpr std::string_view V =
        "<form><sheet><group string=\"G\" col=\"2\"><field name=\"x\"/><div class=\"a b\"/></group>"
        "<group string=\"H\"><field name=\"x\" k=\"2\"/></group></sheet></form>";
    // For an expression the root element is the context: "." gives the form and "sheet/group"
    // starts from its children, while "form" finds nothing because the form has no child of that
    // name. "/" selects the Document, which is no element and so counts as NotFound, like
    // attributes and text. A number or string is no node-set at all and is Invalid, as is an
    // expression that is missing, blank or cannot be evaluated.
    struct Case {
        const char* spec;
        // The first match in document order is taken. In "(//group)[2] | //div" the div lies
        // within the first group, ahead of the second, so it wins although it is named last.
        const char* want;
    };
    // A field specification is matched by its name alone, so further attributes such as k do not
    // matter, and without a name it is Invalid. For other tags the attributes apart from
    // "position" and "version" must match: col="2" with string="H" fails, as no group has both.
    // Values are compared as whole strings, so the class "b a" does not match "a b". A bare tag
    // takes the first element of that name.
    const Case cases[] = {
        {"<xpath expr=\"//field[@name='x']\"/>", "field:x"},
        {"<xpath expr=\"//field[@name='x'][@k]\"/>", "field:x"},
        {"<xpath expr=\"//field/@name\"/>", "NotFound"},
        {"<xpath expr=\"//text()\"/>", "NotFound"},
        {"<xpath expr=\"count(//field)\"/>", "Invalid"},
        {"<xpath expr=\"string(.)\"/>", "Invalid"},
        {"<xpath expr=\".\"/>", "form"},
        {"<xpath expr=\"/\"/>", "NotFound"},
        {"<xpath expr=\"/form\"/>", "form"},
        {"<xpath expr=\"sheet/group\"/>", "group:G"},
        {"<xpath expr=\"form\"/>", "NotFound"},
        {"<xpath expr=\"//nothing\"/>", "NotFound"},
        {"<xpath/>", "Invalid"},
        {"<xpath expr=\"\"/>", "Invalid"},
        {"<xpath expr=\"  \"/>", "Invalid"},
        {"<xpath expr=\"//field[foo()]\"/>", "Invalid"},
        {"<xpath expr=\"//field[\"/>", "Invalid"},
        {"<xpath expr=\"(//group)[2] | //div\"/>", "div:a b"},
        {"<field name=\"x\"/>", "field:x"},
        {"<field name=\"x\" position=\"after\" k=\"2\"/>", "field:x"},
        {"<field position=\"after\"/>", "Invalid"},
        {"<field name=\"nope\"/>", "NotFound"},
        {"<group string=\"H\"/>", "group:H"},
        {"<group string=\"H\" position=\"inside\" version=\"7.0\"/>", "group:H"},
        {"<group col=\"2\" string=\"H\"/>", "NotFound"},
        {"<group/>", "group:G"},
        {"<div class=\"b a\"/>", "NotFound"},
        {"<div class=\"a b\"/>", "div:a b"},
        {"<form/>", "form"},
        {"<sheet position=\"before\"/>", "sheet"},
    };
    for (const Case& c : cases) EXPECT_EQ(locate(V, c.spec), c.want) << c.spec;
    // A field spec can target the root element itself.
    EXPECT_EQ(locate("<field name=\"r\"><field name=\"r\"/></field>", "<field name=\"r\" position=\"after\"/>"), "field:r");
}

// A record reference in an expression is read as the data file's loading
// leaves it: equal to the same reference in an attribute, both qualified
// with the module of their own view.
TEST(LocateTarget, RecordReferencesInExpressions) {
    // The target is parsed as a view of module "base", so its first button holds "%(base.act)d".
    // Qualifying also puts that name behind the type, which is why the button is labelled
    // "button:action" below.
    ArchTree target = tree_of(
        "<form><setting id=\"s1\"><button name=\"%(act)d\" type=\"action\"/></setting>"
        "<setting id=\"s2\"><button name=\"%(other.act)s\"/></setting></form>",
        "base.settings");
    struct Case {
        // Supplies the module for references without one: "%(act)d" means base.act in base.v and
        // finds the button, but ext.act in ext.v and finds nothing.
        const char* view;  // the id of the spec's view
        const char* expr;
        const char* want;
    };
    // The letter after the bracket does not count: "%(base.act)s" finds a name ending in "d", and
    // "%(other.act)d" one ending in "s". Quotes around the reference make no difference either. A
    // reference with no letter, with a doubled "%" or without brackets makes the expression
    // Invalid.
    const Case cases[] = {
        {"ext.v", "//button[@name=%(base.act)d]//ancestor::setting", "setting:s1"},
        {"base.v", "//button[@name=%(act)d]", "button:action"},
        {"ext.v", "//button[@name=%(act)d]", "NotFound"},
        {"ext.v", "//button[@name=%(base.act)s]", "button:action"},
        {"ext.v", "//button[@name='%(base.act)s']", "button:action"},
        {"ext.v", "//button[@name=%(other.act)d]/..", "setting:s2"},
        {"ext.v", "//button[@name!=%(base.act)d]/..", "setting:s2"},
        {"ext.v", "//button[@name=%(base.act)]", "Invalid"},
        {"ext.v", "//button[@name=%%(base.act)d]", "Invalid"},
        {"ext.v", "//button[@name=%base.act]", "Invalid"},
    };
    for (const Case& c : cases) {
        // The expression is pasted into a double-quoted attribute, so the table can use just
        // single quotes inside it.
        ArchTree spec = tree_of("<xpath expr=\"" + std::string(c.expr) + "\"/>", c.view);
        LocateResult r = locate_target(target, spec, spec.root_element());
        // Reading the first attribute needs a target that has one, which holds for the buttons and
        // settings of this tree.
        std::string got = r.kind == LocateResult::Kind::NotFound  ? "NotFound"
                          : r.kind == LocateResult::Kind::Invalid ? "Invalid"
                                                                  : std::string(target.name(r.node)) + ":" +
                                                                        std::string(target.attributes(r.node)[0].second);
        EXPECT_EQ(got, c.want) << c.view << " " << c.expr;
    }
}

TEST(LocateTarget, TreeWithoutRootElement) {
    ArchTree target;  // only the Document node
    // With three children the wrapper stays as the root element, and its children are used as
    // separate specifications.
    ArchTree spec = tree_of("<__arch__><xpath expr=\".\"/><field name=\"a\"/><group/></__arch__>");
    auto specs = spec.element_children(spec.root_element());
    // Without a root element an expression is Invalid, whereas the field and tag specifications
    // search an empty tree and find nothing.
    EXPECT_EQ(locate_target(target, spec, specs[0]), LocateResult::invalid());
    EXPECT_EQ(locate_target(target, spec, specs[1]), LocateResult::not_found());
    EXPECT_EQ(locate_target(target, spec, specs[2]), LocateResult::not_found());
}

// Without a position the content goes inside, behind the existing children. Blank text between the
// content's elements is dropped, but text with something in it keeps its surrounding blanks, as
// "Hello" does. "after" and "before" both keep the content in its written order: n1 comes ahead of
// n2 on either side.
TEST(ApplySpec, Positions) {
    // "replace" puts the content where the target was, so empty content removes it. The first text
    // that is "$0" apart from blanks is exchanged for the target itself: with a div and a p each
    // holding "$0", field c goes into the div and the p keeps its text. An xpath with mode "inner"
    // replaces the children instead and leaves "$0" as ordinary text, while "Inner" is not
    // recognised and replaces the whole target.
    struct Case {
        const char* spec;
        // The target is looked for before the position is judged: "bogus" on the missing field zz
        // is NotFound, while "Inside" or an empty position on the existing field a is Invalid. The
        // spelling of a position must match in case.
        const char* result;
        // For the root element, "before", "after" and "replace" give NotFound and change nothing,
        // and so does "replace" with mode "inner", although that would keep the root in place.
        // "inside" does work there.
        const char* tree;  // empty: unchanged
    };
    // With "attributes", an attribute element without text removes the named attribute. One with
    // text sets it and moves it to the end, so setting b's invisible to 1 puts it behind class.
    // The text of nested elements counts and blanks are kept, giving " x y" for new. Children with
    // another name or without a name attribute are passed over together with loose text, and the
    // result is still Applied.
    const Case cases[] = {
        // inside, the default
        {"<group name=\"g2\"><field name=\"d\"/></group>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"b\" invisible=\"0\" class=\"a b\"/></group>"
         "<group name=\"g2\"><field name=\"c\"/><field name=\"d\"/></group></sheet></form>"},
        {"<xpath expr=\"//group[@name='g2']\" position=\"inside\">\n  <field name=\"d\"/>\n  Hello\n  <field name=\"e\"/>\n</xpath>",
         "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"b\" invisible=\"0\" class=\"a b\"/></group>"
         "<group name=\"g2\"><field name=\"c\"/><field name=\"d\"/>\n  Hello\n  <field name=\"e\"/></group></sheet></form>"},
        // after and before
        {"<field name=\"a\" position=\"after\"><field name=\"n1\"/><field name=\"n2\"/></field>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"n1\"/><field name=\"n2\"/>"
         "<field name=\"b\" invisible=\"0\" class=\"a b\"/></group><group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        {"<field name=\"b\" position=\"before\"><field name=\"n1\"/><field name=\"n2\"/></field>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"n1\"/><field name=\"n2\"/>"
         "<field name=\"b\" invisible=\"0\" class=\"a b\"/></group><group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        {"<xpath expr=\"//sheet\" position=\"before\"><header/></xpath>", "Applied",
         "<form string=\"F\"><header/><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"b\" invisible=\"0\" class=\"a b\"/></group>"
         "<group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        // replace
        {"<group name=\"g1\" position=\"replace\"/>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        {"<group name=\"g1\" position=\"replace\">$0</group>", "Applied", ""},
        {"<group name=\"g1\" position=\"replace\">  $0\n</group>", "Applied", ""},
        {"<field name=\"c\" position=\"replace\"><div class=\"w\">$0</div></field>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"b\" invisible=\"0\" class=\"a b\"/></group>"
         "<group name=\"g2\"><div class=\"w\"><field name=\"c\"/></div></group></sheet></form>"},
        {"<field name=\"c\" position=\"replace\"><div>$0</div><p>$0</p></field>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"b\" invisible=\"0\" class=\"a b\"/></group>"
         "<group name=\"g2\"><div><field name=\"c\"/></div><p>$0</p></group></sheet></form>"},
        {"<field name=\"c\" position=\"replace\"><b/>$0<i/></field>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"b\" invisible=\"0\" class=\"a b\"/></group>"
         "<group name=\"g2\"><b/><field name=\"c\"/><i/></group></sheet></form>"},
        {"<field name=\"a\" position=\"replace\"><field name=\"a2\"/></field>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a2\"/><field name=\"b\" invisible=\"0\" class=\"a b\"/></group>"
         "<group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        {"<xpath expr=\"//group[@name='g1']\" position=\"replace\" mode=\"inner\"><field name=\"z\"/>$0</xpath>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"z\"/>$0</group>"
         "<group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        {"<xpath expr=\"//group[@name='g1']\" position=\"replace\" mode=\"Inner\"/>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        // Other attributes of a tag specification must match, `mode` included.
        {"<group name=\"g1\" position=\"replace\" mode=\"inner\"/>", "NotFound", ""},
        {"<group name=\"g1\" string=\"One\" position=\"replace\"/>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        // the root element has no parent to insert into
        {"<xpath expr=\".\" position=\"after\"><x/></xpath>", "NotFound", ""},
        {"<form position=\"before\"><x/></form>", "NotFound", ""},
        {"<xpath expr=\"/form\" position=\"replace\"><x/></xpath>", "NotFound", ""},
        {"<xpath expr=\".\" position=\"replace\" mode=\"inner\"><x/></xpath>", "NotFound", ""},
        {"<xpath expr=\".\"><x/></xpath>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"b\" invisible=\"0\" class=\"a b\"/></group>"
         "<group name=\"g2\"><field name=\"c\"/></group></sheet><x/></form>"},
        // positions
        {"<field name=\"a\" position=\"Inside\"><x/></field>", "Invalid", ""},
        {"<field name=\"a\" position=\"\"><x/></field>", "Invalid", ""},
        {"<field name=\"zz\" position=\"bogus\"><x/></field>", "NotFound", ""},
        {"<xpath expr=\"//field[\" position=\"after\"><x/></xpath>", "Invalid", ""},
        // attributes
        {"<field name=\"b\" position=\"attributes\"><attribute name=\"invisible\"/></field>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"b\" class=\"a b\"/></group>"
         "<group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        {"<field name=\"b\" position=\"attributes\"><attribute name=\"invisible\">1</attribute><attribute name=\"new\"> <b>x</b> y</attribute></field>",
         "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"b\" class=\"a b\" invisible=\"1\" new=\" x y\"/></group>"
         "<group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        {"<field name=\"b\" position=\"attributes\"><attribute name=\"class\" add=\"b c\" separator=\" \"/></field>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"b\" invisible=\"0\" class=\"a b b c\"/></group>"
         "<group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        {"<field name=\"b\" position=\"attributes\"><attribute name=\"class\" remove=\"a\" separator=\" \"/></field>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"b\" invisible=\"0\" class=\"b\"/></group>"
         "<group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        {"<field name=\"b\" position=\"attributes\"><attribute name=\"class\" remove=\"a b\" separator=\" \"/></field>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"b\" invisible=\"0\"/></group>"
         "<group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        {"<field name=\"a\" position=\"attributes\"><attribute name=\"context\" add=\" x ,, y,\"/><attribute name=\"t\" remove=\"q\"/></field>",
         "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\" context=\"x,y\"/><field name=\"b\" invisible=\"0\" class=\"a b\"/></group>"
         "<group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        {"<field name=\"b\" position=\"attributes\"><attribute name=\"class\" add=\"a\" remove=\"a\" separator=\" \"/></field>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"b\" invisible=\"0\" class=\"b a\"/></group>"
         "<group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        {"<field name=\"b\" position=\"attributes\"><attribute name=\"class\" add=\"c\" separator=\"\"/></field>", "Applied",
         "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><field name=\"b\" invisible=\"0\" class=\"abc\"/></group>"
         "<group name=\"g2\"><field name=\"c\"/></group></sheet></form>"},
        {"<field name=\"b\" position=\"attributes\"><attr name=\"x\">1</attr><attribute>1</attribute>text</field>", "Applied", ""},
    };
    // "add" and "remove" treat the value as a list. Without a separator it is split at commas,
    // trimmed and freed of empty parts, so " x ,, y," becomes "x,y". Removal comes before adding:
    // "a b" with "a" both removed and added gives "b a". Adding does not look for duplicates,
    // hence "a b b c". A list left empty drops the attribute, and removing from an absent one
    // creates nothing. An empty separator splits "a b" at the blank and joins without one, so
    // adding c gives "abc".
    for (const Case& c : cases) {
        // BASE is parsed anew for each case, so no case sees the changes of another.
        auto [result, tree] = run_spec(BASE, c.spec);
        EXPECT_EQ(result, c.result) << c.spec;
        // An empty expectation means equal to BASE. That covers the failures and also replacements
        // such as a lone "$0", which are Applied but put the target back where it was.
        EXPECT_EQ(tree, *c.tree ? std::string(c.tree) : canonical_text(tree_of(BASE))) << c.spec;
    }
}

TEST(ApplySpec, Moves) {
    // Here d lies below c, so that c can be asked to move under its own descendant.
    constexpr std::string_view V = "<r><a id=\"a\"/><b id=\"b\"/><c id=\"c\"><d id=\"d\"/></c></r>";
    struct Case {
        const char* spec;
        const char* result;
        const char* tree;  // empty: unchanged
    };
    // To put a after b, the index is b's 1 plus 1. Taking a out leaves b and c, so index 2 is the
    // end and a lands behind c. With a placed after itself the index is 1, which lies between b
    // and c once a is out. Moving d from below c shifts nothing at the upper level, so d and e
    // follow a directly.
    const Case cases[] = {
        {"<xpath expr=\"//c\" position=\"inside\"><xpath expr=\"//a\" position=\"move\"/></xpath>", "Applied",
         "<r><b id=\"b\"/><c id=\"c\"><d id=\"d\"/><a id=\"a\"/></c></r>"},
        // The insertion index is taken before the move: one place further on.
        {"<xpath expr=\"//b\" position=\"after\"><xpath expr=\"//a\" position=\"move\"/></xpath>", "Applied",
         "<r><b id=\"b\"/><c id=\"c\"><d id=\"d\"/></c><a id=\"a\"/></r>"},
        {"<xpath expr=\"//a\" position=\"before\"><xpath expr=\"//c\" position=\"move\"/></xpath>", "Applied",
         "<r><c id=\"c\"><d id=\"d\"/></c><a id=\"a\"/><b id=\"b\"/></r>"},
        {"<xpath expr=\"//a\" position=\"after\"><xpath expr=\"//d\" position=\"move\"/><e/></xpath>", "Applied",
         "<r><a id=\"a\"/><d id=\"d\"/><e/><b id=\"b\"/><c id=\"c\"/></r>"},
        // Children and other attributes of the move element play no part.
        {"<xpath expr=\"//a\" position=\"inside\"><b id=\"b\" position=\"move\"><x/></b></xpath>", "Applied",
         "<r><a id=\"a\"><b id=\"b\"/></a><c id=\"c\"><d id=\"d\"/></c></r>"},
        {"<xpath expr=\"//c\" position=\"replace\"><xpath expr=\"//d\" position=\"move\"/></xpath>", "Applied",
         "<r><a id=\"a\"/><b id=\"b\"/><d id=\"d\"/></r>"},
        // Onto itself.
        {"<xpath expr=\"//a\" position=\"after\"><xpath expr=\"//a\" position=\"move\"/></xpath>", "Applied",
         "<r><b id=\"b\"/><a id=\"a\"/><c id=\"c\"><d id=\"d\"/></c></r>"},
        {"<xpath expr=\"//a\" position=\"before\"><xpath expr=\"//a\" position=\"move\"/></xpath>", "Applied", ""},
        {"<xpath expr=\"//a\" position=\"replace\"><xpath expr=\"//a\" position=\"move\"/></xpath>", "Applied", ""},
        {"<xpath expr=\"//a\" position=\"inside\"><xpath expr=\"//a\" position=\"move\"/></xpath>", "Invalid", ""},
        // Under one of its own descendants.
        {"<xpath expr=\"//d\" position=\"inside\"><xpath expr=\"//c\" position=\"move\"/></xpath>", "Invalid", ""},
        {"<xpath expr=\"//d\" position=\"after\"><xpath expr=\"//c\" position=\"move\"/></xpath>", "Invalid", ""},
        {"<xpath expr=\"//d\" position=\"before\"><x/><xpath expr=\"//c\" position=\"move\"/></xpath>", "Invalid", ""},
        {"<xpath expr=\"//d\" position=\"replace\"><xpath expr=\"//c\" position=\"move\"/></xpath>", "Invalid", ""},
        {"<xpath expr=\"//d\" position=\"replace\" mode=\"inner\"><xpath expr=\"/r\" position=\"move\"/></xpath>", "Invalid", ""},
        {"<xpath expr=\"//a\" position=\"inside\"><xpath expr=\".\" position=\"move\"/></xpath>", "Invalid", ""},
        // A move that addresses nothing, or cannot be evaluated, fails the whole specification.
        {"<xpath expr=\"//c\" position=\"inside\"><x/><xpath expr=\"//zz\" position=\"move\"/></xpath>", "NotFound", ""},
        {"<xpath expr=\"//c\" position=\"inside\"><x/><xpath expr=\"//zz[\" position=\"move\"/></xpath>", "Invalid", ""},
        {"<xpath expr=\"//c\" position=\"inside\"><field position=\"move\"/></xpath>", "Invalid", ""},
    };
    // The content is completed before the target tree is changed, so a move that fails late also
    // discards an x listed ahead of it. Where the target is the moved node or lies below it, the
    // result would be a cycle, so it is Invalid. The exception is a node placed before, after or
    // in place of itself, which is possible because it is put beside its parent's other children.
    // When c is replaced by its own child d, d survives while c goes.
    for (const Case& c : cases) {
        auto [result, tree] = run_spec(V, c.spec);
        EXPECT_EQ(result, c.result) << c.spec;
        // As above, an empty expectation means the unchanged V, parsed anew.
        EXPECT_EQ(tree, *c.tree ? std::string(c.tree) : canonical_text(tree_of(V))) << c.spec;
    }
}

TEST(ApplySpec, PlaceholderInsideMovedContentCannotHoldTheTarget) {
    // The moved node carries a "$0" text of its own; with the target being
    // its ancestor, putting the target there would make a cycle.
    constexpr std::string_view V = "<r><c id=\"c\"><d id=\"d\">$0</d></c><e id=\"e\">$0</e></r>";
    // The content is d itself, whose "$0" would have to take c, while c still contains d.
    auto [result, tree] = run_spec(V, "<xpath expr=\"//c\" position=\"replace\"><xpath expr=\"//d\" position=\"move\"/></xpath>");
    EXPECT_EQ(result, "Invalid");
    EXPECT_EQ(tree, canonical_text(tree_of(V)));
    // A placeholder in a moved node outside the target takes the target.
    auto [r2, t2] = run_spec(V, "<xpath expr=\"//c\" position=\"replace\"><xpath expr=\"//e\" position=\"move\"/></xpath>");
    EXPECT_EQ(r2, "Applied");
    // The "$0" within d stays as text, because d belongs to the target and not to the content that
    // is searched for a placeholder.
    EXPECT_EQ(t2, "<r><e id=\"e\"><c id=\"c\"><d id=\"d\">$0</d></c></e></r>");
}

TEST(ApplySpec, DataGroups) {
    // A failing child stops the group; earlier children stay applied.
    auto [result, tree] = run_spec(BASE,
                                "<data><field name=\"a\" position=\"after\"><x/></field>"
                                "<field name=\"nope\"><y/></field><field name=\"c\"><z/></field></data>");
    // The group reports the result of the child that stopped it. x, placed by the first child, is
    // kept, and the third child is not tried, so z is missing although field c exists.
    EXPECT_EQ(result, "NotFound");
    EXPECT_EQ(tree,
              "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"a\"/><x/><field name=\"b\" invisible=\"0\" class=\"a b\"/></group>"
              "<group name=\"g2\"><field name=\"c\"/></group></sheet></form>");
    auto [r2, t2] = run_spec(BASE,
                          "<data><data><field name=\"a\" position=\"replace\"/></data>text<field name=\"c\" position=\"replace\"/>"
                          "<data/></data>");
    // Nested groups are worked through in place, and text between the specifications is skipped.
    // Both replacements have no content, so a and c vanish and g2 is left empty.
    EXPECT_EQ(r2, "Applied");
    EXPECT_EQ(t2,
              "<form string=\"F\"><sheet><group name=\"g1\" string=\"One\"><field name=\"b\" invisible=\"0\" class=\"a b\"/></group>"
              "<group name=\"g2\"/></sheet></form>");
    // The misspelt position of a child makes the whole group Invalid.
    auto [r3, t3] = run_spec(BASE, "<data><field name=\"a\" position=\"Before\"/></data>");
    EXPECT_EQ(r3, "Invalid");
    // A group without children has nothing that can fail and counts as Applied.
    EXPECT_EQ(run_spec(BASE, "<data/>").first, "Applied");
}

TEST(ApplySpec, ContentHelpers) {
    // The children of r are the element a, a text "$0" and the element b, numbered 0 to 2 in kids.
    ArchTree t = tree_of("<r><a> $0 </a>$0<b>$0x</b></r>");
    std::uint32_t r = t.root_element();
    auto kids = t.children(r);
    // The search goes down into a before it looks at the next node, and blanks around "$0" are
    // allowed.
    EXPECT_EQ(find_placeholder(t, kids), std::optional<std::uint32_t>(t.first_child(kids[0])));
    // The order of the given list decides, not that of the document: with the text first, the text
    // is found.
    EXPECT_EQ(find_placeholder(t, {kids[1], kids[0]}), std::optional<std::uint32_t>(kids[1]));
    // Text that merely begins with "$0" is no placeholder, and neither is an element that holds
    // one, as the next check shows.
    EXPECT_FALSE(find_placeholder(t, {kids[2]}).has_value());
    EXPECT_FALSE(is_placeholder(t, kids[0]));

    ArchTree target = tree_of("<r><a/></r>");
    // The children are blank text, x, a text, the move and blank text again. The two blank runs
    // are dropped, which leaves three nodes of content.
    ArchTree spec = tree_of("<xpath expr=\"//a\">\n  <x/>\n  text\n  <xpath expr=\"//a\" position=\"move\"/>\n</xpath>");
    std::uint32_t before = target.size();
    auto content = spec_content(target, spec, spec.root_element());
    auto* c = std::get_if<SpecContent>(&content);
    // The variant holds either the content or the result of a failure, so the content must be
    // there before it is used.
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->nodes.size(), 3u);
    EXPECT_EQ(canonical_text(target, c->nodes[0]), "<x/>");
    EXPECT_EQ(canonical_text(target, c->nodes[1]), "\n  text\n  ");
    // A moved node is the target's own node, not a copy, and it is still linked at its old place:
    // the actual move is left to the caller. It is listed in moved as well, which sets it apart
    // from the copies.
    EXPECT_EQ(c->nodes[2], target.first_child(target.root_element()));
    EXPECT_EQ(c->moved, std::vector<std::uint32_t>{c->nodes[2]});
    // Copies are made in the target tree but stay unlinked until they are inserted.
    EXPECT_FALSE(target.parent(c->nodes[0]).has_value());
    // A failed content drops the copies it made.
    ArchTree bad = tree_of("<xpath expr=\"//a\"><x/><y position=\"move\"/></xpath>");
    std::uint32_t size = target.size();
    EXPECT_EQ(std::get<ApplyResult>(spec_content(target, bad, bad.root_element())), ApplyResult::NotFound);
    // Equal sizes show that the copy of x was taken back. The last check shows that the size does
    // grow when content is made, so the comparison means something.
    EXPECT_EQ(target.size(), size);
    EXPECT_GT(size, before);
}

TEST(ApplySpec, DeepTrees) {
    // Locating, copying and moving within a very deep tree never recurses.
    constexpr int DEPTH = 100000;
    std::string arch;
    for (int i = 0; i < DEPTH; ++i) arch += "<d>";
    arch += "<leaf id=\"l\"/>";
    for (int i = 0; i < DEPTH; ++i) arch += "</d>";
    ArchTree target = tree_of(arch);
    ArchTree spec = tree_of("<xpath expr=\"//leaf\" position=\"before\"><new/></xpath>");
    EXPECT_EQ(apply_spec(target, spec, spec.root_element()), ApplyResult::Applied);
    ArchTree inside_copy = tree_of(arch);
    // The whole deep tree is the content here and goes into the leaf of an equally deep tree,
    // which doubles the depth.
    ArchTree wrap = tree_of("<xpath expr=\"//leaf\" position=\"inside\">" + arch + "</xpath>");
    EXPECT_EQ(apply_spec(inside_copy, wrap, wrap.root_element()), ApplyResult::Applied);
    // Both the target and the copied content hold DEPTH d elements and one leaf, which makes 2 *
    // DEPTH + 2 in total. The xpath element itself is not copied.
    EXPECT_EQ(inside_copy.descendants(0).size(), 2u * DEPTH + 2);
    ArchTree move_root = tree_of("<xpath expr=\"//leaf\" position=\"inside\"><xpath expr=\"/d\" position=\"move\"/></xpath>");
    // "/d" is the root element and the leaf lies at the bottom below it, so this move would form a
    // cycle. The relation must be recognised across the full depth.
    EXPECT_EQ(apply_spec(target, move_root, move_root.root_element()), ApplyResult::Invalid);
}
