// Onchange methods that return a `domain` (ignored since 17.0), told apart
// by whether the fields already carry a domain of their own.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "checker/checker.hpp"
#include "index/addons_index.hpp"
#include "index/module_index.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "rules/python/helpers.hpp"
#include "rules/upgrade/v17/python_walk.hpp"
#include "rules/upgrade/v17/rules.hpp"
#include "settings/settings.hpp"
#include "xmlparse/xml.hpp"

namespace vesk {

using namespace py;

namespace {

// `WithoutDomain` means the field was found and no domain turned up in the places searched.
// `Undecided` means too little is known to say so, for example when the field was not found.
enum class FieldState { WithDomain, WithoutDomain, Undecided };

// Accepts any target of a chained assignment, so `_name = _table = "x"` counts for both names.
// Null means that the statement is not a plain assignment to `name`.
const Assign* assignment_to(const Stmt* s, std::string_view name) {
    const auto* a = s->as<Assign>();
    if (!a) return nullptr;
    for (const Expr* t : a->targets)
        if (name_id(t) == name) return a;
    return nullptr;
}

// The model a class body stands for: its last `_name` string, else its
// last `_inherit` string or the first string of an `_inherit` list.
std::optional<std::string> declared_model_name(const ClassDef& cls) {
    // Walked backwards because the last assignment in a class body is the one that holds in
    // Python. The search stops at that one; if its value is not a string literal, `_inherit`
    // decides.
    for (auto it = cls.body.rbegin(); it != cls.body.rend(); ++it)
        if (const Assign* a = assignment_to(*it, "_name")) {
            if (auto s = pyrules::string_literal_value(a->value)) return std::string(*s);
            break;
        }
    // With `_inherit = ["sale.order", "mail.thread"]` and no `_name`, the result is `sale.order`.
    // A value that cannot be read as a literal gives no model.
    for (auto it = cls.body.rbegin(); it != cls.body.rend(); ++it)
        if (const Assign* a = assignment_to(*it, "_inherit")) {
            if (auto s = pyrules::string_literal_value(a->value)) return std::string(*s);
            if (const auto* list = a->value->as<ListExpr>(); list && !list->elts.empty())
                if (auto s = pyrules::string_literal_value(list->elts[0])) return std::string(*s);
            return std::nullopt;
        }
    return std::nullopt;
}

// The decorator must be a call, as in `@api.onchange("partner_id")` or `@onchange("partner_id")`.
// Any one of several decorators is enough.
bool is_onchange_method(const FunctionDef& def) {
    for (const Expr* d : def.decorators) {
        const auto* call = d->as<Call>();
        if (!call) continue;
        if (name_id(call->func) == "onchange") return true;
        if (const auto* a = call->func->as<Attribute>(); a && a->attr.name == "onchange") return true;
    }
    return false;
}

// What the rule learns about the fields of one file, built as needed.
class FieldKnowledge {
public:
    // Both arguments are kept by reference, so the context and the vector of classes must outlive
    // this object.
    FieldKnowledge(const PythonRuleContext& ctx, const std::vector<const ClassDef*>& classes)
        : ctx_(ctx), classes_(classes) {}

    // Asks three sources in turn: the classes of this file, the addons index, and the view records
    // of the module. A domain found in any of them settles the answer at once, while a field seen
    // without one only sets `seen`, since a later source may still supply the domain.
    FieldState state(const std::optional<std::string>& model, const std::string& field) {
        if (!model) return FieldState::Undecided;
        bool seen = false;
        for (const ClassDef* cls : classes_) {
            // `model` has a value here, so a class with no readable name never matches. Several
            // classes in the file may extend the same model, and all of them are searched.
            if (declared_model_name(*cls) != model) continue;
            for (const Stmt* s : cls->body) {
                const auto* a = s->as<Assign>();
                if (!a || a->targets.size() != 1 || name_id(a->targets[0]) != field) continue;
                // Only definitions written as `fields.Something(...)` count. The presence of the
                // `domain` keyword is enough, whatever its value.
                auto ac = upgrade::attr_call(*a->value);
                if (!ac || name_id(ac.attr->value) != "fields") continue;
                if (pyrules::keyword_named(*ac.call, "domain")) return FieldState::WithDomain;
                seen = true;
            }
        }
        // Without a module the index and the views cannot be consulted, so even a field seen above
        // stays undecided. The return also protects the two helpers below, which read
        // `ctx_.module->dir`.
        if (!ctx_.module) return FieldState::Undecided;
        if (const AddonsIndex* index = addons()) {
            if (FieldMapPtr fields = index->fields(*model)) {
                if (auto it = fields->find(field); it != fields->end()) {
                    if (it->second.has_domain) return FieldState::WithDomain;
                    seen = true;
                }
            }
        }
        // The views come last because this may mean reading and parsing every data file of the
        // module.
        if (view_domains().count({*model, field})) return FieldState::WithDomain;
        return seen ? FieldState::WithoutDomain : FieldState::Undecided;
    }

private:
    const AddonsIndex* addons() {
        // The flag, not the pointer, records that loading was tried, so an empty result is not
        // requested again for each field.
        if (!addons_loaded_) {
            addons_loaded_ = true;
            addons_ = AddonsIndex::shared(ctx_.module->dir, ctx_.settings.addons_paths);
        }
        return addons_.get();
    }

