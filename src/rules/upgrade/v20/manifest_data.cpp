// Odoo 20.0: access rights merged into `ir.access`, file and attachment
// fields, `report_file`, the jQuery bundle and `init_xml`.

#include <fmt/format.h>

#include "checker/checker.hpp"
#include "manifest/manifest.hpp"
#include "rules/upgrade/v20/v20_rules.hpp"
#include "rules/xml/framework.hpp"

namespace vesk::v20 {

namespace {

using Kind = ManifestExpr::Kind;

// Walks an asset value recursively and reports at the position of each matching string. Only the
// values of a dict are followed, so a bundle name used as a key is not looked at. For
// `{"web.assets_backend": [("include", "web._assets_jquery")]}` the walk goes dict, list, tuple,
// string and reports once, at the inner string.
void report_jquery_bundle(const ManifestExpr& expr, Checker& checker, const RuleDescriptor& rule) {
    switch (expr.kind) {
        case Kind::Dict:
            for (std::size_t i = 0; i < expr.entry_count(); ++i) report_jquery_bundle(expr.val(i), checker, rule);
            break;
        case Kind::List:
        case Kind::Tuple:
            for (const ManifestExpr& item : expr.items) report_jquery_bundle(item, checker, rule);
            break;
        case Kind::String:
            if (expr.value == "web._assets_jquery")
                checker.report(rule, expr.start, "`web._assets_jquery` was removed in Odoo 20.0");
            break;
        // Numbers, names and other kinds end the recursion without a report.
        default: break;
    }
}

}  // namespace

// Only a `data` value written as a list is examined; a missing key or another kind of expression
// gives no report.
void check_upgrade_ir_model_access_csv(const ManifestRuleContext& ctx, Checker& checker) {
    const ManifestExpr* data = ctx.manifest.get("data");
    if (!data || data->kind != Kind::List) return;
    const RuleDescriptor& rule = rule_by_code("U2001");
    for (const ManifestExpr& item : data->items) {
        // Items that are not string literals have no path to compare.
        if (!item.is_string()) continue;
        std::string_view path = item.value;
        auto slash = path.rfind('/');
        // Compares the file name alone, whatever its directory: in `security/ir.model.access.csv`
        // the slash is at 8, so the name starts at 9. A path without a slash is compared whole.
        std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (base == "ir.model.access.csv")
            checker.report(rule, item.start, "`ir.model.access.csv` is replaced by `ir.access.csv` in Odoo 20.0");
    }
}

void check_upgrade_jquery_bundle(const ManifestRuleContext& ctx, Checker& checker) {
    if (const ManifestExpr* assets = ctx.manifest.get("assets"))
        report_jquery_bundle(*assets, checker, rule_by_code("U2015"));
}

void check_upgrade_manifest_init_xml(const ManifestRuleContext& ctx, Checker& checker) {
    // Looks up the key rather than its value, so the report points at the key and does not depend
    // on what it holds, even an empty list.
    if (const ManifestExpr* key = ctx.manifest.get_key("init_xml"))
        checker.report(rule_by_code("U2016"), key->start,
                       "`init_xml` is ignored since Odoo 20.0; move its files to `data`");
}

void check_upgrade_ir_access_records(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U2002");
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const xml::Node* record : data_elements(file, {"record"})) {
            auto model = record->attribute_value("model");
            // A record without a `model` attribute compares unequal to both names and is skipped
            // here, so `*model` below is read only when it has a value.
            if (model != "ir.model.access" && model != "ir.rule") continue;
            report_xml(out, rule, file, anchor_offset(file.text, *record),
                       fmt::format("`{}` was replaced by `ir.access` in Odoo 20.0", *model));
        }
    }
}

void check_upgrade_base64_file_field(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U2006");
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const xml::Node* field : data_elements(file, {"field"})) {
            const xml::Attribute* type = field->attribute("type");
            // Both attributes are required, and `type` is tested for null before its value is
            // read.
            if (!field->has_attribute("file") || !type || type->value != "base64") continue;
            // The fix is attached through this reference at once, before another report can grow
            // `out` and move its elements.
            auto& d = report_xml(out, rule, file, anchor_offset(file.text, *field),
                                 "`type=\"base64\"` is `type=\"bytes\"` since Odoo 20.0");
            // The edit covers the attribute's value only, so the name and the quotes around it
            // stay as written.
            d.fix = Fix{"Use `type=\"bytes\"`",
                        {Edit{"bytes", std::nullopt, type->value_range.start, type->value_range.end}},
                        true};
        }
    }
}

// Reports without a fix: `datas` holds base64 text while `raw` holds the bytes themselves, so
// renaming the field alone would store the encoded text.
void check_upgrade_attachment_datas_xml(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U2007");
    static constexpr std::string_view MODELS[] = {"ir.attachment"};
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const xml::Node& node : file.document->nodes())
            if (record_field(file, node, MODELS, "datas"))
                report_xml(out, rule, file, anchor_offset(file.text, node),
                           "`ir.attachment.datas` was removed in Odoo 20.0 (the attachment is created empty); set "
                           "`raw`");
    }
}

// Visits every node of the document and lets `record_field` pick those that set `report_file` on a
// listed model.
void check_upgrade_report_file(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U2008");
    static constexpr std::string_view MODELS[] = {"ir.actions.report"};
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const xml::Node& node : file.document->nodes()) {
            if (!record_field(file, node, MODELS, "report_file")) continue;
            auto& d = report_xml(out, rule, file, anchor_offset(file.text, node),
                                 "`report_file` was removed in Odoo 20.0");
            // The range is that of the whole field element, so its content goes together with its
            // tags.
            d.fix = Fix{"Remove the field", {removal_edit(file.text, node.range().start, node.range().end)}, true};
        }
    }
}

}  // namespace vesk::v20
