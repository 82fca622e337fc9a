// Field method references (C8108, C8109, C8110, E8147, E8148), renamed field
// parameters (W8111), redundant field labels (W8113), and the field
// declarations they and the other field readers of a file share.
#include <fmt/format.h>

#include <memory>
#include <optional>

#include "checker/checker.hpp"
#include "index/module_index.hpp"
#include "python/class_defs.hpp"
#include "rules/python/field_decls.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/python/python_rules.hpp"
#include "rules/references/scaffolding.hpp"
#include "settings/settings.hpp"

namespace vesk::pyrules {

using namespace py;


namespace {

constexpr std::string_view INHERITABILITY_URL =
    "https://www.odoo.com/documentation/17.0/developer/reference/backend/orm.html#fields";

// Shared by the compute, search and inverse checks. A value that is not a string literal, such as
// a lambda or a bare method name, gives no text and is passed over. With `word` as `compute` the
// prefix is `_compute_`, so `compute="total"` is reported and `compute="_compute_total"` is not.
void check_field_method_prefix(const PythonRuleContext& ctx, Checker& checker, std::string_view word,
                               const RuleDescriptor& rule) {
    PythonFile file = python_file(ctx);
    const std::string prefix = fmt::format("_{}_", word);
    for (const FieldDecl& decl : FieldDeclarations(file).all()) {
        for (const Keyword& k : decl.call->keywords) {
            // A `**options` argument has no keyword name, so there is nothing to compare.
            if (!k.name || k.name.name != word) continue;
            auto text = string_literal_text(k.value);
            if (!text || text->starts_with(prefix)) continue;
            checker.report(rule, k.value->range.start,
                           fmt::format("Name of {} method should start with \"{}\"", word, prefix));
        }
    }
}

// E8147 and E8148: a method object passed for one of the keywords, when the
// class defines that method before the field.
template <class Message>
void check_method_object(const PythonRuleContext& ctx, Checker& checker, std::initializer_list<std::string_view> words,
                         const RuleDescriptor& rule, Message message) {
    // A finding needs a bare name as the value, so strings, lambdas and attribute accesses pass.
    // `message` receives the keyword and the method name, in that order, and builds the text.
    PythonFile file = python_file(ctx);
    for (const FieldDecl& decl : FieldDeclarations(file).all()) {
        for (const Keyword& k : decl.call->keywords) {
            if (!k.name) continue;
            bool listed = false;
            for (std::string_view w : words) listed = listed || k.name.name == w;
            if (!listed) continue;
            const auto* name = k.value->as<Name>();
            if (!name) continue;
            // A class body runs from top to bottom, so a name can refer to a method of the class
            // only if its `def` comes earlier. The source offsets decide this: a `def` starting at
            // 120 counts for a field call at 300, one starting at 400 does not.
            bool defined_before = false;
            for_each_method(*decl.cls, [&](const FunctionDef& def) {
                if (def.name.name == name->id && def.range.start < decl.call->range.start) defined_before = true;
            });
            if (defined_before) checker.report(rule, name->range.start, message(k.name.name, name->id));
        }
    }
}

}  // namespace

void check_method_compute(const PythonRuleContext& ctx, Checker& checker) {
    check_field_method_prefix(ctx, checker, "compute", rule_by_code("C8108"));
}
void check_method_search(const PythonRuleContext& ctx, Checker& checker) {
    check_field_method_prefix(ctx, checker, "search", rule_by_code("C8109"));
}
void check_method_inverse(const PythonRuleContext& ctx, Checker& checker) {
    check_field_method_prefix(ctx, checker, "inverse", rule_by_code("C8110"));
}

void check_inheritable_method_string(const PythonRuleContext& ctx, Checker& checker) {
    check_method_object(ctx, checker, {"compute", "inverse", "search"}, rule_by_code("E8147"),
                        [](std::string_view, std::string_view method) {
                            return fmt::format(
                                "Use string method name `\"{}\"` to preserve inheritability. More info at {}", method,
                                INHERITABILITY_URL);
                        });
}

void check_inheritable_method_lambda(const PythonRuleContext& ctx, Checker& checker) {
    check_method_object(ctx, checker, {"default", "domain"}, rule_by_code("E8148"),
                        [](std::string_view keyword, std::string_view method) {
                            return fmt::format(
                                "Use `{}=lambda self: self.{}()` to preserve inheritability. More info at {}", keyword,
                                method, INHERITABILITY_URL);
                        });
}

void check_renamed_field_parameter(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    // Maps an old parameter name to its replacement. With an empty map the rule has nothing to
    // look up and ends before the declarations are collected.
    const auto& renames = ctx.settings.rules().renamed_field_parameter_parameters();
    if (renames.empty()) return;
    const RuleDescriptor& rule = rule_by_code("W8111");
    for (const FieldDecl& decl : FieldDeclarations(file).all()) {
        for (const Keyword& k : decl.call->keywords) {
            if (!k.name) continue;
            std::string_view old_name = k.name.name;
            // For these three keywords a string without the `_<keyword>_` prefix is left out here,
            // even if the map has an entry for the keyword. A prefixed string, or a value that is
            // not a string literal, goes on to the lookup.
            if (old_name == "compute" || old_name == "inverse" || old_name == "search") {
                auto text = string_literal_text(k.value);
                if (text && !text->starts_with(fmt::format("_{}_", old_name))) continue;
            }
            auto it = renames.find(std::string(old_name));
            if (it == renames.end()) continue;
            const std::string& new_name = it->second;
            Diagnostic& d = checker.report(
                rule, decl.call->range.start,
                fmt::format("Field parameter \"{}\" is no longer supported. Use \"{}\" instead.", old_name, new_name));
            // The finding stays but gets no fix when the call already passes the new name:
            // renaming would repeat a keyword argument, which Python rejects as a syntax error.
            if (keyword_named(*decl.call, new_name)) continue;
            std::vector<Edit> edits;
            // Only the keyword's name is replaced, so its value and the spacing around `=` stay as
            // written.
            edits.push_back(edit_replace(k.name.range.start, k.name.range.end, new_name));
            std::string title = fmt::format("Rename to `{}`", new_name);
            // Just the pair `select` to `index` is offered as a safe fix; a rename to or from
            // other names in the settings is marked unsafe.
            if (old_name == "select" && new_name == "index")
                d.fix = fix_safe(std::move(title), std::move(edits));
            else
                d.fix = fix_unsafe(std::move(title), std::move(edits));
        }
    }
}

namespace {

// Builds the label to compare with from the variable name: `sale_order_id` loses `_id`, becomes
// `sale order` and is then title-cased. The two suffix tests run in sequence, so `_ids` must be
// tried first for `line_id_ids` to shrink to `line`. A target that is not a plain name gives an
// empty string.
std::string derived_label(const Expr* target) {
    std::string_view name = name_id(target);
    if (name.empty()) return {};
    if (name.ends_with("_ids")) name.remove_suffix(4);
    if (name.ends_with("_id")) name.remove_suffix(3);
    std::string spaced(name);
    for (char& c : spaced)
        if (c == '_') c = ' ';
    return title_case(spaced);
}

// Zero-based position of the label among the positional arguments. A Many2many takes the comodel,
// relation table and two column names first, hence 4; a One2many takes the comodel and inverse
// name, hence 2.
std::size_t label_index(std::string_view type) {
    if (type == "Many2many") return 4;
    if (type == "One2many") return 2;
    if (type == "Many2one" || type == "Reference" || type == "Selection") return 1;
    return 0;
}

}  // namespace

void check_attribute_string_redundant(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("W8113");
    for (const FieldDecl& decl : FieldDeclarations(file).all()) {
        // A related field takes its label from the field it points to, so a label equal to the
        // variable name can still change the result there.
        if (keyword_named(*decl.call, "related")) continue;
        const std::size_t index = label_index(decl.type);
        const Expr* label = nullptr;
        // `decl.type` is the framework class even for a field subclass, so the position follows
        // the base type. For a Many2one with two positional arguments the second is the label;
        // with one, the `string` keyword is looked up instead.
        if (decl.call->args.size() > index) {
            label = decl.call->args[index];
        } else if (const Keyword* k = keyword_named(*decl.call, "string")) {
            label = k->value;
        }
        if (!label) continue;
        auto text = string_literal_text(label);
        if (!text) continue;
        if (*text == derived_label(decl.assign->targets[0]))
            checker.report(rule, decl.call->range.start,
                           "The attribute string is redundant. String parameter equal to name of variable");
    }
}

// --- Field declarations ------------------------------------------------------



namespace {

// The module's own field classes, then its closure's, each read on first
// need: most files name no class of another file.
class ModuleFieldClasses {
public:
    // Keeps references only, so the module and the settings must outlive this object and each
    // callback that holds it.
    ModuleFieldClasses(const Module& module, const Settings& settings) : module_(module), settings_(settings) {}

