/*
 * Checks the XPath tokenizer and parser by turning their results into compact strings and
 * comparing those with tables of expected text. Token lists go through one flat printer, while
 * expression trees go through a set of mutually recursive printers that spell out axes and
 * grouping. A refused input becomes a fixed word, so the tables can state success and failure in
 * the same form. The last test feeds in very deep and very long inputs to pin down which shapes
 * are refused and which still parse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "xpath/xpath.hpp"

using namespace vesk::xpath;

namespace {

// Tokens are joined by one space, and kinds with a payload get a prefix, so the name x gives
// name:x and the quoted 'x' gives lit:x. Spaces inside a literal are not escaped. An input with no
// tokens would give an empty string, which stays distinct from "fail".
std::string show_tokens(std::string_view text) {
    auto tokens = tokenize_xpath(text);
    if (!tokens) return "fail";
    std::string out;
    for (const XPathToken& t : *tokens) {
        if (!out.empty()) out += ' ';
        switch (t.kind) {
            case XPathTokenKind::Slash: out += "/"; break;
            case XPathTokenKind::DoubleSlash: out += "//"; break;
            case XPathTokenKind::Dot: out += "."; break;
            case XPathTokenKind::DotDot: out += ".."; break;
            case XPathTokenKind::At: out += "@"; break;
            case XPathTokenKind::Star: out += "*"; break;
            case XPathTokenKind::LeftBracket: out += "["; break;
            case XPathTokenKind::RightBracket: out += "]"; break;
            case XPathTokenKind::LeftParen: out += "("; break;
            case XPathTokenKind::RightParen: out += ")"; break;
            case XPathTokenKind::Comma: out += ","; break;
            case XPathTokenKind::Pipe: out += "|"; break;
            case XPathTokenKind::Operator: out += "op:" + t.text; break;
            case XPathTokenKind::Name: out += "name:" + t.text; break;
            case XPathTokenKind::Literal: out += "lit:" + t.text; break;
            // The value is printed, not its spelling, so 5, 5. and 007 come out as 5, 5 and 7.
            case XPathTokenKind::Number: out += "num:" + number_to_string(t.number); break;
        }
    }
    return out;
}

// Declared early because predicates and operands are whole expressions: show_steps and show_list
// call back into show, which calls them.
std::string show(const XPathExpr& e);

// A name test prints bare and a node type test prints with parentheses, which keeps child::text,
// an element name, apart from child::text().
std::string show_test(const NodeTest& t) {
    switch (t.kind) {
        case NodeTest::Kind::Name: return t.name;
        case NodeTest::Kind::Any: return "*";
        case NodeTest::Kind::Text: return "text()";
        case NodeTest::Kind::Node: return "node()";
    }
    return "?";
}

// The axis is written even where the source abbreviates it, so @name prints as attribute::name and
// .. as parent::node(). Slashes go only between steps; a leading one is left to the caller.
std::string show_steps(const std::vector<XPathStep>& steps) {
    std::string out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i) out += "/";
        out += std::string(axis_name(steps[i].axis)) + "::" + show_test(steps[i].test);
        for (const XPathExpr& p : steps[i].predicates) out += "[" + show(p) + "]";
    }
    return out;
}

std::string show_list(const std::vector<XPathExpr>& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + show(list[i]);
    return out;
}

// Operators print in prefix form so that grouping is visible: "a or b and c" becomes
// or(child::a,and(child::b,child::c)), which shows that "and" binds tighter.
std::string show(const XPathExpr& e) {
    switch (e.kind) {
        // An absolute path without steps prints as just "/", which is how the root expression
        // appears in the tables.
        case XPathExprKind::Path: return (e.absolute ? "/" : "") + show_steps(e.steps);
        case XPathExprKind::Filter: {
            // The filtered expression is operands[0], so a Filter node must hold at least one
            // operand. The parentheses separate a predicate on the whole result from one on the
            // last step.
            std::string s = "(" + show(e.operands[0]) + ")";
            for (const XPathExpr& p : e.predicates) s += "[" + show(p) + "]";
            if (!e.steps.empty()) s += "/" + show_steps(e.steps);
            return s;
        }
        case XPathExprKind::Union: return "union(" + show_list(e.operands) + ")";
        case XPathExprKind::Or: return "or(" + show_list(e.operands) + ")";
        case XPathExprKind::And: return "and(" + show_list(e.operands) + ")";
        case XPathExprKind::Comparison: return e.text + "(" + show_list(e.operands) + ")";
        case XPathExprKind::FunctionCall: return "fn:" + e.text + "(" + show_list(e.operands) + ")";
        case XPathExprKind::Literal: return "'" + e.text + "'";
        case XPathExprKind::Number: return number_to_string(e.number);
    }
    return "?";
}

// A parsed name prints behind an axis or fn:, so an element called invalid would show as
// child::invalid and not be mistaken for a failure.
std::string parsed(std::string_view text) {
    auto e = parse_xpath_text(text);
    return e ? show(*e) : "invalid";
}

}  // namespace

TEST(XPathTokens, Table) {
    struct Case {
        const char* text;
        const char* want;
    };
    // Rows pin where one token ends and the next starts. In "a<b>=c" the >= is taken whole; "1e5"
    // splits into 1 and the name e5, as there is no exponent form; "a..b" splits at the double dot
    // while a single dot stays inside "a.b-c:d_e". An axis stays within its name token, but the
    // star of "preceding::*" is separate. A non-ASCII digit may continue a name but not start one.
    const Case cases[] = {
        {"/ // . .. @ * [ ] ( ) , |", "/ // . .. @ * [ ] ( ) , |"},
        {"= != < <= > >=", "op:= op:!= op:< op:<= op:> op:>="},
        {"a<b>=c", "name:a op:< name:b op:>= name:c"},
        {"\t\r\n a", "name:a"},
        {"'say \"hi\"' \"it's\" 'a\\b'", "lit:say \"hi\" lit:it's lit:a\\b"},
        {"''", "lit:"},
        {"5 5. .5 5.25 007", "num:5 num:5 num:0.5 num:5.25 num:7"},
        {"99999999999999999999", "num:9223372036854775807"},
        {"1e5", "num:1 name:e5"},
        {"a..b", "name:a .. name:b"},
        {"a.b-c:d_e", "name:a.b-c:d_e"},
        {"ancestor::div child:: t-att-class", "name:ancestor::div name:child:: name:t-att-class"},
        {"_x été x٣", "name:_x name:été name:x٣"},
        {"//field[@name='x']/..", "// name:field [ @ name:name op:= lit:x ] / .."},
        {"text() node()", "name:text ( ) name:node ( )"},
        // A record reference is a literal of its whole text.
        {"@name=%(base.act)d]", "@ name:name op:= lit:%(base.act)d ]"},
        {"%(a.b-c)s%(x)d", "lit:%(a.b-c)s lit:%(x)d"},
        {"following::a preceding::*", "name:following::a name:preceding:: *"},
        // Failures.
        {"a!b", "fail"},
        {"!", "fail"},
        {"'abc", "fail"},
        {"1.2.3", "fail"},
        {".5.", "fail"},
        {"-1", "fail"},
        {"a + b", "fail"},
        {"$x", "fail"},
        {"#", "fail"},
        {"a\vb", "fail"},
        {"٣", "fail"},
        {"%", "fail"},
        {"%act", "fail"},
        {"%(act", "fail"},
        {"%(act)", "fail"},
        {"%(act)x", "fail"},
        {"%()d", "fail"},
        {"%%(act)d", "fail"},
    };
    for (const Case& c : cases) EXPECT_EQ(show_tokens(c.text), c.want) << c.text;
    // 400 nines exceed what a double can hold; the token is still produced, with an infinite
    // value.
    EXPECT_TRUE(std::isinf(tokenize_xpath(std::string(400, '9'))->at(0).number));
    // The only nonzero digit is in the 401st decimal place, too small for a double, so the value
    // becomes zero instead of failing.
    EXPECT_EQ(tokenize_xpath("0." + std::string(400, '0') + "1")->at(0).number, 0.0);
}

// The calls depend on their order: a mismatch leaves the token in place for the next attempt, and
// a match moves past it. Each pair tries the right kind with a wrong payload first, then the right
// one.
TEST(XPathParser, EatComparesKindAndPayload) {
    XPathParser p(*tokenize_xpath("a = 'x' 2"));
    EXPECT_FALSE(p.eat(XPathToken::name("b")));
    EXPECT_TRUE(p.eat(XPathToken::name("a")));
    EXPECT_FALSE(p.eat(XPathToken::op("!=")));
    EXPECT_TRUE(p.eat(XPathToken::op("=")));
    EXPECT_FALSE(p.eat(XPathToken{XPathTokenKind::Literal, "y", 0}));
    EXPECT_TRUE(p.eat(XPathToken{XPathTokenKind::Literal, "x", 0}));
    EXPECT_FALSE(p.eat(XPathToken{XPathTokenKind::Number, "", 3}));
    EXPECT_TRUE(p.eat(XPathToken{XPathTokenKind::Number, "", 2}));
    EXPECT_TRUE(p.at_end());
}

TEST(XPathGrammar, ValidForms) {
    struct Case {
        const char* text;
        const char* want;
    };
    // "//" becomes a descendant-or-self::node() step, so in //a[1] the predicate belongs to the
    // child::a step, while (//a)[1] filters the combined result. "or" and "and" nest to the left,
    // but a union keeps its operands in one flat list. Words such as "or" are names where an
    // operand is expected, hence and/or is a two-step path. After @ the axis is already fixed, so
    // child::x is kept whole as the attribute's name.
    const Case cases[] = {
        {"/", "/"},
        {"/ | x", "union(/,child::x)"},
        {"//a", "/descendant-or-self::node()/child::a"},
        {"//a[1]", "/descendant-or-self::node()/child::a[1]"},
        {"(//a)[1]", "(/descendant-or-self::node()/child::a)[1]"},
        {"(a)", "(child::a)"},
        {"(a)[1][2]/b//c", "(child::a)[1][2]/child::b/descendant-or-self::node()/child::c"},
        {"//field[@name='x']/..", "/descendant-or-self::node()/child::field[=(attribute::name,'x')]/parent::node()"},
        {".", "self::node()"},
        {"..", "parent::node()"},
        {"*", "child::*"},
        {"@*", "attribute::*"},
        {"attribute::*", "attribute::*"},
        {"@name", "attribute::name"},
        {"@child::x", "attribute::child::x"},
        {"text()", "child::text()"},
        {"node()", "child::node()"},
        {"/text()", "/child::text()"},
        {"a/child::text()", "child::a/child::text()"},
        {"a//node()", "child::a/descendant-or-self::node()/child::node()"},
        {"child::text", "child::text"},
        {"child::node", "child::node"},
        {"child::*", "child::*"},
        {"child::a", "child::a"},
        {"descendant-or-self::a", "descendant-or-self::a"},
        {"parent::a", "parent::a"},
        {"self::a", "self::a"},
        {"attribute::a", "attribute::a"},
        {"descendant::a", "descendant::a"},
        {"ancestor::a", "ancestor::a"},
        {"ancestor-or-self::a", "ancestor-or-self::a"},
        {"following-sibling::a", "following-sibling::a"},
        {"preceding-sibling::*[1]", "preceding-sibling::*[1]"},
        {"following::a", "following::a"},
        {"label/preceding::*[1]", "child::label/preceding::*[1]"},
        {"//button[@name=%(base.act)d]//ancestor::setting",
         "/descendant-or-self::node()/child::button[=(attribute::name,'%(base.act)d')]"
         "/descendant-or-self::node()/ancestor::setting"},
        {"x/ancestor::text()", "child::x/ancestor::text()"},
        {"x/self::node()", "child::x/self::node()"},
        // An axis-prefixed text() or node() at the start of a relative path is a call.
        {"self::node()", "fn:self::node()"},
        {"child::text()", "fn:child::text()"},
        {"a[self::node()]", "child::a[fn:self::node()]"},
        {"a or b or c", "or(or(child::a,child::b),child::c)"},
        {"a and b or c", "or(and(child::a,child::b),child::c)"},
        {"a or b and c", "or(child::a,and(child::b,child::c))"},
        {"a | b = c", "=(union(child::a,child::b),child::c)"},
        {"a | b | c", "union(child::a,child::b,child::c)"},
        {"a != 'x'", "!=(child::a,'x')"},
        {"a<=1", "<=(child::a,1)"},
        {"'5' > 2.5", ">('5',2.5)"},
        {"count(//a | //a)", "fn:count(union(/descendant-or-self::node()/child::a,/descendant-or-self::node()/child::a))"},
        {"true()", "fn:true()"},
        {"foo(1, 'a', b)", "fn:foo(1,'a',child::b)"},
        {"contains(@class, 'x') and not(@invisible)", "and(fn:contains(attribute::class,'x'),fn:not(attribute::invisible))"},
        {"//or", "/descendant-or-self::node()/child::or"},
        {"or", "child::or"},
        {"and/or", "child::and/child::or"},
        {".5", "0.5"},
        {"5.", "5"},
        {"hasclass('a', 'b')", "fn:hasclass('a','b')"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.want) << c.text;
}

TEST(XPathGrammar, InvalidForms) {
    // Some rows fail in the tokenizer, such as "a!b"; others tokenize but break the grammar, such
    // as "a b" with a name left over. Comparisons do not chain, unlike "or". Predicates and
    // further steps may follow a parenthesized expression but not a call or a literal. Bare "text"
    // and "node" are refused, though child::text is a valid name test.
    const char* cases[] = {
        "", "   ", "//", "a = b = c", "string(.)[1]", "'a'[1]", "'a'/b", "1e5", "a..b", "1.2.3", "-1", "a + b",
        "$x", "a!b", "'abc", "a or", "a and", "a =", "a |", "| a", "a//", "a/", "(a", "(a]", "a[1", "a[]", "()",
        "@", "@1", "@[", "foo::bar", "following::", "preceding::text(", "child::", "child::[", "text", "node", "text(",
        "node(]", "text(1)", "child::text(", "f(a,", "f(a b)", "f(,)", ")", "a)", "]", ",", "[1]", "a b", "/ /",
        "= 1", "count(a)/b",
    };
    for (const char* c : cases) EXPECT_EQ(parsed(c), "invalid") << c;
}

TEST(XPathGrammar, NestingIsBounded) {
    // Deep nesting and long operator chains are refused instead of
    // overflowing the stack; ordinary depths parse.
    std::string deep(100000, '(');
    // The parentheses balance, so depth is what gets this refused; the same shape with 40 pairs
    // parses below.
    deep += "a" + std::string(100000, ')');
    EXPECT_EQ(parsed(deep), "invalid");
    std::string preds = "a";
    // Each bracket opens inside the previous predicate, giving a[b[b...]] and not a row of sibling
    // predicates.
    for (int i = 0; i < 100000; ++i) preds += "[b";
    preds += std::string(100000, ']');
    EXPECT_EQ(parsed(preds), "invalid");
    std::string chain = "a";
    // No brackets are involved, but left nesting makes every further "or" wrap the tree built so
    // far, so the chain is as deep as it is long.
    for (int i = 0; i < 100000; ++i) chain += " or a";
    EXPECT_EQ(parsed(chain), "invalid");
    std::string fine = "a";
    // Together with the 40 parentheses below, this sets a floor: a depth limit that refuses 50
    // chained operators breaks the test.
    for (int i = 0; i < 50; ++i) fine += " or a";
    EXPECT_NE(parsed(fine), "invalid");
    std::string nested = std::string(40, '(') + "a" + std::string(40, ')');
    EXPECT_NE(parsed(nested), "invalid");
    // Many steps and union operands are flat lists, not nesting.
    std::string steps = "a";
    // Steps sit side by side in one vector, so 10001 of them add no depth and must not count
    // against the nesting limit.
    for (int i = 0; i < 10000; ++i) steps += "/a";
    EXPECT_NE(parsed(steps), "invalid");
}
