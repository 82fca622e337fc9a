/*
 * Works out which model an expression's records belong to by tracing the syntax tree back from a
 * use to its source. collect_bindings first gathers lambdas and comprehension clauses over a
 * statement list, and its result is passed along through the inference. infer_receiver peels
 * calls, attributes and subscripts off until it meets `env`, `super()` or a plain name;
 * lookup_binding turns a name into the expression bound to it, which goes back to infer_receiver.
 * Each such round raises `depth`, and an unrecognised form ends in nullopt rather than a guess.
 */
#include "receiver/receiver.hpp"

#include "index/python_models.hpp"

namespace vesk {

using namespace py;

namespace {

OffsetRange range_of(const Expr* e) { return {e->range.start, e->range.end}; }

bool is_preserving(std::string_view m) {
    for (std::string_view p : MODEL_PRESERVING_METHODS)
        if (p == m) return true;
    return false;
}

struct BindingCollector {
    Bindings& out;
    void on_expr(const Expr* e, ScopeStack) {
        if (const auto* call = e->as<Call>()) {
            const auto* callee = call->func->as<Attribute>();
            if (!callee) return;
            std::string_view m = callee->attr.name;
            if (m != "sorted" && m != "mapped" && m != "filtered") return;
            // A lambda counts in any argument position, so `sorted(key=lambda r: r.name)` is found
            // through the keywords below.
            for (const Expr* a : call->args)
                if (a->is<Lambda>()) out.lambdas.push_back({range_of(a), callee->value});
            for (const Keyword& k : call->keywords)
                if (k.value->is<Lambda>()) out.lambdas.push_back({range_of(k.value), callee->value});
            return;
        }
        if (is_comprehension(e->kind)) {
            // A clause with a tuple target such as `for a, b in pairs` is left out, since no
            // single name stands for the iterated records.
            for (const CompFor& c : comprehension_generators(e))
                if (const auto* n = c.target->as<Name>()) out.comprehensions.push_back({n->id, range_of(e), c.iter});
        }
    }
};

// `env` or `<anything>.env`
bool is_environment(const Expr* e) {
    if (const auto* n = e->as<Name>()) return n->id == "env";
    if (const auto* a = e->as<Attribute>()) return a->attr.name == "env";
    return false;
}

ReceiverModel single_model(std::string_view model) { return ReceiverModel{{std::string(model)}, {}}; }

void visit_block(Body body, std::string_view name, std::uint32_t use, const Stmt*& best, const Expr*& bound);

void consider(const Stmt* s, std::string_view name, std::uint32_t use, const Stmt*& best, const Expr*& bound) {
    const Expr* candidate = nullptr;
    if (const auto* a = s->as<Assign>()) {
        for (const Expr* t : a->targets)
            if (name_id(t) == name && t->is<Name>()) candidate = a->value;
    } else if (const auto* an = s->as<AnnAssign>()) {
        if (an->value && an->target->is<Name>() && name_id(an->target) == name) candidate = an->value;
    } else if (const auto* f = s->as<For>()) {
        // The loop variable is bound to the iterable itself, because a single record has the same
        // model as the set it comes from.
        if (f->target->is<Name>() && name_id(f->target) == name) candidate = f->iter;
    }
    // A use inside the bound value (`records = records.filtered(...)`, `for r in r.child_ids`) reads the
    // binding from before the statement.
    const bool in_value = candidate && use >= candidate->range.start && use < candidate->range.end;
    // The latest statement starting before the use wins, by text position and not by control flow.
    // With `r` bound at offsets 10 and 40 and used at 60, 40 wins even if it sits in an `if`
    // branch. If the use lies in the value bound at 40, that binding is passed over and 10 stands.
    if (candidate && !in_value && s->range.start < use && (!best || s->range.start > best->range.start)) {
        best = s;
        bound = candidate;
    }
    // Nested blocks are searched whether or not the statement itself matched. Function and class
    // definitions fall to the default, since names assigned inside them belong to another scope.
    switch (s->kind) {
    case StmtKind::If: {
        const auto& i = s->cast<If>();
        visit_block(i.body, name, use, best, bound);
        for (const IfClause& c : i.clauses) visit_block(c.body, name, use, best, bound);
        break;
    }
    case StmtKind::For: {
        const auto& f = s->cast<For>();
        visit_block(f.body, name, use, best, bound);
        visit_block(f.orelse, name, use, best, bound);
        break;
    }
    case StmtKind::While: {
        const auto& w = s->cast<While>();
        visit_block(w.body, name, use, best, bound);
        visit_block(w.orelse, name, use, best, bound);
        break;
    }
    case StmtKind::With: visit_block(s->cast<With>().body, name, use, best, bound); break;
    case StmtKind::Try: {
        const auto& t = s->cast<Try>();
        visit_block(t.body, name, use, best, bound);
        for (const ExceptHandler& h : t.handlers) visit_block(h.body, name, use, best, bound);
        visit_block(t.orelse, name, use, best, bound);
        visit_block(t.finalbody, name, use, best, bound);
        break;
    }
    case StmtKind::Match:
        for (const MatchCase& c : s->cast<Match>().cases) visit_block(c.body, name, use, best, bound);
        break;
    default: break;
    }
}

void visit_block(Body body, std::string_view name, std::uint32_t use, const Stmt*& best, const Expr*& bound) {
    for (const Stmt* s : body) consider(s, name, use, best, bound);
}

}  // namespace

Bindings collect_bindings(Body body) {
    Bindings b;
    BindingCollector collector{b};
    walk_with_scopes(body, [&](const Expr* e, ScopeStack s) { collector.on_expr(e, s); });
    return b;
}

std::vector<std::string> class_model_names(Body body) {
    // A `_name` that is not a string literal is ignored and `_inherit` decides, which may give
    // several models.
    if (const Expr* n = last_class_assignment(body, "_name"))
        if (const auto* lit = n->as<StringLit>()) return {std::string(lit->value)};
    return string_or_list_values(last_class_assignment(body, "_inherit"));
}

const Expr* find_local_binding(Body body, std::string_view name, std::uint32_t use_start) {
    const Stmt* best = nullptr;
    const Expr* bound = nullptr;
    visit_block(body, name, use_start, best, bound);
    return bound;
}

std::optional<ReceiverModel> lookup_binding(std::string_view name, OffsetRange use, ScopeStack scopes, int depth,
                                            const Bindings& bindings) {
    // Walks outward from the innermost scope. A receiver or iterable is inferred with
    // `scopes.first(i)`, the scopes outside the matched one, so in `r.filtered(lambda r:
    // r.active)` the receiver `r` is not taken for the lambda's own parameter.
    for (std::size_t i = scopes.size(); i-- > 0;) {
        const ReceiverScope& scope = scopes[i];
        if (scope.kind == ReceiverScopeKind::Lambda) {
            const auto* lambda = scope.expr ? scope.expr->as<Lambda>() : nullptr;
            // Only the first parameter is matched; any other name is looked up further out, which
            // lets `self` inside a lambda reach the method's class.
            if (!lambda || lambda->args->args.empty() || lambda->args->args[0].name.name != name) continue;
            for (const LambdaBinding& lb : bindings.lambdas)
                if (lb.range.start == lambda->range.start && lb.range.end == lambda->range.end)
                    return infer_receiver(bindings, lb.receiver, scopes.first(i), depth + 1);
            // The parameter hides outer names, so a lambda with no recorded receiver ends the
            // search instead of falling through to a local of the same name.
            return std::nullopt;
        }
        if (scope.kind == ReceiverScopeKind::Comprehension) {
            const ComprehensionBinding* found = nullptr;
            for (const ComprehensionBinding& cb : bindings.comprehensions) {
                // Comprehension scopes carry no expression, so the match is by name and by a range
                // that holds the use. Of several, the shortest is the innermost: 20 to 50 beats 10
                // to 90.
                if (cb.name != name || cb.range.start > use.start || cb.range.end < use.end) continue;
                if (!found || cb.range.end - cb.range.start < found->range.end - found->range.start) found = &cb;
            }
            if (found) return infer_receiver(bindings, found->iter, scopes.first(i), depth + 1);
            continue;
        }
        break;
    }
    const FunctionDef* function = nullptr;
    const ClassDef* cls = nullptr;
    for (std::size_t i = scopes.size(); i-- > 0;) {
        if (!function && scopes[i].kind == ReceiverScopeKind::Function && scopes[i].stmt)
            function = scopes[i].stmt->as<FunctionDef>();
        if (!cls && scopes[i].kind == ReceiverScopeKind::Class && scopes[i].stmt) cls = scopes[i].stmt->as<ClassDef>();
    }
    if (name == "self") {
        if (!cls) return std::nullopt;
        std::vector<std::string> models = class_model_names(cls->body);
        if (!function || models.empty()) return std::nullopt;
        return ReceiverModel{std::move(models), {}};
    }
    if (!function) return std::nullopt;
    const Expr* bound = find_local_binding(function->body, name, use.start);
    if (!bound) return std::nullopt;
    return infer_receiver(bindings, bound, scopes, depth + 1);
}

std::optional<ReceiverModel> infer_receiver(const Bindings& bindings, const Expr* expr, ScopeStack scopes, int depth) {
    // The limit bounds chains of bindings and nested expressions alike, as each step back adds to
    // `depth`.
    if (depth >= RECEIVER_DEPTH_LIMIT || !expr) return std::nullopt;
    if (const auto* call = expr->as<Call>()) {
        // `super()` has the models of `self`, so `super().search([])` resolves to the enclosing
        // class.
        if (const auto* n = call->func->as<Name>(); n && n->id == "super")
            return lookup_binding("self", {call->range.end, call->range.end}, scopes, depth + 1, bindings);
        const auto* callee = call->func->as<Attribute>();
        if (!callee) return std::nullopt;
        if (is_preserving(callee->attr.name)) return infer_receiver(bindings, callee->value, scopes, depth + 1);
        if (callee->attr.name == "mapped") {
            if (call->args.empty()) return std::nullopt;
            const auto* lit = call->args[0]->as<StringLit>();
            if (!lit) return std::nullopt;
            auto r = infer_receiver(bindings, callee->value, scopes, depth + 1);
            if (!r) return std::nullopt;
            std::string_view text = lit->value;
            // Splits the dotted path: `mapped("partner_id.country_id")` adds `partner_id` and then
            // `country_id`. Text without a dot adds one entry.
            for (std::size_t start = 0;;) {
                std::size_t dot = text.find('.', start);
                r->path.emplace_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
                if (dot == std::string_view::npos) break;
                start = dot + 1;
            }
            return r;
        }
        return std::nullopt;
    }
    if (const auto* attr = expr->as<Attribute>()) {
        // Tested before the general case so that `env.user` is not read as a field of some record.
        if (is_environment(attr->value)) {
            std::string_view a = attr->attr.name;
            if (a == "user") return single_model("res.users");
            if (a == "company" || a == "companies") return single_model("res.company");
            return std::nullopt;
        }
        auto r = infer_receiver(bindings, attr->value, scopes, depth + 1);
        if (!r) return std::nullopt;
        // Appended after the inner expression is resolved, so `self.partner_id.country_id` gives
        // the path partner_id, country_id.
        r->path.emplace_back(attr->attr.name);
        return r;
    }
    if (const auto* sub = expr->as<Subscript>()) {
        if (is_environment(sub->value)) {
            if (const auto* lit = sub->slice->as<StringLit>()) return single_model(lit->value);
            return std::nullopt;
        }
        // An index such as `[0]` or `[-1]` or a slice keeps the model; a string or variable
        // subscript gives nullopt.
        if (sub->slice->is<NumberLit>() || sub->slice->is<UnaryOp>() || sub->slice->is<Slice>())
            return infer_receiver(bindings, sub->value, scopes, depth + 1);
        return std::nullopt;
    }
    // `depth` goes on unchanged because lookup_binding adds the step itself.
    if (const auto* n = expr->as<Name>()) return lookup_binding(n->id, range_of(expr), scopes, depth, bindings);
    return std::nullopt;
}

}  // namespace vesk
