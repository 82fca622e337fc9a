// `_()` where `self.env._()` serves (W8161), and the test of whether `self`
// is a record at a point of the tree.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "python/class_defs.hpp"

#include "checker/checker.hpp"
#include "diagnostics/line_table.hpp"
#include "platform/unicode.hpp"
#include "rules/module/module_paths.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/python/translation_rules.hpp"
#include "suppression/suppression.hpp"

namespace vesk::pyrules {

using namespace py;

namespace {

constexpr std::string_view ENV_TRANSLATION_INFO =
    "https://www.odoo.com/documentation/18.0/developer/howtos/translations.html";

bool has_parameter_named(const Arguments& args, std::string_view name) {
    auto in = [&](List<Arg> list) {
        return std::any_of(list.begin(), list.end(), [&](const Arg& a) { return a.name.name == name; });
    };
    return in(args.posonlyargs) || in(args.args) || in(args.kwonlyargs) || (args.vararg && args.vararg->name.name == name) ||
           (args.kwarg && args.kwarg->name.name == name);
}

// A class of the web layer: a base named `...Controller` (`http.Controller`),
// or any class outside a model in a `controllers` folder of the module
// (`class WebsiteSaleBr(WebsiteSale)`).
bool is_controller_class(const ClassDef& cls, bool in_controllers_folder) {
    for (const Expr* base : cls.bases)
        if (auto dotted = dotted_name(base); dotted && std::string_view(*dotted).ends_with("Controller")) return true;
    return in_controllers_folder;
}

// Whether the node lies in a controller: its innermost class is one, or it
// stands outside any class in a `controllers` folder.
bool in_controller(std::span<const py::ImportBinding> imports, Parents parents, bool in_controllers_folder) {
    for (std::size_t i = parents.size(); i-- > 0;)
        if (parents[i].kind == ScopeKind::Class) {
            const ClassDef& cls = *parents[i].class_def();
            return !model_class_base(imports, cls) && is_controller_class(cls, in_controllers_folder);
        }
    return in_controllers_folder;
}

bool in_controllers_folder(const PythonRuleContext& ctx) {
    return ctx.module && ModulePlace(std::filesystem::path(std::string(ctx.path)), ctx.module).in_controllers();
}

// Whether the name is bound in the function's own body: a target of an
// assignment, a loop or a `with`, outside nested scopes.
bool binds_in_body(const FunctionDef& def, std::string_view name) {
    struct Visitor {
        std::string_view name;
        bool found = false;
        void target(const Expr* e) {
            if (!e || found) return;
            if (name_id(e) == name) found = true;
            else if (const auto* t = e->as<Tuple>()) for (const Expr* x : t->elts) target(x);
            else if (const auto* l = e->as<ListExpr>()) for (const Expr* x : l->elts) target(x);
            else if (const auto* s = e->as<Starred>()) target(s->value);
        }
        void visit_body(Body body) {
            for (const Stmt* s : body) {
                if (found) return;
                if (s->is<FunctionDef>() || s->is<ClassDef>()) continue;
                if (const auto* a = s->as<Assign>()) for (const Expr* t : a->targets) target(t);
                else if (const auto* an = s->as<AnnAssign>(); an && an->value) target(an->target);
                else if (const auto* f = s->as<For>()) target(f->target);
                else if (const auto* w = s->as<With>()) for (const WithItem& item : w->items) target(item.optional_vars);
                walk_stmt_children(*s, *this);
            }
        }
        void visit_expr(const Expr* e) {
            if (found || e->kind == ExprKind::Lambda) return;
            if (const auto* n = e->as<NamedExpr>()) target(n->target);
            walk_expr_children(*e, *this);
        }
    } v{name};
    v.visit_body(def.body);
    return v.found;
}

// Whether an enclosing function or lambda whose body holds the offset has a
// parameter of that name, or (with `locals`) binds it in its body. Decorators,
// defaults and annotations lie outside the function's own names.
bool in_scope(Parents parents, std::uint32_t offset, std::string_view name, bool locals) {
    for (const Scope& scope : parents) {
        if (const FunctionDef* f = scope.function()) {
            if (f->body.empty() || offset < f->body[0]->range.start) continue;
            if (has_parameter_named(*f->args, name) || (locals && binds_in_body(*f, name))) return true;
        } else if (const Lambda* l = scope.lambda()) {
            if (offset >= l->body->range.start && has_parameter_named(*l->args, name)) return true;
        }
    }
    return false;
}

// The class whose method binds the `self` seen at the offset (the innermost
// function or lambda with a parameter `self`), or null when that `self`
// belongs to a plain function or a lambda, or none is bound.
const ClassDef* self_owner_class(Parents parents, std::uint32_t offset, bool& bound) {
    bound = false;
    for (std::size_t i = parents.size(); i-- > 0;) {
        if (const FunctionDef* f = parents[i].function()) {
            if (f->body.empty() || offset < f->body[0]->range.start || !has_parameter_named(*f->args, "self")) continue;
            bound = true;
            return i > 0 ? parents[i - 1].class_def() : nullptr;
        }
        if (const Lambda* l = parents[i].lambda()) {
            if (offset < l->body->range.start || !has_parameter_named(*l->args, "self")) continue;
            bound = true;
            return nullptr;
        }
    }
    return nullptr;
}

// Whether the class binds `env` itself: in its body (`env = ...`, a
// property `env`) or on `self` in one of its methods (`self.env = env`).
bool binds_env(const ClassDef& cls) {
    for (const Stmt* s : cls.body) {
        if (const auto* f = s->as<FunctionDef>(); f && f->name.name == "env") return true;
        if (const auto* a = s->as<Assign>())
            for (const Expr* t : a->targets)
                if (name_id(t) == "env") return true;
        if (const auto* an = s->as<AnnAssign>(); an && name_id(an->target) == "env") return true;
    }
    bool found = false;
    for_each_stmt(cls.body, [&](const Stmt& s) {
        const auto* a = s.as<Assign>();
        if (!a || found) return;
        for (const Expr* t : a->targets)
            if (const auto* attr = t->as<Attribute>(); attr && attr->attr.name == "env" && name_id(attr->value) == "self")
                found = true;
    });
    return found;
}

}  // namespace

EnvTranslationPlaces::EnvTranslationPlaces(const PythonRuleContext& ctx, std::span<const py::ImportBinding> imports,
                                           py::Body body)
    : imports_(imports),
      body_(body),
      controllers_folder_(in_controllers_folder(ctx)),
      tests_folder_(ModulePlace(std::filesystem::path(std::string(ctx.path)), ctx.module).in_tests()) {}

// A class of the file has an `env` when it binds one, when one of its bases
// is a class of the file that has one, or when it is a test class, whose
// `env` the framework's test setup makes: a base named as the framework's
// test cases are (`TransactionCase`, `AccountTestInvoicingCommon`), or in a
// tests folder any base from outside the file. Other bases from elsewhere
// are not known to have one.
bool EnvTranslationPlaces::has_env(const ClassDef& cls, int depth) const {
    if (binds_env(cls)) return true;
    if (depth > 16) return false;
    if (!classes_) classes_ = py::collect_class_defs(body_);
    for (const Expr* base : cls.bases) {
        auto dotted = dotted_name(base);
        if (!dotted) continue;
        const std::string_view name(*dotted);
        if (name.ends_with("Case") || name.ends_with("Common")) return true;
        bool local = false;
        for (const ClassDef* other : *classes_) {
            if (other == &cls || other->name.name != name) continue;
            local = true;
            if (has_env(*other, depth + 1)) return true;
        }
        if (!local && tests_folder_ && name != "object") return true;
    }
    return false;
}

EnvTranslation EnvTranslationPlaces::at(Parents parents, std::uint32_t offset) const {
    // `self` is bound only in the method's body, not in its decorators,
    // parameter defaults or annotations.
    const FunctionDef* method = model_method_at(imports_, parents);
    if (method && !method->body.empty() && offset >= method->body[0]->range.start) return {"self.env._", true};
    if (in_controller(imports_, parents, controllers_folder_)) return {"request.env._", false};
    bool self_bound = false;
    const ClassDef* owner = self_owner_class(parents, offset, self_bound);
    // A `self` of a plain function is taken to be a record (a method
    // attached to a model from outside its class).
    if (self_bound && (!owner || has_env(*owner, 0))) return {"self.env._", false};
    if (in_scope(parents, offset, "env", true)) return {"env._", false};
    return {};
}

namespace {

struct EnvTranslationHook {
    const EnvTranslationPlaces& places;
    std::uint64_t name_count = 0;
    struct KeptCall {
        const Call* call;
        bool fixable;
        std::string_view receiver;
    };
    std::vector<KeptCall> calls;

