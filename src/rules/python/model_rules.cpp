// Model class rules: wizards in the models folder (C8113), name_get
// (E8146), deprecated class attributes (W8105) and deprecated model methods
// (W8160).
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "checker/checker.hpp"
#include "rules/module/module_paths.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/python/python_rules.hpp"
#include "settings/settings.hpp"

namespace vesk::pyrules {

using namespace py;

namespace {

constexpr std::string_view STRUCTURE_URL =
    "https://github.com/OCA/odoo-community.org/blob/master/website/Contribution/CONTRIBUTING.rst#modules";
constexpr std::string_view NAME_GET_URL = "https://github.com/odoo/odoo/pull/122085";

// The first target of a plain assignment when it is a plain name.
std::string_view first_target_name(const Stmt& s) {
    // Gives an empty view for anything but an assignment to a name; `a = b = 1` gives `a`. Callers
    // rely on this: a non-empty result means the statement can be cast to Assign and has a first
    // target.
    const auto* a = s.as<Assign>();
    if (!a || a->targets.empty()) return {};
    return name_id(a->targets[0]);
}

}  // namespace

void check_no_wizard_in_models(const PythonRuleContext& ctx, Checker& checker) {
    const ModulePlace place(std::filesystem::path(std::string(ctx.path)), ctx.module);
    // A prefix test, so `model` and `models` both pass. It comes before python_file, so other
    // folders cost no further work.
    if (!place.folder().starts_with("model")) return;
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("C8113");
    for (const ClassDef* cls : py::collect_class_defs(file.body())) {
        auto base = model_class_base(file.imports(), *cls);
        if (!base || base->word != "TransientModel") continue;
        // The last string assigned to `_inherit` in the class body wins. A value that is not a
        // string literal, such as a list, leaves the earlier one in place.
        std::optional<std::string_view> inherit;
        for (const Stmt* s : cls->body)
            if (first_target_name(*s) == "_inherit")
                if (auto v = string_literal_value(s->cast<Assign>().value)) inherit = *v;
        // Settings wizards are exempt, for example a class with `_inherit =
        // "res.config.settings"`.
        if (inherit && inherit->starts_with("res.config")) continue;
        checker.report(rule, base->base->range.start,
                       fmt::format("No wizard class for model directory. See the complete structure {}", STRUCTURE_URL));
    }
}

void check_deprecated_name_get(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("E8146");
    // The bases are not examined, so a `name_get` method is reported in plain classes too, unlike
    // in check_deprecated_odoo_model_method.
    for (const ClassDef* cls : py::collect_class_defs(file.body()))
        for_each_method(*cls, [&](const FunctionDef& def) {
            if (def.name.name == "name_get")
                checker.report(rule, def_keyword_offset(file.source(), def),
                               fmt::format("'name_get' is deprecated. Use '_compute_display_name' instead. More info at {}.",
                                           NAME_GET_URL));
        });
}

void check_attribute_deprecated(const PythonRuleContext& ctx, Checker& checker) {
    const StringList& attributes = ctx.settings.rules().attribute_deprecated_attributes();
    // An empty setting turns the rule off before the file is fetched.
    if (attributes.empty()) return;
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("W8105");
    for (const ClassDef* cls : py::collect_class_defs(file.body())) {
        bool model = false;
        // A case-sensitive text search in the source of each base, with no look at the imports:
        // `models.Model`, `TransientModel` and `MyModelMixin` all count, while the `models` prefix
        // alone does not.
        for (const Expr* base : cls->bases)
            if (source_slice(file.source(), base->range).find("Model") != std::string_view::npos) {
                model = true;
                break;
            }
        if (!model) continue;
        for (const Stmt* s : cls->body) {
            std::string_view name = first_target_name(*s);
            // The empty-name test comes first so that an empty entry in the setting cannot match a
            // statement that is no assignment, which would break the cast below.
            if (name.empty() || std::find(attributes.begin(), attributes.end(), name) == attributes.end()) continue;
            checker.report(rule, s->cast<Assign>().targets[0]->range.start,
                           fmt::format("attribute \"{}\" deprecated", name));
        }
    }
}

namespace {

// The method names deprecated in the target version or earlier.
std::set<std::string> deprecated_method_names(const Settings& settings) {
    // Names from several versions are merged, so a method listed under two of them appears once.
    std::set<std::string> out;
    for (const auto& [version, names] : settings.rules().deprecated_odoo_model_method_methods()) {
        auto parsed = OdooVersion::parse(version);
        // Null when the version key could not be parsed; its names are then left out without a
        // message.
        const auto* v = std::get_if<OdooVersion>(&parsed);
        // With target 16.0, the names listed under 15.0 and 16.0 are kept and those under 17.0 are
        // skipped.
        if (!v || settings.target_version < *v) continue;
        out.insert(names.begin(), names.end());
    }
    return out;
}

}  // namespace

void check_deprecated_odoo_model_method(const PythonRuleContext& ctx, Checker& checker) {
    auto names = deprecated_method_names(ctx.settings);
    // No names apply to the target version, so there is nothing to look for and the file is not
    // fetched.
    if (names.empty()) return;
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("W8160");
    for (const ClassDef* cls : py::collect_class_defs(file.body())) {
        // Classes without a recognised model base are passed over, so a plain helper class may use
        // a deprecated name freely.
        if (!model_class_base(file.imports(), *cls)) continue;
        for_each_method(*cls, [&](const FunctionDef& def) {
            // The set is keyed by std::string with the default ordering, so the lookup needs a
            // std::string, hence the explicit conversion.
            if (names.count(std::string(def.name.name)))
                checker.report(rule, def_keyword_offset(file.source(), def),
                               fmt::format("{} has been deprecated by Odoo. Please look for alternatives.", def.name.name));
        });
    }
}

}  // namespace vesk::pyrules
