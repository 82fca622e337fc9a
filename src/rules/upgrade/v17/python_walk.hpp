#pragma once
// Small walking helpers shared by the Python upgrade rules.
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/diagnostic.hpp"
#include "python/ast.hpp"
#include "rules/python/scoped_visitor.hpp"

namespace vesk::upgrade {

template <class F>
struct ExprFn {
    F f;
    void on_expr(const py::Expr& e, pyrules::Parents) { f(e); }
};
template <class F>
struct StmtFn {
    F f;
    void on_stmt(const py::Stmt& s, pyrules::Parents) { f(s); }
};

// Calls `f(expr)` for every expression of the body, at any depth.
template <class F>
void each_expr(py::Body body, F&& f) {
    ExprFn<F&> hook{f};
    pyrules::walk_module(body, hook);
}

// Calls `f(expr, parents)` for every expression of the body, at any depth.
template <class F>
void each_expr_scoped(py::Body body, F&& f) {
    struct Hook {
        F& f;
        void on_expr(const py::Expr& e, pyrules::Parents parents) { f(e, parents); }
    } hook{f};
    pyrules::walk_module(body, hook);
}

// Calls `f(stmt)` for every statement of the body, at any depth.
template <class F>
void each_stmt(py::Body body, F&& f) {
    StmtFn<F&> hook{f};
    pyrules::walk_module(body, hook);
}

// The call and its callee attribute when `e` is a call of an attribute.
struct AttrCall {
    const py::Call* call = nullptr;
    const py::Attribute* attr = nullptr;
    explicit operator bool() const { return call != nullptr; }
};
inline AttrCall attr_call(const py::Expr& e) {
    const auto* call = e.as<py::Call>();
    if (!call) return {};
    const auto* attr = call->func->as<py::Attribute>();
    if (!attr) return {};
    return {call, attr};
}

inline Edit replace_edit(std::uint64_t start, std::uint64_t end, std::string text) {
    Edit e;
    e.new_text = std::move(text);
    e.start = start;
    e.end = end;
    return e;
}
inline Edit replace_edit(py::Range range, std::string text) {
    return replace_edit(range.start, range.end, std::move(text));
}

}  // namespace vesk::upgrade
