#include "rules/owl/owl_references.hpp"

#include <string>

#include "rules/xml/framework.hpp"
#include "settings/settings.hpp"

namespace vesk {

namespace {

constexpr std::string_view MISSING = ": no module this one depends on defines that template";

// A literal name rather than an expression computing one.
bool is_plain_template_name(std::string_view value) {
    return !value.empty() && value.find_first_of("{ (") == std::string_view::npos;
}

}  // namespace

bool template_defined(const std::vector<AssetsIndexPtr>& assets, std::string_view name) {
    std::string key(name);
    for (const AssetsIndexPtr& a : assets)
        if (a && a->templates.count(key)) return true;
    return false;
}

namespace {

// Whether the module of the index has a template that the bundler files as `name` under the module:
// its `t-name` is "module.name", or `name` itself when that does not start with "module.".
bool files_template_as(const AssetsIndex& index, std::string_view name) {
    if (name.empty()) return false;
    std::string prefixed = index.module + "." + std::string(name);
    if (index.templates.count(prefixed)) return true;
    return !name.starts_with(index.module + ".") && index.templates.count(std::string(name));
}

}  // namespace

bool inherited_template_defined(const std::vector<AssetsIndexPtr>& assets, std::string_view own,
                                std::string_view value) {
    std::size_t dot = value.find('.');
    std::string_view addon = dot == std::string_view::npos ? own : value.substr(0, dot);
    std::string_view name = dot == std::string_view::npos ? value : value.substr(dot + 1);
    bool addon_known = false;
    for (const AssetsIndexPtr& a : assets) {
        if (!a || a->module != addon) continue;
        addon_known = true;
        if (files_template_as(*a, name)) return true;
    }
    if (addon_known) return false;
    for (const AssetsIndexPtr& a : assets)
        if (a && a->module == own && files_template_as(*a, value)) return true;
    return false;
}

namespace {

// How the bundler of the module's series finds the parent of a `t-inherit`: up to 17.0 it splits an addon
// part off the value, since 18.0 it takes the whole value. A malformed manifest version leaves the series
// unknown: either way then finds the parent.
enum class InheritLookup { Split, Whole, Either };

InheritLookup inherit_lookup(const XmlRuleContext& context) {
    // The series the module pass chose the rule for.
    std::optional<OdooVersion> series = run_series(context.settings, &context.module, false);
    if (!series) return InheritLookup::Either;
    return series->major <= 17 ? InheritLookup::Split : InheritLookup::Whole;
}

}  // namespace

void check_owl_template_reference_not_found(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("ODOO017");
    auto assets = load_assets(context.module.dir, context.settings.addons_paths);
    if (!assets) return;
    const InheritLookup lookup = inherit_lookup(context);
    auto inherited = [&](std::string_view value) {
        if (lookup != InheritLookup::Split && template_defined(*assets, value)) return true;
        return lookup != InheritLookup::Whole && inherited_template_defined(*assets, context.module.name, value);
    };
    for (const XmlFile& file : context.files) {
        if (file.section != "assets" || !file.document) continue;
        const xml::Node* root = file.document->root_element();
        if (!root) continue;
        auto check = [&](const xml::Node& element) {
            for (std::string_view attr : {std::string_view("t-inherit"), std::string_view("t-call")}) {
                const xml::Attribute* a = element.attribute(attr);
                if (!a || !is_plain_template_name(a->value)) continue;
                // `t-call` names a template as the runtime registers it, by its `t-name`; `t-inherit` is
                // resolved by the bundler, which does the same since 18.0.
                const bool found = attr == "t-inherit" ? inherited(a->value) : template_defined(*assets, a->value);
                if (found) continue;
                std::string message = "`";
                message += attr;
                message += "=\"";
                message += a->value;
                message += "\"`";
                message += MISSING;
                report_xml(out, rule, file, anchor_offset(file.text, element), std::move(message));
            }
        };
        check(*root);
        for (const xml::Node& n : root->descendants())
            if (n.is_element()) check(n);
    }
}

namespace {

struct StaticTemplate {
    std::uint32_t start;
    std::string name;
};

// The class's own static template properties with a non-empty string value, in source order.
void static_templates(const js::ClassNode& cls, std::vector<StaticTemplate>& out) {
    for (js::ClassElement& el : cls.elements()) {
        if (el.kind != js::ElementKind::Property || !el.is_static) continue;
        if (el.value_kind != js::ValueKind::String || !el.string || el.string->empty()) continue;
        auto name = el.key.static_name();
        if (!name || *name != "template") continue;
        out.push_back({el.start, std::move(*el.string)});
    }
}

void report_undefined(const std::vector<StaticTemplate>& named, const std::vector<AssetsIndexPtr>& assets,
                      Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("ODOO016");
    for (const StaticTemplate& t : named) {
        if (template_defined(assets, t.name)) continue;
        std::string message = "`static template = \"";
        message += t.name;
        message += "\"`";
        message += MISSING;
        checker.report(rule, t.start, std::move(message));
    }
}

// The `static` keyword and the key are compared raw; a string or template key may spell "template"
// with escapes.
bool may_name_template(std::string_view text) {
    return text.find("static") != std::string_view::npos &&
           (text.find("template") != std::string_view::npos || text.find('\\') != std::string_view::npos);
}

}  // namespace

void check_static_template(const js::ClassNode& cls, const std::vector<AssetsIndexPtr>& assets, Checker& checker) {
    std::vector<StaticTemplate> named;
    static_templates(cls, named);
    report_undefined(named, assets, checker);
}

void check_owl_template_not_found(const JsRuleContext& context, Checker& checker) {
    if (!context.module) return;
    // The assets are loaded only for a file that names a template.
    std::vector<StaticTemplate> named;
    js::walk(context.program.root(), [&](js::Node n) {
        if (auto cls = js::ClassNode::from(n)) static_templates(*cls, named);
        return js::Walk::Into;
    });
    if (named.empty()) return;
    auto assets = load_assets(context.module->dir, context.settings.addons_paths);
    if (!assets) return;
    report_undefined(named, *assets, checker);
}

namespace {
const RuleBinding REFERENCE_BINDINGS[] = {
    {"ODOO016", JsCheck{check_owl_template_not_found}, nullptr, may_name_template},
    {"ODOO017", XmlCheck{check_owl_template_reference_not_found}},
};
}  // namespace

std::span<const RuleBinding> owl_reference_rule_bindings() { return REFERENCE_BINDINGS; }

}  // namespace vesk
