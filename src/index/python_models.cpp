#include "index/python_models.hpp"

#include <algorithm>

#include "manifest/manifest.hpp"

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

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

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
        f.has_domain = call->keyword("domain") != nullptr;
        if (const Keyword* g = call->keyword("groups"))
            if (const auto* lit = g->value->as<StringLit>()) f.groups = std::string(lit->value);
        out.push_back(std::move(f));
    }
    return out;
}

}  // namespace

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
                m.methods.push_back(MethodDef{std::string(f->name.name), lines.line(f->name.range.start)});
        for (const Expr* base : cls->bases) {
            auto dotted = dotted_text(base);
            if (!dotted || !ends_with(*dotted, "Model")) m.has_other_base = true;
            if (dotted && ends_with(*dotted, "AbstractModel")) m.is_abstract = true;
        }
        m.file = file;
        m.line = lines.line(cls->name.range.start);
        out.emplace_back(std::string(cls->name.name), std::move(m));
    }
    return out;
}

}  // namespace vesk
