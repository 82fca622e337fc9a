// Odoo 20.0 views and records: filter date ranges, calendar `date_delay`,
// renamed bank account fields and removed partner company fields.

#include <fmt/format.h>

#include <algorithm>

#include "platform/unicode.hpp"
#include "rules/upgrade/embedded_view.hpp"
#include "rules/upgrade/v20/v20_rules.hpp"
#include "rules/xml/framework.hpp"
#include "rules/xml/pattern.hpp"

namespace vesk::v20 {

namespace {

// Both views point at string literals, so a new name handed out from the table stays valid for the
// whole run.
struct Rename {
    std::string_view old_name, new_name;
};
// The old names are repeated in the expression of bank_field_names(). A name added only here is
// renamed in `name` attributes but goes unnoticed inside xpath expressions; one added only there
// is reported without a fix.
constexpr Rename BANK_FIELDS[] = {
    {"acc_number", "account_number"},
    {"acc_holder_name", "holder_name"},
    {"acc_type", "account_type"},
    {"sanitized_acc_number", "sanitized_account_number"},
};

// Compares whole names, so `acc_number` has a new name while `acc_number_2` has none.
std::optional<std::string_view> bank_xml_new_name(std::string_view name) {
    for (const auto& r : BANK_FIELDS)
        if (r.old_name == name) return r.new_name;
    return std::nullopt;
}

// Built once, on the first call. An underscore is a word character, so `\b` keeps `acc_number`
// from matching inside `sanitized_acc_number`, and the order of the alternatives does not matter.
const xmlrules::Pattern& bank_field_names() {
    static const xmlrules::Pattern pattern("\\b(acc_number|acc_holder_name|acc_type|sanitized_acc_number)\\b");
    return pattern;
}

// The text with every old bank field name replaced by its new name.
std::string rename_bank_fields(std::string_view text) {
    // Copies the gaps between matches and swaps the matches themselves. In
    // `//field[@name='acc_type']` the match is 15 to 23: the first 15 characters are copied,
    // `account_type` is added, and the tail `']` follows after the loop.
    std::string out;
    std::size_t copied = 0;
    // Without a match list `copied` stays 0, and the append after the loop returns the text
    // unchanged.
    if (auto matches = bank_field_names().find_all(text)) {
        for (const auto& m : *matches) {
            auto [start, end] = *m[0];
            out.append(text.substr(copied, start - copied));
            // The fallback keeps the matched text when the expression knows a name that the table
            // lacks.
            out.append(bank_xml_new_name(text.substr(start, end - start)).value_or(text.substr(start, end - start)));
            copied = end;
        }
    }
    out.append(text.substr(copied));
    return out;
}

// The trimmed text that starts the view record's `model` field.
std::optional<std::string_view> view_model(const xml::Node& record) {
    // A record with no `model` field and one whose field has no text both give nullopt. That never
    // compares equal to a model name, so callers can compare the result directly.
    const xml::Node* field = find_field_child(record, "model");
    if (!field) return std::nullopt;
    auto text = field->first_text();
    if (!text) return std::nullopt;
    return unicode::trim_whitespace(*text);
}

template <class F>
void for_each_view(const XmlRuleContext& ctx, F&& f) {
    // Files without a document are passed over. A `return` inside the callback only ends the work
    // on the current view; the loop goes on with the next one.
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const auto& [record, arch] : view_arch_fields(file)) f(file, *record, *arch);
    }
}

// `company_registry` is in both lists, the other two names only in the partner's.
constexpr std::string_view PARTNER_REMOVED[] = {"company_type", "company_name", "company_registry"};
constexpr std::string_view COMPANY_REMOVED[] = {"company_registry"};

}  // namespace

// Knows one name more than bank_xml_new_name(). The XML checks below call that function directly,
// so they do not react to `retrieve_acc_type`.
std::optional<std::string_view> bank_field_new_name(std::string_view name) {
    if (name == "retrieve_acc_type") return "retrieve_account_type";
    return bank_xml_new_name(name);
}

// Gives one deletion per matching attribute, and an empty list when the filter has none. The
// ranges index into `text`, so it must be the source the node was parsed from.
std::vector<Edit> date_range_removals(std::string_view text, const xml::Node& filter) {
    std::vector<Edit> out;
    for (const xml::Attribute& a : filter.attributes()) {
        if (a.qualified_name != "start_month" && a.qualified_name != "end_month" &&
            a.qualified_name != "start_year" && a.qualified_name != "end_year")
            continue;
        // The whitespace before the attribute goes with it, so `<filter name="d"
        // start_month="-2"/>` becomes `<filter name="d"/>`. The walk stops at the previous
        // attribute's closing quote, so the edits for neighbouring attributes touch but do not
        // overlap. Testing `start > 0` first keeps the index from going below zero.
        std::uint64_t start = a.range.start;
        while (start > 0) {
            char c = text[start - 1];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            --start;
        }
        out.push_back(Edit{"", std::nullopt, start, a.range.end});
    }
    return out;
}

