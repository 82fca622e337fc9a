// Method override rules (W8106, W8107, W8110) and model method bodies
// (E8135, E8140).
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "checker/checker.hpp"
#include "index/addons_index.hpp"
#include "index/file_walks.hpp"
#include "index/python_models.hpp"
#include "rules/python/field_decls.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/python/python_rules.hpp"
#include "rules/references/reference_index.hpp"
#include "rules/references/scaffolding.hpp"
#include "settings/settings.hpp"

namespace vesk::pyrules {

using namespace py;

namespace {

bool listed(const StringList& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

bool has_super_call(const FunctionDef& def) {
    struct Hook {
        bool found = false;
        void on_expr(const Expr& e, Parents) { found = found || is_call_of_name(&e, "super"); }
    } hook;
    walk_module(def.body, hook);
    return hook.found;
}

// Runs `f(cls, def)` for every method written directly in a class body, for
// every class of the file.
template <class F>
void for_each_class_method(const PythonFile& file, F&& f) {
    for (const ClassDef* cls : py::collect_class_defs(file.body())) for_each_method(*cls, [&](const FunctionDef& def) { f(*cls, def); });
}

// The statements of a body after its docstring.
Body without_docstring(Body body) {
    if (!body.empty())
        if (const auto* e = body.front()->as<ExprStmt>(); e && e->value->kind == ExprKind::StringLit)
            return body.subspan(1);
    return body;
}

// A method whose whole body raises refuses the operation on purpose (`copy()` of a record that must
// not be duplicated, `write()` of a log that must not change).
bool only_raises(const FunctionDef& def) {
    Body body = without_docstring(def.body);
    return body.size() == 1 && body.front()->is<Raise>();
}

// The hooks of unittest test cases; every other listed name is a method of the ORM.
bool is_test_case_hook(std::string_view name) { return name.starts_with("setUp") || name.starts_with("tearDown"); }

// Whether a method of that name in the class overrides one of a parent: ORM methods only in model
// classes, test case hooks in classes that have a base besides `object`.
bool can_override(const PythonFile& file, const ClassDef& cls, std::string_view name) {
    if (!is_test_case_hook(name)) return model_class_base(file.imports(), cls).has_value();
    return std::any_of(cls.bases.begin(), cls.bases.end(), [](const Expr* b) { return name_id(b) != "object"; });
}

bool has_api_decorator(const FunctionDef& def, std::initializer_list<std::string_view> names) {
    for (const Expr* d : def.decorators) {
        const Expr* target = d;
        if (const auto* call = d->as<Call>()) target = call->func;
        auto dotted = dotted_name(target);
        if (!dotted) continue;
        std::string_view last = *dotted;
        if (auto dot = last.rfind('.'); dot != std::string_view::npos) last.remove_prefix(dot + 1);
        if (std::find(names.begin(), names.end(), last) != names.end()) return true;
    }
    return false;
}

// Methods that the framework calls for their effect and whose parent returns nothing: compute, inverse
// and constraint methods, test methods, and the model and settings hooks below.
bool returns_nothing_by_design(const FunctionDef& def) {
    static constexpr std::string_view HOOKS[] = {"init",          "_auto_init",    "_init_column",
                                                 "set_values",    "toggle_active", "_setup_complete",
                                                 "_pre_dispatch"};
    std::string_view name = def.name.name;
    if (name.starts_with("_compute_") || name.starts_with("_inverse_") || name.starts_with("test_")) return true;
    if (std::find(std::begin(HOOKS), std::end(HOOKS), name) != std::end(HOOKS)) return true;
    return has_api_decorator(def, {"depends", "depends_context", "constrains"});
}

// Special methods whose result Python ignores or requires to be None.
bool returns_none_by_protocol(std::string_view name) {
    static constexpr std::string_view NAMES[] = {"__init_subclass__", "__set_name__", "__setattr__", "__delattr__",
                                                 "__setitem__",       "__delitem__",  "__set__",     "__delete__",
                                                 "__post_init__",     "__setstate__"};
    return std::find(std::begin(NAMES), std::end(NAMES), name) != std::end(NAMES);
}

// Methods of the framework's base model classes that give a value (17.0
// `odoo/models.py`), the ORM's CRUD and search methods among them. From 19.0
// on `action_archive` and `action_unarchive` give nothing (before, the result
// of `toggle_active()`).
bool framework_returns_value(std::string_view name, std::optional<OdooVersion> series) {
    if ((name == "action_archive" || name == "action_unarchive") && series && *series >= OdooVersion{19, 0})
        return false;
    static constexpr std::string_view NAMES[] = {
        "_add_missing_default_values", "_check_company_domain", "_check_recursion", "_convert_to_record",
        "_convert_to_write", "_create", "_export_rows", "_fetch_query", "_filter_access_rules",
        "_filter_access_rules_python", "_generate_order_by", "_get_external_ids", "_load_records",
        "_load_records_create", "_name_search", "_order_to_sql", "_prepare_create_values", "_read_format",
        "_read_group", "_read_group_expand_full", "_read_group_fill_results", "_read_group_groupby",
        "_read_group_orderby", "_read_group_postprocess_aggregate", "_read_group_postprocess_groupby",
        "_read_group_select", "_search", "_update_field_translations", "_valid_field_parameter", "_where_calc",
        "action_archive", "action_unarchive", "browse", "check_access_rights", "check_field_access_rights", "copy",
        "copy_data", "copy_multi", "create", "default_get", "exists", "export_data", "fields_get", "filtered",
        "filtered_domain", "get_base_url", "get_external_id", "get_field_translations", "get_metadata",
        "get_property_definition", "grouped", "load", "mapped", "name_create", "name_get", "name_search", "new",
        "read", "read_group", "search", "search_count", "search_fetch", "search_read", "sorted", "sudo", "unlink",
        "update_field_translations", "user_has_groups", "with_company", "with_context", "with_env", "with_prefetch",
        "with_user", "write"};
    return std::find(std::begin(NAMES), std::end(NAMES), name) != std::end(NAMES);
}

// The models whose classes are the parents of a model class: those its
// `_inherit` names, or `base` for a new model without one.
std::vector<std::string> parent_models(const ClassDef& cls) {
    std::vector<std::string> parents = string_or_list_values(last_class_assignment(cls.body, "_inherit"));
    if (parents.empty()) parents.emplace_back("base");
    return parents;
}

// Whether a class of the index that defines one of the models, or one of
// their own parents, defines `method` with a value of its own.
bool indexed_parent_returns_value(const AddonsIndex& index, std::vector<std::string> models, std::string_view method) {
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = 0; i < models.size(); ++i) {
        const std::string model = models[i];
        if (!seen.insert(model).second) continue;
        for (const ModuleIndexPtr& m : index.modules) {
            if (!m) continue;
            for (const ModelClass& c : m->models) {
                if (!c.defines(model)) continue;
                for (const MethodDef& md : c.methods)
                    if (md.name == method && md.returns_value) return true;
                for (const std::string& p : c.inherit)
                    if (p != model) models.push_back(p);
            }
        }
        if (model != "base") models.emplace_back("base");
    }
    return false;
}

// For a class that is not a model: the verdict of its parents written in
// the same file (found by their class name), or nothing when none of them
// defines the method.
std::optional<bool> local_parent_returns_value(const std::vector<const ClassDef*>& classes, const ClassDef& cls,
                                               std::string_view method) {
    std::vector<const ClassDef*> pending{&cls};
    std::set<const ClassDef*> seen{&cls};
    std::optional<bool> verdict;
    while (!pending.empty()) {
        const ClassDef* current = pending.back();
        pending.pop_back();
        for (const Expr* base : current->bases) {
            const std::string_view base_name = trailing_name(base);
            for (const ClassDef* candidate : classes) {
                if (candidate->name.name != base_name || !seen.insert(candidate).second) continue;
                bool defines = false;
                for_each_method(*candidate, [&](const FunctionDef& def) {
                    if (def.name.name != method) return;
                    defines = true;
                    verdict = verdict.value_or(false) || method_returns_value(def);
                });
                if (!defines) pending.push_back(candidate);
            }
        }
    }
    return verdict;
}

// Where a class that is not a model class stands for the framework's value-returning methods: beside
// the models (it declares `_name` or `_inherit`, or a framework model class comes first among its
// bases), outside them (a library's class or any other unknown one comes first: `PdfFileWriter.write`
// gives nothing), or plain (no base but `object` and plain classes of the file).
enum class ClassStanding { Models, Plain, Outside };

// The full dotted name of a base whose first name an import from `odoo` bound, at the top level and
// before the class; empty otherwise.
std::string odoo_base_name(std::span<const ImportBinding> imports, const ClassDef& cls, const Expr* base) {
    auto dotted = dotted_name(base);
    if (!dotted) return {};
    const std::string_view first = std::string_view(*dotted).substr(0, dotted->find('.'));
    for (auto it = imports.rbegin(); it != imports.rend(); ++it) {
        if (!it->top_level || it->bound != first || it->offset >= cls.range.start) continue;
        if (!it->qualified.starts_with("odoo.") && it->qualified != "odoo") return {};
        return it->qualified + dotted->substr(first.size());
    }
    return {};
}

// A class of `odoo.models`, or one of an addon's `models` package.
bool is_framework_model_class(std::string_view full) {
    return full.starts_with("odoo.models.") || (full.starts_with("odoo.addons.") && full.find(".models.") != std::string_view::npos);
}

// Whether a class lists a base whose last name is `name`.
bool lists_base(const ClassDef& cls, std::string_view name) {
    return std::any_of(cls.bases.begin(), cls.bases.end(), [&](const Expr* b) { return trailing_name(b) == name; });
}

// Decides, for the classes of one file, whether the framework's list of value-returning methods
// applies to a class that is not a model class: to one beside the models, and to a plain mixin that
// a model class of the file or of another file of the module inherits.
class FrameworkListScope {
public:
    FrameworkListScope(std::span<const ImportBinding> imports, const std::vector<const ClassDef*>& classes,
                       const Module* module)
        : imports_(imports), classes_(classes), module_(module) {}

