// Boolean and numeric fields set as element text instead of with `eval`.

#include <fmt/format.h>

#include <algorithm>

#include "platform/unicode.hpp"
#include "rules/xml/framework.hpp"
#include "rules/xml/pattern.hpp"
#include "rules/xml/rules.hpp"

namespace vesk {

namespace {

// A row ties one model to the field names listed for it. The views point at string literals, and
// the list's backing array lives as long as the row only because the tables are namespace-scope
// constants initialised in place. A row built inside a function and returned would be left with a
// dangling list.
struct ModelFields {
    std::string_view model;
    std::initializer_list<std::string_view> fields;
};

// Keep one row per model: `listed` stops at the first row whose model matches, so names in a
// second row for the same model would not be found.
const ModelFields BOOLEAN_FIELDS[] = {
    {"account.payment.term", {"is_fixed"}},
    {"account.report", {"filter_journals", "filter_unfold_all"}},
    {"account.report.column", {"sortable"}},
    {"account.report.expression", {"auditable", "green_on_positive"}},
    {"account.report.line", {"foldable", "hide_if_zero", "hierarchy_level"}},
    {"hr.payslip.input.type", {"available_in_attachments"}},
    {"hr.salary.rule", {"appears_on_payroll_report", "appears_on_payslip"}},
    {"hr.work.entry.type", {"is_leave"}},
    {"ir.attachment", {"public"}},
    {"ir.rule", {"perm_create", "perm_read", "perm_unlink", "perm_write"}},
    {"mail.message.subtype", {"default"}},
    {"mail.template", {"auto_delete"}},
    {"payment.method", {"support_express_checkout", "support_tokenization"}},
    {"planning.slot", {"publication_warning"}},
    {"product.product", {"available_in_pos"}},
    {"product.template", {"available_in_pos"}},
    {"res.partner", {"is_company"}},
};

// No inheritance between models is applied, which is why `product.product` and `product.template`
// each repeat the same names.
const ModelFields NUMERIC_FIELDS[] = {
    {"account.analytic.line", {"amount", "unit_amount"}},
    {"ir.cron", {"interval_number", "numbercall"}},
    {"ir.ui.view", {"priority"}},
    {"product.product", {"list_price", "standard_price", "weight"}},
    {"product.template", {"list_price", "standard_price", "weight"}},
    {"res.currency", {"rounding"}},
    {"res.currency.rate", {"rate"}},
    {"sale.order.line", {"price_unit", "product_uom_qty"}},
    {"stock.move", {"product_uom_qty", "quantity_done"}},
};

// Exact, case-sensitive comparison of both names. The first row for the model settles the answer,
// whether or not it holds the field; a model without a row gives false.
bool listed(std::span<const ModelFields> table, std::string_view model, std::string_view field) {
    for (const auto& row : table)
        if (row.model == model)
            return std::find(row.fields.begin(), row.fields.end(), field) != row.fields.end();
    return false;
}

// Compiled once, on first use. `Pattern` makes `$` match only at the very end of the text, so the
// single trailing line break has to be allowed explicitly. `-12.50` and `7\n` match; `.5`, `1e3`
// and ` 7` do not. `\d` also takes digits outside ASCII, which the fix has to filter out later.
const xmlrules::Pattern& numeric_text() {
    static const xmlrules::Pattern p(R"(^[+-]?\d+(\.\d+)?\n?$)");
    return p;
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// The names tested first count as boolean on whatever model they appear; other names need a row in
// the table.
bool is_boolean_field(std::string_view model, std::string_view field) {
    if (field == "active" || field == "is_published" || field == "website_published") return true;
    return listed(BOOLEAN_FIELDS, model, field);
}

// Same scheme as `is_boolean_field`: a few names hold for any model, the rest depend on the table.
bool is_numeric_field(std::string_view model, std::string_view field) {
    if (field == "sequence" || field == "website_sequence" || field == "color") return true;
    return listed(NUMERIC_FIELDS, model, field);
}

// Upper-cases an ASCII letter that starts a word and lower-cases those that follow, so `tRUE`
// becomes `True`. ASCII digits and punctuation end a word: `x2y` becomes `X2Y`. Blanks are copied,
// so ` true` becomes ` True` and does not equal `True` in the caller.
std::string title_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool after_letter = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = unicode::decode(text, pos);
        if (is_ascii_letter(c)) {
            char ch = static_cast<char>(c);
            if (after_letter)
                ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
            else
                ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
            out.push_back(ch);
            after_letter = true;
        } else {
            // `decode` has moved `pos` past the character, so this copies its original bytes,
            // however many there are.
            out.append(text.substr(start, pos - start));
            // Characters beyond ASCII keep their case and continue a word
            // unless they are blanks.
            after_letter = c >= 0x80 && !unicode::is_whitespace(c);
        }
    }
    return out;
}

// Looks at direct `field` children of each record, then chooses a rule from the text's form and
// the field's name. The diagnostic is reported first; a fix is attached only if the element can be
// rewritten without losing content.
void check_xml_field_without_eval(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& boolean_rule = rule_by_code("XML023");
    const RuleDescriptor& numeric_rule = rule_by_code("XML024");
    bool boolean_on = code_enabled(context.settings, boolean_rule.code);
    bool numeric_on = code_enabled(context.settings, numeric_rule.code);
    // With both rules off there is nothing to report, so the files are not walked at all.
    if (!boolean_on && !numeric_on) return;
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        const xml::Node* root = odoo_root(doc);
        if (!root) continue;
        std::string_view text = doc.text();
        for (const xml::Node& record : tagged_elements({"record", "menuitem"}, root->descendants())) {
            auto model = record.attribute_value("model");
            for (const xml::Node& field : record.child_elements("field")) {
                auto name = field.attribute_value("name");
                if (!name || field.has_attribute("eval") || field.has_attribute("type")) continue;
                auto value = field.first_text();
                if (!value || !model) continue;
                // Normalising the case lets `true` and `TRUE` count as booleans and gives the
                // spelling written into `eval`. Signs, digits and decimal points come through
                // unchanged.
                std::string t = title_case(*value);
                const RuleDescriptor* rule = nullptr;
                std::string_view kind;
                // No text satisfies both branches, since `True` and `False` hold no digits, so the
                // order of the two tests does not affect the result.
                if (boolean_on && (t == "False" || t == "True") && is_boolean_field(*model, *name)) {
                    rule = &boolean_rule;
                    kind = "boolean";
                } else if (numeric_on && numeric_text().matches(t) && is_numeric_field(*model, *name)) {
                    rule = &numeric_rule;
                    kind = "numeric";
                }
                if (!rule) continue;
                // `d` refers to the last element of `out`. Finish with it before the next report,
                // because growing the vector may move its elements.
                auto& d = report_xml(out, *rule, *doc.file, anchor_offset(text, field),
                                     fmt::format("Field `{}` with {} value without `eval` attribute", *name, kind));
                // The fix replaces the whole element with a self-closing tag, so further children,
                // such as a comment beside the text, would be lost. In that case the diagnostic
                // stays without a fix.
                if (field.children().count() != 1) continue;
                std::string v = t;
                while (!v.empty() && v.back() == '\n') v.pop_back();
                // A digit outside ASCII matches the pattern but would not evaluate.
                if (rule == &numeric_rule &&
                    !std::all_of(v.begin(), v.end(), [](char c) { return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); }))
                    continue;
                std::uint64_t close = start_tag_end(text, field);
                // `close` is one past the `>`, so `close - 1` leaves the `>` out and the slice
                // keeps the name and attributes as written.
                std::string_view tag = text.substr(field.range().start, close - 1 - field.range().start);
                while (!tag.empty() && tag.back() == '/') tag.remove_suffix(1);
                // `keep` ends just past the last non-blank character, which drops blanks before
                // the `>`. Thus `<field name="active" >true</field>` becomes `<field name="active"
                // eval="True" />`, with a single space before `eval`.
                std::size_t pos = 0, keep = 0;
                while (pos < tag.size()) {
                    char32_t c = unicode::decode(tag, pos);
                    if (!unicode::is_whitespace(c)) keep = pos;
                }
                tag = tag.substr(0, keep);
                // The edit spans the element from its `<` to the end of its closing tag. The last
                // argument is false for `False` alone, which sets that fix apart from those for
                // `True` and for numbers.
                d.fix = Fix{fmt::format("Use `eval=\"{}\"`", v),
                            {Edit{fmt::format("{} eval=\"{}\" />", tag, v), std::nullopt, field.range().start, field.range().end}},
                            v != "False"};
            }
        }
    }
}

}  // namespace vesk
