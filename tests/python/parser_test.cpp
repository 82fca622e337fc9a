/*
 * These tests feed short Python sources to parse_module() and parse_expression() and check the
 * tree, the decoded literals, the source ranges and the error messages. A result converts to true
 * on success and then leads to the tree; otherwise its error carries a message and a range, so
 * each test checks the result before using either side. Ranges are byte offsets into the source
 * text. Very deep inputs are also run on a thread with a small stack, and the final test covers
 * facts cached on a parsed module.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif

#include "python/parser.hpp"
#include "python/unicode_tables.hpp"
#include "python/walker.hpp"

using namespace vesk::py;

namespace {

// The parse must have succeeded and statement i must be an expression statement. The pointer leads
// into the tree that r holds, so r has to outlive it.
const Expr* expr_of(const ParseResult& r, std::size_t i = 0) {
    return r.module->body()[i]->cast<ExprStmt>().value;
}

// Comparing in hex makes NUL and non-ASCII bytes readable in a failure message.
std::string hex(std::string_view s) {
    std::string out;
    static const char* d = "0123456789abcdef";
    // unsigned char matters: where char is signed, 0xC3 >> 4 would be negative and index before
    // the table. Here it gives 12, the letter c.
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// ---------------------------------------------------------------------------
// String values

TEST(PythonStrings, DecodedValues) {
    struct Case {
        const char* src;
        const char* value;  // as UTF-8
    };
    const Case cases[] = {
        {R"('a\tb\n')", "a\tb\n"},
        {R"("\x41\101\u00e9\U0001F600")", "AA\xC3\xA9\xF0\x9F\x98\x80"},
        {R"('\N{LATIN SMALL LETTER E WITH ACUTE}\N{bullet}')", "\xC3\xA9\xE2\x80\xA2"},
        {R"('\N{CJK UNIFIED IDEOGRAPH-4E00}')", "\xE4\xB8\x80"},
        {R"('\d\w\ ')", "\\d\\w\\ "},       // invalid escapes are kept
        {R"(r'\n\x' R"\\")", "\\n\\x\\\\"},  // raw strings
        {R"('a' "b" '''c''')", "abc"},      // implicit concatenation
        {"'line\\\ncont'", "linecont"},
        {"'''a\r\nb'''", "a\nb"},
        {R"('\ud800')", "\xED\xA0\x80"},    // lone surrogate, three-byte form
        {R"('\0\777')", "\0\xC7\xBF"},
    };
    for (const auto& c : cases) {
        auto r = parse_module(c.src);
        ASSERT_TRUE(r) << c.src << ": " << r.error->message;
        const auto* s = expr_of(r)->as<StringLit>();
        ASSERT_NE(s, nullptr) << c.src;
        // This value starts with a NUL, where strlen would stop at 0, so its length is given by
        // hand. \0 is one byte and \777 is 511, U+01FF, which takes the two bytes C7 BF.
        std::string expected(c.value, std::string_view(c.src) == R"('\0\777')" ? 3 : std::strlen(c.value));
        EXPECT_EQ(hex(s->value), hex(expected)) << c.src;
    }
}

TEST(PythonStrings, BytesAndFStringsStayDistinct) {
    auto r = parse_module("b'\\x00\\xff' b'z'\nf'a{x!r:>{w}}' 'b'\nu'x' 'y'\n");
    ASSERT_TRUE(r);
    const auto& b = expr_of(r, 0)->cast<BytesLit>();
    // The length 3 is explicit because the value starts with a NUL. The two literals join into one
    // value, yet parts still holds both pieces.
    EXPECT_EQ(b.value, std::string_view("\0\xff" "z", 3));
    EXPECT_EQ(b.parts.size(), 2u);
    const auto& f = expr_of(r, 1)->cast<FString>();
    // The plain 'b' next to the f-string joins it as a third value, after the text "a" and the
    // field.
    ASSERT_EQ(f.values.size(), 3u);
    EXPECT_EQ(f.values[0]->cast<StringLit>().value, "a");
    const auto& fv = f.values[1]->cast<FormattedValue>();
    EXPECT_EQ(fv.conversion, 'r');
    EXPECT_EQ(name_id(fv.value), "x");
    ASSERT_NE(fv.format_spec, nullptr);
    // A format spec is itself an FString: here the text ">" and the nested field {w}.
    EXPECT_EQ(fv.format_spec->cast<FString>().values.size(), 2u);
    EXPECT_EQ(f.values[2]->cast<StringLit>().value, "b");
    // Only the first piece carries the u, and the joined literal still reports it.
    EXPECT_TRUE(expr_of(r, 2)->cast<StringLit>().u_prefix);
    EXPECT_EQ(expr_of(r, 2)->cast<StringLit>().value, "xy");
}

TEST(PythonStrings, FStringForms) {
    // PEP 701 forms: nested same quotes, multi-line fields with comments,
    // debug text with its blanks.
    auto r = parse_module("f'{f'{a}'}'\nf'''{\n  b  # c\n}'''\nf'{x = }'\nf\"{'\\n'.join(y)}\"\n");
    ASSERT_TRUE(r) << r.error->message;
    const auto& nested = expr_of(r, 0)->cast<FString>();
    EXPECT_EQ(nested.values[0]->cast<FormattedValue>().value->kind, ExprKind::FString);
    const auto& ml = expr_of(r, 1)->cast<FString>();
    EXPECT_EQ(name_id(ml.values[0]->cast<FormattedValue>().value), "b");
    const auto& dbg = expr_of(r, 2)->cast<FString>();
    // The = form yields two values: the source text "x = " with its blanks, then the field, whose
    // conversion becomes 'r' although none was written.
    EXPECT_EQ(dbg.values[0]->cast<StringLit>().value, "x = ");
    EXPECT_EQ(dbg.values[1]->cast<FormattedValue>().conversion, 'r');
    bool comment_seen = false;
    // Each comment token overwrites the flag, so the check relies on this source having a single
    // comment. It shows that a comment inside a replacement field reaches the token list.
    for (const Token& t : r.module->tokens())
        if (t.kind == Tok::Comment) comment_seen = slice(r.module->source(), t.range()) == "# c";
    EXPECT_TRUE(comment_seen);
}

TEST(PythonStrings, Errors) {
    struct Case {
        const char* src;
        const char* message_part;
    };
    const Case cases[] = {
        {"'\\x4'", "truncated \\xXX escape"},
        {"'\\N{NO SUCH NAME}'", "unknown Unicode character name"},
        {"'\\U00110000'", "illegal Unicode character"},
        {"b'\xC3\xA9'", "bytes can only contain ASCII literal characters"},
        {"'a' b'b'", "cannot mix bytes and nonbytes literals"},
        {"f'{}'", "f-string: empty expression not allowed"},
        {"f'{x!z}'", "invalid conversion character 'z'"},
    };
    for (const auto& c : cases) {
        auto r = parse_module(c.src);
        ASSERT_FALSE(r) << c.src;
        // Only a part of the message has to match here, so its wording around that part may
        // change. ErrorPositions compares whole messages.
        EXPECT_NE(r.error->message.find(c.message_part), std::string::npos) << c.src << ": " << r.error->message;
    }
}

TEST(PythonNumbers, Values) {
    auto r = parse_module("0x_ff\n1_000\n18446744073709551616\n1.5e3\n2j\n0o17\n0b101\n0\n1e999\n");
    ASSERT_TRUE(r);
    auto num = [&](std::size_t i) -> const NumberLit& { return expr_of(r, i)->cast<NumberLit>(); };
    EXPECT_EQ(num(0).int_value, 255u);
    EXPECT_EQ(num(1).int_value, 1000u);
    // 18446744073709551616 is 2 to the 64th, one more than 64 unsigned bits can hold. Cut to 64
    // bits it would be 0, which is why is_zero() is checked as well.
    EXPECT_TRUE(num(2).big);
    EXPECT_FALSE(num(2).is_zero());
    EXPECT_EQ(num(3).num_kind, NumberKind::Float);
    EXPECT_EQ(num(3).float_value, 1500.0);
    EXPECT_EQ(num(4).num_kind, NumberKind::Complex);
    // For an imaginary literal, float_value holds the number before the j.
    EXPECT_EQ(num(4).float_value, 2.0);
    EXPECT_EQ(num(5).int_value, 15u);
    EXPECT_EQ(num(6).int_value, 5u);
    EXPECT_TRUE(num(7).is_zero());
    // 1e999 is beyond the range of a double and becomes infinity rather than an error.
    EXPECT_TRUE(std::isinf(num(8).float_value));
}

// ---------------------------------------------------------------------------
// Shapes and ranges

TEST(PythonParser, RangesAndShapes) {
    std::string src =
        "@dec\n"
        "@other(1)\n"
        "async def f(a, /, b=1, *args: int, c, d=2, **kw) -> str:\n"
        "    return (a)\n"
        "if a:\n    pass\nelif b:\n    pass\nelse:\n    pass\n"
        "from ..pkg . mod import (x as y, z,)\n"
        "import a.b.c as d, e\n";
    auto r = parse_module(src);
    ASSERT_TRUE(r) << r.error->message;
    Body body = r.module->body();
    ASSERT_EQ(body.size(), 4u);
    const auto& f = body[0]->cast<FunctionDef>();
    // The range of a decorated function starts at its first decorator, while keyword_offset gives
    // the place of the definition itself, at async when there is one.
    EXPECT_EQ(f.range.start, 0u);  // the first decorator
    EXPECT_EQ(f.keyword_offset, src.find("async"));
    EXPECT_TRUE(f.is_async);
    EXPECT_EQ(f.name.name, "f");
    EXPECT_EQ(f.name.range.start, src.find("f("));
    // The / closes the positional-only group, so a is there alone and b is the one ordinary
    // argument. c and d follow *args and are keyword-only.
    EXPECT_EQ(f.args->posonlyargs.size(), 1u);
    ASSERT_EQ(f.args->args.size(), 1u);
    EXPECT_NE(f.args->args[0].default_value, nullptr);
    ASSERT_NE(f.args->vararg, nullptr);
    // The range takes in the annotation but not the star.
    EXPECT_EQ(slice(src, f.args->vararg->range), "args: int");
    EXPECT_EQ(f.args->kwonlyargs.size(), 2u);
    EXPECT_EQ(f.args->kwarg->name.name, "kw");
    const auto& ret = f.body[0]->cast<Return>();
    EXPECT_TRUE(ret.value->parenthesized());
    EXPECT_EQ(slice(src, ret.value->range), "a");  // parentheses leave no node

    const auto& i = body[1]->cast<If>();
    // The clauses hold what follows the first if: the elif and the else. An else is known by its
    // null test.
    ASSERT_EQ(i.clauses.size(), 2u);
    EXPECT_EQ(slice(src, i.clauses[0].range).substr(0, 6), "elif b");
    EXPECT_EQ(i.clauses[1].test, nullptr);
    EXPECT_EQ(i.else_body().size(), 1u);
    // The range ends with the last statement of the last clause and leaves out the newline after
    // it.
    EXPECT_EQ(slice(src, i.range), "if a:\n    pass\nelif b:\n    pass\nelse:\n    pass");

    const auto& from = body[2]->cast<ImportFrom>();
    EXPECT_EQ(from.level, 2u);
    // The leading dots are counted in level, and the blanks around the inner dot are dropped from
    // the name.
    EXPECT_EQ(from.module.name, "pkg.mod");
    // The trailing comma adds no third name.
    ASSERT_EQ(from.names.size(), 2u);
    EXPECT_EQ(from.names[0].asname.name, "y");
    EXPECT_EQ(slice(src, from.names[0].range), "x as y");

    const auto& imp = body[3]->cast<Import>();
    EXPECT_EQ(imp.names[0].name.name, "a.b.c");
    EXPECT_EQ(imp.names[0].bound(), "d");
    // Without an alias, bound() falls back to the imported name.
    EXPECT_EQ(imp.names[1].bound(), "e");
}

TEST(PythonParser, CallsAndIdentifiers) {
    std::string src = "obj.method(1, *rest, key=val, **more)\n";
    auto r = parse_module(src);
    ASSERT_TRUE(r);
    const auto& call = expr_of(r)->cast<Call>();
    const auto& attr = call.func->cast<Attribute>();
    EXPECT_EQ(attr.attr.name, "method");
    EXPECT_EQ(attr.attr.range.start, src.find("method"));
    // The starred argument stays in args in its written order, while **more goes to keywords.
    ASSERT_EQ(call.args.size(), 2u);
    EXPECT_EQ(call.args[1]->kind, ExprKind::Starred);
    ASSERT_EQ(call.keywords.size(), 2u);
    EXPECT_EQ(slice(src, call.keywords[0].range), "key=val");
    EXPECT_EQ(call.keywords[0].name.range.start, src.find("key"));
    // An empty name is what marks a ** argument among the keywords.
    EXPECT_TRUE(call.keywords[1].name.empty());
    // The addresses are compared: keyword() points to the element in call.keywords, not to a copy.
    EXPECT_EQ(call.keyword("key"), &call.keywords[0]);
}

// Syntax of 3.12 and 3.13 that the machine's CPython may not know.
TEST(PythonParser, NewerSyntax) {
    // The last source uses type, match and case as ordinary names. They are keywords only in
    // certain positions, so the parser must not reserve them.
    const char* ok[] = {
        "type Point = tuple[float, float]\n",
        "type ListOrSet[T] = list[T] | set[T]\n",
        "def f[T: int, *Ts, **P](x: T) -> T: pass\n",
        "class C[T = int, *Ts = *tuple[int]]: pass\n",
        "f'{'nested'}' f\"{\"x\"!r}\"\n",
        "f'{x:{'>'}10}'\n",
        "f'''{\n    a # comment\n}'''\n",
        "f'{\"\\n\".join(a)}'\n",
        "try:\n    pass\nexcept* ValueError as e:\n    pass\n",
        "match p:\n    case {'x': 1, **rest}: pass\n    case Point(x=0) | [1, *_]: pass\n    case -1+2j: pass\n",
        "with (open(a) as f, open(b) as g,):\n    pass\n",
        "def g(a, /, b, *, c): pass\n",
        "x = [y := 1, y**2]\n",
        "print(*a, *b, sep='')\n",
        "a[*b] = 1\n",
        "type = 5\nmatch = 1\ncase = 2\nmatch(x)\n",
    };
    for (const char* src : ok) {
        auto r = parse_module(src);
        EXPECT_TRUE(r) << src << ": " << (r ? "" : r.error->message);
    }
    auto r = parse_module("def f[T: int, *Ts](): pass\n");
    ASSERT_TRUE(r);
    const auto& f = r.module->body()[0]->cast<FunctionDef>();
    ASSERT_EQ(f.type_params.size(), 2u);
    EXPECT_EQ(f.type_params[0].kind, TypeParamKind::TypeVar);
    EXPECT_EQ(name_id(f.type_params[0].bound), "int");
    EXPECT_EQ(f.type_params[1].kind, TypeParamKind::TypeVarTuple);
    EXPECT_EQ(f.type_params[1].range.start, 14u);  // at the '*'
    auto t = parse_module("type A[T] = list[T]\n");
    ASSERT_TRUE(t);
    EXPECT_EQ(t.module->body()[0]->kind, StmtKind::TypeAlias);
    auto ts = parse_module("try:\n    pass\nexcept* E:\n    pass\n");
    ASSERT_TRUE(ts);
    EXPECT_TRUE(ts.module->body()[0]->cast<Try>().is_star);
}

// Each start is the byte offset of the place blamed, which is not always where parsing stopped.
// "if x" without a colon points at the newline, offset 4, but "x + 1 += 2" points at the target,
// offset 0. In the except* case the lines before it take 5 + 9 + 10 + 9 = 33 bytes.
TEST(PythonParser, ErrorPositions) {
    struct Case {
        const char* src;
        std::uint32_t start;
        const char* message;
    };
    const Case cases[] = {
        {"x = = 1\n", 4, "expected expression"},
        {"def f(:)\n", 6, "invalid syntax"},
        {"if x\n    pass\n", 4, "expected ':'"},
        {"if x:\npass\n", 6, "expected an indented block"},
        {"  x = 1\n", 0, "unexpected indent"},
        {"f() = 1\n", 0, "cannot assign to function call"},
        {"1 = x\n", 0, "cannot assign to literal"},
        {"del f()\n", 4, "cannot delete function call"},
        {"x + 1 += 2\n", 0, "'expression' is an illegal expression for augmented assignment"},
        {"a, b: int\n", 0, "only single target (not tuple) can be annotated"},
        {"def f(a=1, b): pass\n", 11, "parameter without a default follows parameter with a default"},
        {"def f(*): pass\n", 7, "named arguments must follow bare *"},
        {"f(a=1, b)\n", 7, "positional argument follows keyword argument"},
        {"f(**k, *a)\n", 7, "iterable argument unpacking follows keyword argument unpacking"},
        {"f(x for x in y, 1)\n", 2, "Generator expression must be parenthesized"},
        {"x := 1\n", 2, "invalid syntax"},
        {"(a.b := 1)\n", 1, "cannot use assignment expressions with attribute"},
        {"x = 1 +\n", 7, "expected expression"},
        {"try:\n    pass\nx = 1\n", 14, "expected 'except' or 'finally' block"},
        {"try:\n    pass\nexcept E:\n    pass\nexcept* F:\n    pass\n", 33,
         "cannot have both 'except' and 'except*' on the same 'try'"},
        {"except E, F: pass\n", 0, "invalid syntax"},
        {"print 'x'\n", 6, "invalid syntax"},
        {"x = (1 if 2)\n", 11, "expected 'else' after 'if' expression"},
    };
    for (const auto& c : cases) {
        auto r = parse_module(c.src);
        ASSERT_FALSE(r) << c.src;
        // The whole message must match, so any change of wording has to be made here too.
        EXPECT_EQ(r.error->message, c.message) << c.src;
        EXPECT_EQ(r.error->range.start, c.start) << c.src << ": " << r.error->message;
    }
}

// Deep nesting fails cleanly, on a small thread stack too.
struct DeepCase {
    std::string src;
    // Whether the parser should accept the source.
    bool ok;
};

// Builds sources around the parser's depth limits. Most of the refused ones are valid Python apart
// from their depth, so it is the limit that has to stop them, before the recursion runs out of
// stack.
std::vector<DeepCase> deep_cases() {
    auto rep = [](std::string_view s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    std::vector<DeepCase> v;
    v.push_back({std::string(100000, '(') + "1" + std::string(100000, ')') + "\n", false});
    v.push_back({std::string(100000, '[') + "\n", false});
    v.push_back({std::string(100000, '-') + "1\n", false});
    v.push_back({rep("not ", 100000) + "x\n", false});
    v.push_back({rep("a if b else ", 100000) + "c\n", false});
    v.push_back({rep("lambda: ", 100000) + "c\n", false});
    v.push_back({rep("a**", 100000) + "b\n", false});
    v.push_back({rep("f'{", 5000) + "1" + rep("}'", 5000) + "\n", false});
    std::string deep_if;
    // Line i is indented by i blanks, so each if opens one more block, 150 in all, and pass sits
    // in the innermost.
    for (int i = 0; i < 150; ++i) deep_if += std::string(std::size_t(i), ' ') + "if x:\n";
    deep_if += std::string(150, ' ') + "pass\n";
    v.push_back({deep_if, false});
    // Chains built in loops nest as deep as they are long.
    for (std::string_view op : {"+", "-", "*", "/", "//", "%", "@", "<<", ">>", "|", "^", "&"})
        v.push_back({"x = " + rep(std::string("1 ") + std::string(op) + " ", 100000) + "1\n", false});
    // A chain has no brackets, but a.b.b is an attribute of an attribute: each link wraps the tree
    // built so far. Code that walks the tree would recurse once per link, even if the parser
    // itself only looped.
    v.push_back({"x = a" + rep(".b", 100000) + "\n", false});
    v.push_back({"x = f" + rep("()", 100000) + "\n", false});
    v.push_back({"x = a" + rep("[0]", 100000) + "\n", false});
    // Each round adds three links, an attribute, a call and a subscript, so 50000 rounds make
    // 150000 levels.
    v.push_back({"x = a" + rep(".b(1)[c]", 50000) + "\n", false});
    v.push_back({"def f():\n    return a" + rep(" + a", 100000) + "\n", false});
    // Flat lists, however long, are not nesting.
    v.push_back({"x = a" + rep(" and a", 100000) + "\n", true});
    v.push_back({"x = a" + rep(" or a", 100000) + "\n", true});
    v.push_back({"x = a" + rep(" < a", 100000) + "\n", true});
    // These operands and elements are siblings under one node, so the depth stays small at any
    // length.
    v.push_back({"x = [" + rep("1, ", 100000) + "]\n", true});
    // Within the limits.
    v.push_back({"x = 1" + rep(" + 1", 990) + "\n", true});
    v.push_back({"x = a" + rep(".b", 990) + "\n", true});
    v.push_back({std::string(199, '(') + "1" + std::string(199, ')') + "\n", true});
    v.push_back({rep("{1: ", 190) + "1" + std::string(190, '}') + "\n", true});
    v.push_back({std::string(900, '-') + "1\n", true});
    v.push_back({rep("f'{", 50) + "1" + rep("}'", 50) + "\n", true});
    return v;
}

// Mismatches are added to a counter behind a pointer, so that the same function can serve the test
// directly and as the body of a thread. The caller sets the counter to zero first.
void run_deep_cases(int* failures) {
    for (const auto& c : deep_cases()) {
        auto r = parse_module(c.src);
        // Both directions count: a source refused that should parse, and one accepted that should
        // not.
        if (bool(r) != c.ok) {
            ++*failures;
            // The sources run to hundreds of thousands of characters, so only the first 40 are
            // printed.
            std::fprintf(stderr, "deep case %.40s: %s\n", c.src.c_str(), r ? "accepted" : r.error->message.c_str());
        }
    }
}

TEST(PythonParser, DeepNestingFailsCleanly) {
    int failures = 0;
    run_deep_cases(&failures);
    EXPECT_EQ(failures, 0);
#if defined(__unix__) || defined(__APPLE__)
    // Again on a 256 KiB thread stack (4 MiB under AddressSanitizer, whose
    // frames are several times larger).
#if defined(__SANITIZE_ADDRESS__)
    const std::size_t stack_bytes = 4u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    // GCC announces the sanitizer with __SANITIZE_ADDRESS__ and Clang through __has_feature. This
    // check needs an #if of its own, since a compiler without __has_feature couldn't parse the
    // call in a combined condition.
    const std::size_t stack_bytes = 4u << 20;
#else
    const std::size_t stack_bytes = 256 * 1024;
#endif
#else
    const std::size_t stack_bytes = 256 * 1024;
#endif
    // The pthread calls are used because std::thread has no way to set a stack size.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    int small_failures = 0;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                      // The sources are held in heap strings, so it is the parser's recursion that
                      // uses up the small stack.
                      run_deep_cases(static_cast<int*>(p));
                      return nullptr;
                  },
                  &small_failures),
              0);
    // The thread writes to small_failures in this frame, so it must end before the count is read
    // and before the function returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(small_failures, 0);
#endif
}

TEST(PythonParser, UnicodeIdentifiers) {
    if (!have_unicode_tables()) GTEST_SKIP() << "built without Unicode tables";
    auto r = parse_module("\xEF\xBD\x97 = \xC2\xB5\n");  // fullwidth w, micro sign
    ASSERT_TRUE(r);
    const auto& a = r.module->body()[0]->cast<Assign>();
    // Names are stored in NFKC form, so the fullwidth letter is the same name as a plain w.
    EXPECT_EQ(name_id(a.targets[0]), "w");
    EXPECT_EQ(name_id(a.value), "\xCE\xBC");  // NFKC: Greek mu
    // Offsets refer to the source as written: three bytes for the fullwidth letter, then " = ",
    // give 6. The normalised name would give 4.
    EXPECT_EQ(a.value->range.start, 6u);
}

TEST(PythonParser, StandaloneExpression) {
    // Blank lines and indentation around the expression are allowed, though an indented statement
    // is an error in a module. Offsets still count from the start of the text, so the newline and
    // two blanks put the brace at 3.
    auto r = parse_expression("\n  {'invisible': [('state', '=', 'draft')],\n   'readonly': True}  \n");
    ASSERT_TRUE(r) << r.error->message;
    const auto& d = r.parsed->expr()->cast<Dict>();
    ASSERT_EQ(d.items.size(), 2u);
    std::string_view key;
    ASSERT_TRUE(string_value(d.items[0].key, key));
    EXPECT_EQ(key, "invisible");
    EXPECT_EQ(d.items[1].value->kind, ExprKind::BoolLit);
    EXPECT_EQ(r.parsed->expr()->range.start, 3u);
    auto t = parse_expression("1, 2");
    ASSERT_TRUE(t);
    EXPECT_EQ(t.parsed->expr()->kind, ExprKind::Tuple);
    // The text must be exactly one expression: a statement, an unclosed or surplus bracket and an
    // empty text are all refused.
    EXPECT_FALSE(parse_expression("x = 1"));
    EXPECT_FALSE(parse_expression("(1"));
    EXPECT_FALSE(parse_expression("1)"));
    EXPECT_FALSE(parse_expression(""));
    std::string chain = "a";
    for (int i = 0; i < 100000; ++i) chain += " + a";
    auto deep = parse_expression(chain);
    ASSERT_FALSE(deep);
    // The depth limit holds for this entry point too, and the message shows that it was the limit
    // that refused the text.
    EXPECT_EQ(deep.error->message, "too many nested expressions");
}

TEST(PythonParser, ManifestShapes) {
    auto r = parse_module("# comment\n({'name': 'x', 'version': '16.0' '.1.0', 'n': -(1), 'c': 1+2j})\n");
    ASSERT_TRUE(r);
    // The comment makes no statement, so the dictionary is the only one.
    ASSERT_EQ(r.module->body().size(), 1u);
    const auto& d = expr_of(r)->cast<Dict>();
    EXPECT_TRUE(d.parenthesized());
    std::string_view v;
    ASSERT_TRUE(string_value(d.items[1].value, v));
    // Adjacent strings come joined, so a version split over two literals reads as one value.
    EXPECT_EQ(v, "16.0.1.0");
    // Signs and sums are not folded into numbers: -(1) stays an operator over a parenthesized 1,
    // and 1+2j stays a sum with a complex right side. A reader of manifest values has to handle
    // these shapes itself.
    const auto& neg = d.items[2].value->cast<UnaryOp>();
    EXPECT_EQ(neg.op, UnaryOpKind::USub);
    EXPECT_TRUE(neg.operand->parenthesized());
    const auto& c = d.items[3].value->cast<BinOp>();
    EXPECT_EQ(c.right->cast<NumberLit>().num_kind, NumberKind::Complex);
}

}  // namespace

namespace {

// derived() tells facts apart by their type, so the test needs two distinct types.
struct StatementCount {
    std::size_t statements;
};
struct FirstLine {
    // A view into the module's source, valid only while that source is.
    std::string_view text;
};

}  // namespace

// Derived facts are built once per tree and type, never shared between trees
// (a file parsed again after an edit gets its own), and a build may ask for
// another type's facts.
TEST(ParsedModuleFacts, BuiltOncePerTreeAndType) {
    auto first = parse_module("a = 1\nb = 2\n");
    auto second = parse_module("c = 3\n");
    ASSERT_TRUE(first && second);
    // Goes up only when a builder runs, which tells a cached answer from a new one.
    int builds = 0;
    auto count = [&](const ParsedModule& m) {
        return m.derived<StatementCount>([&] {
            ++builds;
            return StatementCount{m.body().size()};
        }).statements;
    };
    EXPECT_EQ(count(*first.module), 2u);
    // The second call must return the stored value without running its builder.
    EXPECT_EQ(count(*first.module), 2u);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(count(*second.module), 1u);
    EXPECT_EQ(builds, 2);

    const FirstLine& line = first.module->derived<FirstLine>([&] {
        // A builder may call derived() on the same module while its own fact is still being made.
        // The count comes from the cache here, so builds stays at 2 below.
        std::size_t n = count(*first.module);  // nested: another type, already built
        EXPECT_EQ(n, 2u);
        std::string_view src = first.module->source();
        return FirstLine{src.substr(0, src.find('\n'))};
    });
    EXPECT_EQ(line.text, "a = 1");
    EXPECT_EQ(builds, 2);
    // This builder would return "other", but it must not run. Equal addresses show that the stored
    // object itself is returned and that the reference taken earlier is still good.
    EXPECT_EQ(&line, &first.module->derived<FirstLine>([] { return FirstLine{"other"}; }));
}
