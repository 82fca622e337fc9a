// OWL 2 compiles asset templates in the browser and rejects, or renders
// differently, constructs that server-side QWeb accepts.

#include <fmt/format.h>

#include "manifest/manifest.hpp"
#include "platform/unicode.hpp"
#include "rules/owl/handler_factories.hpp"
#include "rules/owl/owl_rules.hpp"
#include "rules/xml/framework.hpp"
#include "settings/settings.hpp"

namespace vesk {

namespace {

// Odoo 16 compiles a template with OWL only when it is marked `owl="1"`.
bool legacy_marking_required(const XmlRuleContext& context) {
    const Settings& settings = context.settings;
    // An explicitly set target version takes precedence over the series found for the module. If
    // no series can be determined, the marking is not required and unmarked templates are examined
    // too.
    std::optional<OdooVersion> series =
        settings.target_explicit ? std::optional<OdooVersion>(settings.target_version)
                                 : module_series(context.module.manifest.get(), settings.target_version);
    return series && series->major < 17;
}

// The quote that opens the attribute's value in the source.
char quote_of(std::string_view text, const xml::Attribute& attribute) {
    std::uint32_t at = attribute.value_range.start;
    // The character just before the value is its opening quote; the bounds tests keep the read
    // inside the text, and double quotes are the fallback.
    return at > 0 && at <= text.size() && text[at - 1] == '\'' ? '\'' : '"';
}

// `value` written between `quote`s in an attribute.
std::string escape_attribute(std::string_view value, char quote) {
    // Only the delimiting quote needs escaping: between double quotes, `a<"b'` becomes
    // `a&lt;&quot;b'`. Escaping `&` keeps the parsed value the same when it is written back into
    // the source.
    std::string out;
    for (char c : value) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == quote) out += quote == '"' ? "&quot;" : "&apos;";
        else out += c;
    }
    return out;
}

// Which of the three codes to report, worked out once per check rather than for every element.
struct Enabled {
    bool foreach_key, t_raw, handler;
};

// The name under which the template's component finds it: its `t-name`,
// or the template an extension changes.
std::string_view template_name(const xml::Node& tmpl) {
    // An element with both attributes defines a template of its own, so `t-name` takes precedence
    // over the parent's name.
    if (auto name = tmpl.attribute_value("t-name")) return *name;
    return tmpl.attribute_value("t-inherit").value_or(std::string_view());
}

// A child of an inheriting template with a `position`: its attributes
// find the element to change and are never rendered.
bool is_inheritance_locator(const xml::Node& el) {
    const xml::Node* parent = el.parent();
    // Only direct children of the inheriting element qualify. The locator's own attributes are
    // skipped, but the caller still visits the elements inside it, as those are content to be
    // rendered.
    return parent && parent->has_attribute("t-inherit") && el.has_attribute("position");
}

// Applies the enabled rules to one element, with all reports anchored at the same offset. `tmpl`
// names the template being examined and serves only to find the component's methods for the
// handler rule.
void check_element(const XmlDoc& doc, const xml::Node& el, const Enabled& on, std::string_view tmpl,
                   HandlerFactories& factories, std::vector<Diagnostic>& out) {
    std::string_view text = doc.text();
    std::uint64_t at = anchor_offset(text, el);

    if (on.foreach_key) {
        const xml::Attribute* foreach = el.attribute("t-foreach");
        if (foreach && !el.has_attribute("t-key")) {
            auto& d = report_xml(out, rule_by_code("OWL001"), *doc.file, at,
                                 "`t-foreach` without `t-key`: OWL does not compile the template");
            auto as = el.attribute_value("t-as");
            // The suggested key is built from the loop variable, so there is no fix without one:
            // `t-as="line"` gives `t-key="line_index"`, using the index variable that the loop
            // defines. It is inserted right after `t-foreach` as an empty-range edit, in the same
            // quote style as that attribute.
            if (as && !as->empty()) {
                char q = quote_of(text, *foreach);
                d.fix = Fix{fmt::format("Add `t-key=\"{}_index\"`", *as),
                            {Edit{fmt::format(" t-key={}{}_index{}", q, escape_attribute(*as, q), q), std::nullopt,
                                  foreach->range.end,
                                  foreach->range.end}},
                            false};
            }
        }
    }

    if (on.t_raw) {
        if (const xml::Attribute* raw = el.attribute("t-raw")) {
            auto& d = report_xml(out, rule_by_code("OWL002"), *doc.file, at,
                                 "`t-raw` is deprecated in OWL 2; use `t-out` with `markup()`");
            // With `t-out` already present, renaming `t-raw` would give the element the same
            // attribute twice, which is not well-formed XML. The use is then reported without a
            // fix.
            if (!el.has_attribute("t-out")) {
                // The local name ends the qualified name.
                std::uint64_t name_end = raw->range.start + raw->qualified_name.size();
                // The edit covers just the five characters of `t-raw`, leaving any prefix and the
                // value as they are.
                d.fix = Fix{"Use `t-out`", {Edit{"t-out", std::nullopt, name_end - 5, name_end}}, false};
            }
        }
    }

    if (on.handler) {
        for (const xml::Attribute& a : el.attributes()) {
            if (a.local_name.size() < 5 || !a.local_name.starts_with("t-on-")) continue;
            // This cheap test on the text runs first, so the handler is parsed, and the module's
            // JavaScript possibly loaded, only for values that look wrong.
            if (!handler_is_not_a_function(a.value)) continue;
            // A call of a component method that returns the handler.
            if (factories.returns_function(tmpl, called_method(unicode::trim_whitespace(a.value)))) continue;
            report_xml(out, rule_by_code("OWL003"), *doc.file, at,
                       fmt::format("`{}=\"{}\"` runs at every render; OWL needs a function, such as `() => ...`",
                                   a.qualified_name, a.value));
        }
    }
}

}  // namespace

