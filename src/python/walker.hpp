#pragma once
// The generic walker over the syntax tree.
//
// `walk_stmt_children(stmt, v)` and `walk_expr_children(expr, v)` hand the
// direct children of one node to a visitor, in walker order:
//   v.visit_expr(const Expr*)  for each child expression,
//   v.visit_body(Body)         for each nested statement list.
// The visitor decides whether to descend (usually by calling the walk
// functions again). Nothing is allocated.
//
// Walker order (differs from CPython's field order in places):
// - def: decorators, type parameters, defaults of the positional-only,
//   positional and keyword-only parameters, the annotations of all
//   parameters (posonly, positional, *args, keyword-only, **kwargs), the
//   return annotation, the body.
// - class: decorators, type parameters, bases, keyword values, the body.
// - assignment: value, then targets; annotated: value, annotation, target;
//   augmented: value, target.
// - for: iterable, target, body, else body; while: test, body, else body.
// - if: test, body, then each elif/else clause: its test (if any), body.
// - with: each item's context expression and `as` target, then the body.
// - try: body, each handler (type, body), else body, finally body.
// - match: subject, then each case's pattern expressions, guard, body.
// - type alias: name, type parameters, value.
// - expressions: operands in source order, except: a call visits its
//   callee, all positional arguments, then all keyword values; a
//   conditional expression visits test, body, orelse; a named expression
//   its value before its target; a comprehension its `for` clauses first
//   (each: iterable, target, conditions) and its element (key, value)
//   last; a lambda the parameter defaults, then its body.
// Identifiers, parameters themselves and comments are not nodes and are
// not visited.
#include "python/ast.hpp"

