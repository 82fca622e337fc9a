#include "index/python_models.hpp"

#include <algorithm>

#include "manifest/manifest.hpp"
#include "python/walker.hpp"

namespace vesk {

using namespace py;

bool ModelClass::defines(std::string_view model) const {
    if (name) return *name == model;
    return std::find(inherit.begin(), inherit.end(), model) != inherit.end();
}

std::vector<std::string> string_or_list_values(const Expr* expr) {
    std::vector<std::string> out;
    if (!expr) return out;
    if (const auto* s = expr->as<StringLit>()) {
        out.emplace_back(s->value);
        return out;
    }
    if (expr->kind != ExprKind::List && expr->kind != ExprKind::Tuple) return out;
    for (const Expr* e : display_elements(expr))
        if (const auto* s = e->as<StringLit>()) out.emplace_back(s->value);
    return out;
}

std::vector<std::string> string_or_list_values(const ManifestExpr* expr) {
    std::vector<std::string> out;
    if (!expr) return out;
    if (expr->kind == ManifestExpr::Kind::String) {
        out.push_back(expr->value);
        return out;
    }
    return literal_str_items(*expr);
}

const Expr* last_class_assignment(Body body, std::string_view attr) {
    const Expr* found = nullptr;
    for (const Stmt* s : body) {
        const auto* a = s->as<Assign>();
        if (!a) continue;
        for (const Expr* t : a->targets)
            if (name_id(t) == attr) {
                found = a->value;
                break;
            }
    }
    return found;
}

std::optional<std::string> dotted_text(const Expr* expr) {
    if (!expr) return std::nullopt;
    if (const auto* n = expr->as<Name>()) return std::string(n->id);
    if (const auto* a = expr->as<Attribute>()) {
        auto base = dotted_text(a->value);
        if (!base) return std::nullopt;
        *base += '.';
        *base += a->attr.name;
        return base;
    }
    return std::nullopt;
}

std::uint64_t line_of_offset(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

namespace {

// Line numbers of byte offsets through a table of line-feed positions.
class LineCounter {
public:
    explicit LineCounter(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') feeds_.push_back(i);
    }
    std::uint64_t line(std::size_t offset) const {
        return 1 + static_cast<std::uint64_t>(std::lower_bound(feeds_.begin(), feeds_.end(), offset) - feeds_.begin());
    }

private:
    std::vector<std::size_t> feeds_;
};

// The models of a literal selection list of a Reference field: the first
// element of each pair; none when the list is not all such literals.
std::optional<std::vector<std::string>> reference_selection_models(const Expr* list) {
    if (!list || (list->kind != ExprKind::List && list->kind != ExprKind::Tuple)) return std::nullopt;
    std::vector<std::string> models;
    for (const Expr* pair : display_elements(list)) {
        if (pair->kind != ExprKind::List && pair->kind != ExprKind::Tuple) return std::nullopt;
        auto items = display_elements(pair);
        if (items.empty()) return std::nullopt;
        const auto* model = items[0]->as<StringLit>();
        if (!model) return std::nullopt;
        models.emplace_back(model->value);
    }
    return models;
}

void read_reference_models(const Call& call, FieldDef& f) {
    const Expr* selection = nullptr;
    if (const Keyword* k = call.keyword("selection")) selection = k->value;
    else if (!call.args.empty() && !call.args[0]->is<Starred>()) selection = call.args[0];
    if (selection) {
        auto models = reference_selection_models(selection);
        f.reference = models ? ReferenceModels::Listed : ReferenceModels::Computed;
        if (models) f.reference_models = std::move(*models);
        return;
    }
    if (const Keyword* k = call.keyword("selection_add")) {
        auto models = reference_selection_models(k->value);
        f.reference = models ? ReferenceModels::Added : ReferenceModels::Computed;
        if (models) f.reference_models = std::move(*models);
    }
}

std::vector<FieldDef> fields_of(Body body, const LineCounter& lines) {
    std::vector<FieldDef> out;
    for (const Stmt* s : body) {
        const Expr* target = nullptr;
        const Expr* value = nullptr;
        if (const auto* a = s->as<Assign>()) {
            if (a->targets.size() != 1) continue;
            target = a->targets[0];
            value = a->value;
        } else if (const auto* an = s->as<AnnAssign>()) {
            target = an->target;
            value = an->value;
        }
        if (!target || !value || !target->is<Name>()) continue;
        const auto* call = value->as<Call>();
        if (!call) continue;
        const auto* callee = call->func->as<Attribute>();
        if (!callee || name_id(callee->value) != "fields" || !callee->value->is<Name>()) continue;
        FieldDef f;
        f.name = std::string(target->cast<Name>().id);
        f.type = std::string(callee->attr.name);
        f.line = lines.line(target->range.start);
        const Expr* candidate = nullptr;
        if (const Keyword* k = call->keyword("comodel_name")) candidate = k->value;
        else if (!call->args.empty()) candidate = call->args[0];
        if (candidate && (f.type == "Many2one" || f.type == "One2many" || f.type == "Many2many"))
            if (const auto* lit = candidate->as<StringLit>()) f.comodel = std::string(lit->value);
        if (f.type == "Reference") read_reference_models(*call, f);
        f.has_domain = call->keyword("domain") != nullptr;
        if (const Keyword* t = call->keyword("translate")) {
            const Expr* v = t->value;
            if (const auto* b = v->as<BoolLit>()) f.translate = b->value ? FieldTranslate::Whole : FieldTranslate::No;
            else if (v->is<Name>() || v->is<Attribute>()) f.translate = FieldTranslate::Terms;
            else f.translate = FieldTranslate::Unknown;
        }
        if (const Keyword* k = call->keyword("store"))
            if (const auto* b = k->value->as<BoolLit>()) f.store = b->value;
        f.related = call->keyword("related") != nullptr;
        f.computed = call->keyword("compute") != nullptr;
        if (const Keyword* g = call->keyword("groups"))
            if (const auto* lit = g->value->as<StringLit>()) f.groups = std::string(lit->value);
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace

namespace {

// `super().name(...)` or `super(Cls, self).name(...)`.
bool is_parent_result(const Expr* e, std::string_view name) {
    const auto* call = e ? e->as<Call>() : nullptr;
    const auto* attr = call ? call->func->as<Attribute>() : nullptr;
    const auto* inner = attr ? attr->value->as<Call>() : nullptr;
    return inner && attr->attr.name == name && name_id(inner->func) == "super";
}

// The statements of a function outside its nested scopes, each once.
template <class F>
void for_each_own_statement(Body body, F&& f) {
    struct Visitor {
        F& f;
        void visit_body(Body b) {
            for (const Stmt* s : b) {
                if (s->is<FunctionDef>() || s->is<ClassDef>()) continue;
                f(*s);
                walk_stmt_children(*s, *this);
            }
        }
        void visit_expr(const Expr*) {}
    } v{f};
    v.visit_body(body);
}

bool has_yield(const Expr* e) {
    struct Visitor {
        bool found = false;
        void visit_expr(const Expr* x) {
            if (found || x->kind == ExprKind::Lambda) return;
            if (x->kind == ExprKind::Yield || x->kind == ExprKind::YieldFrom) {
                found = true;
                return;
            }
            walk_expr_children(*x, *this);
        }
        void visit_body(Body) {}
    } v;
    v.visit_expr(e);
    return v.found;
}

}  // namespace

bool method_returns_value(const FunctionDef& def) {
    const std::string_view name = def.name.name;
    // Names that hold the parent's result and nothing else (`res = super().write(vals)`): returning
    // one passes the parent's value on.
    std::vector<std::string_view> parent_results, reassigned;
    auto bind = [&](const Expr* target, bool from_parent) {
        if (const auto* n = target ? target->as<Name>() : nullptr) (from_parent ? parent_results : reassigned).push_back(n->id);
    };
    bool value = false;
    for_each_own_statement(def.body, [&](const Stmt& s) {
        if (const auto* a = s.as<Assign>()) {
            for (const Expr* t : a->targets) bind(t, a->targets.size() == 1 && is_parent_result(a->value, name));
        } else if (const auto* aug = s.as<AugAssign>()) {
            bind(aug->target, false);
        } else if (const auto* ann = s.as<AnnAssign>()) {
            bind(ann->target, false);
        } else if (const auto* f = s.as<For>()) {
            bind(f->target, false);
        }
    });
    auto passes_parent_on = [&](const Expr* e) {
        if (is_parent_result(e, name)) return true;
        const auto* n = e->as<Name>();
        return n && std::find(parent_results.begin(), parent_results.end(), n->id) != parent_results.end() &&
               std::find(reassigned.begin(), reassigned.end(), n->id) == reassigned.end();
    };
    struct ExprVisitor {
        bool& value;
        void visit_expr(const Expr* e) { value = value || has_yield(e); }
        void visit_body(Body) {}
    } exprs{value};
    for_each_own_statement(def.body, [&](const Stmt& s) {
        if (value) return;
        if (const auto* r = s.as<Return>()) {
            value = r->value && !r->value->is<NoneLit>() && !passes_parent_on(r->value);
            return;
        }
        walk_stmt_children(s, exprs);
    });
    return value;
}

std::vector<FieldDef> index_model_fields(Body body, std::string_view text) {
    LineCounter lines(text);
    return fields_of(body, lines);
}

std::vector<std::string> class_body_names(Body body) {
    std::vector<std::string> out;
    for (const Stmt* s : body) {
        if (const auto* f = s->as<FunctionDef>()) {
            out.emplace_back(f->name.name);
        } else if (const auto* a = s->as<Assign>()) {
            for (const Expr* t : a->targets)
                if (const auto* n = t->as<Name>()) out.emplace_back(n->id);
        }
    }
    return out;
}

std::vector<std::pair<std::string, ModelClass>> index_python_models(const std::vector<const ClassDef*>& classes,
                                                                    const std::filesystem::path& file,
                                                                    std::string_view text) {
    std::vector<std::pair<std::string, ModelClass>> out;
    LineCounter lines(text);
    for (const ClassDef* cls : classes) {
        ModelClass m;
        if (const auto* lit = (last_class_assignment(cls->body, "_name") ? last_class_assignment(cls->body, "_name")->as<StringLit>() : nullptr))
            m.name = std::string(lit->value);
        m.inherit = string_or_list_values(last_class_assignment(cls->body, "_inherit"));
        if (!m.name && m.inherit.empty()) continue;
        if (const Expr* inh = last_class_assignment(cls->body, "_inherits"))
            if (const auto* d = inh->as<Dict>())
                for (const DictItem& item : d->items)
                    if (item.key)
                        if (const auto* k = item.key->as<StringLit>()) m.inherits.emplace_back(k->value);
        m.fields = fields_of(cls->body, lines);
        for (const Stmt* s : cls->body) {
            const Expr* value = nullptr;
            if (const auto* a = s->as<Assign>()) value = a->value;
            else if (const auto* an = s->as<AnnAssign>()) value = an->value;
            const auto* call = value ? value->as<Call>() : nullptr;
            if (!call) continue;
            const Keyword* d = call->keyword("delegate");
            if (!d || !d->value->is<BoolLit>() || !d->value->cast<BoolLit>().value) continue;
            if (call->args.empty()) continue;
            if (const auto* lit = call->args[0]->as<StringLit>()) m.inherits.emplace_back(lit->value);
        }
        m.attributes = class_body_names(cls->body);
        for (const Stmt* s : cls->body)
            if (const auto* f = s->as<FunctionDef>())
                m.methods.push_back(
                    MethodDef{std::string(f->name.name), lines.line(f->name.range.start), method_returns_value(*f)});
        for (const Expr* base : cls->bases) {
            auto dotted = dotted_text(base);
            if (!dotted || !dotted->ends_with("Model")) m.has_other_base = true;
            if (dotted && dotted->ends_with("AbstractModel")) m.is_abstract = true;
        }
        m.file = file;
        m.line = lines.line(cls->name.range.start);
        out.emplace_back(std::string(cls->name.name), std::move(m));
    }
    return out;
}

}  // namespace vesk