void check_upgrade_filter_date_range(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U2010");
    for_each_view(ctx, [&](const XmlFile& file, const xml::Node&, const xml::Node& arch) {
        for (const xml::Node& el : arch.subtree()) {
            if (!el.is_element("filter")) continue;
            // All attributes of one filter share a single diagnostic and a single fix, so they are
            // removed together.
            auto edits = date_range_removals(file.text, el);
            if (edits.empty()) continue;
            auto& d = report_xml(out, rule, file, anchor_offset(file.text, el),
                                 "Filter date range attributes were removed in Odoo 20.0");
            d.fix = Fix{"Remove the attributes", std::move(edits), true};
        }
    });
}

// Reports without a fix. `date_delay` names a field with a duration and `date_stop` one with an
// end date, so the old value cannot just move to the other attribute.
void check_upgrade_calendar_date_delay(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U2011");
    for_each_view(ctx, [&](const XmlFile& file, const xml::Node&, const xml::Node& arch) {
        for (const xml::Node& el : arch.subtree())
            if (el.is_element("calendar") && el.has_attribute("date_delay"))
                report_xml(out, rule, file, anchor_offset(file.text, el),
                           "`date_delay` was removed from calendar views in Odoo 20.0; use `date_stop`");
    });
}

// Works in two passes over each file: first the data records of `res.partner.bank`, where the
// field name must match exactly, then the views of that model, where a name may also be buried in
// an xpath expression.
void check_upgrade_bank_account_fields(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U2012");
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const xml::Node* record : data_elements(file, {"record"})) {
            if (record->attribute_value("model") != "res.partner.bank") continue;
            for (const xml::Node& field : record->child_elements("field")) {
                const xml::Attribute* name = field.attribute("name");
                if (!name) continue;
                auto new_name = bank_xml_new_name(name->value);
                if (!new_name) continue;
                auto& d = report_xml(out, rule, file, anchor_offset(file.text, field),
                                     fmt::format("`{}` is `{}` since Odoo 20.0", name->value, *new_name));
                // The edit covers only the value between the quotes, so `name="acc_number"` keeps
                // its quotes and becomes `name="account_number"`.
                d.fix = Fix{fmt::format("Use `{}`", *new_name),
                            {Edit{std::string(*new_name), std::nullopt, name->value_range.start,
                                  name->value_range.end}},
                            true};
            }
        }
        for (const auto& [record, arch] : view_arch_fields(file)) {
            if (view_model(*record) != "res.partner.bank") continue;
            for (const xml::Node& el : arch->subtree()) {
                // The arch field itself is let through without the embedded view test, which is
                // meant for elements below it.
                if (&el != arch && upgrade::in_embedded_view(el, *arch)) continue;  // another model's fields
                // A `field` element must carry exactly an old name. An xpath `expr` such as
                // `//field[@name='acc_number']/..` only has to contain one, hence the expression
                // search.
                const xml::Attribute* attribute = nullptr;
                if (el.is_element("field")) {
                    const xml::Attribute* name = el.attribute("name");
                    if (name && bank_xml_new_name(name->value)) attribute = name;
                } else if (el.is_element("xpath")) {
                    const xml::Attribute* expr = el.attribute("expr");
                    if (expr && bank_field_names().matches(expr->value)) attribute = expr;
                }
                if (!attribute) continue;
                auto& d = report_xml(out, rule, file, anchor_offset(file.text, el),
                                     "Bank account fields were renamed in Odoo 20.0");
                // Renames in the source slice and not in the parsed value, so character references
                // elsewhere in the attribute stay as they were written.
                std::string_view raw = std::string_view(file.text).substr(attribute->value_range.start,
                                                                          attribute->value_range.size());
                std::string renamed = rename_bank_fields(raw);
                // A name can match in the parsed value yet be spelled differently in the source,
                // for instance with a character reference. The slice then comes back unchanged and
                // the diagnostic carries no fix.
                if (renamed != raw)
                    d.fix = Fix{"Use the new field names",
                                {Edit{renamed, std::nullopt, attribute->value_range.start,
                                      attribute->value_range.end}},
                                true};
            }
        }
    }
}

void check_upgrade_partner_company_fields(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U2013");
    for_each_view(ctx, [&](const XmlFile& file, const xml::Node& record, const xml::Node& arch) {
        auto model = view_model(record);
        // Stays a view on one of the constant lists above. Views of other models, or with no
        // readable model, leave the callback here, so `model` holds a value from this point on.
        std::span<const std::string_view> removed;
        if (model == "res.partner")
            removed = PARTNER_REMOVED;
        else if (model == "res.company")
            removed = COMPANY_REMOVED;
        else
            return;
        for (const xml::Node& el : arch.descendants()) {
            if (!el.is_element("field")) continue;
            auto name = el.attribute_value("name");
            if (!name || std::find(removed.begin(), removed.end(), *name) == removed.end()) continue;
            // A `field` element between this one and the arch means that it sits in the subview of
            // a relational field and belongs to another model: `company_name` in a list inside
            // `child_ids` is skipped. The walk has to stop before the arch, which is a `field`
            // element too and would make everything look nested.
            bool nested = false;
            for (const xml::Node* p = el.parent_element(); p && p != &arch; p = p->parent_element())
                nested = nested || p->is_element("field");
            if (nested) continue;
            report_xml(out, rule, file, anchor_offset(file.text, el),
                       fmt::format("`{}.{}` was removed in Odoo 20.0", *model, *name));
        }
    });
}

}  // namespace vesk::v20
