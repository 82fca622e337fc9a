// The attrs/states converter: a table of inputs and their expressions.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "python/parser.hpp"
#include "rules/upgrade/attrs/convert.hpp"
#include "xml/xml_file.hpp"
#include "xmlparse/xml.hpp"

namespace vesk::upgrade {
namespace {

// Null and the empty string mean different things in each member. Null `states` is a missing
// attribute and, with null `attrs`, converts to an empty list; a `states` of "" is present but
// names no state, and that gives no conversion at all.
struct ConvertCase {
    const char* attrs;   // null: absent
    const char* states;  // null: absent
    const char* expect;  // "mod: expr; mod: expr", "" for the empty list, null for no conversion
};

// Keeps "no conversion" apart from "nothing to write": the first stays nullopt, an empty list
// becomes "". Two pairs come out as `readonly: True; required: False`, in the order the converter
// returned them, so the table checks the order as well.
std::optional<std::string> show(const std::optional<ModifierPairs>& pairs) {
    if (!pairs) return std::nullopt;
    std::string out;
    for (const auto& [m, e] : *pairs) {
        // An added pair contains at least ": ", so the string is empty just before the first pair
        // and the separator goes between pairs only.
        if (!out.empty()) out += "; ";
        out += m + ": " + e;
    }
    return out;
}

// Operators are prefixes: `&` and `|` take the next two terms and `!` the next one, and terms left
// over are joined with `and`. So `'&', a, b, c` is `a and b and c`, while `'|', a` lacks a term
// and has no conversion. Comparing with False, None or an empty list gives `not a`, but 0 stays `a
// == 0`. With `states`, its condition is added to `invisible` by `and`; a constant or bare name
// there is replaced by it. One part that cannot be converted rejects the whole input, as the row
// with the key `bad` shows.
const ConvertCase CASES[] = {
    // simple leaves and the operator table
    {"{'readonly': [('state', '!=', 'new')]}", nullptr, "readonly: state != 'new'"},
    {"{'invisible': [('a', '=', False)]}", nullptr, "invisible: not a"},
    {"{'invisible': [('a', '=', None)]}", nullptr, "invisible: not a"},
    {"{'invisible': [('a', '=', [])]}", nullptr, "invisible: not a"},
    {"{'invisible': [('a', '=', ())]}", nullptr, "invisible: not a"},
    {"{'invisible': [('a', '==', False)]}", nullptr, "invisible: not a"},
    {"{'invisible': [('a', '=', True)]}", nullptr, "invisible: a"},
    {"{'invisible': [('a', '=', 0)]}", nullptr, "invisible: a == 0"},
    {"{'invisible': [('a', '!=', False)]}", nullptr, "invisible: a"},
    {"{'invisible': [('a', '<>', None)]}", nullptr, "invisible: a"},
    {"{'invisible': [('a', '!=', True)]}", nullptr, "invisible: not a"},
    {"{'invisible': [('a', '<>', 'x')]}", nullptr, "invisible: a != 'x'"},
    {"{'invisible': [('a', '<', 3)]}", nullptr, "invisible: a < 3"},
    {"{'invisible': [('a', '>=', False)]}", nullptr, "invisible: a >= False"},
    {"{'invisible': [('a', 'in', [1, 2])]}", nullptr, "invisible: a in [1, 2]"},
    {"{'invisible': [('a', 'not in', ('x', 'y'))]}", nullptr, "invisible: a not in ('x', 'y')"},
    // values are copied as written
    {"{'invisible': [('a', '=', \"x\")]}", nullptr, "invisible: a == \"x\""},
    {"{'invisible': [('user_id', '=', uid)]}", nullptr, "invisible: user_id == uid"},
    {"{'invisible': [('a', '=', parent.state)]}", nullptr, "invisible: a == parent.state"},
    {"{'invisible': [('a', '=', context.get('x'))]}", nullptr, "invisible: a == context.get('x')"},
    {"{'invisible': [('partner_id.country_id.code', '=', 'BE')]}", nullptr,
     "invisible: partner_id.country_id.code == 'BE'"},
    {"{'invisible': [('champ_\xc3\xa9t\xc3\xa9', '=', 1)]}", nullptr, "invisible: champ_\xc3\xa9t\xc3\xa9 == 1"},
    // prefix operators and precedence
    {"{'invisible': ['|', ('a', '=', False), ('b', 'in', [1, 2])]}", nullptr, "invisible: not a or b in [1, 2]"},
    {"{'required': [('x', '=', True), '|', ('y', '>', 0), ('z', '!=', None)]}", nullptr,
     "required: x and (y > 0 or z)"},
    {"{'invisible': ['!', '|', ('a', '=', 1), ('b', '=', 2)]}", nullptr, "invisible: not (a == 1 or b == 2)"},
    {"{'invisible': ['!', ('a', '=', False)]}", nullptr, "invisible: not not a"},
    {"{'invisible': ['!', ('a', '=', 1)]}", nullptr, "invisible: not a == 1"},
    {"{'invisible': ['!', '&', ('a', '=', 1), ('b', '=', 2)]}", nullptr, "invisible: not (a == 1 and b == 2)"},
    {"{'invisible': [('a', '=', 1), '|', ('b', '=', 2), ('c', '=', 3)]}", nullptr,
     "invisible: a == 1 and (b == 2 or c == 3)"},
    {"{'invisible': ['&', ('a', '=', 1), ('b', '=', 2), ('c', '=', 3)]}", nullptr,
     "invisible: a == 1 and b == 2 and c == 3"},
    {"{'invisible': ['|', '|', ('a', '=', 1), ('b', '=', 2), ('c', '=', 3)]}", nullptr,
     "invisible: a == 1 or b == 2 or c == 3"},
    {"{'invisible': ['|', '&', ('a', '=', 1), ('b', '=', 2), ('c', '=', 3)]}", nullptr,
     "invisible: a == 1 and b == 2 or c == 3"},
    {"{'invisible': ['&', '|', ('a', '=', 1), ('b', '=', 2), '|', ('c', '=', 3), ('d', '=', 4)]}", nullptr,
     "invisible: (a == 1 or b == 2) and (c == 3 or d == 4)"},
    {"{'invisible': ['|', ('a', '=', 1), '!', ('b', '=', False)]}", nullptr, "invisible: a == 1 or not not b"},
    {"{'invisible': (('a', '=', 1), ('b', '=', 2))}", nullptr, "invisible: a == 1 and b == 2"},
    // constant modifier values
    {"{'invisible': []}", nullptr, "invisible: True"},
    {"{'invisible': ()}", nullptr, "invisible: True"},
    {"{'readonly': 0}", nullptr, "readonly: False"},
    {"{'readonly': 1}", nullptr, "readonly: True"},
    {"{'readonly': 0.5}", nullptr, "readonly: True"},
    {"{'readonly': 0.0}", nullptr, "readonly: False"},
    {"{'readonly': 00}", nullptr, "readonly: False"},
    {"{'readonly': True, 'required': False}", nullptr, "readonly: True; required: False"},
    // several modifiers keep their order, a repeated key gives two pairs
    {"{'readonly': [('a', '=', 1)], 'column_invisible': [('b', '=', 2)]}", nullptr,
     "readonly: a == 1; column_invisible: b == 2"},
    {"{'readonly': 1, 'readonly': 0}", nullptr, "readonly: True; readonly: False"},
    {"{}", nullptr, ""},
    {"  {'readonly': 1}\n  ", nullptr, "readonly: True"},
    // states alone and merged
    {nullptr, nullptr, ""},
    {nullptr, "new,sent", "invisible: state not in ('new', 'sent')"},
    {nullptr, "new", "invisible: state != 'new'"},
    {nullptr, "new,,sent , ", "invisible: state not in ('new', 'sent')"},
    {"{}", "draft", "invisible: state != 'draft'"},
    {"{'invisible': [('x', '=', False)]}", "new, sent", "invisible: not x and state not in ('new', 'sent')"},
    {"{'invisible': 1}", "new", "invisible: state != 'new'"},
    {"{'invisible': some_name}", "new", "invisible: state != 'new'"},
    {"{'invisible': [('a', '=', 1),]}", "done", "invisible: a == 1 and state != 'done'"},
    {"{'invisible': [('a', '=', 1) , ]}", "done", "invisible: a == 1 and state != 'done'"},
    {"{'invisible': []}", "done", "invisible: state != 'done'"},
    {"{'invisible': ['|', ('a', '=', 1), ('b', '=', 2)]}", "done",
     "invisible: (a == 1 or b == 2) and state != 'done'"},
    {"{'invisible': (('a', '=', 1),)}", "done", "invisible: a == 1 and state != 'done'"},
    {"{'readonly': [('a', '=', 1)]}", "done", "readonly: a == 1; invisible: state != 'done'"},
    // no conversion
    {"{'readonly': [('name', 'ilike', 'x')]}", nullptr, nullptr},
    {"{'readonly': [('a', 'child_of', 1)]}", nullptr, nullptr},
    {"{'readonly': [('a', '=?', 1)]}", nullptr, nullptr},
    {"{'readonly': [('a', 'IN', [1])]}", nullptr, nullptr},
    {"{'readonly': 'x'}", nullptr, nullptr},
    {"{'readonly': None}", nullptr, nullptr},
    {"{'readonly': -1}", nullptr, nullptr},
    {"{'readonly': name}", nullptr, nullptr},
    {"{'readonly': f()}", nullptr, nullptr},
    {"{'readonly': {}}", nullptr, nullptr},
    {"{'hidden': 1}", nullptr, nullptr},
    {"{readonly: 1}", nullptr, nullptr},
    {"{**base}", nullptr, nullptr},
    {"[('a', '=', 1)]", nullptr, nullptr},
    {"{'readonly': 1", nullptr, nullptr},
    {"{'readonly': 1} x", nullptr, nullptr},
    {"{'readonly': ['|', ('a', '=', 1)]}", nullptr, nullptr},
    {"{'readonly': ['!']}", nullptr, nullptr},
    {"{'readonly': ['x', ('a', '=', 1)]}", nullptr, nullptr},
    {"{'readonly': ['||', ('a', '=', 1), ('b', '=', 1)]}", nullptr, nullptr},
    {"{'readonly': [1]}", nullptr, nullptr},
    {"{'readonly': [('a', '=')]}", nullptr, nullptr},
    {"{'readonly': [('a', '=', 1, 2)]}", nullptr, nullptr},
    {"{'readonly': [(1, '=', 1)]}", nullptr, nullptr},
    {"{'readonly': [('a', 1, 1)]}", nullptr, nullptr},
    {"{'readonly': [('', '=', 1)]}", nullptr, nullptr},
    {"{'readonly': [('a..b', '=', 1)]}", nullptr, nullptr},
    {"{'readonly': [('.a', '=', 1)]}", nullptr, nullptr},
    {"{'readonly': [('a.', '=', 1)]}", nullptr, nullptr},
    {"{'readonly': [('x-y', '=', 1)]}", nullptr, nullptr},
    {"{'readonly': [('a', '=', 1)], 'bad': 1}", nullptr, nullptr},
    {nullptr, ",,", nullptr},
    {nullptr, "", nullptr},
    {nullptr, "new-state", nullptr},
    {"{'readonly': 1}", "a b", nullptr},
    {"{'invisible': [('a', 'like', 1)]}", "done", nullptr},
};

// Checks each row twice: against the expected text, and by parsing each expression as Python. The
// second check also catches a row whose expected text is itself malformed.
TEST(ConvertAttrs, Table) {
    for (const ConvertCase& c : CASES) {
        // A null pointer must not reach the string_view constructor, which would read through it
        // to find the length, so null becomes nullopt first.
        auto attrs = c.attrs ? std::optional<std::string_view>(c.attrs) : std::nullopt;
        auto states = c.states ? std::optional<std::string_view>(c.states) : std::nullopt;
        auto pairs = convert_attrs(attrs, states);
        auto got = show(pairs);
        // Comparing optionals keeps the three outcomes distinct: nullopt equals nullopt alone, and
        // "" matches an empty list but not a failed conversion.
        auto want = c.expect ? std::optional<std::string>(c.expect) : std::nullopt;
        // The inputs are added to the failure message because the rows have no names; "(none)"
        // tells a missing attribute from an empty one.
        EXPECT_EQ(got, want) << "attrs: " << (c.attrs ? c.attrs : "(none)")
                             << "  states: " << (c.states ? c.states : "(none)");
        // Nullopt must be ruled out before the loop dereferences the pairs; rows without a
        // conversion have nothing to parse.
        if (pairs)
            for (const auto& [m, e] : *pairs)
                EXPECT_TRUE(py::parse_expression(e)) << "not a Python expression: " << e;
    }
}

// Splitting trims blanks and drops empty pieces, so " a ,b,, c " gives three names, but a list
// with no name left or with a malformed name gives nullopt as a whole.
TEST(ConvertAttrs, StatesHelpers) {
    EXPECT_EQ(split_states(" a ,b,, c "), (std::vector<std::string>{"a", "b", "c"}));
    // The bytes are UTF-8 for accented letters, which count as part of a name just like ASCII
    // ones.
    EXPECT_EQ(split_states("\xc3\xa9t\xc3\xa9"), (std::vector<std::string>{"\xc3\xa9t\xc3\xa9"}));
    EXPECT_EQ(split_states(" , "), std::nullopt);
    EXPECT_EQ(split_states("a.b"), std::nullopt);
    // A single state uses `!=`, because in Python `('new')` is a plain string and `not in` would
    // then test for a substring. From two names on, the parentheses form a tuple.
    EXPECT_EQ(states_expression("new"), "state != 'new'");
    EXPECT_EQ(states_expression("new, sent,cancel"), "state not in ('new', 'sent', 'cancel')");
    // Names are written between single quotes, so one containing a quote would end the literal
    // early.
    EXPECT_EQ(states_expression("a'b"), std::nullopt);
}

// Builds small trees by hand to test the parentheses without going through the attrs parser.
TEST(ConvertAttrs, RenderWrapsOnlyWhereNeeded) {
    DomainNode a, b;
    a.text = "a";
    b.text = "b";
    // The flag picks the operator: false joins the terms with `or`, true with `and`.
    DomainNode orn = flatten_terms({a, b}, false);
    DomainNode notn;
    notn.kind = DomainNode::Kind::Not;
    // A Not node keeps its operand as a child, whereas a leaf carries its expression in `text`.
    notn.children.push_back(orn);
    EXPECT_EQ(render_domain(orn), "a or b");
    // The same node is bare when rendered alone and wrapped when rendered as a child at level 2,
    // so the parentheses come from the surroundings and not from the node.
    EXPECT_EQ(render_child(orn, 2), "(a or b)");
    // `not` binds tighter than `or` in Python; without the parentheses this would mean `(not a) or
    // b`.
    EXPECT_EQ(render_domain(notn), "not (a or b)");
    // The `not` term gets no parentheses of its own inside `and`, since it already binds tighter
    // there.
    EXPECT_EQ(render_domain(flatten_terms({notn, a}, true)), "not (a or b) and a");
    // a single term is returned alone
    EXPECT_EQ(flatten_terms({a}, true).kind, DomainNode::Kind::Leaf);
}

// A small document, the element to ask about and the expected answer. The `id` attribute serves as
// a marker for finding that element.
struct ColumnCase {
    const char* xml;
    const char* id;  // the element marked with this id attribute
    bool column;
};

// The nearest deciding ancestor counts: a list embedded in a form makes its field a column, while
// a `header` or `kanban` between tree and element does not. `group` and `div` are looked through.
// Both the element and its ancestors are matched by unprefixed name, so `t:field` is no column,
// and `t:form` does not stop the search before it reaches `tree`.
const ColumnCase COLUMNS[] = {
    {"<tree><field id='x' name='a'/></tree>", "x", true},
    {"<list><button id='x' name='a'/></list>", "x", true},
    {"<tree><header><button id='x' name='a'/></header></tree>", "x", false},
    {"<form><field id='x' name='a'/></form>", "x", false},
    {"<odoo><field id='x' name='a'/></odoo>", "x", false},
    {"<form><field name='lines'><list><field id='x' name='a'/></list></field></form>", "x", true},
    {"<tree><group><div><field id='x' name='a'/></div></group></tree>", "x", true},
    {"<tree><kanban><field id='x' name='a'/></kanban></tree>", "x", false},
    {"<tree><label id='x'/></tree>", "x", false},
    {"<tree xmlns:t='u'><t:field id='x'/></tree>", "x", false},
    {"<tree xmlns:t='u'><t:form><field id='x' name='a'/></t:form></tree>", "x", true},
};

TEST(IsListColumn, Table) {
    for (const ColumnCase& c : COLUMNS) {
        // Static, so the path is built once and outlives each file read with it.
        static const std::filesystem::path path = "a.xml";
        XmlFile file = XmlFile::read(path, "data", "a.xml", std::string_view(c.xml), std::nullopt);
        // The search below dereferences the document, so a row whose XML does not parse has to end
        // the test here.
        ASSERT_TRUE(file.document) << c.xml;
        const xml::Node* node = nullptr;
        // The loop has no break, so the last match would win; each row uses its id once. The
        // pointer refers into the document and is valid only while `file` lives, that is, within
        // this iteration.
        for (const xml::Node& n : file.document->nodes())
            if (n.is_element() && n.attribute_value("id") == std::optional<std::string_view>(c.id)) node = &n;
        // If a row names an id its XML does not contain, the pointer is still null, and
        // dereferencing it in the next line would be undefined.
        ASSERT_TRUE(node) << c.xml;
        EXPECT_EQ(is_list_column(file, *node), c.column) << c.xml;
    }
}

}  // namespace
}  // namespace vesk::upgrade