    void on_expr(const Expr& e, Parents parents) {
        if (name_id(&e) == "_") {
            ++name_count;
            return;
        }
        const auto* call = e.as<Call>();
        if (!call || call->args.empty() || name_id(call->func) != "_") return;
        // Where no environment is at hand to point to (a static or class
        // method, a plain function, a class without `env`, a class body):
        // no finding, while the `_` still counts as a use of the import.
        const EnvTranslation place = places.at(parents, call->range.start);
        if (!place.function.empty()) calls.push_back({call, place.model_method, place.function});
    }
};

bool only_whitespace(std::string_view text) { return unicode::trim_whitespace(text).empty(); }

// The edit that removes the `_` of the file's one translation import, or
// nothing when there is no single such import that can go cleanly.
std::optional<Edit> import_removal(std::string_view source, Body body) {
    const ImportFrom* statement = nullptr;
    std::size_t alias_index = 0;
    int candidates = 0;
    for (const Stmt* s : body) {
        const auto* from = s->as<ImportFrom>();
        if (!from || from->level != 0) continue;
        const std::string_view module = from->module.name;
        if (module != "odoo" && module != "odoo.tools" && module != "odoo.tools.translate") continue;
        for (std::size_t i = 0; i < from->names.size(); ++i) {
            const Alias& a = from->names[i];
            if (a.name.name != "_" || a.asname) continue;
            ++candidates;
            statement = from;
            alias_index = i;
        }
    }
    if (candidates != 1) return std::nullopt;
    const auto& names = statement->names;
    if (names.size() > 1) {
        if (alias_index + 1 < names.size())
            return edit_replace(names[alias_index].range.start, names[alias_index + 1].range.start, "");
        return edit_replace(names[alias_index - 1].range.end, names[alias_index].range.end, "");
    }
    // The statement imports `_` alone: its whole line goes.
    std::uint32_t end = statement->range.end;
    const std::size_t line_end = source.find('\n', end);
    const std::string_view rest =
        source.substr(end, line_end == std::string_view::npos ? std::string_view::npos : line_end - end);
    if (only_whitespace(rest)) {
        end = line_end == std::string_view::npos ? static_cast<std::uint32_t>(source.size())
                                                 : static_cast<std::uint32_t>(line_end + 1);
    } else if (unicode::trim_whitespace(rest).front() == ';') {
        // `from odoo import _; x = 1`: taking the statement out would leave
        // the line starting with `;`.
        return std::nullopt;
    }
    const std::size_t previous_nl = source.rfind('\n', statement->range.start == 0 ? 0 : statement->range.start - 1);
    const std::uint32_t start = (previous_nl == std::string_view::npos || statement->range.start == 0)
                                    ? 0
                                    : static_cast<std::uint32_t>(previous_nl + 1);
    if (!only_whitespace(source.substr(start, statement->range.start - start))) return std::nullopt;
    return edit_replace(start, end, "");
}

}  // namespace

bool enclosing_model_method(std::span<const py::ImportBinding> imports, Parents parents) {
    return model_method_at(imports, parents) != nullptr;
}

const FunctionDef* model_method_at(std::span<const py::ImportBinding> imports, Parents parents) {
    if (parents.size() < 2) return nullptr;
    for (std::size_t i = parents.size() - 1; i-- > 0;) {
        if (parents[i].kind != ScopeKind::Class || parents[i + 1].kind != ScopeKind::Function) continue;
        if (!model_class_base(imports, *parents[i].class_def())) continue;
        const FunctionDef& method = *parents[i + 1].function();
        for (const Expr* d : method.decorators)
            if (name_id(d) == "staticmethod") return nullptr;
        for (std::size_t j = i + 2; j < parents.size(); ++j) {
            const Arguments* args = nullptr;
            if (const FunctionDef* f = parents[j].function()) args = f->args;
            else if (const Lambda* l = parents[j].lambda()) args = l->args;
            if (args && has_parameter_named(*args, "self")) return nullptr;
        }
        const Arguments& args = *method.args;
        const Arg* first = !args.posonlyargs.empty() ? &args.posonlyargs[0]
                           : !args.args.empty()      ? &args.args[0]
                                                     : nullptr;
        return first && first->name.name == "self" ? &method : nullptr;
    }
    return nullptr;
}

void check_prefer_env_translation(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    if (!file.parsed()) return;
    const std::string_view source = file.source();
    const EnvTranslationPlaces places(ctx, file.imports(), file.body());
    EnvTranslationHook hook{places, 0, {}};
    walk_module(file.body(), hook);
    if (hook.calls.empty()) return;

    std::optional<Edit> import_edit;
    const bool every_use_fixed =
        hook.name_count != 0 && hook.name_count == hook.calls.size() &&
        std::all_of(hook.calls.begin(), hook.calls.end(), [](const auto& c) { return c.fixable; });
    if (every_use_fixed) {
        LineTable lines(source);
        std::vector<CommentSpan> comments;
        for (const Token& t : file.tokens())
            if (t.kind == Tok::Comment) comments.push_back({t.start, t.end});
        const auto suppressions = parse_suppressions(source, comments, lines);
        const bool suppressed = std::any_of(hook.calls.begin(), hook.calls.end(), [&](const auto& c) {
            return is_suppressed(suppressions, lines.line_of(c.call->range.start), "W8161", "prefer-env-translation");
        });
        if (!suppressed) import_edit = import_removal(source, file.body());
    }

    auto callee_edit = [](const Call* call) {
        return edit_replace(call->func->range.start, call->func->range.end, "self.env._");
    };
    const RuleDescriptor& rule = rule_by_code("W8161");
    for (std::size_t i = 0; i < hook.calls.size(); ++i) {
        const auto& kept = hook.calls[i];
        Diagnostic& d = checker.report(rule, kept.call->range.start,
                                       fmt::format("Better using {} More info at {}", kept.receiver,
                                                   ENV_TRANSLATION_INFO));
        if (!kept.fixable) continue;
        std::vector<Edit> edits{callee_edit(kept.call)};
        if (import_edit && i + 1 == hook.calls.size()) {
            // The import goes only together with every other call's
            // rewrite, so that this fix applied on its own (one quick fix in
            // an editor) still leaves no use of `_` behind.
            edits.push_back(*import_edit);
            for (std::size_t j = 0; j + 1 < hook.calls.size(); ++j) edits.push_back(callee_edit(hook.calls[j].call));
        }
        // Unsafe: without `lang` in the context (a cron's), `env._` gives the source text, while `_`
        // falls back to the user's language.
        d.fix = fix_unsafe("Use `self.env._`", std::move(edits));
    }
}

}  // namespace vesk::pyrules
