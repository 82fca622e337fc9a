/*
 * Walks a parsed Python file for its import bindings and its class statements. Both walks descend
 * through one helper that knows which statements hold nested bodies, so a new compound statement
 * has to be added there to be seen by either. The results come in walk order, a statement before
 * those nested in it. Null statements are skipped.
 */
#include "linter/python_helpers.hpp"

namespace vesk {
namespace {

// Calls `fn` on each statement body nested directly in a statement.
template <typename Fn>
void for_each_body(const py::Stmt& s, Fn&& fn) {
    switch (s.kind) {
        case py::StmtKind::FunctionDef: fn(s.as<py::FunctionDef>()->body); break;
        case py::StmtKind::ClassDef: fn(s.as<py::ClassDef>()->body); break;
        case py::StmtKind::For: {
            const auto* f = s.as<py::For>();
            fn(f->body);
            fn(f->orelse);
            break;
        }
        case py::StmtKind::While: {
            const auto* w = s.as<py::While>();
            fn(w->body);
            fn(w->orelse);
            break;
        }
        case py::StmtKind::If: {
            const auto* i = s.as<py::If>();
            fn(i->body);
            // The clauses hold the `elif` and `else` bodies.
            for (const auto& c : i->clauses) fn(c.body);
            break;
        }
        case py::StmtKind::With: fn(s.as<py::With>()->body); break;
        case py::StmtKind::Match:
            for (const auto& c : s.as<py::Match>()->cases) fn(c.body);
            break;
        case py::StmtKind::Try: {
            const auto* t = s.as<py::Try>();
            fn(t->body);
            for (const auto& h : t->handlers) fn(h.body);
            fn(t->orelse);
            fn(t->finalbody);
            break;
        }
        // Other statements hold no body to descend into.
        default: break;
    }
}

void collect_classes(py::Body body, std::vector<const py::ClassDef*>& out) {
    for (const py::Stmt* s : body) {
        if (!s) continue;
        if (const auto* c = s->as<py::ClassDef>()) out.push_back(c);
        for_each_body(*s, [&](py::Body inner) { collect_classes(inner, out); });
    }
}

}  // namespace

void ImportCollector::visit_body(py::Body body) {
    for (const py::Stmt* s : body)
        if (s) visit_stmt(*s);
}

// Records the names bound by one statement, then visits its nested bodies, so imports inside
// functions or `try` blocks are found too.
void ImportCollector::visit_stmt(const py::Stmt& s) {
    // Only functions and classes raise the depth: an import under a file-level `if` or `try` still
    // counts as top level.
    bool top = depth_ == 0;
    if (const auto* imp = s.as<py::Import>()) {
        for (const auto& alias : imp->names) {
            std::string name(alias.asname ? alias.asname.name : alias.name.name);
            std::string dotted(alias.name.name);
            // `import a.b.c` binds just `a`, though its name is `a.b.c`; `import a.b.c as x` has
            // `x` for both. The qualified path is `a.b.c` either way.
            std::string bound = alias.asname ? name : dotted.substr(0, dotted.find('.'));
            bindings.push_back(ImportBinding{name, bound, dotted, s.range.start, top});
        }
    } else if (const auto* from = s.as<py::ImportFrom>()) {
        std::string module(from->module.name);
        for (const auto& alias : from->names) {
            std::string imported(alias.name.name);
            std::string name(alias.asname ? alias.asname.name : alias.name.name);
            // `from m import n as k` gives name and bound `k`, qualified `m.n`.
            bindings.push_back(ImportBinding{name, name, module + "." + imported, s.range.start, top});
        }
    }
    bool scope = s.kind == py::StmtKind::FunctionDef || s.kind == py::StmtKind::ClassDef;
    // Raised only around the nested bodies and lowered again after them, so the statements that
    // follow see their own depth.
    if (scope) ++depth_;
    for_each_body(s, [&](py::Body inner) { visit_body(inner); });
    if (scope) --depth_;
}

std::vector<ImportBinding> collect_imports(py::Body module_body) {
    ImportCollector collector;
    for (const py::Stmt* s : module_body)
        if (s) collector.visit_stmt(*s);
    // The move is needed: a member of a local object is not moved implicitly on return.
    return std::move(collector.bindings);
}

// The pointers refer to nodes of the tree, which must outlive the result.
std::vector<const py::ClassDef*> collect_class_defs(py::Body body) {
    std::vector<const py::ClassDef*> out;
    collect_classes(body, out);
    return out;
}

}  // namespace vesk
