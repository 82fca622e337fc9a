// 16.0 upgrade rules over views, mail templates, manifests and Python.
#include "rules/upgrade/v16/rules.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "checker/checker.hpp"
#include "platform/unicode.hpp"
#include "rules/python/helpers.hpp"
#include "rules/upgrade/v17/python_walk.hpp"
#include "rules/xml/framework.hpp"
#include "xml/xml_file.hpp"

namespace vesk {

using namespace py;
using upgrade::attr_call;
using upgrade::each_expr;
using upgrade::replace_edit;

namespace {

// An element without a `model` attribute yields an empty optional, which is unequal to any `model`
// passed in, so it is simply not a match.
bool model_is(const xml::Node& node, std::string_view model) {
    return node.attribute_value("model") == std::optional<std::string_view>(model);
}

// The records of a data file whose first `model` attribute is `model`.
std::vector<const xml::Node*> model_records(const XmlFile& file, std::string_view model) {
    // The pointers refer to nodes of `file`, so the result must not be kept longer than the file's
    // parsed document. Callers test `file.document` before they come here.
    std::vector<const xml::Node*> out;
    for (const xml::Node* record : data_elements(file, {"record"}))
        if (model_is(*record, model)) out.push_back(record);
    return out;
}

// Mail-template records of a data file.
std::vector<const xml::Node*> mail_template_records(const XmlFile& file) {
    return model_records(file, "mail.template");
}

// Compared by full equality, so a longer name that merely contains one of these is not reported.
constexpr std::string_view REMOVED_BUNDLES_16[] = {"web.assets_common_minimal", "web.assets_common_lazy",
                                                   "web._assets_common_styles", "web._assets_common_scripts"};

// A key or item that is not a string literal, such as a variable, cannot be matched and counts as
// not removed.
bool removed_bundle_16(const ManifestExpr& e) {
    if (!e.is_string()) return false;
    for (std::string_view b : REMOVED_BUNDLES_16)
        if (e.value == b) return true;
    return false;
}

// Shared by the two places where a bundle can be named: a key of `assets` and the second item of a
// tuple inside a bundle's list.
void report_removed_bundle_16(Checker& checker, const RuleDescriptor& rule, const ManifestExpr& e) {
    if (removed_bundle_16(e))
        checker.report(rule, e.start, fmt::format("The `{}` bundle was removed in Odoo 16.0", e.value));
}

// Gives null both when `assets` is absent and when it is something other than a dict literal.
// Callers can then use `key(i)` and `val(i)` without testing the kind again.
const ManifestExpr* assets_dict(const Manifest& manifest) {
    const ManifestExpr* assets = manifest.get("assets");
    return assets && assets->kind == ManifestExpr::Kind::Dict ? assets : nullptr;
}

// The quote that opens a string literal written from `start` (after any
// prefix letters).
char opening_quote(std::string_view source, std::size_t start) {
    while (start < source.size() && source[start] != '\'' && source[start] != '"') ++start;
    // The double quote is only a fallback for when no quote is found before the end of the source.
    // For `u'web'` the scan skips the `u` and returns the single quote.
    return start < source.size() ? source[start] : '"';
}

}  // namespace

// Handles the two ways a view is written in data files: `ir.ui.view` records, where the settings
// are child fields, and `<template>` elements, where they are attributes. Both get the same
// message, placed on the `groups_id` field in the first case and on the template element in the
// second.
void check_upgrade_extension_view_groups(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    // The static reference makes the lookup by code happen once, on the first call, and not for
    // every batch of files.
    static const RuleDescriptor& rule = rule_by_code("U1601");
    constexpr std::string_view MESSAGE =
        "Extension views cannot have groups since Odoo 16.0; set `groups` on the added elements";
    for (const XmlFile& file : ctx.files) {
        // A file without a parsed document has no nodes to visit and is skipped.
        if (!file.document) continue;
        for (const xml::Node* record : model_records(file, "ir.ui.view")) {
            // A record without a `mode` field, or with an empty one, stays non-primary. The text
            // is trimmed, so `primary` on a line of its own between the tags still counts.
            bool primary = false;
            if (const xml::Node* mode = find_field_child(*record, "mode"))
                if (auto t = mode->first_text()) primary = unicode::trim_whitespace(*t) == "primary";
            // Only extensions are of interest: a view with no `inherit_id` is a base view, and one
            // with mode `primary` is a view in its own right although it inherits. Groups are
            // allowed on both.
            if (primary || !find_field_child(*record, "inherit_id")) continue;
            if (const xml::Node* groups = find_field_child(*record, "groups_id"))
                report_xml(out, rule, file, anchor_offset(file.text, *groups), std::string(MESSAGE));
        }
        for (const xml::Node* t : data_elements(file, {"template"})) {
            if (!t->has_attribute("inherit_id") || !t->has_attribute("groups")) continue;
            // The value must be exactly `True`. With `inherit_id="web.layout"
            // groups="base.group_user"` and no `primary`, the template is reported; adding
            // `primary="True"` silences it.
            if (t->attribute_value("primary") == std::optional<std::string_view>("True")) continue;
            report_xml(out, rule, file, anchor_offset(file.text, *t), std::string(MESSAGE));
        }
    }
}

// Looks only at the `body_html` field of mail templates, and only when its `type` is literally
// `xml`. A missing `type` or any other value gives no finding.
void check_upgrade_html_field_type(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("U1602");
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const xml::Node* record : mail_template_records(file)) {
            const xml::Node* body = find_field_child(*record, "body_html");
            if (!body) continue;
            const xml::Attribute* type = body->attribute("type");
            if (!type || type->value != "xml") continue;
            Diagnostic& d = report_xml(out, rule, file, anchor_offset(file.text, *body),
                                       "HTML fields take `type=\"html\"` since Odoo 16.0");
            // The edit replaces the value range with bare `html` and adds no quotes, so it relies
            // on that range lying inside them: `type="xml"` becomes `type="html"` and the quotes
            // in the file are kept.
            d.fix = Fix{"Use `type=\"html\"`", {replace_edit(type->value_range.start, type->value_range.end, "html")},
                        true};
        }
    }
}