    // The module's own classes win over those of the dependencies, and the dependency index is not
    // requested as long as the own table answers.
    std::optional<std::string> resolve(std::string_view path) {
        if (!own_read_) {
            // Set before the load, so a null result is remembered too and the index is not
            // requested again on each lookup.
            own_read_ = true;
            own_ = module_index(module_.dir);
            if (own_) own_table_.add(own_->field_classes);
        }
        if (auto type = own_table_.resolve(path)) return type;
        if (!closure_read_) {
            closure_read_ = true;
            closure_ = dependency_index_if_available(module_.dir, settings_.addons_paths);
        }
        return closure_ ? closure_->field_classes().resolve(path) : std::nullopt;
    }

private:
    const Module& module_;
    const Settings& settings_;
    bool own_read_ = false;
    ModuleIndexPtr own_;
    FieldClassTable own_table_;
    bool closure_read_ = false;
    AddonsIndexPtr closure_;
};

}  // namespace

FieldClassContext field_class_context(std::string_view path, const Module* module, const Settings& settings) {
    FieldClassContext context;
    if (!module) return context;
    const std::filesystem::path file = std::filesystem::path(path).lexically_normal();
    context.file = python_file_module(module->dir.lexically_normal(), module->name, file);
    auto classes = std::make_shared<ModuleFieldClasses>(*module, settings);
    // The lambda shares ownership of the lookup object, which keeps it alive after this function
    // returns and lets copies of the callback use the same loaded indexes.
    context.resolve = [classes](std::string_view p) { return classes->resolve(p); };
    return context;
}

FieldDeclarations::FieldDeclarations(Body module_body, std::string_view path, const Module* module,
                                     const Settings& settings)
    : body_(module_body), types_(module_body, field_class_context(path, module, settings)) {}

FieldDeclarations::FieldDeclarations(const PythonFile& file)
    : FieldDeclarations(file.body(), file.path(), file.module(), file.settings()) {}

// `type` is written only when a declaration is found; on a null return the caller's string is
// untouched. An annotated assignment is a different node kind, `AnnAssign`, and so declares no
// field here.
const Call* FieldDeclarations::call_of(const Stmt& stmt, std::string* type) const {
    const auto* assign = stmt.as<Assign>();
    if (!assign) return nullptr;
    const auto* call = assign->value->as<Call>();
    if (!call) return nullptr;
    auto found = types_.type_of(*call, stmt.range.start);
    if (!found) return nullptr;
    if (type) *type = std::move(*found);
    return call;
}

// The entries point into the syntax tree and own their type string, so they stay valid after a
// temporary `FieldDeclarations` is gone, but not after the tree is.
std::vector<FieldDecl> FieldDeclarations::all() const {
    std::vector<FieldDecl> out;
    for (const ClassDef* cls : collect_class_defs(body_))
        for (const Stmt* s : cls->body) {
            std::string type;
            // The cast relies on `call_of` returning a call for `Assign` statements alone. `type`
            // is declared anew for each statement, so moving it out leaves nothing behind for the
            // next one.
            if (const Call* call = call_of(*s, &type)) out.push_back({cls, &s->cast<Assign>(), call, std::move(type)});
        }
    return out;
}

}  // namespace vesk::pyrules