    bool applies(const ClassDef& cls) {
        std::set<const ClassDef*> seen;
        switch (standing(cls, seen)) {
            case ClassStanding::Models: return true;
            case ClassStanding::Outside: return false;
            case ClassStanding::Plain: break;
        }
        seen.clear();
        return used_by_models(cls, seen);
    }

private:
    bool is_model(const ClassDef& cls) const {
        return declares_model_name(cls) || model_class_base(imports_, cls).has_value();
    }

    const ClassDef* local_class(std::string_view name) const {
        for (const ClassDef* c : classes_)
            if (c->name.name == name) return c;
        return nullptr;
    }

    // The first base that is not plain decides.
    ClassStanding standing(const ClassDef& cls, std::set<const ClassDef*>& seen) {
        if (!seen.insert(&cls).second) return ClassStanding::Plain;
        if (is_model(cls)) return ClassStanding::Models;
        for (const Expr* base : cls.bases) {
            if (const auto* n = base->as<Name>(); n && n->id == "object") continue;
            if (const ClassDef* local = base->is<Name>() ? local_class(name_id(base)) : nullptr) {
                const ClassStanding s = standing(*local, seen);
                if (s == ClassStanding::Plain) continue;
                return s;
            }
            return is_framework_model_class(odoo_base_name(imports_, cls, base)) ? ClassStanding::Models
                                                                                 : ClassStanding::Outside;
        }
        return ClassStanding::Plain;
    }

