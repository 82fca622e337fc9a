#pragma once
// The syntax-tree walker of the Python rules, with the stack of enclosing
// class, function, lambda and comprehension scopes.
//
// A hook is any object with one or both of
//     void on_stmt(const py::Stmt&, std::span<const Scope> parents);
//     void on_expr(const py::Expr&, std::span<const Scope> parents);
// Every statement and expression of the walked tree reaches the hook, at any
// depth, before its children, in the parser's walker order. The parents are
// the scopes around the node (outermost first), never the scope the node
// itself opens: a function's decorators, defaults and annotations are seen
// inside its own Function scope, every part of a comprehension inside its
// Comprehension scope.
//
//     struct Hook { void on_expr(const py::Expr& e, std::span<const Scope>) {...} } hook;
//     walk_module(module.body(), hook);
//
// Nothing is allocated per node; the parents list grows only with nesting.
#include <cstdint>
#include <span>
#include <vector>

#include "python/ast.hpp"
#include "python/walker.hpp"

namespace vesk::pyrules {

enum class ScopeKind : std::uint8_t { Class = 0, Function = 1, Lambda = 2, Comprehension = 3 };

// One enclosing scope and the node that opened it (none for a
// comprehension).
struct Scope {
    ScopeKind kind;
    const py::Stmt* stmt = nullptr;  // the ClassDef or FunctionDef
    const py::Expr* expr = nullptr;  // the Lambda

    const py::ClassDef* class_def() const {
        return kind == ScopeKind::Class ? static_cast<const py::ClassDef*>(stmt) : nullptr;
    }
    const py::FunctionDef* function() const {
        return kind == ScopeKind::Function ? static_cast<const py::FunctionDef*>(stmt) : nullptr;
    }
    const py::Lambda* lambda() const {
        return kind == ScopeKind::Lambda ? static_cast<const py::Lambda*>(expr) : nullptr;
    }
};

using Parents = std::span<const Scope>;

// The node handed to a hook.
struct NodeRef {
    enum Kind : std::uint8_t { Stmt = 0, Expr = 1 } kind;
    const py::Stmt* stmt = nullptr;
    const py::Expr* expr = nullptr;
};

template <class Hook>
concept StmtHook = requires(Hook& h, const py::Stmt& s, Parents p) { h.on_stmt(s, p); };
template <class Hook>
concept ExprHook = requires(Hook& h, const py::Expr& e, Parents p) { h.on_expr(e, p); };

template <class Hook>
class ScopedVisitor {
public:
    explicit ScopedVisitor(Hook& hook) : hook(hook) { parents.reserve(16); }

    // Visits the statements in order (the statement visit).
    void visit_body(py::Body body) {
        for (const py::Stmt* s : body) visit_stmt(*s);
    }

    void visit_stmt(const py::Stmt& s) {
        if constexpr (StmtHook<Hook>) hook.on_stmt(s, Parents(parents));
        bool pushed = false;
        if (s.kind == py::StmtKind::FunctionDef) {
            parents.push_back(Scope{ScopeKind::Function, &s, nullptr});
            pushed = true;
        } else if (s.kind == py::StmtKind::ClassDef) {
            parents.push_back(Scope{ScopeKind::Class, &s, nullptr});
            pushed = true;
        }
        py::walk_stmt_children(s, *this);
        if (pushed) parents.pop_back();
    }

    // Visits one expression and everything below it. No expression holds a
    // statement, so a hook without `on_expr` has nothing to see there.
    void visit_expr(const py::Expr* e) {
        if constexpr (!ExprHook<Hook>) return;
        if constexpr (ExprHook<Hook>) hook.on_expr(*e, Parents(parents));
        bool pushed = false;
        if (py::is_comprehension(e->kind)) {
            parents.push_back(Scope{ScopeKind::Comprehension, nullptr, nullptr});
            pushed = true;
        } else if (e->kind == py::ExprKind::Lambda) {
            parents.push_back(Scope{ScopeKind::Lambda, nullptr, e});
            pushed = true;
        }
        py::walk_expr_children(*e, *this);
        if (pushed) parents.pop_back();
    }

    // Outermost first, innermost last; empty before and after a walk.
    std::vector<Scope> parents;
    Hook& hook;
};

// Walks a module (or any statement list) with a hook.
template <class Hook>
void walk_module(py::Body body, Hook& hook) {
    ScopedVisitor<Hook> visitor(hook);
    visitor.visit_body(body);
}

// Calls `f` with every expression of a statement list, in walk order.
template <class F>
void for_each_expr(py::Body body, F&& f) {
    struct Hook {
        F& f;
        void on_expr(const py::Expr& e, Parents) { f(e); }
    } hook{f};
    walk_module(body, hook);
}

// Calls `f` with every statement of a statement list, nested ones
// included, in walk order.
template <class F>
void for_each_stmt(py::Body body, F&& f) {
    struct Hook {
        F& f;
        void on_stmt(const py::Stmt& s, Parents) { f(s); }
    } hook{f};
    walk_module(body, hook);
}

// Walks one expression tree with a hook (no enclosing scopes).
template <class Hook>
void walk_expression(const py::Expr* expr, Hook& hook) {
    ScopedVisitor<Hook> visitor(hook);
    visitor.visit_expr(expr);
}

// The innermost scope, or null.
inline const Scope* innermost(Parents parents) { return parents.empty() ? nullptr : &parents.back(); }

// The innermost Class entry across any other scopes, or null.
inline const py::ClassDef* innermost_class(Parents parents) {
    for (auto it = parents.rbegin(); it != parents.rend(); ++it)
        if (it->kind == ScopeKind::Class) return it->class_def();
    return nullptr;
}

// The method a node lies directly in: the innermost entry is a Function and
// the one outside it a Class. Null otherwise.
struct MethodScope {
    const py::ClassDef* class_def;
    const py::FunctionDef* function;
};
inline bool direct_method(Parents parents, MethodScope& out) {
    if (parents.size() < 2) return false;
    const Scope& inner = parents[parents.size() - 1];
    const Scope& outer = parents[parents.size() - 2];
    if (inner.kind != ScopeKind::Function || outer.kind != ScopeKind::Class) return false;
    out = {outer.class_def(), inner.function()};
    return true;
}

// The same test on the parents without Comprehension entries: the node
// lies in a method, possibly inside comprehensions, not inside a lambda or
// a nested function.
inline bool method_through_comprehensions(Parents parents, MethodScope& out) {
    const Scope* found[2] = {nullptr, nullptr};
    int n = 0;
    for (auto it = parents.rbegin(); it != parents.rend() && n < 2; ++it)
        if (it->kind != ScopeKind::Comprehension) found[n++] = &*it;
    if (n < 2 || found[0]->kind != ScopeKind::Function || found[1]->kind != ScopeKind::Class) return false;
    out = {found[1]->class_def(), found[0]->function()};
    return true;
}

}  // namespace vesk::pyrules