bool is_owl_template(const xml::Node& element, bool legacy_marking) {
    if (!element.is_element()) return false;
    if (!element.has_attribute("t-name") && !element.has_attribute("t-inherit")) return false;
    // In legacy mode a missing `owl` attribute compares unequal to "1", so it rejects the element
    // just as another value does.
    return !legacy_marking || element.attribute_value("owl") == std::optional<std::string_view>("1");
}

// The pointers refer to nodes of `document`, so they must not outlive it. Nested templates are
// listed as well, after the one that contains them.
std::vector<const xml::Node*> template_elements(const xml::Document& document, bool legacy_marking) {
    std::vector<const xml::Node*> out;
    const xml::Node* root = document.root_element();
    if (!root) return out;
    for (const xml::Node& n : root->subtree())
        if (is_owl_template(n, legacy_marking)) out.push_back(&n);
    return out;
}

// Decides from the text alone, without parsing. An arrow anywhere makes the value a function, and
// this is tested first because an arrow's body may itself contain assignments or calls.
bool handler_is_not_a_function(std::string_view value) {
    std::string_view v = unicode::trim_whitespace(value);
    if (v.empty() || v.find("=>") != std::string_view::npos) return false;
    if (v.find("++") != std::string_view::npos || v.find("--") != std::string_view::npos) return true;
    // Looks for an `=` that assigns, passing over those in comparisons: `a === b` and `a <= b`
    // find none, while `state.open = true` and `n += 1` do.
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '=') continue;
        char before = i > 0 ? v[i - 1] : '\0';
        if (i > 0 && (before == '<' || before == '>' || before == '=' || before == '!')) continue;
        if (i + 1 < v.size() && (v[i + 1] == '=' || v[i + 1] == '>')) continue;
        return true;
    }
    // What remains counts as a call when it ends with a parenthesis: `save()` is one, while `save`
    // and `save.bind(this)` are taken as functions.
    return v.ends_with(')') && v.find(".bind(") == std::string_view::npos;
}

void check_owl_templates(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const Settings& settings = context.settings;
    Enabled on{code_enabled(settings, "OWL001"), code_enabled(settings, "OWL002"), code_enabled(settings, "OWL003")};
    if (!on.foreach_key && !on.t_raw && !on.handler) return;
    bool legacy = legacy_marking_required(context);
    // One instance serves all documents of the module, so its JavaScript files are read at most
    // once during this check, and not at all if no handler needs them.
    HandlerFactories factories(context.module.dir);
    for (const XmlDoc& doc : XmlDocs(context)) {
        if (doc.file->section != "assets" || !doc.document) continue;
        // Remembering one template is enough because document order puts nested templates straight
        // after their container: with B inside A and C after it, B is skipped and C examined.
        // Without this, elements of B would be reported twice. Elements of B are checked under A's
        // name.
        const xml::Node* covered = nullptr;  // the last template examined
        for (const xml::Node* tmpl : template_elements(*doc.document, legacy)) {
            // A template nested in one already examined was seen with it.
            if (covered && covered->contains(*tmpl)) continue;
            covered = tmpl;
            for (const xml::Node& el : tmpl->subtree())
                if (el.is_element() && !is_inheritance_locator(el))
                    check_element(doc, el, on, template_name(*tmpl), factories, out);
        }
    }
}

namespace {
// The three codes share one function, which tests for itself which of them are enabled.
const RuleBinding TEMPLATE_BINDINGS[] = {
    {"OWL001", XmlCheck{check_owl_templates}},
    {"OWL002", XmlCheck{check_owl_templates}},
    {"OWL003", XmlCheck{check_owl_templates}},
};
}  // namespace

std::span<const RuleBinding> owl_rule_bindings() { return TEMPLATE_BINDINGS; }

}  // namespace vesk