// Reports the `web.assets_qweb` key of the manifest and offers to rename it to
// `web.assets_backend`, unless that key is already there. The loop gathers both facts first,
// because the fix depends on the whole dict and not just on the entry reported.
void check_upgrade_assets_qweb(const ManifestRuleContext& ctx, Checker& checker) {
    const ManifestExpr* assets = assets_dict(ctx.manifest);
    if (!assets) return;
    const ManifestExpr* qweb = nullptr;
    bool has_backend = false;
    for (std::size_t i = 0; i < assets->entry_count(); ++i) {
        const ManifestExpr& key = assets->key(i);
        // Keys that are not string literals cannot be compared by name, so they count neither as
        // the old bundle nor as the backend one.
        if (!key.is_string()) continue;
        // With a repeated key the first one is kept and reported. The loop goes on after a hit
        // because `web.assets_backend` may stand further down.
        if (key.value == "web.assets_qweb" && !qweb) qweb = &key;
        if (key.value == "web.assets_backend") has_backend = true;
    }
    if (!qweb) return;
    Diagnostic& d = checker.report(rule_by_code("U1603"), qweb->start,
                                   "`web.assets_qweb` was removed in Odoo 16.0; its templates are not loaded");
    // Renaming here would leave two equal keys in one dict literal, and Python keeps only the
    // value of the last, so one list of files would be lost. The finding then comes without a fix.
    if (has_backend) return;
    // The edit covers the whole literal, so the new text must bring its own quotes. Reusing the
    // opening one keeps the file's style: `'web.assets_qweb'` becomes `'web.assets_backend'`.
    char quote = opening_quote(ctx.source, qweb->start);
    std::string text = std::string(1, quote) + "web.assets_backend" + quote;
    d.fix = pyrules::fix_safe("Use `web.assets_backend`", {replace_edit(qweb->start, qweb->end, std::move(text))});
}

// A removed bundle can be named as a key, which defines it, or inside another bundle's list, as in
// `("include", "web.assets_common_lazy")`. Both are reported, and no fix is offered because the
// message knows no replacement.
void check_upgrade_removed_asset_bundles_16(const ManifestRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1604");
    const ManifestExpr* assets = assets_dict(ctx.manifest);
    if (!assets) return;
    for (std::size_t i = 0; i < assets->entry_count(); ++i) {
        report_removed_bundle_16(checker, rule, assets->key(i));
        const ManifestExpr& value = assets->val(i);
        // Only list literals are searched for tuples. The key has already been checked by then, so
        // an entry with another kind of value still gets its key reported.
        if (value.kind != ManifestExpr::Kind::List) continue;
        // Plain string items are file paths and are passed over. The first item of the tuple is
        // not examined: whatever the directive, the second one is compared with the bundle names.
        // The size test keeps `items[1]` in range.
        for (const ManifestExpr& item : value.items)
            if (item.kind == ManifestExpr::Kind::Tuple && item.items.size() >= 2)
                report_removed_bundle_16(checker, rule, item.items[1]);
    }
}

