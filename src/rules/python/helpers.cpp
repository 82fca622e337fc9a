/*
 * Answers questions about Python syntax trees: what a name or base class refers to through the
 * imports, what text a literal holds, where nodes lie in the source, and which code runs only
 * where a name is known to exist. For the last, name_guards walks a module and records, for `if`
 * statements and conditional expressions that test a name, the ranges where the outcome shows it
 * present; guarded_by queries that record by position, and guarded_ranges turns it into
 * whole-statement ranges. Import lookups run backwards and expect source order, so that the latest
 * binding wins. Case mapping at the end is driven by sorted tables.
 */
#include "rules/python/helpers.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/unicode.hpp"
#include "po/natural_order.hpp"
#include "python/walker.hpp"

namespace vesk::pyrules {

using namespace py;

namespace {

// With no dot, find gives npos and substr returns the whole text.
std::string_view first_segment(std::string_view dotted) { return dotted.substr(0, dotted.find('.')); }

std::string_view last_segment(std::string_view dotted) {
    auto p = dotted.rfind('.');
    return p == std::string_view::npos ? dotted : dotted.substr(p + 1);
}

}  // namespace

// Only statements directly in the class body count, not ones nested in an `if` or a method. The
// assigned value isn't looked at, so `_name = None` counts too.
bool declares_model_name(const ClassDef& cls) {
    auto model_name = [](const Expr* t) {
        std::string_view n = name_id(t);
        return n == "_name" || n == "_inherit";
    };
    for (const Stmt* s : cls.body) {
        if (const auto* a = s->as<Assign>()) {
            if (std::any_of(a->targets.begin(), a->targets.end(), model_name)) return true;
        } else if (const auto* a = s->as<AnnAssign>()) {
            if (model_name(a->target)) return true;
        }
    }
    return false;
}

// Resolves each base through the imports and returns the first that is a model class. With
// `models` bound to `odoo.models`, `class A(models.Model)` passes the `odoo` test by its first
// segment, and the last segment `Model` picks the result.
std::optional<ModelBase> model_class_base(std::span<const py::ImportBinding> imports, const ClassDef& cls) {
    std::string dotted;
    for (const Expr* base : cls.bases) {
        dotted.clear();
        if (!append_dotted_name(base, dotted)) continue;
        std::string_view first = first_segment(dotted);
        const py::ImportBinding* found = nullptr;
        // The last matching binding before the class wins, as a later import rebinds the name; the
        // list must be in source order for this. Imports below the class or not at the top level
        // are passed over.
        for (auto it = imports.rbegin(); it != imports.rend(); ++it) {
            if (it->top_level && it->bound == first && it->offset < cls.range.start) {
                found = &*it;
                break;
            }
        }
        if (!found || first_segment(found->qualified) != "odoo") continue;
        std::string_view last = last_segment(dotted);
        // The result gets `word`, which views a string constant. `last` views `dotted`, a local
        // that is cleared for the next base and gone on return.
        for (std::string_view word : {std::string_view("Model"), std::string_view("AbstractModel"),
                                      std::string_view("TransientModel")})
            if (last == word) return ModelBase{word, base};
    }
    return std::nullopt;
}

// Recurses to the leftmost name first and appends on the way back, so `a.b.c` comes out in order.
// On failure `out` is left as it was: in `f().x` the call at the root returns false before
// anything is appended. Existing content is kept, so a caller that reuses the string must clear
// it.
bool append_dotted_name(const Expr* expr, std::string& out) {
    if (!expr) return false;
    if (const auto* n = expr->as<Name>()) {
        out.append(n->id);
        return true;
    }
    if (const auto* a = expr->as<Attribute>()) {
        if (!append_dotted_name(a->value, out)) return false;
        out.push_back('.');
        out.append(a->attr.name);
        return true;
    }
    return false;
}

std::optional<std::string> dotted_name(const Expr* expr) {
    std::string out;
    if (!append_dotted_name(expr, out)) return std::nullopt;
    return out;
}

// Accepts any receiver, unlike dotted_name: `f().x` gives `x`. An empty view means the expression
// is neither a name nor an attribute.
std::string_view trailing_name(const Expr* expr) {
    if (!expr) return {};
    if (const auto* n = expr->as<Name>()) return n->id;
    if (const auto* a = expr->as<Attribute>()) return a->attr.name;
    return {};
}

// An f-string keeps its literal pieces and gets `{}` for every other value: `f"Hi {name}!"`
// becomes `Hi {}!`. No value means that the expression is neither a string literal nor an
// f-string, which differs from an empty string.
std::optional<std::string> string_literal_text(const Expr* expr) {
    if (!expr) return std::nullopt;
    if (const auto* s = expr->as<StringLit>()) return std::string(s->value);
    if (const auto* f = expr->as<FString>()) {
        std::string out;
        for (const Expr* v : f->values) {
            if (const auto* piece = v->as<StringLit>())
                out.append(piece->value);
            else
                out.append("{}");
        }
        return out;
    }
    return std::nullopt;
}

// Null entries and anything but plain literals, f-strings included, are dropped, so positions in
// the result need not match those in `exprs`.
std::vector<std::string> string_literal_values(List<Expr*> exprs) {
    std::vector<std::string> out;
    for (const Expr* e : exprs)
        if (e && e->kind == ExprKind::StringLit) out.emplace_back(e->cast<StringLit>().value);
    return out;
}

// Chooses quotes as Python does: single, unless the text has a single quote and no double one.
// `it's` is wrapped in double quotes unchanged, while a text with both kinds gets single quotes
// and a backslash before each inner single one. Bytes from 0x80 up are copied as they are, which
// keeps UTF-8 sequences whole.
std::string py_repr(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    const bool has_double = text.find('"') != std::string_view::npos;
    const char quote = has_single && !has_double ? '"' : '\'';
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back(quote);
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative without the cast, and `c <
        // 32` would escape them.
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (ch == quote) {
                out.push_back('\\');
                out.push_back(ch);
            } else if (c < 32 || c == 127) {
                // Room for four characters such as `\x1f` and the terminating zero.
                char buf[5];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back(quote);
    return out;
}

// Walks back from the called method through chained calls to the subscript on `env`. In
// `self.env["res.partner"].sudo().search` the receiver of `search` is a call, so the walk goes on
// from `sudo`, whose receiver is the subscript, and the result is `res.partner`. A key that isn't
// a literal, or any other receiver, ends it with no value.
std::optional<std::string_view> env_model_name(const Expr* callee) {
    const Expr* e = callee;
    while (e && e->kind == ExprKind::Attribute) {
        const Expr* value = e->cast<Attribute>().value;
        if (const auto* call = value->as<Call>()) {
            e = call->func;
            continue;
        }
        if (const auto* sub = value->as<Subscript>()) {
            const Expr* base = sub->value;
            bool is_env = py::name_id(base) == "env" ||
                          (base->kind == ExprKind::Attribute && base->cast<Attribute>().attr.name == "env");
            if (is_env)
                if (auto lit = string_literal_value(sub->slice)) return *lit;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Of several imports of one name, the latest before `offset` is taken. Unlike model_class_base,
// this accepts bindings that aren't at the top level. The pointer refers into `imports` and lasts
// no longer than that storage.
const py::ImportBinding* binding_named(std::span<const py::ImportBinding> imports, std::string_view name,
                                   std::uint32_t offset) {
    for (auto it = imports.rbegin(); it != imports.rend(); ++it)
        if (it->name == name && it->offset < offset) return &*it;
    return nullptr;
}

// Splits the name into a head and an optional tail. With `t` bound to `odoo.tools`, `t.config`
// gives head `odoo.tools` and tail `config`. With no binding for `self`, `self.env` still gives
// `self` and `env`, whereas a lone name without a binding gives nothing.
std::optional<QualifiedParts> qualified_name_parts(std::span<const py::ImportBinding> imports, const Expr* expr,
                                                   std::uint32_t offset) {
    if (!expr) return std::nullopt;
    if (const auto* n = expr->as<Name>()) {
        if (const auto* b = binding_named(imports, n->id, offset)) return QualifiedParts{b->qualified, {}};
        return std::nullopt;
    }
    if (const auto* a = expr->as<Attribute>()) {
        if (const auto* value = a->value->as<Name>()) {
            const auto* b = binding_named(imports, value->id, offset);
            return QualifiedParts{b ? std::string_view(b->qualified) : value->id, a->attr.name};
        }
        // For a deeper receiver, such as in `a.b.c`, only the final `c` is looked up among the
        // imports.
        if (const auto* b = binding_named(imports, a->attr.name, offset)) return QualifiedParts{b->qualified, {}};
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> qualified_name(std::span<const py::ImportBinding> imports, const Expr* expr,
                                          std::uint32_t offset) {
    auto parts = qualified_name_parts(imports, expr, offset);
    if (!parts) return std::nullopt;
    std::string out(parts->head);
    // The tail is empty when the binding already names the whole expression, and a dot would then
    // be left hanging.
    if (!parts->tail.empty()) {
        out.push_back('.');
        out.append(parts->tail);
    }
    return out;
}

// The pointers refer to nodes of the walked tree and are valid only as long as it is.
std::vector<const Call*> collect_calls(Body body) {
    struct Hook {
        std::vector<const Call*> out;
        void on_expr(const Expr& e, Parents) {
            if (const auto* c = e.as<Call>()) out.push_back(c);
        }
    } hook;
    walk_module(body, hook);
    return std::move(hook.out);
}

// Drops comprehension scopes and keeps the order of the rest.
std::vector<Scope> parent_nodes(Parents parents) {
    std::vector<Scope> out;
    for (const Scope& s : parents)
        if (s.kind != ScopeKind::Comprehension) out.push_back(s);
    return out;
}

std::string node_text(std::string_view source, Range range) {
    return std::string(unicode::trim_whitespace(source_slice(source, range)));
}

// Takes the last `def` before the name as the keyword, or the name itself if there is none. In
// `async def f` it is at 6; stepping back over the space gives 5, the five bytes before that are
// `async`, and the result is 0. If `async` isn't found there, the offset of `def` is returned.
std::uint32_t def_keyword_offset(std::string_view source, const FunctionDef& def) {
    const std::uint32_t name_start = def.name.range.start;
    std::string_view before = source.substr(0, name_start);
    std::size_t p = before.rfind("def");
    const std::uint32_t candidate = p == std::string_view::npos ? name_start : static_cast<std::uint32_t>(p);
    if (!def.is_async) return candidate;
    // Step back over white space to the end of the preceding text.
    std::size_t end = candidate;
    while (end > 0) {
        // Moves to the first byte of the previous character, as white space may be a multi-byte
        // code point.
        std::size_t start = end - 1;
        while (start > 0 && unicode::is_continuation(static_cast<unsigned char>(source[start]))) --start;
        std::size_t pos = start;
        char32_t cp = unicode::decode(source, pos);
        if (!unicode::is_whitespace(cp)) break;
        end = start;
    }
    if (end == 0 && candidate > 0) return candidate;
    if (end >= 5 && source.substr(end - 5, 5) == "async") return static_cast<std::uint32_t>(end - 5);
    return candidate;
}

// Positional arguments come first, then keywords, which isn't always source order: `f(k=1, *rest)`
// gives `*rest` before `k=1`.
std::vector<Range> call_argument_ranges(const Call& call) {
    std::vector<Range> out;
    out.reserve(call.args.size() + call.keywords.size());
    for (const Expr* a : call.args) out.push_back(a->range);
    for (const Keyword& k : call.keywords) out.push_back(k.range);
    return out;
}

namespace {

bool name_listed(std::span<const std::string_view> names, std::string_view value) {
    return std::find(names.begin(), names.end(), value) != names.end();
}

// The names that a test checks: the literal of `hasattr(x, "name")` and of `"name" in x`.
std::vector<std::string_view> tested_names(const Expr* test) {
    // The walk covers nested expressions too, and repeated names are kept. unclear_check relies on
    // both, as it compares counts.
    struct Hook {
        std::vector<std::string_view> names;
        void on_expr(const Expr& e, Parents) {
            if (const auto* call = e.as<Call>()) {
                if (trailing_name(call->func) == "hasattr" &&
                    (call->func->kind == ExprKind::Name || call->func->kind == ExprKind::Attribute) &&
                    call->args.size() >= 2) {
                    if (auto v = string_literal_value(call->args[1])) names.push_back(*v);
                }
            } else if (const auto* cmp = e.as<Compare>()) {
                // One `in` or `not in` is enough for the literals on every side of a chain to be
                // taken. name_check is stricter, and unclear_check picks up the difference.
                bool has_in = std::any_of(cmp->ops.begin(), cmp->ops.end(),
                                          [](CmpOpKind op) { return op == CmpOpKind::In || op == CmpOpKind::NotIn; });
                if (!has_in) return;
                if (auto v = string_literal_value(cmp->left)) names.push_back(*v);
                for (const Expr* c : cmp->comparators)
                    if (auto v = string_literal_value(c)) names.push_back(*v);
            }
        }
    } hook;
    walk_expression(test, hook);
    return std::move(hook.names);
}

// What the outcome of a test tells of a name: whether it exists when the test holds, and whether
// it exists when the test fails.
struct PresenceWhen {
    bool holds = false;
    bool fails = false;
};

// A test that checks the name itself: `hasattr(x, "name")`, `"name" in x`, `"name" not in x`.
std::optional<PresenceWhen> name_check(const Expr* test, std::string_view name) {
    if (const auto* call = test->as<Call>()) {
        if (trailing_name(call->func) == "hasattr" &&
            (call->func->kind == ExprKind::Name || call->func->kind == ExprKind::Attribute) &&
            call->args.size() >= 2 && string_literal_value(call->args[1]) == name)
            return PresenceWhen{true, false};
    } else if (const auto* cmp = test->as<Compare>()) {
        // Only a single comparison with the literal on the left is read; in a chain the outcome
        // depends on the other comparisons as well.
        if (cmp->ops.size() == 1 && (cmp->ops[0] == CmpOpKind::In || cmp->ops[0] == CmpOpKind::NotIn) &&
            string_literal_value(cmp->left) == name) {
            const bool in = cmp->ops[0] == CmpOpKind::In;
            return PresenceWhen{in, !in};
        }
    }
    return std::nullopt;
}

// Through `not`, `and` and `or`: `a and b` holds only when both hold, `a or b` fails only when
// both fail. Any other test tells nothing.
PresenceWhen presence_when(const Expr* test, std::string_view name) {
    if (auto check = name_check(test, name)) return *check;
    if (const auto* u = test->as<UnaryOp>(); u && u->op == UnaryOpKind::Not) {
        PresenceWhen inner = presence_when(u->operand, name);
        // `not` swaps the two outcomes.
        return {inner.fails, inner.holds};
    }
    if (const auto* b = test->as<BoolOp>()) {
        // Starts from the values that leave the first operand's answer unchanged: false where the
        // results are joined by or, true where they are joined by and. `hasattr(r, "x") and r.ok`
        // ends with holds true and fails false; `not hasattr(r, "x") or r.ok` ends with holds
        // false and fails true.
        PresenceWhen out{b->op == BoolOpKind::Or, b->op == BoolOpKind::And};
        for (const Expr* v : b->values) {
            PresenceWhen p = presence_when(v, name);
            if (b->op == BoolOpKind::And) {
                out.holds = out.holds || p.holds;
                out.fails = out.fails && p.fails;
            } else {
                out.holds = out.holds && p.holds;
                out.fails = out.fails || p.fails;
            }
        }
        return out;
    }
    return {};
}

// The parts of a test evaluated only where the name exists: the check itself, the operands of
// `and` after one that holds only then, of `or` after one that fails only then.
void present_in_test(const Expr* test, std::string_view name, std::vector<Range>& out) {
    if (name_check(test, name)) {
        // The check's own range is included, so the name written inside it counts as guarded.
        out.push_back(test->range);
    } else if (const auto* u = test->as<UnaryOp>(); u && u->op == UnaryOpKind::Not) {
        present_in_test(u->operand, name, out);
    } else if (const auto* b = test->as<BoolOp>()) {
        bool known = false;
        for (const Expr* v : b->values) {
            // Python stops at the first operand that decides the result, so once one operand
            // settles that the name exists, those after it are taken whole. In `hasattr(r, "x")
            // and r.x > 0` this covers the second operand.
            if (known) {
                out.push_back(v->range);
                continue;
            }
            present_in_test(v, name, out);
            PresenceWhen p = presence_when(v, name);
            known = b->op == BoolOpKind::And ? p.holds : p.fails;
        }
    }
}

// Needs at least one statement, so callers must test for an empty body first.
Range body_range(Body body) { return Range{body.front()->range.start, body.back()->range.end}; }

// The checks of the name that `not`, `and` and `or` lead to from the test.
std::size_t plain_checks(const Expr* test, std::string_view name) {
    // Follows the same operators as presence_when, so the count covers just the checks whose
    // outcome that function can read.
    if (name_check(test, name)) return 1;
    if (const auto* u = test->as<UnaryOp>(); u && u->op == UnaryOpKind::Not) return plain_checks(u->operand, name);
    std::size_t n = 0;
    if (const auto* b = test->as<BoolOp>())
        for (const Expr* v : b->values) n += plain_checks(v, name);
    return n;
}

// A test that checks the name somewhere else too (`any(hasattr(r, "name") for r in self)`): what
// its outcome tells is not read, and the whole statement stays a guard of the name.
bool unclear_check(const Expr* test, std::string_view name) {
    // `hasattr(r, "x") and r.x` gives 1 against 1 and is clear. With the check inside `any(...)`
    // it is 1 against 0, so the test is unclear.
    const std::vector<std::string_view> names = tested_names(test);
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name)) > plain_checks(test, name);
}

// The branches of an `if` (its `elif` and `else` clauses included) that run only where a name
// exists. A clause runs after every earlier test failed.
void present_in_if(const If& stmt, std::string_view name, std::vector<Range>& out) {
    if (unclear_check(stmt.test, name)) {
        out.push_back(stmt.range);
        return;
    }
    bool earlier_failed = false;  // every earlier test failing tells that the name exists
    // Clauses must be passed in source order, as `earlier_failed` carries over from one to the
    // next; a null test stands for `else`. With `if not hasattr(r, "x")` followed by `elif t` and
    // `else`, the failure of the first test shows that the name exists, so the `elif` test, its
    // body and the `else` body are all added.
    auto clause = [&](const Expr* test, Body body) {
        if (!test) {
            if (earlier_failed && !body.empty()) out.push_back(body_range(body));
            return;
        }
        if (earlier_failed) {
            out.push_back(test->range);
            if (!body.empty()) out.push_back(body_range(body));
            return;
        }
        present_in_test(test, name, out);
        PresenceWhen p = presence_when(test, name);
        if (p.holds && !body.empty()) out.push_back(body_range(body));
        // Reached only while `earlier_failed` is false, so it can't undo an earlier true.
        earlier_failed = p.fails;
    };
    clause(stmt.test, stmt.body);
    for (const IfClause& c : stmt.clauses) clause(c.test, c.body);
}

// Works as present_in_if does, with one expression on each side: `r.x if hasattr(r, "x") else 0`
// adds the test and `r.x`, but not the `0`.
void present_in_if_expression(const IfExp& e, std::string_view name, std::vector<Range>& out) {
    if (unclear_check(e.test, name)) {
        out.push_back(e.range);
        return;
    }
    present_in_test(e.test, name, out);
    PresenceWhen p = presence_when(e.test, name);
    if (p.holds) out.push_back(e.body->range);
    if (p.fails) out.push_back(e.orelse->range);
}

// Builds one guard from a node and the function that finds its ranges, which is run once per name.
// `own` says how many leading entries of `names` come from the node's first test, and
// guarded_ranges reads just those. A node that tests no name leaves no guard.
template <class Node, class Present>
void add_name_guard(std::vector<NameGuard>& out, Range range, const Node& node, std::vector<std::string_view> names,
                    std::size_t own, Present present) {
    if (names.empty()) return;
    NameGuard guard{range, std::move(names), {}, own};
    std::vector<Range> ranges;
    for (std::string_view name : guard.names) {
        ranges.clear();
        present(node, name, ranges);
        for (const Range& r : ranges) guard.present.push_back({name, r});
    }
    out.push_back(std::move(guard));
}

}  // namespace

std::vector<NameGuard> name_guards(Body body) {
    struct Hook {
        std::vector<NameGuard> out;
        void on_stmt(const Stmt& s, Parents) {
            const auto* i = s.as<If>();
            if (!i) return;
            // The names of every test, the `elif` clauses' after the first test's.
            std::vector<std::string_view> names = tested_names(i->test);
            // Must be taken before the `elif` names are appended. For `if hasattr(r, "a")` with
            // `elif hasattr(r, "b")`, `names` ends as `a`, `b` and `own` stays 1.
            const std::size_t own = names.size();
            for (const IfClause& c : i->clauses)
                if (c.test)
                    for (std::string_view n : tested_names(c.test))
                        if (!name_listed(names, n)) names.push_back(n);
            add_name_guard(out, s.range, *i, std::move(names), own, present_in_if);
        }
        void on_expr(const Expr& e, Parents) {
            if (const auto* i = e.as<IfExp>()) {
                std::vector<std::string_view> names = tested_names(i->test);
                const std::size_t own = names.size();
                add_name_guard(out, e.range, *i, std::move(names), own, present_in_if_expression);
            }
        }
    } hook;
    walk_module(body, hook);
    return std::move(hook.out);
}

// The whole span from `start` to `end` must lie within a single range recorded for this name; two
// adjoining ranges don't add up.
bool guarded_by(std::span<const NameGuard> guards, std::string_view name, std::uint32_t start, std::uint32_t end) {
    return std::any_of(guards.begin(), guards.end(), [&](const NameGuard& g) {
        return std::any_of(g.present.begin(), g.present.end(), [&](const NameGuard::Present& p) {
            return p.name == name && p.range.start <= start && end <= p.range.end;
        });
    });
}

// Coarser than guarded_by: gives the full range of a statement or conditional expression, its
// `else` part included, if the first test mentions one of the names. Names tested only in an
// `elif` don't count.
std::vector<Range> guarded_ranges(Body body, std::span<const std::string_view> names) {
    std::vector<Range> out;
    for (const NameGuard& g : name_guards(body)) {
        auto own = std::span<const std::string_view>(g.names).first(g.whole_statement);
        if (std::any_of(own.begin(), own.end(), [&](std::string_view n) { return name_listed(names, n); }))
            out.push_back(g.range);
    }
    return out;
}

bool in_ranges(std::span<const Range> ranges, std::uint32_t offset) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const Range& r) { return r.contains(offset); });
}

Fix fix_safe(std::string title, std::vector<Edit> edits) { return Fix{std::move(title), std::move(edits), true}; }
Fix fix_unsafe(std::string title, std::vector<Edit> edits) { return Fix{std::move(title), std::move(edits), false}; }
Edit edit_replace(std::uint64_t start, std::uint64_t end, std::string text) {
    Edit e;
    e.new_text = std::move(text);
    e.start = start;
    e.end = end;
    return e;
}

// --- Case mappings ------------------------------------------------------------

namespace {

// One row covers every `stride`-th code point from `first` to `last` and maps each by adding
// `delta`. A row with first 0x101, last 0x12F, stride 2 and delta -1 would turn 0x103 into 0x102
// and leave 0x102 alone.
struct UpperRange {
    char32_t first, last;
    int stride, delta;
};
// The replacement is text, not a code point, so one character can become several.
struct UpperSpecial {
    char32_t cp;
    const char* text;
};
struct AlphaRange {
    char32_t first, last;
};

// Searched by bisection, so the rows must be sorted by `first` and must not overlap; the same
// holds for ALPHA_RANGES. One include file fills all three tables, and the macro defined around it
// picks the rows.
constexpr UpperRange UPPER_RANGES[] = {
#define VESK_UPPER_RANGES
#include "rules/python/case_tables.inc"
#undef VESK_UPPER_RANGES
};
// Scanned from the start, so its rows need no order.
constexpr UpperSpecial UPPER_SPECIAL[] = {
#define VESK_UPPER_SPECIAL
#include "rules/python/case_tables.inc"
#undef VESK_UPPER_SPECIAL
};
constexpr AlphaRange ALPHA_RANGES[] = {
#define VESK_ALPHA_RANGES
#include "rules/python/case_tables.inc"
#undef VESK_ALPHA_RANGES
};

// ASCII is answered without the table. For the rest, the search finds the first range that starts
// after `cp`, which leaves the range before it as the sole candidate; if there is none before it,
// `cp` lies below the whole table.
bool is_alphabetic(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    auto it = std::upper_bound(std::begin(ALPHA_RANGES), std::end(ALPHA_RANGES), cp,
                               [](char32_t c, const AlphaRange& r) { return c < r.first; });
    return it != std::begin(ALPHA_RANGES) && cp <= (it - 1)->last;
}

// Tries ASCII, then the special rows, then the ranges, and otherwise appends `cp` unchanged.
// Special rows come before the ranges so that they win where both cover a code point.
void append_upper(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(cp >= 'a' && cp <= 'z' ? static_cast<char>(cp - 32) : static_cast<char>(cp));
        return;
    }
    for (const UpperSpecial& s : UPPER_SPECIAL)
        if (s.cp == cp) {
            out.append(s.text);
            return;
        }
    auto it = std::upper_bound(std::begin(UPPER_RANGES), std::end(UPPER_RANGES), cp,
                               [](char32_t c, const UpperRange& r) { return c < r.first; });
    if (it != std::begin(UPPER_RANGES)) {
        const UpperRange& r = *(it - 1);
        // `r.first` can't exceed `cp` here, so the unsigned difference doesn't wrap. A remainder
        // means that `cp` lies between two mapped code points of the row.
        if (cp <= r.last && (cp - r.first) % static_cast<char32_t>(r.stride) == 0) {
            // The sum is done in a signed type because `delta` may be negative.
            unicode::append_utf8(out, static_cast<char32_t>(static_cast<std::int64_t>(cp) + r.delta));
            return;
        }
    }
    unicode::append_utf8(out, cp);
}

}  // namespace

std::string to_lower_full(std::string_view text) { return po::to_lower(text); }

// Works like Python's `str.title`: a character after a letter is lowered and any other is raised,
// so each non-letter starts a new word. `it's 3d` becomes `It'S 3D`.
std::string title_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool prev_alpha = false;
    std::size_t pos = 0;
    std::string one;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t cp = unicode::decode(text, pos);
        if (prev_alpha) {
            out += po::to_lower(text.substr(start, pos - start));
        } else {
            append_upper(out, cp);
        }
        // Judged on the character as read, not on the text written for it, which may be longer.
        prev_alpha = is_alphabetic(cp);
    }
    return out;
}

}  // namespace vesk::pyrules
