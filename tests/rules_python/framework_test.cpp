/*
 * Parses small Python modules and compares what the shared rule helpers report on them with flat,
 * readable strings. Most tests begin with `parse`, keep the returned module in a local while they
 * use its nodes, and pass its body on. Import bindings collected from that body feed the checks
 * that resolve names and model base classes, while the visitor tests hand it to hooks that record
 * each node with its enclosing scopes. Ranges and offsets refer to the source text, so a test
 * slices the same string it parsed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "python/parser.hpp"
#include "rules/python/helpers.hpp"
#include "python/imports.hpp"
#include "rules/python/scoped_visitor.hpp"

using namespace vesk;
using namespace vesk::pyrules;
using vesk::py::parse_module;

namespace {

// A failed parse is recorded with the parser's message but does not end the test, since gtest's
// ASSERT macros cannot be used in a function that returns a value. The caller owns the module, and
// with it the nodes it reads from the body.
std::unique_ptr<py::ParsedModule> parse(std::string_view src) {
    auto r = parse_module(src);
    EXPECT_TRUE(r) << (r.error ? r.error->message : "");
    return std::move(r.module);
}

// The order is name, bound, qualified, level. The first two differ for `import os.path`, which
// names os.path but binds only `os`.
std::string describe(const py::ImportBinding& b) {
    return b.name + "|" + b.bound + "|" + b.qualified + "|" + (b.top_level ? "top" : "nested");
}

// Only a function or class body makes an import nested; the branches of `if`, `try`, `match`,
// `with` and `while` stay at top level. With `from ..models import y` the leading dots are gone
// from the qualified name, while `from . import models` keeps its dot.
TEST(ImportCollector, Bindings) {
    struct Case {
        const char* src;
        std::vector<std::string> expected;
    } cases[] = {
        {"import os.path\n", {"os.path|os|os.path|top"}},
        {"import odoo.addons.base as base\n", {"base|base|odoo.addons.base|top"}},
        {"from odoo import models, fields as f\n", {"models|models|odoo.models|top", "f|f|odoo.fields|top"}},
        {"from . import models\n", {"models|models|.models|top"}},
        {"from ..models import y\n", {"y|y|models.y|top"}},
        {"from m import *\n", {"*|*|m.*|top"}},
        {"def f():\n    import os\n", {"os|os|os|nested"}},
        {"if x:\n    class A:\n        import os\n", {"os|os|os|nested"}},
        {"try:\n    import os\nexcept ImportError:\n    import os2\nelse:\n    import a\nfinally:\n    import b\n",
         {"os|os|os|top", "os2|os2|os2|top", "a|a|a|top", "b|b|b|top"}},
        {"match x:\n    case 1:\n        import a\nwith y:\n    import b\nwhile z:\n    pass\nelse:\n    import c\n",
         {"a|a|a|top", "b|b|b|top", "c|c|c|top"}},
        {"x = 1\n", {}},
    };
    for (const auto& c : cases) {
        auto m = parse(c.src);
        auto bindings = py::collect_imports(m->body());
        std::vector<std::string> got;
        for (const auto& b : bindings) got.push_back(describe(b));
        // Comparing whole vectors also fixes the order: bindings come in source order, across the
        // branches of a `try` as well.
        EXPECT_EQ(got, c.expected) << c.src;
    }
    auto m = parse("x = 1\nfrom a import b\n");
    // "x = 1\n" takes six bytes, so the offset is the start of the import statement and not of the
    // imported name.
    EXPECT_EQ(py::collect_imports(m->body())[0].offset, 6u);
}

// Records each hook call as "S:<text>" or "E:<text>" with the parents' kinds.
struct Recorder {
    // Has to be the text the module was parsed from, because the hooks cut their slices out of it
    // by node range.
    std::string_view src;
    std::vector<std::string> calls;
    // One letter per enclosing scope, outermost first: "FC" is a class inside a function. The
    // letter is picked by the numeric value of the scope kind, so reordering that enum changes the
    // output: C is a class, F a function, L a lambda and Q a comprehension.
    static std::string kinds(Parents parents) {
        std::string out;
        for (const Scope& s : parents) out += "CFLQ"[int(s.kind)];
        return out;
    }
    void on_stmt(const py::Stmt& s, Parents p) {
        // Only the first line is kept, so a compound statement is recorded by its header. For a
        // decorated function that line is the decorator, which is why `f` shows up as "S:@dec".
        std::string text(source_slice(src, s.range));
        calls.push_back("S:" + text.substr(0, text.find('\n')) + "@" + kinds(p));
    }
    void on_expr(const py::Expr& e, Parents p) {
        calls.push_back("E:" + std::string(source_slice(src, e.range)) + "@" + kinds(p));
    }
};

// A statement is reported before its own scope is entered, but a decorator and a default value are
// already seen with the function as parent. In the comprehension the iterable `z` comes before
// both uses of `y`, and it too is inside the comprehension scope.
TEST(ScopedVisitor, ParentsAroundNodes) {
    std::string src =
        "@dec\n"
        "def f(a=1):\n"
        "    class C:\n"
        "        def m(self):\n"
        "            [y for y in z]\n"
        "            lambda q: q\n";
    auto m = parse(src);
    Recorder rec{src, {}};
    // The visitor is driven by hand here, not through walk_module, so that its `parents` stack can
    // be checked to be empty again after the walk.
    ScopedVisitor<Recorder> v(rec);
    v.visit_body(m->body());
    EXPECT_TRUE(v.parents.empty());
    std::vector<std::string> expected = {
        "S:@dec@",
        "E:dec@F",
        "E:1@F",
        "S:class C:@F",
        "S:def m(self):@FC",
        "S:[y for y in z]@FCF",
        "E:[y for y in z]@FCF",
        "E:z@FCFQ",
        "E:y@FCFQ",
        "E:y@FCFQ",
        "S:lambda q: q@FCF",
        "E:lambda q: q@FCF",
        "E:q@FCFL",
    };
    EXPECT_EQ(rec.calls, expected);

    auto empty = parse("");
    Recorder none{"", {}};
    walk_module(empty->body(), none);
    EXPECT_TRUE(none.calls.empty());
}

TEST(ScopedVisitor, ParentQueries) {
    std::string src =
        "class C:\n"
        "    def m(self):\n"
        "        a = [b for b in c]\n"
        "        d = lambda: e\n"
        "        def inner():\n"
        "            f\n";
    auto m = parse(src);
    struct Hook {
        std::string_view src;
        std::vector<std::string> out;
        void on_expr(const py::Expr& e, Parents p) {
            // Limits the output to the one-letter names of the sample.
            auto* n = e.as<py::Name>();
            if (!n || n->id.size() != 1) return;
            MethodScope direct{}, through{};
            bool d = direct_method(p, direct);
            bool t = method_through_comprehensions(p, through);
            // Reads as name, D if directly in a method, T if in a method when comprehensions are
            // skipped, number of parent nodes, C if a class encloses it. A comprehension adds no
            // parent node but a lambda does: `b` gives "b-T2C" for class and method, `e` gives
            // "e--3C" for class, method and lambda.
            out.push_back(std::string(n->id) + (d ? "D" : "-") + (t ? "T" : "-") +
                          std::to_string(parent_nodes(p).size()) + (innermost_class(p) ? "C" : "-"));
        }
    } hook{src, {}};
    walk_module(m->body(), hook);
    // b, c inside the comprehension: not directly in the method, but through it.
    EXPECT_EQ(hook.out, (std::vector<std::string>{"c-T2C", "b-T2C", "b-T2C", "aDT2C", "e--3C", "dDT2C", "f--3C"}));
}

// Classes nested in a class or function are collected too, in source order. A base counts as a
// model only if the binding in force at the class resolves it to the framework.
TEST(Helpers, ClassDefsAndModelBase) {
    std::string src =
        "from odoo import models\n"
        "class A:\n"
        "    class B(models.Model):\n"
        "        pass\n"
        "def f():\n"
        "    class D(Base, models.TransientModel): pass\n"
        "import models\n"
        "class E(models.Model): pass\n";
    auto m = parse(src);
    auto bindings = py::collect_imports(m->body());
    auto classes = py::collect_class_defs(m->body());
    ASSERT_EQ(classes.size(), 4u);
    EXPECT_EQ(classes[0]->name.name, "A");
    EXPECT_EQ(classes[1]->name.name, "B");
    EXPECT_EQ(classes[2]->name.name, "D");
    EXPECT_FALSE(model_class_base(bindings, *classes[0]));
    auto b = model_class_base(bindings, *classes[1]);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->word, "Model");
    auto d = model_class_base(bindings, *classes[2]);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->word, "TransientModel");
    // The first base, `Base`, does not resolve, so the result has to point at the second one.
    EXPECT_EQ(source_slice(src, d->base->range), "models.TransientModel");
    // The later `import models` shadows the framework import.
    EXPECT_FALSE(model_class_base(bindings, *classes[3]));

    // The import must be at top level and stand before the class, and the last binding of a name
    // wins. A `metaclass=` keyword is not a base, and `Mixin` is not one of the accepted class
    // names.
    struct Case {
        const char* src;
        bool model;
    } cases[] = {
        {"import odoo\nclass F(odoo.models.TransientModel): pass\n", true},
        {"from odoo.models import Model\nclass F(Model): pass\n", true},
        {"class F(models.Model): pass\n", false},
        {"def g():\n    from odoo import models\nclass F(models.Model): pass\n", false},
        {"class F(models.Model): pass\nfrom odoo import models\n", false},
        {"from odoo import models\nfrom other import models\nclass F(models.Model): pass\n", false},
        {"from odoo import models\nclass F(metaclass=models.Model): pass\n", false},
        {"from odoo import models\nclass F(models.Mixin): pass\n", false},
    };
    for (const auto& c : cases) {
        auto mm = parse(c.src);
        auto bb = py::collect_imports(mm->body());
        auto cls = py::collect_class_defs(mm->body());
        ASSERT_EQ(cls.size(), 1u);
        EXPECT_EQ(model_class_base(bb, *cls[0]).has_value(), c.model) << c.src;
    }
}

// Needs a module whose first statement is an expression statement. The pointer is valid only as
// long as the module is kept.
const py::Expr* first_expr(const py::ParsedModule& m) {
    return m.body()[0]->cast<py::ExprStmt>().value;
}

// A dotted name needs a plain name at its root, so a call or subscript there gives none. The
// trailing name needs only the last attribute, which is why `super().write` still yields "write".
TEST(Helpers, NamesAndLiterals) {
    auto m1 = parse("self.env.cr\n");
    EXPECT_EQ(dotted_name(first_expr(*m1)), "self.env.cr");
    auto m2 = parse("super().write\n");
    EXPECT_FALSE(dotted_name(first_expr(*m2)));
    EXPECT_EQ(trailing_name(first_expr(*m2)), "write");
    auto m3 = parse("a[0].b\n");
    EXPECT_FALSE(dotted_name(first_expr(*m3)));
    auto m4 = parse("f()\n");
    EXPECT_EQ(trailing_name(first_expr(*m4)), "");

    auto f = parse("f\"Hello {name:>10}!\"\n");
    // A replacement field becomes `{}` and loses its name and spec.
    EXPECT_EQ(string_literal_text(first_expr(*f)), "Hello {}!");
    auto ab = parse("\"a\" \"b\"\n");
    EXPECT_EQ(string_literal_text(first_expr(*ab)), "ab");
    auto bx = parse("b\"x\"\n");
    EXPECT_FALSE(string_literal_text(first_expr(*bx)));
    auto lst = parse("[\"a\", 1, f\"x{y}\", 'b']\n");
    // Only plain strings are kept from the list; the f-string is left out although
    // string_literal_text can render one.
    EXPECT_EQ(string_literal_values(first_expr(*lst)->cast<py::ListExpr>().elts),
              (std::vector<std::string>{"a", "b"}));

    EXPECT_EQ(py_repr("abc"), "'abc'");
    // With both quote kinds in the text, single quotes are used and the inner ones escaped. With
    // only a single quote inside, as in the next case, the outer quotes become double and nothing
    // is escaped.
    EXPECT_EQ(py_repr("it's \"x\""), "'it\\'s \"x\"'");
    EXPECT_EQ(py_repr("it's"), "\"it's\"");
    EXPECT_EQ(py_repr("a\tb\n\\\x01\x7f"), "'a\\tb\\n\\\\\\x01\\x7f'");
}

// The helper looks back through chained calls such as `sudo()` and `with_context(x=1)` to the
// `env[...]` subscript, and needs a string literal as its key. A variable key or a field as
// receiver gives no model.
TEST(Helpers, EnvModelName) {
    struct Case {
        const char* src;
        const char* model;  // null: none
    } cases[] = {
        {"self.env[\"res.partner\"].search\n", "res.partner"},
        {"env[\"res.partner\"].sudo().with_context(x=1).search\n", "res.partner"},
        {"self.env[\"res.partner\"].browse(ids).search\n", "res.partner"},
        {"self.env[name].search\n", nullptr},
        {"self.partner_id.search\n", nullptr},
        {"search\n", nullptr},
    };
    for (const auto& c : cases) {
        auto m = parse(c.src);
        auto got = env_model_name(first_expr(*m));
        if (c.model) {
            ASSERT_TRUE(got) << c.src;
            EXPECT_EQ(*got, c.model);
        } else {
            EXPECT_FALSE(got) << c.src;
        }
    }
}

TEST(Helpers, QualifiedName) {
    struct Case {
        const char* src;  // imports, then the expression on the last line
        const char* expected;
    } cases[] = {
        {"from odoo import tools\ntools.clean_context\n", "odoo.tools.clean_context"},
        {"from odoo.tools import clean_context\nclean_context\n", "odoo.tools.clean_context"},
        {"import odoo\nodoo.tools.clean_context\n", nullptr},
        {"requests.get\n", "requests.get"},
        {"import requests as rq\nrq.get\n", "requests.get"},
        {"from requests import get as fetch\nfetch\n", "requests.get"},
        {"fetch\n", nullptr},
        {"fetch\nfrom requests import get as fetch\n", nullptr},
        {"f()\n", nullptr},
    };
    for (const auto& c : cases) {
        auto m = parse(c.src);
        auto bindings = py::collect_imports(m->body());
        const py::Stmt* last = nullptr;
        // The imports come first in most sources, so first_expr cannot be used; the loop keeps the
        // last expression statement.
        for (const py::Stmt* s : m->body())
            if (s->is<py::ExprStmt>()) last = s;
        ASSERT_TRUE(last);
        const py::Expr* e = last->cast<py::ExprStmt>().value;
        if (auto* call = e->as<py::Call>()) e = call;  // `f()` itself
        // The position matters: `fetch` used before its import does not resolve, although the
        // collected bindings already contain it. `requests.get` resolves even with no import.
        auto got = qualified_name(bindings, e, e->range.start);
        if (c.expected) {
            EXPECT_EQ(got, std::optional<std::string>(c.expected)) << c.src;
        } else {
            EXPECT_FALSE(got) << c.src;
        }
    }
}

TEST(Helpers, DefKeywordAndArguments) {
    std::string src = "async def f():\n    pass\n@dec\n@dec2(x)\ndef g(): pass\nclass A:\n    async  def h(self): pass\n";
    auto m = parse(src);
    const auto& f = m->body()[0]->cast<py::FunctionDef>();
    EXPECT_EQ(def_keyword_offset(src, f), 0u);
    const auto& g = m->body()[1]->cast<py::FunctionDef>();
    // Decorators belong to the statement but not to the result: the offset skips both and lands on
    // `def`. For an async function it is the `async` keyword, whatever the spacing before `def`.
    EXPECT_EQ(def_keyword_offset(src, g), src.find("def g"));
    const auto& h = m->body()[2]->cast<py::ClassDef>().body[0]->cast<py::FunctionDef>();
    EXPECT_EQ(def_keyword_offset(src, h), src.find("async  def h"));

    std::string call_src = "f(a, key=1, *rest, **kw)\n";
    auto c = parse(call_src);
    const auto& call = first_expr(*c)->cast<py::Call>();
    std::vector<std::string> got;
    for (auto r : call_argument_ranges(call)) got.emplace_back(source_slice(call_src, r));
    // Positional and starred arguments come before keyword ones, so `*rest` precedes `key=1`
    // although it is written after it. The range of `**kw` includes the stars.
    EXPECT_EQ(got, (std::vector<std::string>{"a", "*rest", "key=1", "**kw"}));
    EXPECT_EQ(node_text(call_src, call.range), "f(a, key=1, *rest, **kw)");
}

TEST(Helpers, CollectCallsAndGuards) {
    std::string src =
        "def f():\n"
        "    a(b(), lambda: c())\n"
        "if \"x\" in fields:\n"
        "    y = 1\n"
        "elif hasattr(rec, \"x\"):\n"
        "    pass\n"
        "if not hasattr(rec, \"x\"):\n"
        "    pass\n"
        "if hasattr(rec, \"z\") or rec.hasattr(1, \"x\"):\n"
        "    pass\n"
        "if a:\n"
        "    pass\n"
        "elif hasattr(rec, \"x\"):\n"
        "    pass\n"
        "v = 1 if \"x\" not in d else 2\n"
        "w = 1 if \"x\" == d else 2\n";
    auto m = parse(src);
    auto calls = collect_calls(m->body());
    // A lower bound is enough, since the `hasattr` calls further down are collected too. The outer
    // call comes before its arguments, and a lambda body is searched as well.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(source_slice(src, calls[0]->range), "a(b(), lambda: c())");
    EXPECT_EQ(source_slice(src, calls[1]->range), "b()");
    EXPECT_EQ(source_slice(src, calls[2]->range), "c()");

    std::string_view names[] = {"x"};
    // A guard is a membership test or a `hasattr` call that mentions one of the names; negated
    // tests and an operand of `or` count, `==` does not. The range spans the whole statement or
    // conditional expression, not just the guarded branch.
    auto ranges = guarded_ranges(m->body(), names);
    std::vector<std::string> got;
    for (auto r : ranges) {
        std::string text(source_slice(src, r));
        got.push_back(text.substr(0, text.find('\n')));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"if \"x\" in fields:", "if not hasattr(rec, \"x\"):",
                                             "if hasattr(rec, \"z\") or rec.hasattr(1, \"x\"):",
                                             "1 if \"x\" not in d else 2"}));
    // The first `if` covers its elif branch.
    EXPECT_TRUE(in_ranges(ranges, static_cast<std::uint32_t>(src.find("elif hasattr"))));
    // The second elif hangs on `if a`, whose own test is no guard, and a guard in an elif does not
    // open a range by itself.
    EXPECT_FALSE(in_ranges(ranges, static_cast<std::uint32_t>(src.rfind("elif hasattr"))));
}

TEST(Helpers, CaseMappings) {
    EXPECT_EQ(title_case("partner"), "Partner");
    // A letter after a digit starts a new word, hence the capital M.
    EXPECT_EQ(title_case("x2many field"), "X2Many Field");
    // The literals are split after \x9f because a hex escape would otherwise swallow the following
    // `e`. An ß at the start of a word becomes "SS", while one inside a word stays.
    EXPECT_EQ(title_case("stra\xc3\x9f" "e \xc3\x9f"), "Stra\xc3\x9f" "e SS");
    EXPECT_EQ(title_case("\xc3\xa9t\xc3\xa9 d"), "\xc3\x89t\xc3\xa9 D");
    EXPECT_EQ(to_lower_full("NOT INSELECT"), "not inselect");
}

}  // namespace