namespace vesk::py {

template <class V>
void walk_pattern_exprs(const Pattern* p, V& v);

namespace walker_detail {

template <class V>
void visit_opt(const Expr* e, V& v) {
    if (e) v.visit_expr(e);
}

template <class V>
void visit_list(List<Expr*> list, V& v) {
    for (const Expr* e : list) v.visit_expr(e);
}

template <class V>
void type_params(List<TypeParam> tps, V& v) {
    for (const TypeParam& tp : tps) {
        visit_opt(tp.bound, v);
        visit_opt(tp.default_value, v);
    }
}

template <class V>
void defaults(const Arguments* a, V& v) {
    for (const Arg& x : a->posonlyargs) visit_opt(x.default_value, v);
    for (const Arg& x : a->args) visit_opt(x.default_value, v);
    for (const Arg& x : a->kwonlyargs) visit_opt(x.default_value, v);
}

template <class V>
void annotations(const Arguments* a, V& v) {
    for (const Arg& x : a->posonlyargs) visit_opt(x.annotation, v);
    for (const Arg& x : a->args) visit_opt(x.annotation, v);
    if (a->vararg) visit_opt(a->vararg->annotation, v);
    for (const Arg& x : a->kwonlyargs) visit_opt(x.annotation, v);
    if (a->kwarg) visit_opt(a->kwarg->annotation, v);
}

template <class V>
void generators(List<CompFor> gens, V& v) {
    for (const CompFor& c : gens) {
        v.visit_expr(c.iter);
        v.visit_expr(c.target);
        visit_list(c.ifs, v);
    }
}

}  // namespace walker_detail

template <class V>
void walk_pattern_exprs(const Pattern* p, V& v) {
    using namespace walker_detail;
    switch (p->kind) {
    case PatternKind::MatchValue: v.visit_expr(p->cast<MatchValue>().value); break;
    case PatternKind::MatchSingleton: v.visit_expr(p->cast<MatchSingleton>().value); break;
    case PatternKind::MatchSequence:
        for (const Pattern* q : p->cast<MatchSequence>().patterns) walk_pattern_exprs(q, v);
        break;
    case PatternKind::MatchMapping: {
        const auto& m = p->cast<MatchMapping>();
        for (std::size_t i = 0; i < m.keys.size(); ++i) {
            v.visit_expr(m.keys[i]);
            walk_pattern_exprs(m.patterns[i], v);
        }
        break;
    }
    case PatternKind::MatchClass: {
        const auto& c = p->cast<MatchClass>();
        v.visit_expr(c.cls);
        for (const Pattern* q : c.patterns) walk_pattern_exprs(q, v);
        for (const Pattern* q : c.kwd_patterns) walk_pattern_exprs(q, v);
        break;
    }
    case PatternKind::MatchStar: break;
    case PatternKind::MatchAs:
        if (const Pattern* q = p->cast<MatchAs>().pattern) walk_pattern_exprs(q, v);
        break;
    case PatternKind::MatchOr:
        for (const Pattern* q : p->cast<MatchOr>().patterns) walk_pattern_exprs(q, v);
        break;
    }
}

template <class V>
void walk_stmt_children(const Stmt& s, V& v) {
    using namespace walker_detail;
    switch (s.kind) {
    case StmtKind::FunctionDef: {
        const auto& f = s.cast<FunctionDef>();
        visit_list(f.decorators, v);
        type_params(f.type_params, v);
        defaults(f.args, v);
        annotations(f.args, v);
        visit_opt(f.returns, v);
        v.visit_body(f.body);
        break;
    }
    case StmtKind::ClassDef: {
        const auto& c = s.cast<ClassDef>();
        visit_list(c.decorators, v);
        type_params(c.type_params, v);
        visit_list(c.bases, v);
        for (const Keyword& k : c.keywords) v.visit_expr(k.value);
        v.visit_body(c.body);
        break;
    }
    case StmtKind::Return: visit_opt(s.cast<Return>().value, v); break;
    case StmtKind::Delete: visit_list(s.cast<Delete>().targets, v); break;
    case StmtKind::Assign: {
        const auto& a = s.cast<Assign>();
        v.visit_expr(a.value);
        visit_list(a.targets, v);
        break;
    }
    case StmtKind::TypeAlias: {
        const auto& t = s.cast<TypeAlias>();
        v.visit_expr(t.name);
        type_params(t.type_params, v);
        v.visit_expr(t.value);
        break;
    }
    case StmtKind::AugAssign: {
        const auto& a = s.cast<AugAssign>();
        v.visit_expr(a.value);
        v.visit_expr(a.target);
        break;
    }
    case StmtKind::AnnAssign: {
        const auto& a = s.cast<AnnAssign>();
        visit_opt(a.value, v);
        v.visit_expr(a.annotation);
        v.visit_expr(a.target);
        break;
    }
    case StmtKind::For: {
        const auto& f = s.cast<For>();
        v.visit_expr(f.iter);
        v.visit_expr(f.target);
        v.visit_body(f.body);
        if (!f.orelse.empty()) v.visit_body(f.orelse);
        break;
    }
    case StmtKind::While: {
        const auto& w = s.cast<While>();
        v.visit_expr(w.test);
        v.visit_body(w.body);
        if (!w.orelse.empty()) v.visit_body(w.orelse);
        break;
    }
    case StmtKind::If: {
        const auto& i = s.cast<If>();
        v.visit_expr(i.test);
        v.visit_body(i.body);
        for (const IfClause& c : i.clauses) {
            visit_opt(c.test, v);
            v.visit_body(c.body);
        }
        break;
    }
    case StmtKind::With: {
        const auto& w = s.cast<With>();
        for (const WithItem& item : w.items) {
            v.visit_expr(item.context_expr);
            visit_opt(item.optional_vars, v);
        }
        v.visit_body(w.body);
        break;
    }
    case StmtKind::Match: {
        const auto& m = s.cast<Match>();
        v.visit_expr(m.subject);
        for (const MatchCase& c : m.cases) {
            walk_pattern_exprs(c.pattern, v);
            visit_opt(c.guard, v);
            v.visit_body(c.body);
        }
        break;
    }
    case StmtKind::Raise: {
        const auto& r = s.cast<Raise>();
        visit_opt(r.exc, v);
        visit_opt(r.cause, v);
        break;
    }
    case StmtKind::Try: {
        const auto& t = s.cast<Try>();
        v.visit_body(t.body);
        for (const ExceptHandler& h : t.handlers) {
            visit_opt(h.type, v);
            v.visit_body(h.body);
        }
        if (!t.orelse.empty()) v.visit_body(t.orelse);
        if (!t.finalbody.empty()) v.visit_body(t.finalbody);
        break;
    }
    case StmtKind::Assert: {
        const auto& a = s.cast<Assert>();
        v.visit_expr(a.test);
        visit_opt(a.msg, v);
        break;
    }
    case StmtKind::ExprStmt: v.visit_expr(s.cast<ExprStmt>().value); break;
    case StmtKind::Import:
    case StmtKind::ImportFrom:
    case StmtKind::Global:
    case StmtKind::Nonlocal:
    case StmtKind::Pass:
    case StmtKind::Break:
    case StmtKind::Continue: break;
    }
}

template <class V>
void walk_expr_children(const Expr& e, V& v) {
    using namespace walker_detail;
    switch (e.kind) {
    case ExprKind::BoolOp: visit_list(e.cast<BoolOp>().values, v); break;
    case ExprKind::NamedExpr: {
        const auto& n = e.cast<NamedExpr>();
        v.visit_expr(n.value);
        v.visit_expr(n.target);
        break;
    }
    case ExprKind::BinOp: {
        const auto& b = e.cast<BinOp>();
        v.visit_expr(b.left);
        v.visit_expr(b.right);
        break;
    }
    case ExprKind::UnaryOp: v.visit_expr(e.cast<UnaryOp>().operand); break;
    case ExprKind::Lambda: {
        const auto& l = e.cast<Lambda>();
        defaults(l.args, v);
        v.visit_expr(l.body);
        break;
    }
    case ExprKind::IfExp: {
        const auto& i = e.cast<IfExp>();
        v.visit_expr(i.test);
        v.visit_expr(i.body);
        v.visit_expr(i.orelse);
        break;
    }
    case ExprKind::Dict:
        for (const DictItem& it : e.cast<Dict>().items) {
            visit_opt(it.key, v);
            v.visit_expr(it.value);
        }
        break;
    case ExprKind::Set: visit_list(e.cast<Set>().elts, v); break;
    case ExprKind::ListComp: {
        const auto& c = e.cast<ListComp>();
        generators(c.generators, v);
        v.visit_expr(c.elt);
        break;
    }
    case ExprKind::SetComp: {
        const auto& c = e.cast<SetComp>();
        generators(c.generators, v);
        v.visit_expr(c.elt);
        break;
    }
    case ExprKind::GeneratorExp: {
        const auto& c = e.cast<GeneratorExp>();
        generators(c.generators, v);
        v.visit_expr(c.elt);
        break;
    }
    case ExprKind::DictComp: {
        const auto& c = e.cast<DictComp>();
        generators(c.generators, v);
        v.visit_expr(c.key);
        v.visit_expr(c.value);
        break;
    }
    case ExprKind::Await: v.visit_expr(e.cast<Await>().value); break;
    case ExprKind::Yield: visit_opt(e.cast<Yield>().value, v); break;
    case ExprKind::YieldFrom: v.visit_expr(e.cast<YieldFrom>().value); break;
    case ExprKind::Compare: {
        const auto& c = e.cast<Compare>();
        v.visit_expr(c.left);
        visit_list(c.comparators, v);
        break;
    }
    case ExprKind::Call: {
        const auto& c = e.cast<Call>();
        v.visit_expr(c.func);
        visit_list(c.args, v);
        for (const Keyword& k : c.keywords) v.visit_expr(k.value);
        break;
    }
    case ExprKind::FormattedValue: {
        const auto& f = e.cast<FormattedValue>();
        v.visit_expr(f.value);
        visit_opt(f.format_spec, v);
        break;
    }
    case ExprKind::FString: visit_list(e.cast<FString>().values, v); break;
    case ExprKind::Attribute: v.visit_expr(e.cast<Attribute>().value); break;
    case ExprKind::Subscript: {
        const auto& s = e.cast<Subscript>();
        v.visit_expr(s.value);
        v.visit_expr(s.slice);
        break;
    }
    case ExprKind::Starred: v.visit_expr(e.cast<Starred>().value); break;
    case ExprKind::List: visit_list(e.cast<ListExpr>().elts, v); break;
    case ExprKind::Tuple: visit_list(e.cast<Tuple>().elts, v); break;
    case ExprKind::Slice: {
        const auto& s = e.cast<Slice>();
        visit_opt(s.lower, v);
        visit_opt(s.upper, v);
        visit_opt(s.step, v);
        break;
    }
    case ExprKind::StringLit:
    case ExprKind::BytesLit:
    case ExprKind::NumberLit:
    case ExprKind::BoolLit:
    case ExprKind::NoneLit:
    case ExprKind::EllipsisLit:
    case ExprKind::Name: break;
    }
}

// Visits every statement and expression below `body` in walker order,
// calling `on_stmt(const Stmt&)` and `on_expr(const Expr&)` before the
// children of each node.
template <class OnStmt, class OnExpr>
void walk_preorder(Body body, OnStmt&& on_stmt, OnExpr&& on_expr) {
    struct Visitor {
        OnStmt& s;
        OnExpr& x;
        void visit_body(Body b) {
            for (const Stmt* st : b) {
                s(*st);
                walk_stmt_children(*st, *this);
            }
        }
        void visit_expr(const Expr* e) {
            x(*e);
            walk_expr_children(*e, *this);
        }
    } v{on_stmt, on_expr};
    v.visit_body(body);
}

}  // namespace vesk::py