void check_upgrade_manifest_qweb(const ManifestRuleContext& ctx, Checker& checker) {
    // The key expression is fetched rather than its value, so that the finding points at the word
    // `qweb` itself.
    if (const ManifestExpr* key = ctx.manifest.get_key("qweb"))
        checker.report(rule_by_code("U1605"), key->start, "`qweb` is ignored; add the templates to `assets`");
}

void check_upgrade_ir_translation(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1606");
    // Code written for both sides (`if "ir.translation" in self.env:`) is left alone where the model
    // exists, not in the branch where it is missing.
    const std::vector<pyrules::NameGuard> guards = pyrules::name_guards(ctx.parsed.body());
    // The literal must equal the model name as a whole; text that only mentions it, such as
    // `"ir.translation,name"`, does not match. Pieces of f-strings are left out since they are
    // just part of a longer value.
    each_expr(ctx.parsed.body(), [&](const Expr& e) {
        const auto* s = e.as<StringLit>();
        if (!s || pyrules::is_fstring_piece(*s) || s->value != "ir.translation") return;
        // The guard is looked up by the literal's own range, so the same string can be accepted in
        // one branch and reported in the other.
        if (pyrules::guarded_by(guards, s->value, s->range.start, s->range.end)) return;
        checker.report(rule, s->range.start, "`ir.translation` was removed in Odoo 16.0");
    });
}

// One walk covers two changes to `request`: expressions are searched for reads of `jsonrequest`,
// and statements for assignments to `uid` or `context`. The hook is a local struct because the
// walker calls it back by the names `on_expr` and `on_stmt`.
void check_upgrade_request_api(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1607");
    struct Hook {
        Checker& checker;
        const RuleDescriptor& rule;
        std::span<const py::ImportBinding> imports;
        // The HTTP request is an imported name; a local `request` (a test's
        // mock) is some other object.
        bool is_request(const Expr* e) const {
            // The name alone is not enough; there must also be an import binding for `request`
            // that holds at this position in the file, which is why the start offset is passed.
            return name_id(e) == "request" && pyrules::binding_named(imports, "request", e->range.start);
        }
        // Only the attribute name is replaced, so what surrounds it stays:
        // `request.jsonrequest["id"]` becomes `request.get_json_data()["id"]`.
        void on_expr(const Expr& e, pyrules::Parents) {
            const auto* a = e.as<Attribute>();
            if (!a || a->attr.name != "jsonrequest" || !is_request(a->value)) return;
            Diagnostic& d = checker.report(rule, a->range.start,
                                           "`request.jsonrequest` was removed in Odoo 16.0; use "
                                           "`request.get_json_data()`");
            // A call cannot be assigned to or deleted: such a target keeps the finding only.
            if (a->ctx() == ExprContext::Load)
                d.fix = pyrules::fix_safe("Use `get_json_data()`", {replace_edit(a->attr.range, "get_json_data()")});
        }
        void on_stmt(const Stmt& s, pyrules::Parents) {
            const auto* assign = s.as<Assign>();
            if (!assign) return;
            // A chained assignment has several targets, as in `a = request.uid = 5`, and each is
            // tested separately.
            for (const Expr* target : assign->targets) {
                const auto* a = target->as<Attribute>();
                if (!a || !is_request(a->value)) continue;
                // `request.env` stays a plain attribute that 17.0's own `http.py` assigns;
                // only the `uid` and `context` properties refuse a value.
                std::string_view name = a->attr.name;
                // Set to one of two string literals, or else the loop moves on, so it is never
                // empty when the message is built. No fix is attached, because the statement would
                // have to turn from an assignment into a call.
                std::string_view instead;
                if (name == "uid")
                    instead = "request.update_env(...)";
                else if (name == "context")
                    instead = "request.update_context(**values)";
                else
                    continue;
                checker.report(rule, a->range.start,
                               fmt::format("`request.{}` cannot be assigned since Odoo 16.0; use `{}`", name, instead));
            }
        }
    } hook{checker, rule, ctx.imports};
    pyrules::walk_module(ctx.parsed.body(), hook);
}

