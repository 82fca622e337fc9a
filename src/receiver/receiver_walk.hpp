/*
 * Walks statements and expressions depth first, pushing a scope on entering a function, class,
 * lambda or comprehension and popping it on leaving, so the visitor sees the current stack at each
 * expression.
 */
#pragma once
// Implementation of walk_with_scopes (included by receiver.hpp).
#include "python/walker.hpp"

namespace vesk {

namespace receiver_detail {

template <class Visit>
struct ScopeWalker {
    Visit& visit;
    std::vector<ReceiverScope> scopes;

    void visit_body(py::Body body) {
        for (const py::Stmt* s : body) visit_stmt(*s);
    }
    void visit_stmt(const py::Stmt& s) {
        bool pushed = false;
        if (s.kind == py::StmtKind::FunctionDef) {
            scopes.push_back({ReceiverScopeKind::Function, &s, nullptr});
            pushed = true;
        } else if (s.kind == py::StmtKind::ClassDef) {
            scopes.push_back({ReceiverScopeKind::Class, &s, nullptr});
            pushed = true;
        }
        py::walk_stmt_children(s, *this);
        if (pushed) scopes.pop_back();
    }
    void visit_expr(const py::Expr* e) {
        // Called before the push, so a lambda or comprehension is itself seen in its outer scope.
        // The span points into `scopes` and must not be kept, as a later push can move the
        // storage.
        visit(e, ScopeStack(scopes));
        bool pushed = false;
        if (py::is_comprehension(e->kind)) {
            // No expression is stored, so lookup_binding finds the comprehension by source range.
            scopes.push_back({ReceiverScopeKind::Comprehension, nullptr, nullptr});
            pushed = true;
        } else if (e->kind == py::ExprKind::Lambda) {
            scopes.push_back({ReceiverScopeKind::Lambda, nullptr, e});
            pushed = true;
        }
        py::walk_expr_children(*e, *this);
        if (pushed) scopes.pop_back();
    }
};

}  // namespace receiver_detail

template <class Visit>
void walk_with_scopes(py::Body body, Visit&& visit) {
    receiver_detail::ScopeWalker<std::remove_reference_t<Visit>> w{visit, {}};
    w.visit_body(body);
}

}  // namespace vesk
