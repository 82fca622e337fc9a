/*
 * Checks the order in which walk_preorder visits statements and expressions. Sources are parsed
 * first, then walked with callbacks that record source text, node names or a count. The expected
 * orders often follow evaluation instead of position in the text: a = b = v visits v before its
 * targets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "python/parser.hpp"
#include "python/walker.hpp"

using namespace vesk::py;

namespace {

// The source text of every expression the walker reaches below the first
// statement, in walk order, joined with " | ".
std::string expr_order(std::string_view src) {
    auto r = parse_module(src);
    // A parse failure becomes ordinary text, which lets one row expect a syntax error.
    if (!r) return "ERROR " + r.error->message;
    std::string out;
    walk_preorder(
        r.module->body(), [](const Stmt&) {},
        [&](const Expr& e) {
            if (!out.empty()) out += " | ";
            // The text is cut out by the node's range, so a wrong range fails a case just like a
            // wrong order.
            out += std::string(slice(src, e.range));
        });
    return out;
}

struct OrderCase {
    const char* src;
    const char* expected;
};

TEST(PythonWalker, ChildOrders) {
    // Pre-order means an expression is listed before its parts: "x if t else y" gives the whole
    // text, then t, x and y. Statements leave no entry. In the f-string row {w} appears twice,
    // once for the format spec and once for the field inside it.
    const OrderCase cases[] = {
        // def: decorators, type params, defaults (posonly, positional,
        // keyword-only), annotations of all parameters, return annotation.
        {"@d\ndef f[T: B](p: P = 1, /, a: A = 2, *v: V, k: K = 3, **w: W) -> R: body\n",
         "d | B | 1 | 2 | 3 | P | A | V | K | W | R | body"},
        // class: decorators, type params, bases, keywords, body.
        {"@d\nclass C[T: B](Base, metaclass=M): x\n", "d | B | Base | M | x"},
        {"a = b = v\n", "v | a | b"},
        {"t: Ann = v\n", "v | Ann | t"},
        {"t += v\n", "v | t"},
        {"for t in it:\n    b\nelse:\n    e\n", "it | t | b | e"},
        {"while c:\n    b\nelse:\n    e\n", "c | b | e"},
        {"if c1:\n    b1\nelif c2:\n    b2\nelse:\n    b3\n", "c1 | b1 | c2 | b2 | b3"},
        {"with c1 as t1, c2 as t2:\n    b\n", "c1 | t1 | c2 | t2 | b"},
        {"try:\n    b\nexcept E1:\n    h1\nexcept E2:\n    h2\nelse:\n    e\nfinally:\n    f\n",
         "b | E1 | h1 | E2 | h2 | e | f"},
        {"match s:\n    case K(1) if g:\n        b\n", "s | K | 1 | g | b"},
        // Expressions.
        {"f(a, *b, k=c, **d)\n", "f(a, *b, k=c, **d) | f | a | *b | b | c | d"},
        {"f(k=a, b)\n", "ERROR positional argument follows keyword argument"},
        {"x if t else y\n", "x if t else y | t | x | y"},
        {"(n := v)\n", "n := v | v | n"},
        {"[e for t in it if c]\n", "[e for t in it if c] | it | t | c | e"},
        {"{k: v for t in it}\n", "{k: v for t in it} | it | t | k | v"},
        {"(e for a in b for c in d)\n", "(e for a in b for c in d) | b | a | d | c | e"},
        {"lambda a=1, *, b=2: a\n", "lambda a=1, *, b=2: a | 1 | 2 | a"},
        {"x[a:b, c]\n", "x[a:b, c] | x | a:b, c | a:b | a | b | c"},
        {"f'{a!r:{w}}'\n", "f'{a!r:{w}}' | {a!r:{w}} | a | {w} | {w} | w"},
        {"{a: 1, **m}\n", "{a: 1, **m} | a | 1 | m"},
        {"a < b < c\n", "a < b < c | a | b | c"},
        {"type A[T: B] = C\n", "A | B | C"},
    };
    for (const auto& c : cases) EXPECT_EQ(expr_order(c.src), c.expected) << c.src;
}

// Nested bodies are finished before the next sibling, so Assign inside the class precedes Return.
// The else branch adds no entry of its own, just its statement.
TEST(PythonWalker, StatementsInOrder) {
    std::string src = "def f():\n    class C:\n        x = 1\n    return 2\nif a:\n    b()\nelse:\n    c()\n";
    auto r = parse_module(src);
    ASSERT_TRUE(r);
    std::vector<std::string> kinds;
    walk_preorder(
        r.module->body(), [&](const Stmt& s) { kinds.emplace_back(stmt_kind_name(s)); }, [](const Expr&) {});
    EXPECT_EQ(kinds, (std::vector<std::string>{"FunctionDef", "ClassDef", "Assign", "Return", "If", "Expr", "Expr"}));
}

TEST(PythonWalker, EmptyModuleVisitsNothing) {
    auto r = parse_module("# only a comment\n");
    ASSERT_TRUE(r);
    // Both callbacks raise the same counter, so a stray visit of either sort makes it nonzero.
    int n = 0;
    walk_preorder(r.module->body(), [&](const Stmt&) { ++n; }, [&](const Expr&) { ++n; });
    EXPECT_EQ(n, 0);
}

}  // namespace