void check_upgrade_binary_content(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1608");
    // Any attribute call of that name is reported, whatever its receiver. A definition `def
    // binary_content` or a plain call `binary_content()` is not an attribute call and does not
    // match.
    each_expr(ctx.parsed.body(), [&](const Expr& e) {
        auto ac = attr_call(e);
        if (ac && ac.attr->attr.name == "binary_content")
            checker.report(rule, ac.call->range.start,
                           "`binary_content()` was removed in Odoo 16.0; use `ir.binary`");
    });
}

// The keyword `args` is what gives the old call away; the receiver is not examined. Positional
// domains need no change, so `search([("a", "=", 1)])` is left alone.
void check_upgrade_search_args(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1609");
    each_expr(ctx.parsed.body(), [&](const Expr& e) {
        auto ac = attr_call(e);
        if (!ac || (ac.attr->attr.name != "search" && ac.attr->attr.name != "search_count")) return;
        for (const Keyword& k : ac.call->keywords) {
            if (k.name.name != "args") continue;
            Diagnostic& d = checker.report(rule, k.range.start, "`search(args=)` is `domain=` since Odoo 16.0");
            // The domain given another way too: the rename would pass it twice.
            if (!ac.call->args.empty() || pyrules::keyword_named(*ac.call, "domain")) continue;
            // Just the keyword's name is edited: `search(args=d, limit=1)` becomes
            // `search(domain=d, limit=1)`.
            d.fix = pyrules::fix_safe("Rename to `domain`", {replace_edit(k.name.range, "domain")});
        }
    });
}

// Matches `from odoo.osv.query import Query`. Level 0 means an absolute import; a relative one
// with the same dotted tail would name some other module.
void check_upgrade_osv_query(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1610");
    upgrade::each_stmt(ctx.parsed.body(), [&](const Stmt& s) {
        const auto* imp = s.as<ImportFrom>();
        if (!imp || imp->level != 0 || imp->module.name != "odoo.osv.query") return;
        Diagnostic& d = checker.report(rule, s.range.start, "`odoo.osv.query` is `odoo.tools.query` since Odoo 16.0");
        // Replacing the module path alone keeps the imported names and their aliases as written.
        d.fix = pyrules::fix_safe("Import from `odoo.tools.query`", {replace_edit(imp->module.range, "odoo.tools.query")});
    });
}

void check_upgrade_fields_view_get(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1611");
    // The base class test keeps out classes that merely have a method of the same name, such as a
    // helper or a test case.
    for (const ClassDef* cls : py::collect_class_defs(ctx.parsed.body())) {
        if (!pyrules::model_class_base(ctx.imports, *cls)) continue;
        // Definitions are the target here, not calls, so the finding is placed on the method's
        // name.
        pyrules::for_each_method(*cls, [&](const FunctionDef& def) {
            std::string_view n = def.name.name;
            if (n == "fields_view_get" || n == "_fields_view_get" || n == "load_views")
                checker.report(rule, def.name.range.start,
                               fmt::format("`{}` overrides are not called since Odoo 16.0; override `get_view`", n));
        });
    }
}

namespace {

// Ties each code to its check, and the wrapper type says which kind of context the check takes.
// The checks look up their own descriptor by the same code, so a code changed here must be changed
// in the function too.
const RuleBinding V16_BINDINGS[] = {
    {"U1601", XmlCheck{check_upgrade_extension_view_groups}},
    {"U1602", XmlCheck{check_upgrade_html_field_type}},
    {"U1603", ManifestCheck{check_upgrade_assets_qweb}},
    {"U1604", ManifestCheck{check_upgrade_removed_asset_bundles_16}},
    {"U1605", ManifestCheck{check_upgrade_manifest_qweb}},
    {"U1606", PythonCheck{check_upgrade_ir_translation}},
    {"U1607", PythonCheck{check_upgrade_request_api}},
    {"U1608", PythonCheck{check_upgrade_binary_content}},
    {"U1609", PythonCheck{check_upgrade_search_args}},
    {"U1610", PythonCheck{check_upgrade_osv_query}},
    {"U1611", PythonCheck{check_upgrade_fields_view_get}},
};

}  // namespace

// The span points at an array of static storage duration, so callers may keep it for the whole
// run.
std::span<const RuleBinding> upgrade16_rule_bindings() { return V16_BINDINGS; }

}  // namespace vesk