    // (model, field) of every field element with a `domain` attribute in a
    // view record of the module's data files.
    const std::set<std::pair<std::string, std::string>>& view_domains() {
        if (views_loaded_) return view_domains_;
        // Set before the work starts, so that a missing index leaves an empty set that later calls
        // reuse instead of trying again.
        views_loaded_ = true;
        ModuleIndexPtr index = module_index(ctx_.module->dir);
        if (!index) return view_domains_;
        xml::ParseOptions options;
        options.allow_dtd = false;
        for (const DataFile& data : index->data_files) {
            auto text = fs::read_file(data.path);
            // A file that cannot be read or parsed adds nothing and does not stop the others.
            if (!text) continue;
            auto parsed = xml::parse(*text, options);
            if (!parsed) continue;
            for (const xml::Node& record : parsed.document().nodes()) {
                if (!record.is_element("record") ||
                    record.attribute_value("model") != std::optional<std::string_view>("ir.ui.view"))
                    continue;
                const xml::Node* model_field = nullptr;
                // The model must be known before fields can be recorded, so the first `<field
                // name="model">` is looked up in a pass of its own. A record without one is
                // skipped.
                for (const xml::Node& n : record.descendants())
                    if (n.is_element("field") && n.attribute_value("name") == std::optional<std::string_view>("model")) {
                        model_field = &n;
                        break;
                    }
                if (!model_field) continue;
                // Trimmed because the name may stand on its own line in the XML, and the pair is
                // later looked up by exact text.
                std::string model(unicode::trim_whitespace(model_field->text_content()));
                for (const xml::Node& n : record.descendants())
                    if (n.is_element("field") && n.has_attribute("domain"))
                        if (auto name = n.attribute_value("name")) view_domains_.emplace(model, std::string(*name));
            }
        }
        return view_domains_;
    }

    const PythonRuleContext& ctx_;
    const std::vector<const ClassDef*>& classes_;
    bool addons_loaded_ = false;
    AddonsIndexPtr addons_;
    bool views_loaded_ = false;
    std::set<std::pair<std::string, std::string>> view_domains_;
};

// The separator closes one code span and opens the next. The messages put backticks around the
// whole, so `a` and `b` come out as two quoted names and not as one.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += "`, `";
        out += names[i];
    }
    return out;
}

// Handles returns of a dict literal with a `domain` key, such as `return {"domain": {"partner_id":
// [...]}}`. Each such return gets one finding, whose wording depends on what `knowledge` says
// about the fields named in the inner dict.
void report_onchange_domains(const FunctionDef& def, const std::optional<std::string>& model,
                             FieldKnowledge& knowledge, Checker& checker, const RuleDescriptor& rule) {
    upgrade::each_stmt(def.body, [&](const Stmt& s) {
        const auto* ret = s.as<Return>();
        if (!ret || !ret->value) return;
        const auto* dict = ret->value->as<Dict>();
        if (!dict || dict->items.empty()) return;
        const DictItem* domain = nullptr;
        for (const DictItem& item : dict->items)
            if (item.key && pyrules::string_literal_value(item.key) == std::optional<std::string_view>("domain")) {
                domain = &item;
                break;
            }
        if (!domain) return;
        std::vector<std::string> fields;
        // When the value is not a dict literal, or its keys are not string literals, no field
        // names are collected and the general message is used.
        if (const auto* value = domain->value->as<Dict>())
            for (const DictItem& item : value->items)
                if (auto key = item.key ? pyrules::string_literal_value(item.key) : std::nullopt)
                    fields.emplace_back(*key);
        std::vector<std::string> without;
        // Starts false for an empty list; otherwise having no fields at all would pass as all of
        // them having a domain.
        bool all_with = !fields.empty();
        for (const std::string& field : fields) {
            FieldState state = knowledge.state(model, field);
            if (state != FieldState::WithDomain) all_with = false;
            // For fields `a` with a domain, `b` without and `c` undecided, `all_with` ends false
            // and `without` holds just `b`. The second message is chosen and names only `b`. With
            // `c` alone, the general message is used.
            if (state == FieldState::WithoutDomain) without.push_back(field);
        }
        std::string message;
        if (all_with)
            message = fmt::format(
                "Onchange `domain` results are ignored since Odoo 17.0; `{}` already has a domain of its own, so this "
                "is dead code",
                joined(fields));
        else if (!without.empty())
            message = fmt::format(
                "Onchange `domain` results are ignored since Odoo 17.0: the choices of `{}` are no longer restricted; "
                "set the domain on the field",
                joined(without));
        else
            message = "Onchange `domain` results are ignored since Odoo 17.0; set the domain on the field";
        checker.report(rule, domain->key->range.start, std::move(message));
    });
}

}  // namespace

void check_upgrade_onchange_domain(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1716");
    std::vector<const ClassDef*> classes = py::collect_class_defs(ctx.parsed.body());
    // Created once per file, so the index and the view domains are loaded at most once, and only
    // if some onchange method asks for them.
    FieldKnowledge knowledge(ctx, classes);
    for (const ClassDef* cls : classes) {
        // Worked out once per class and shared by its methods. It may be empty, in which case the
        // findings are still made, with the general message.
        std::optional<std::string> model = declared_model_name(*cls);
        pyrules::for_each_method(*cls, [&](const FunctionDef& def) {
            if (is_onchange_method(def)) report_onchange_domains(def, model, knowledge, checker, rule);
        });
    }
}

}  // namespace vesk
