/*
 * Runs three rules over the classes of one Python file: compute methods without a depends
 * decorator (ODOO001), field paths that do not resolve (ODOO007) and field attributes naming
 * methods that do not exist (ODOO010). The first needs no dependency index. The other two need a
 * module and its index, return without a report when either is absent, and go through the classes
 * that model_classes selects. Paths found in decorators, field declarations, `_order`, `_rec_name`
 * and calls on self all end in check_field_path, which reports through the checker.
 */
#include "rules/references/python_refs.hpp"

#include <fmt/format.h>

#include <map>

#include "checker/checker.hpp"
#include "checker/contexts.hpp"
#include "receiver/receiver.hpp"
#include "rules/python/field_decls.hpp"
#include "rules/python/helpers.hpp"
#include "rules/references/scaffolding.hpp"
#include "rules/references/field_path.hpp"
#include "settings/settings.hpp"

namespace vesk::xref {

using namespace py;

namespace {

const Keyword* first_keyword(const Call& call, std::string_view name) { return pyrules::keyword_named(call, name); }

// Accepts null, so an absent keyword or assignment can be passed straight in.
const StringLit* string_lit(const Expr* e) { return e ? e->as<StringLit>() : nullptr; }

// A decorator expression (its callee when it is a call) that declares
// dependencies: `depends`, `depends_context`, `api.depends`, `api.depends_context`.
bool is_depends_decorator(const Expr* decorator) {
    // Works with and without call parentheses; `@api.depends("a")` is reduced to `api.depends`
    // first. The owner must be the name api, so `other.depends` does not count.
    const Expr* e = decorator;
    if (const auto* call = e->as<Call>()) e = call->func;
    auto is_word = [](std::string_view w) { return w == "depends" || w == "depends_context"; };
    if (const auto* name = e->as<Name>()) return is_word(name->id);
    if (const auto* attr = e->as<Attribute>()) return name_id(attr->value) == "api" && is_word(attr->attr.name);
    return false;
}

// The model classes of the file with the models each stands for.
struct ModelClassInfo {
    const ClassDef* cls;
    std::vector<std::string> models;
};

// Classes that yield no model name are dropped, so the `models` of an entry is never empty;
// check_field_method_not_found relies on this when it takes the first.
std::vector<ModelClassInfo> model_classes(const PythonRuleContext& ctx) {
    std::vector<ModelClassInfo> out;
    for (const ClassDef* cls : py::collect_class_defs(ctx.parsed.body())) {
        if (!pyrules::model_class_base(ctx.imports, *cls)) continue;
        std::vector<std::string> models = class_model_names(cls->body);
        if (models.empty()) continue;
        out.push_back({cls, std::move(models)});
    }
    return out;
}

// The value of the last plain assignment to the name `attr` in the body.
const Expr* last_assignment_value(Body body, std::string_view attr) {
    // Searches backwards because a later assignment in a class body overrides an earlier one. The
    // value may be any expression: after `_order = "name"` and then `_order = make()`, callers get
    // the call and check nothing.
    for (auto it = body.rbegin(); it != body.rend(); ++it) {
        const auto* assign = (*it)->as<Assign>();
        if (!assign) continue;
        for (const Expr* target : assign->targets)
            if (name_id(target) == attr) return assign->value;
    }
    return nullptr;
}

bool is_abstract_model_name(const AddonsIndex& index, const std::vector<std::string>& models) {
    for (const auto& module : index.modules)
        for (const ModelClass& mc : module->models)
            if (mc.is_abstract && mc.name && std::find(models.begin(), models.end(), *mc.name) != models.end())
                return true;
    return false;
}

// Each string argument of `depends`, `constrains` and `onchange` is a path on the class's models,
// whatever object the decorator is read from. `depends_context` is left out because its arguments
// are context keys, not fields.
void check_decorators(const FieldPathCheck& check, const ClassDef& cls, const std::vector<std::string>& models) {
    pyrules::for_each_method(cls, [&](const FunctionDef& def) {
        for (const Expr* decorator : def.decorators) {
            const auto* call = decorator->as<Call>();
            if (!call) continue;
            std::string_view word;
            if (const auto* name = call->func->as<Name>())
                word = name->id;
            else if (const auto* attr = call->func->as<Attribute>())
                word = attr->attr.name;
            if (word != "depends" && word != "constrains" && word != "onchange") continue;
            for (const Expr* arg : call->args)
                if (const StringLit* lit = string_lit(arg)) check_field_path(check, models, lit->value, lit->range.start);
        }
    });
}

// Checks one declaration in two frames: `related` and `currency_field` are read on the class's own
// models, while `inverse_name` and the domain are read on the comodel, so the latter need a
// literal comodel name and a relational type.
void check_field_declaration(const FieldPathCheck& check, const Call& call, std::string_view type,
                             const std::vector<std::string>& models) {
    for (std::string_view key : {"related", "currency_field"})
        if (const Keyword* k = first_keyword(call, key))
            if (const StringLit* lit = string_lit(k->value)) check_field_path(check, models, lit->value, lit->range.start);
    const StringLit* comodel_lit = nullptr;
    // The keyword goes first: when it is present but no literal, the positional argument is not
    // tried.
    if (const Keyword* k = first_keyword(call, "comodel_name")) {
        comodel_lit = string_lit(k->value);
    } else if (!call.args.empty()) {
        comodel_lit = string_lit(call.args[0]);
    }
    if (!comodel_lit) return;
    if (type != "Many2one" && type != "One2many" && type != "Many2many") return;
    std::vector<std::string> comodel{std::string(comodel_lit->value)};
    if (type == "One2many") {
        const Expr* inverse = nullptr;
        if (const Keyword* k = first_keyword(call, "inverse_name"))
            inverse = k->value;
        else if (call.args.size() >= 2)
            inverse = call.args[1];
        if (const StringLit* lit = string_lit(inverse)) check_field_path(check, comodel, lit->value, lit->range.start);
    }
    if (const Keyword* k = first_keyword(call, "domain")) {
        if (const auto* list = k->value->as<ListExpr>()) {
            // Each leaf such as ("state", "=", "done") has its left side checked; operators such
            // as "&" are neither tuple nor list and are passed over.
            for (const Expr* elt : list->elts) {
                List<Expr*> items;
                if (const auto* t = elt->as<Tuple>())
                    items = t->elts;
                else if (const auto* l = elt->as<ListExpr>())
                    items = l->elts;
                else
                    continue;
                if (items.empty()) continue;
                if (const StringLit* lit = string_lit(items[0]))
                    check_field_path(check, comodel, lit->value, lit->range.start);
            }
        }
    }
}

// Splits `_order` at commas and checks the first word of each part: "sequence, name desc" gives
// sequence and name. The reports share the start of the literal as their position.
void check_order(const FieldPathCheck& check, const ClassDef& cls, const std::vector<std::string>& models) {
    const StringLit* lit = string_lit(last_assignment_value(cls.body, "_order"));
    if (!lit) return;
    std::string_view value = lit->value;
    // Quoted names and function calls are SQL rather than field names, and a comma inside a call
    // would break the split, so such an order is left alone as a whole.
    if (value.find('"') != std::string_view::npos || value.find('(') != std::string_view::npos) return;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t start = 0;
    // `<=` lets a trailing comma through: start then equals the size, the last part is empty and
    // no word is checked.
    while (start <= value.size()) {
        std::size_t comma = value.find(',', start);
        std::string_view piece = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::size_t i = 0;
        while (i < piece.size() && is_space(piece[i])) ++i;
        std::size_t j = i;
        while (j < piece.size() && !is_space(piece[j])) ++j;
        if (j > i) check_field_path(check, models, piece.substr(i, j - i), lit->range.start);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
}

}  // namespace

// For each class, first maps compute methods to the fields that use them, then looks for the
// methods in the same class. A method defined elsewhere is not reported, because its decorators
// are not seen here.
void check_missing_depends(const PythonRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("ODOO001");
    const pyrules::FieldDeclarations decls(ctx.parsed.body(), ctx.path, ctx.module, ctx.settings);
    for (const ClassDef* cls : py::collect_class_defs(ctx.parsed.body())) {
        std::map<std::string, std::vector<std::string>> compute_fields;
        for (const Stmt* s : cls->body) {
            const Call* call = decls.call_of(*s);
            if (!call) continue;
            const Keyword* k = first_keyword(*call, "compute");
            if (!k) continue;
            std::string method;
            if (const auto* name = k->value->as<Name>())
                method = std::string(name->id);
            else if (const StringLit* lit = string_lit(k->value))
                method = std::string(lit->value);
            else
                continue;
            // Several fields may share one method: total and tax with `compute="_compute_all"`
            // give one entry and one report that lists both.
            auto& names = compute_fields[method];
            for (const Expr* target : s->cast<Assign>().targets)
                if (const auto* name = target->as<Name>()) names.emplace_back(name->id);
        }
        if (compute_fields.empty()) continue;
        pyrules::for_each_method(*cls, [&](const FunctionDef& def) {
            auto it = compute_fields.find(std::string(def.name.name));
            if (it == compute_fields.end()) return;
            for (const Expr* decorator : def.decorators)
                if (is_depends_decorator(decorator)) return;
            checker.report(rule, def.name.range.start,
                           fmt::format("Compute method '{}' (field(s): {}) is missing @api.depends", def.name.name,
                                       fmt::join(it->second, ", ")));
        });
    }
}

void check_python_field_not_found(const PythonRuleContext& ctx, Checker& checker) {
    if (!ctx.module) return;
    auto index = dependency_index_if_available(ctx.module->dir, ctx.settings.addons_paths);
    if (!index) return;
    // `check` only refers to the index, so `index` must stay alive until the last class is done.
    FieldPathCheck check{*index, search_folders(ctx.module->dir, ctx.settings.addons_paths), checker};
    const pyrules::FieldDeclarations decls(ctx.parsed.body(), ctx.path, ctx.module, ctx.settings);
    for (const ModelClassInfo& info : model_classes(ctx)) {
        const ClassDef& cls = *info.cls;
        const auto& models = info.models;
        // An abstract model's paths may name fields that only the models inheriting it define.
        if (is_abstract_model_name(*index, models)) continue;
        check_decorators(check, cls, models);
        for (const Stmt* s : cls.body) {
            std::string type;
            if (const Call* call = decls.call_of(*s, &type)) check_field_declaration(check, *call, type, models);
        }
        if (const StringLit* lit = string_lit(last_assignment_value(cls.body, "_rec_name")))
            check_field_path(check, models, lit->value, lit->range.start);
        check_order(check, cls, models);
        // Collected afresh for each class, so its paths are tested against this class's models
        // alone.
        SelfPathCalls paths;
        pyrules::for_each_method(cls, [&](const FunctionDef& def) { pyrules::walk_module(def.body, paths); });
        for (const auto& [path, offset] : paths.found) check_field_path(check, models, path, offset);
    }
}

// Tests method names given as strings in field declarations against the methods the index knows
// for the class's first model. If the index has no method set for that model, the class is
// skipped.
void check_field_method_not_found(const PythonRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("ODOO010");
    if (!ctx.module) return;
    auto index = dependency_index_if_available(ctx.module->dir, ctx.settings.addons_paths);
    if (!index) return;
    const pyrules::FieldDeclarations decls(ctx.parsed.body(), ctx.path, ctx.module, ctx.settings);
    for (const ModelClassInfo& info : model_classes(ctx)) {
        const std::string& model = info.models.front();
        MethodSetPtr methods = index->methods(model);
        if (!methods) continue;
        for (const Stmt* s : info.cls->body) {
            std::string type;
            const Call* call = decls.call_of(*s, &type);
            if (!call) continue;
            const Assign& assign = s->cast<Assign>();
            std::string_view field = name_id(assign.targets[0]);
            std::vector<std::pair<std::string_view, const Expr*>> entries;
            for (const Keyword& k : call->keywords) {
                std::string_view key = k.name.name;
                // These four take a method by name; a value that is no string literal, such as a
                // lambda, is dropped in the loop below.
                if (key == "compute" || key == "inverse" || key == "search" || key == "group_expand")
                    entries.emplace_back(key, k.value);
            }
            // A Selection may name a method instead of listing its choices:
            // `selection="_get_states"` is checked, while a list of pairs is not a string and is
            // skipped.
            if (type == "Selection") {
                if (const Keyword* k = first_keyword(*call, "selection"))
                    entries.emplace_back("selection", k->value);
                else if (!call->args.empty())
                    entries.emplace_back("selection", call->args[0]);
            }
            for (const auto& [key, value] : entries) {
                const StringLit* lit = string_lit(value);
                if (!lit || lit->value.empty() || methods->count(std::string(lit->value))) continue;
                checker.report(rule, lit->range.start,
                               fmt::format("Method `{}` (`{}` of `{}`) does not exist on `{}`", lit->value, key, field,
                                           model));
            }
        }
    }
}

namespace {
// The array has static storage, so the span returned below stays valid.
const RuleBinding PYTHON_REF_BINDINGS[] = {
    {"ODOO001", PythonCheck{check_missing_depends}},
    {"ODOO007", PythonCheck{check_python_field_not_found}},
    {"ODOO010", PythonCheck{check_field_method_not_found}},
};
}  // namespace

std::span<const RuleBinding> python_ref_rule_bindings() { return PYTHON_REF_BINDINGS; }

}  // namespace vesk::xref
