// Cursor rules: hand-made commits (E8102) and queries built by string
// formatting (E8103).
#include <fmt/format.h>

#include <algorithm>

#include "checker/checker.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/python/translation_rules.hpp"
#include "settings/settings.hpp"

namespace vesk::pyrules {

using namespace py;

namespace {

constexpr std::string_view COMMIT_INFO =
    "https://github.com/OCA/odoo-community.org/blob/master/website/Contribution/CONTRIBUTING.rst"
    "#never-commit-the-transaction";
constexpr std::string_view INJECTION_INFO =
    "https://github.com/OCA/odoo-community.org/blob/master/website/Contribution/CONTRIBUTING.rst"
    "#no-sql-injection";

// Receivers are compared as whole text, so `self.env.cr` matches while `request.env.cr` does not.
constexpr std::string_view SQL_CURSORS[] = {"cr", "self.cr", "self._cr", "self.env.cr"};

// `<anything>.cursor()`: a new cursor of a registry or a database.
bool is_cursor_call(const Expr* e) {
    // A null `e` is accepted and gives false, so callers can pass a value that may be absent.
    const auto* call = e ? e->as<Call>() : nullptr;
    const auto* attr = call ? call->func->as<Attribute>() : nullptr;
    return attr && attr->attr.name == "cursor";
}

// The dotted names that the file binds to a new cursor: `new_cr =
// registry.cursor()`, `with self.pool.cursor() as cron_cr:`.
std::vector<std::string> cursor_variables(Body body) {
    struct Hook {
        std::vector<std::string> names;
        // A target without a dotted form, such as a subscript, is skipped because no receiver text
        // could match it later.
        void add(const Expr* target) {
            if (auto dotted = dotted_name(target)) names.push_back(std::move(*dotted));
        }
        void on_stmt(const Stmt& s, Parents) {
            if (const auto* a = s.as<Assign>()) {
                // All targets are added, so `a = b = registry.cursor()` records both names.
                if (is_cursor_call(a->value))
                    for (const Expr* t : a->targets) add(t);
            } else if (const auto* w = s.as<With>()) {
                for (const WithItem& item : w->items)
                    if (is_cursor_call(item.context_expr) && item.optional_vars) add(item.optional_vars);
            }
        }
    } hook;
    walk_module(body, hook);
    // The vector is a member of a local object, which a plain return would copy, so it is moved
    // out explicitly.
    return std::move(hook.names);
}

// Reports `.commit()` calls whose receiver looks like a cursor. The configured receivers are
// compared exactly; the looser tests in `is_cursor` run only with `any_cursor` set.
struct CommitHook {
    const std::vector<std::string>& cursors;
    // With the default receivers: also any receiver ending in `.cr` (an
    // environment's cursor: `request.env.cr`, `env.cr`) and the names bound
    // to a new cursor.
    bool any_cursor;
    // Collected over the whole file without regard to scope: a name bound to a cursor in one
    // function also counts in another.
    std::vector<std::string> cursor_names;
    const RuleDescriptor& rule;
    Checker& checker;
    bool is_cursor(const Attribute& attr) const {
        const std::string receiver = receiver_dotted_name(attr);
        // Configured receivers match first and in either mode, which is how a bare `cr` can match
        // although it does not end in `.cr`.
        if (std::find(cursors.begin(), cursors.end(), receiver) != cursors.end()) return true;
        if (!any_cursor) return false;
        // `registry.cursor().commit()` needs the second test: its receiver chain starts at a call,
        // so the dotted text is empty.
        if (std::string_view(receiver).ends_with(".cr") || is_cursor_call(attr.value)) return true;
        return std::find(cursor_names.begin(), cursor_names.end(), receiver) != cursor_names.end();
    }
    void on_expr(const Expr& e, Parents) {
        const auto* call = e.as<Call>();
        const auto* attr = call ? call->func->as<Attribute>() : nullptr;
        if (!attr || attr->attr.name != "commit" || !is_cursor(*attr)) return;
        checker.report(rule, e.range.start, fmt::format("Use of cr.commit() directly - More info {}", COMMIT_INFO));
    }
};

// What E8103 reads of the file while it judges one query.
struct QueryContext {
    std::string_view source;
    std::span<const py::ImportBinding> imports;
    const FunctionDef* function;  // the innermost enclosing function, or null
};

// An f-string is not in this list, because its text can depend on the values put into it.
bool is_literal(const Expr* e) {
    switch (e->kind) {
    case ExprKind::StringLit:
    case ExprKind::BytesLit:
    case ExprKind::NumberLit:
    case ExprKind::BoolLit:
    case ExprKind::NoneLit:
    case ExprKind::EllipsisLit: return true;
    default: return false;
    }
}

// `self._table`, `rec._name`: an attribute with a leading underscore taken
// from a plain name.
bool is_private_attribute(const Expr* e) {
    const auto* attr = e->as<Attribute>();
    return attr && attr->value->kind == ExprKind::Name && !attr->attr.name.empty() && attr->attr.name[0] == '_';
}

// Reduces a call to what it calls, so `self._get_table()` is judged like `self._get_table` and
// passes as a private attribute. Anything else comes back unchanged.
const Expr* callee_of_call(const Expr* e) {
    const auto* call = e->as<Call>();
    return call ? call->func : e;
}

// Declared ahead because `unsafe_value` needs the composable test, which in turn looks up the
// assigned values.
std::vector<const Expr*> assigned_values(const QueryContext& q, const Expr* expr);
bool is_sql_composable(const QueryContext& q, const Expr* expr);

// Tells whether one inserted value makes a query reportable. `table` and `str(x)` do; `5`,
// `self._table` and values built with psycopg2 do not.
bool unsafe_value(const QueryContext& q, const Expr* v) {
    if (is_sql_composable(q, v)) return false;
    const Expr* plain = callee_of_call(v);
    return !is_literal(plain) && !is_private_attribute(plain);
}

// Judges the text of one query expression without following variables in its left operand. It
// walks down the left side of `+` and `%` chains, then tests what remains as a `.format()` call or
// an f-string.
bool is_unsafe_query(const QueryContext& q, const Expr* expr) {
    // These operators group to the left, so `"SELECT " + cols + " FROM t"` is seen from its end:
    // `" FROM t"` passes as a literal, then `cols` on the next turn gives true.
    while (const auto* bin = expr->as<BinOp>()) {
        if (bin->op != BinOpKind::Add && bin->op != BinOpKind::Mod) return false;
        const Expr* right = bin->right;
        // A dict or tuple on the right is opened up and its values are judged one by one; dict
        // keys are not looked at. `"%s" % (self._table, name)` is reported because of `name`.
        if (const auto* dict = right->as<Dict>()) {
            for (const DictItem& item : dict->items)
                if (unsafe_value(q, item.value)) return true;
        } else if (const auto* tuple = right->as<Tuple>()) {
            for (const Expr* el : tuple->elts)
                if (unsafe_value(q, el)) return true;
        } else if (unsafe_value(q, right)) {
            return true;
        }
        const Expr* left = bin->left;
        // Reaching a psycopg2 object, a literal or a private attribute ends the chain, since the
        // operands to its right have already passed.
        if (is_sql_composable(q, left)) return false;
        const Expr* plain_left = callee_of_call(left);
        if (is_literal(plain_left) || is_private_attribute(plain_left)) return false;
        // What is left may be another chain, or an f-string or `.format()` call handled after the
        // loop, as in `f"{x}" + " LIMIT 1"`.
        expr = left;
    }
    if (const auto* call = expr->as<Call>()) {
        // Only the method name `format` is tested here; its positional and keyword arguments
        // decide the result.
        const auto* attr = call->func->as<Attribute>();
        if (!attr || attr->attr.name != "format") return false;
        for (const Expr* a : call->args)
            if (unsafe_value(q, a)) return true;
        for (const Keyword& k : call->keywords)
            if (unsafe_value(q, k.value)) return true;
        return false;
    }
    if (const auto* fstring = expr->as<FString>()) {
        for (const Expr* part : fstring->values)
            if (const auto* field = part->as<FormattedValue>(); field && unsafe_value(q, field->value)) return true;
    }
    return false;
}

// Tells whether an expression is built by a call that leads back to a psycopg2 import. For a name,
// one such assigned value in the enclosing function is enough.
bool is_sql_composable(const QueryContext& q, const Expr* expr) {
    if (expr->kind == ExprKind::Name) {
        // Values that are themselves names are not followed, so `a = b` with `b = a` cannot
        // recurse forever. The other values go straight to the call test below.
        for (const Expr* v : assigned_values(q, expr))
            if (v->kind != ExprKind::Name && is_sql_composable(q, v)) return true;
        return false;
    }
    const auto* call = expr->as<Call>();
    if (!call || (call->func->kind != ExprKind::Name && call->func->kind != ExprKind::Attribute)) return false;
    // The callee's source text is cut at its first dot, so `sql.SQL("x").format` gives `sql` and a
    // directly imported `SQL` stays whole.
    std::string_view head = source_slice(q.source, call->func->range);
    head = head.substr(0, head.find('.'));
    // The first top-level import bound to that name decides. With `from psycopg2 import sql`, the
    // name `sql` has a qualified name whose first part is `psycopg2`.
    for (const py::ImportBinding& b : q.imports) {
        if (!b.top_level || b.bound != head) continue;
        return std::string_view(b.qualified).substr(0, b.qualified.find('.')) == "psycopg2";
    }
    return false;
}

// Every plain assignment in the body (nested blocks, functions and classes
// included) whose first target is written `target`.
void collect_assignments(Body body, std::string_view source, std::string_view target,
                         std::vector<const Expr*>& out) {
    // Order does not matter to this search: an assignment after the query call is collected as
    // well as one before it.
    for (const Stmt* s : body) {
        switch (s->kind) {
        case StmtKind::Assign: {
            const auto& a = s->cast<Assign>();
            // The comparison is on source text, so `q["a"]` and `q['a']` are different targets. In
            // a chained assignment only the first target is compared.
            if (!a.targets.empty() && source_slice(source, a.targets[0]->range) == target) out.push_back(a.value);
            break;
        }
        case StmtKind::FunctionDef: collect_assignments(s->cast<FunctionDef>().body, source, target, out); break;
        case StmtKind::ClassDef: collect_assignments(s->cast<ClassDef>().body, source, target, out); break;
        case StmtKind::For:
            collect_assignments(s->cast<For>().body, source, target, out);
            collect_assignments(s->cast<For>().orelse, source, target, out);
            break;
        case StmtKind::While:
            collect_assignments(s->cast<While>().body, source, target, out);
            collect_assignments(s->cast<While>().orelse, source, target, out);
            break;
        case StmtKind::If: {
            const auto& i = s->cast<If>();
            collect_assignments(i.body, source, target, out);
            for (const IfClause& c : i.clauses) collect_assignments(c.body, source, target, out);
            break;
        }
        case StmtKind::With: collect_assignments(s->cast<With>().body, source, target, out); break;
        case StmtKind::Try: {
            const auto& t = s->cast<Try>();
            collect_assignments(t.body, source, target, out);
            for (const ExceptHandler& h : t.handlers) collect_assignments(h.body, source, target, out);
            collect_assignments(t.orelse, source, target, out);
            collect_assignments(t.finalbody, source, target, out);
            break;
        }
        case StmtKind::Match:
            for (const MatchCase& c : s->cast<Match>().cases) collect_assignments(c.body, source, target, out);
            break;
        default: break;
        }
    }
}

// Finds the values given to a variable or a subscript such as `queries[0]` within the enclosing
// function. Outside a function, or for other expressions, the result is empty.
std::vector<const Expr*> assigned_values(const QueryContext& q, const Expr* expr) {
    std::vector<const Expr*> out;
    if (!q.function || (expr->kind != ExprKind::Name && expr->kind != ExprKind::Subscript)) return out;
    collect_assignments(q.function->body, q.source, source_slice(q.source, expr->range), out);
    return out;
}

// Judges the query of `execute` and `executemany` on the receivers in `SQL_CURSORS`, first as
// written and then through the values assigned to it.
struct SqlInjectionHook {
    std::string_view source;
    std::span<const py::ImportBinding> imports;
    const RuleDescriptor& rule;
    Checker& checker;