    bool used_by_models(const ClassDef& cls, std::set<const ClassDef*>& seen) {
        if (!seen.insert(&cls).second) return false;
        for (const ClassDef* c : classes_) {
            if (c == &cls || !lists_base(*c, cls.name.name)) continue;
            std::set<const ClassDef*> standing_seen;
            const ClassStanding s = standing(*c, standing_seen);
            if (s == ClassStanding::Models || (s == ClassStanding::Plain && used_by_models(*c, seen))) return true;
        }
        return inherited_in_module(cls.name.name);
    }

    // A model class (one that declares `_name` or `_inherit`) of a Python file of the module lists
    // the name among its bases; each name is looked up once.
    bool inherited_in_module(std::string_view name) {
        if (!module_) return false;
        auto known = inherited_.find(name);
        if (known != inherited_.end()) return known->second;
        bool found = false;
        for (const std::filesystem::path& file : python_files(module_->dir)) {
            auto text = read_utf8_file(file);
            if (!text || text->find(name) == std::string::npos) continue;
            auto parsed = py::parse_module(*text);
            if (!parsed) continue;
            for (const ClassDef* c : collect_class_defs(parsed.module->body()))
                found = found || (declares_model_name(*c) && lists_base(*c, name));
            if (found) break;
        }
        inherited_.emplace(std::string(name), found);
        return found;
    }

