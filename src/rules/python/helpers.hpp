#pragma once
// Helpers over the Python syntax tree and its source text shared by the
// Python rules (and by the module index and the upgrade rules).
//
// Offsets are byte offsets into the file's text; a Range is [start, end).
// "String literal" means a plain (non-bytes, non-f) string literal; adjacent
// literals form one literal whose value is their joined values.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "python/ast.hpp"
#include "python/class_defs.hpp"
#include "python/imports.hpp"
#include "rules/python/scoped_visitor.hpp"

namespace vesk::pyrules {


// What made a class a model class: "Model", "AbstractModel" or
// "TransientModel", and the base expression.
struct ModelBase {
    std::string_view word;
    const py::Expr* base = nullptr;
};

// The first positional base whose dotted name ends in Model, AbstractModel
// or TransientModel and whose first name was last bound, before the class
// and at the top level, by an import from `odoo`.
std::optional<ModelBase> model_class_base(std::span<const py::ImportBinding> imports, const py::ClassDef& cls);

// Whether the class body assigns `_name` or `_inherit` (plainly or
// annotated).
bool declares_model_name(const py::ClassDef& cls);

// "a.b.c" for a name or attribute chain; nothing for anything else
// ("a().b", "a[0].b").
std::optional<std::string> dotted_name(const py::Expr* expr);
// The same, appended to `out`; false (out unspecified) when there is none.
bool append_dotted_name(const py::Expr* expr, std::string& out);

// The identifier of a name, the attribute name of an attribute, else "".
std::string_view trailing_name(const py::Expr* expr);

// The value of a string literal; of an f-string its literal text with every
// replacement field written as "{}". Nothing for other expressions.
std::optional<std::string> string_literal_text(const py::Expr* expr);

// The value of a plain string literal (no f-string), else nothing.
inline std::optional<std::string_view> string_literal_value(const py::Expr* expr) {
    if (expr && expr->kind == py::ExprKind::StringLit) return expr->cast<py::StringLit>().value;
    return std::nullopt;
}

// The literal text of an f-string is held in StringLit pieces (without
// `parts`); walking rules that look for string literals skip them.
inline bool is_fstring_piece(const py::StringLit& s) { return s.parts.empty(); }

// The string_literal_text of each element that has one, in order.
std::vector<std::string> string_literal_values(py::List<py::Expr*> exprs);

// The text as a Python string literal ('abc', "it's", 'a\'b"').
std::string py_repr(std::string_view text);

// The model name of an `env["model"]` lookup at the root of a callee's
// attribute chain (through calls): `self.env["res.partner"].sudo().search`.
std::optional<std::string_view> env_model_name(const py::Expr* callee);

// The import-qualified dotted name of a name or attribute, resolving its
// first name through the bindings that start before `offset`.
std::optional<std::string> qualified_name(std::span<const py::ImportBinding> imports, const py::Expr* expr,
                                          std::uint32_t offset);

// qualified_name without copying: the name is `head`, or `head` "." `tail`
// when `tail` is not empty.
struct QualifiedParts {
    std::string_view head;
    std::string_view tail;
    bool equals(std::string_view dotted) const {
        if (tail.empty()) return dotted == head;
        return dotted.size() == head.size() + 1 + tail.size() && dotted.starts_with(head) &&
               dotted[head.size()] == '.' && dotted.ends_with(tail);
    }
};
std::optional<QualifiedParts> qualified_name_parts(std::span<const py::ImportBinding> imports, const py::Expr* expr,
                                                   std::uint32_t offset);

// The latest binding whose `name` is `name` and that starts before `offset`.
const py::ImportBinding* binding_named(std::span<const py::ImportBinding> imports, std::string_view name,
                                   std::uint32_t offset);

// Every call expression of the list at any depth, an outer call before the
// calls inside it.
std::vector<const py::Call*> collect_calls(py::Body body);

// The parents without Comprehension entries, innermost last.
std::vector<Scope> parent_nodes(Parents parents);

inline std::string_view source_slice(std::string_view source, std::uint32_t start, std::uint32_t end) {
    return source.substr(start, end - start);
}
inline std::string_view source_slice(std::string_view source, py::Range range) {
    return source.substr(range.start, range.end - range.start);
}

// The node's source text, trimmed, copied.
std::string node_text(std::string_view source, py::Range range);

// Offset of the `def` keyword of a definition, or of `async` before it.
std::uint32_t def_keyword_offset(std::string_view source, const py::FunctionDef& def);

// Ranges of the positional arguments, then of the keyword arguments.
std::vector<py::Range> call_argument_ranges(const py::Call& call);

// An `if` statement or conditional expression whose tests check names:
// `hasattr(x, "name")`, `"name" in x`.
struct NameGuard {
    struct Present {
        std::string_view name;
        py::Range range;
    };
    py::Range range;                      // the whole statement or expression
    std::vector<std::string_view> names;  // checked by its tests, the first test's names first
    // Where a name is known to exist: the branch where `hasattr(x, "name")` holds, the `else` of
    // `if not hasattr(...)`, the operands that `and` / `or` evaluate only then, the checks
    // themselves. Not the branch where the name is missing.
    std::vector<Present> present;
    std::size_t whole_statement = 0;  // how many of `names` the first test checks
};
std::vector<NameGuard> name_guards(py::Body body);

// Whether a guard tells that `name` exists over the range from `start` to
// `end`: a use of the name there runs only where it exists.
bool guarded_by(std::span<const NameGuard> guards, std::string_view name, std::uint32_t start, std::uint32_t end);

// Ranges of the guards whose first test checks one of the names, each whole
// (branches and clauses included): code that picks between names by version.
std::vector<py::Range> guarded_ranges(py::Body body, std::span<const std::string_view> names);

// Whether an offset lies in one of the ranges.
bool in_ranges(std::span<const py::Range> ranges, std::uint32_t offset);

// Fix constructors.
Fix fix_safe(std::string title, std::vector<Edit> edits);
Fix fix_unsafe(std::string title, std::vector<Edit> edits);
Edit edit_replace(std::uint64_t start, std::uint64_t end, std::string text);

// --- Small shared tests -----------------------------------------------------

// The functions (plain or async) written directly in a class body.
template <class F>
void for_each_method(const py::ClassDef& cls, F&& f) {
    for (const py::Stmt* s : cls.body)
        if (const auto* def = s->as<py::FunctionDef>()) f(*def);
}

// A call whose callee is the plain name `name`.
inline bool is_call_of_name(const py::Expr* e, std::string_view name) {
    const auto* call = e ? e->as<py::Call>() : nullptr;
    return call && py::name_id(call->func) == name;
}

// `super(...)` or `x.super(...)`.
inline bool is_super_call(const py::Expr* e) {
    const auto* call = e ? e->as<py::Call>() : nullptr;
    if (!call) return false;
    if (py::name_id(call->func) == "super") return true;
    const auto* attr = call->func->as<py::Attribute>();
    return attr && attr->attr.name == "super";
}

// The first keyword argument named `name` (never a `**mapping`), or null.
inline const py::Keyword* keyword_named(const py::Call& call, std::string_view name) {
    for (const py::Keyword& k : call.keywords)
        if (k.name && k.name.name == name) return &k;
    return nullptr;
}

// Full Unicode lower-case mapping.
std::string to_lower_full(std::string_view text);

// Title-casing: a character after an alphabetic one is lower-cased, every
// other character upper-cased (full mappings).
std::string title_case(std::string_view text);

// Calls `visit` with each statement list nested in a compound statement
// (loop bodies and `else`s, `if` clauses, `with`, `try` parts, `match`
// cases); function and class bodies are not entered.
template <class Visit>
void for_each_nested_body(const py::Stmt& s, Visit&& visit) {
    using namespace py;
    switch (s.kind) {
    case StmtKind::For:
        visit(s.cast<For>().body);
        visit(s.cast<For>().orelse);
        break;
    case StmtKind::While:
        visit(s.cast<While>().body);
        visit(s.cast<While>().orelse);
        break;
    case StmtKind::If: {
        const auto& i = s.cast<If>();
        visit(i.body);
        for (const IfClause& c : i.clauses) visit(c.body);
        break;
    }
    case StmtKind::With: visit(s.cast<With>().body); break;
    case StmtKind::Try: {
        const auto& t = s.cast<Try>();
        visit(t.body);
        for (const ExceptHandler& h : t.handlers) visit(h.body);
        visit(t.orelse);
        visit(t.finalbody);
        break;
    }
    case StmtKind::Match:
        for (const MatchCase& c : s.cast<Match>().cases) visit(c.body);
        break;
    default: break;
    }
}

}  // namespace vesk::pyrules