    void on_expr(const Expr& e, Parents parents) {
        const auto* call = e.as<Call>();
        const auto* attr = call ? call->func->as<Attribute>() : nullptr;
        if (!attr || (attr->attr.name != "execute" && attr->attr.name != "executemany")) return;
        // Only calls with a single positional argument are judged; `cr.execute(query, params)`
        // stops here.
        if (call->args.size() != 1) return;
        const std::string receiver = receiver_dotted_name(*attr);
        if (std::find(std::begin(SQL_CURSORS), std::end(SQL_CURSORS), receiver) == std::end(SQL_CURSORS)) return;
        QueryContext q{source, imports, nullptr};
        // Classes, lambdas and comprehensions are stepped over until the nearest function is
        // found. At module level `function` stays null and no assignments are looked up.
        for (auto it = parents.rbegin(); it != parents.rend(); ++it)
            if (const FunctionDef* f = it->function()) {
                q.function = f;
                break;
            }
        const Expr* query = call->args[0];
        bool unsafe = is_unsafe_query(q, query);
        // A bare name is never reportable by itself, so `query = "..." % name` with
        // `cr.execute(query)` is caught only here. One reportable value is enough, even if other
        // branches assign a literal.
        if (!unsafe)
            for (const Expr* v : assigned_values(q, query))
                if ((unsafe = is_unsafe_query(q, v))) break;
        if (unsafe)
            checker.report(rule, e.range.start,
                           fmt::format("SQL injection risk. Use parameters if you can. - More info {}", INJECTION_INFO));
    }
};

// Cuts after the last slash or backslash, so both path styles work; a path without either is
// returned whole.
std::string_view file_name(std::string_view path) {
    const std::size_t last = path.find_last_of("/\\");
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

}  // namespace

// Writes the receiver as dotted text: for `self.env.cr.commit` the loop collects `cr`, `env`,
// `self` and the reversal gives `self.env.cr`. A root that is no name is left out, so
// `get().env.cr.commit` gives `env.cr`.
std::string receiver_dotted_name(const Attribute& attr) {
    std::vector<std::string_view> names;
    const Expr* e = attr.value;
    while (const auto* a = e->as<Attribute>()) {
        names.push_back(a->attr.name);
        e = a->value;
    }
    if (e->kind == ExprKind::Name) names.push_back(name_id(e));
    std::reverse(names.begin(), names.end());
    return fmt::format("{}", fmt::join(names, "."));
}

void check_invalid_commit(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    const auto& configured = ctx.settings.rules().invalid_commit;
    // The wider cursor detection applies only while no receivers are configured, so a configured
    // list is matched exactly and nothing is added to it.
    const bool default_receivers = !configured || !configured->cursor_expr;
    CommitHook hook{ctx.settings.rules().invalid_commit_cursor_expr(), default_receivers,
                    default_receivers ? cursor_variables(file.body()) : std::vector<std::string>{},
                    rule_by_code("E8102"), checker};
    walk_module(file.body(), hook);
}

void check_sql_injection(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    // Only the file's own name counts: `sale/test_order.py` is skipped, while `test_sale/order.py`
    // is checked.
    if (file_name(file.path()).starts_with("test_")) return;
    SqlInjectionHook hook{file.source(), file.imports(), rule_by_code("E8103"), checker};
    walk_module(file.body(), hook);
}

}  // namespace vesk::pyrules