    std::span<const ImportBinding> imports_;
    const std::vector<const ClassDef*>& classes_;
    const Module* module_;
    std::map<std::string, bool, std::less<>> inherited_;
};

}  // namespace

bool has_return_or_yield(const FunctionDef& def) {
    struct Visitor {
        bool found = false;
        void visit_body(Body body) {
            for (const Stmt* s : body) {
                if (found) return;
                if (s->is<FunctionDef>() || s->is<ClassDef>()) continue;
                if (s->is<Return>()) {
                    found = true;
                    return;
                }
                walk_stmt_children(*s, *this);
            }
        }
        void visit_expr(const Expr* e) {
            if (found) return;
            if (e->kind == ExprKind::Yield || e->kind == ExprKind::YieldFrom) {
                found = true;
                return;
            }
            if (e->kind == ExprKind::Lambda) return;
            walk_expr_children(*e, *this);
        }
    } v;
    v.visit_body(def.body);
    return v.found;
}

void check_method_required_super(const PythonRuleContext& ctx, Checker& checker) {
    const StringList& methods = ctx.settings.rules().method_required_super_methods();
    if (methods.empty()) return;
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("W8106");
    for_each_class_method(file, [&](const ClassDef& cls, const FunctionDef& def) {
        if (!listed(methods, def.name.name) || has_super_call(def) || only_raises(def)) return;
        if (!can_override(file, cls, def.name.name)) return;
        checker.report(rule, def_keyword_offset(file.source(), def),
                       fmt::format("Missing `super` call in \"{}\" method.", def.name.name));
    });
}

void check_prohibited_method_override(const PythonRuleContext& ctx, Checker& checker) {
    const StringList& methods = ctx.settings.rules().prohibited_method_override_methods();
    if (methods.empty()) return;
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("W8107");
    for_each_class_method(file, [&](const ClassDef&, const FunctionDef& def) {
        if (!listed(methods, def.name.name)) return;
        struct Hook {
            std::string_view name;
            bool found = false;
            void on_expr(const Expr& e, Parents) {
                const auto* attr = e.as<Attribute>();
                found = found || (attr && attr->attr.name == name && is_super_call(attr->value));
            }
        } hook{def.name.name};
        walk_module(def.body, hook);
        if (hook.found)
            checker.report(rule, def_keyword_offset(file.source(), def),
                           fmt::format("Prohibited override of \"{}\" method.", def.name.name));
    });
}

void check_missing_return(const PythonRuleContext& ctx, Checker& checker) {
    const StringList& ignored = ctx.settings.rules().missing_return_ignore_methods();
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("W8110");
    const std::vector<const ClassDef*> classes = py::collect_class_defs(file.body());
    AddonsIndexPtr index;
    bool index_loaded = false;
    const std::optional<OdooVersion> series = run_series(ctx.settings, ctx.module, true);
    FrameworkListScope framework_list(file.imports(), classes, ctx.module);
    const FieldDeclarations decls(file);
    // Whether a parent of the method is known to give a value that the override drops: a
    // value-returning method of the framework's base classes, in a model class or in a class that
    // stands beside the models (a mixin without a base that a model inherits), or a parent in the
    // addons index of a model; for a class that is not a model, a parent class of the same file that
    // defines the method decides first.
    auto parent_gives_value = [&](const ClassDef& cls, std::string_view method) {
        if (!model_class_base(file.imports(), cls)) {
            if (auto local = local_parent_returns_value(classes, cls, method)) return *local;
            return framework_returns_value(method, series) && framework_list.applies(cls);
        }
        if (framework_returns_value(method, series)) return true;
        if (!index_loaded && ctx.module) index = dependency_index_if_available(ctx.module->dir, ctx.settings.addons_paths);
        index_loaded = true;
        return index && indexed_parent_returns_value(*index, parent_models(cls), method);
    };
    for_each_class_method(file, [&](const ClassDef& cls, const FunctionDef& def) {
        if (listed(ignored, def.name.name) || !has_super_call(def) || has_return_or_yield(def)) return;
        if (returns_nothing_by_design(def) || listed(compute_method_names(cls, decls), def.name.name)) return;
        if (returns_none_by_protocol(def.name.name) || !parent_gives_value(cls, def.name.name)) return;
        Diagnostic& d = checker.report(rule, def_keyword_offset(file.source(), def),
                                       fmt::format("Missing `return` (`super` is used) in method {}.", def.name.name));
        const Stmt* last = def.body.empty() ? nullptr : def.body.back();
        const auto* stmt = last ? last->as<ExprStmt>() : nullptr;
        const auto* call = stmt ? stmt->value->as<Call>() : nullptr;
        const auto* attr = call ? call->func->as<Attribute>() : nullptr;
        if (attr && is_call_of_name(attr->value, "super")) {
            std::vector<Edit> edits;
            edits.push_back(edit_replace(last->range.start, last->range.start, "return "));
            d.fix = fix_unsafe("Return the result of `super()`", std::move(edits));
        }
    });
}

// --- E8135 -------------------------------------------------------------------

std::vector<std::string> compute_method_names(const ClassDef& cls, const FieldDeclarations& decls) {
    std::vector<std::string> out;
    for (const Stmt* s : cls.body) {
        const Call* call = decls.call_of(*s);
        if (!call) continue;
        for (const Keyword& k : call->keywords) {
            if (!k.name || k.name.name != "compute") continue;
            if (const auto* n = k.value->as<Name>()) {
                out.emplace_back(n->id);
                break;
            }
            if (auto text = string_literal_text(k.value)) {
                out.push_back(std::move(*text));
                break;
            }
        }
    }
    return out;
}

namespace {

struct Binding {
    enum Kind { NotFound, Value, Iterable, Undetermined } kind = NotFound;
    const Expr* expr = nullptr;
};

struct DefinitionFinder {
    std::string_view name;
    std::uint32_t use;
    Binding result;

    bool is_name(const Expr* e) const { return name_id(e) == name; }

    void visit_body(Body body) {
        for (const Stmt* s : body) {
            if (s->range.start >= use) continue;
            visit(*s);
        }
    }
    void visit(const Stmt& s) {
        switch (s.kind) {
        case StmtKind::Assign: {
            const auto& a = s.cast<Assign>();
            if (a.targets.size() == 1 && is_name(a.targets[0]))
                result = {Binding::Value, a.value};
            else if (std::any_of(a.targets.begin(), a.targets.end(), [&](const Expr* t) { return is_name(t); }))
                result = {Binding::Undetermined, nullptr};
            break;
        }
        case StmtKind::AugAssign:
            if (is_name(s.cast<AugAssign>().target)) result = {Binding::Undetermined, nullptr};
            break;
        case StmtKind::AnnAssign:
            if (is_name(s.cast<AnnAssign>().target)) result = {Binding::Undetermined, nullptr};
            break;
        case StmtKind::For: {
            const auto& f = s.cast<For>();
            if (is_name(f.target)) result = {Binding::Iterable, f.iter};
            break;
        }
        default: break;
        }
        for_each_nested_body(s, [&](Body body) { visit_body(body); });
    }
};

}  // namespace

namespace {

Binding variable_definition(Body body, std::string_view name, std::uint32_t use) {
    DefinitionFinder finder{name, use, {}};
    finder.visit_body(body);
    return finder.result;
}

std::optional<std::string_view> receiver_origin(std::string_view source, const FunctionDef& method, const Expr* e,
                                                std::optional<std::string_view> text, int depth) {
    while (true) {
        if (depth >= 33) return text;
        ++depth;
        switch (e->kind) {
        case ExprKind::Call: e = e->cast<Call>().func; continue;
        case ExprKind::Attribute:
            text = source_slice(source, e->range);
            e = e->cast<Attribute>().value;
            continue;
        case ExprKind::Subscript: e = e->cast<Subscript>().value; continue;
        case ExprKind::Name: {
            std::string_view id = e->cast<Name>().id;
            if (id == "self") return text;
            Binding b = variable_definition(method.body, id, e->range.start);
            if (b.kind == Binding::Value) {
                e = b.expr;
                continue;
            }
            if (b.kind == Binding::Iterable) {
                text = source_slice(source, b.expr->range);
                e = b.expr;
                continue;
            }
            return text;
        }
        default: return text;
        }
    }
}

bool origin_is_computed_records(std::string_view origin) {
    static constexpr std::string_view KNOWN[] = {"self",          "self.env",    "self.copy",    "self.browse",
                                                 "self.mapped",   "self.search", "self.sorted",  "self.filtered",
                                                 "self.filtered_domain"};
    for (std::string_view k : KNOWN)
        if (origin == k) return true;
    return origin.starts_with("self.with_");
}

}  // namespace

void check_no_write_in_compute(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("E8135");
    const FieldDeclarations decls(file);
    for (const ClassDef* cls : py::collect_class_defs(file.body())) {
        if (!model_class_base(file.imports(), *cls)) continue;
        auto names = compute_method_names(*cls, decls);
        if (names.empty()) continue;
        struct Hook {
            const std::vector<std::string>& names;
            std::vector<const FunctionDef*> out;
            void on_stmt(const Stmt& s, Parents) {
                if (const auto* def = s.as<FunctionDef>();
                    def && std::find(names.begin(), names.end(), def->name.name) != names.end())
                    out.push_back(def);
            }
        } hook{names, {}};
        walk_module(cls->body, hook);
        for (const FunctionDef* method : hook.out) {
            for (const Call* call : collect_calls(method->body)) {
                if (trailing_name(call->func) != "write" ||
                    (call->func->kind != ExprKind::Name && call->func->kind != ExprKind::Attribute))
                    continue;
                bool report = false;
                if (const auto* attr = call->func->as<Attribute>(); attr && name_id(attr->value) == "self") {
                    report = true;
                } else {
                    auto origin = receiver_origin(file.source(), *method, call->func, std::nullopt, 0);
                    report = origin && origin_is_computed_records(*origin);
                }
                if (report)
                    checker.report(rule, call->range.start, "Compute method calling `write`. Use `update` instead.");
            }
        }
    }
}

void check_no_raise_unlink(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    struct Hook {
        Checker& checker;
        const RuleDescriptor& rule;
        void on_stmt(const Stmt& s, Parents parents) {
            if (!s.is<Raise>()) return;
            MethodScope method{};
            if (!direct_method(parents, method) || method.function->name.name != "unlink") return;
            if (declares_model_name(*method.class_def))
                checker.report(rule, s.range.start, "No exceptions should be raised inside unlink() functions");
        }
    } hook{checker, rule_by_code("E8140")};
    walk_module(file.body(), hook);
}

}  // namespace vesk::pyrules
