// Record ids: missing, repeating the module name, defined twice; fields set
// twice in one record.

#include <fmt/format.h>

#include <map>

#include "rules/xml/framework.hpp"
#include "rules/xml/rules.hpp"

namespace vesk {

namespace {

// Places grouped by key, in the order the keys were first met.
class Groups {
public:
    // The size passed to `try_emplace` is the index the new group will get, so `emplace_back` must
    // follow each insertion to keep index and groups in step. Keys a, b, a give indexes 0 and 1
    // and the groups [a1, a2] and [b1]; for the second a the stored index 0 is used.
    void add(std::string key, XmlPlace place) {
        auto [it, inserted] = index_.try_emplace(std::move(key), groups_.size());
        if (inserted) groups_.emplace_back();
        groups_[it->second].push_back(place);
    }
    const std::vector<std::vector<XmlPlace>>& groups() const { return groups_; }

private:
    // Maps a key to its position in `groups_`. Groups are never removed or reordered, so a
    // position stays valid.
    std::map<std::string, std::size_t> index_;
    // Kept apart from the map, which sorts by key, so that reports follow the order in which keys
    // were met.
    std::vector<std::vector<XmlPlace>> groups_;
};

// Gives one diagnostic per repeated key, at the first place, and lists the others in the message:
// three equal ids make one report with two further places. `format` is checked only at run time
// and must suit two arguments, the id and that list.
void report_duplicates(std::vector<Diagnostic>& out, const RuleDescriptor& rule, const Groups& groups,
                       std::string_view format) {
    for (const auto& places : groups.groups()) {
        if (places.size() < 2) continue;
        const XmlPlace& first = places.front();
        auto id = first.node->attribute_value("id");
        std::string others = also_at_list(std::span<const XmlPlace>(places).subspan(1));
        report_xml(out, rule, *first.doc->file, anchor_offset(first.doc->text(), *first.node),
                   fmt::format(fmt::runtime(format), id ? *id : std::string_view("None"), others));
    }
}

}  // namespace

void check_xml_record_missing_id(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML004");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        const xml::Node* root = odoo_root(doc);
        if (!root) continue;
        for (const xml::Node& record : tagged_elements({"record", "menuitem"}, root->descendants())) {
            auto id = record.attribute_value("id");
            // An empty id is treated like a missing one.
            if (id && !id->empty()) continue;
            report_xml(out, rule, *doc.file, anchor_offset(doc.text(), record),
                       "Record has no id, add a unique one to create a new record, use an existing one to update it");
        }
    }
}

// Reports ids that repeat the name of the module they are in, and offers to drop that prefix.
void check_xml_redundant_module_name(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML008");
    std::string_view module = context.module.name;
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        const xml::Node* root = odoo_root(doc);
        if (!root) continue;
        for (const xml::Node& record : tagged_elements({"record", "menuitem"}, root->descendants())) {
            // The attribute itself is fetched, not just its value, because the fix needs the
            // value's source range.
            const xml::Attribute* id = record.attribute("", "id");
            if (!id) continue;
            std::string_view value = id->value;
            auto dot = value.find('.');
            if (dot == std::string_view::npos) continue;
            std::string_view prefix = value.substr(0, dot);
            std::string_view rest = value.substr(dot + 1);
            // In module `sale`, `sale.order_view` is reported with the rest `order_view`.
            // `other.order_view` names another module, and `sale.a.b` is left alone because a dot
            // would remain in the rest.
            if (prefix != module || rest.find('.') != std::string_view::npos) continue;
            auto& d = report_xml(out, rule, *doc.file, anchor_offset(doc.text(), record),
                                 fmt::format("Redundant module name `<{} id=\"{}\"`", record.local_name(), value));
            // `rest` is a view into the attribute value, so the edit takes its own copy. Only the
            // value's range is replaced.
            d.fix = Fix{fmt::format("Use `id=\"{}\"`", rest),
                        {Edit{std::string(rest), std::nullopt, id->value_range.start, id->value_range.end}},
                        true};
        }
    }
}

// One set of groups spans all documents, so an id repeated in another file is found too.
void check_xml_duplicate_record_id(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML005");
    XmlDocs docs(context);
    // Places hold the addresses of documents and nodes owned elsewhere, so `docs` has to stay
    // alive until the duplicates are reported.
    Groups groups;
    for (const XmlDoc& doc : docs) {
        // Must come before the grouping: a file that disables the rule then neither carries the
        // report nor shows up among the other places of a duplicate found elsewhere.
        if (doc.disabled->count(std::string(rule.name))) continue;
        const xml::Node* root = odoo_root(doc);
        if (!root) continue;
        for (const xml::Node& record : tagged_elements({"record", "menuitem"}, root->descendants()))
            groups.add(duplicate_key(doc, record), XmlPlace{&doc, &record});
    }
    report_duplicates(out, rule, groups, "Duplicate xml record id `{}` (also at {})");
}

// Works like XML005 on `template` elements, with separate groups, so a record and a template
// sharing an id are not matched here.
void check_xml_duplicate_template_id(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML007");
    XmlDocs docs(context);
    Groups groups;
    for (const XmlDoc& doc : docs) {
        if (doc.disabled->count(std::string(rule.name))) continue;
        const xml::Node* root = odoo_root(doc);
        if (!root) continue;
        for (const xml::Node& tmpl : tagged_elements({"template"}, root->descendants())) {
            auto id = tmpl.attribute_value("id");
            // Templates without an id are left out; otherwise they could be grouped as duplicates
            // of each other.
            if (!id || id->empty()) continue;
            groups.add(duplicate_key(doc, tmpl), XmlPlace{&doc, &tmpl});
        }
    }
    report_duplicates(out, rule, groups, "Duplicate xml template id `{}` (also at {})");
}

// Compares the direct child fields of one record by name.
void check_xml_duplicate_fields(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML006");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        const xml::Node* root = odoo_root(doc);
        if (!root) continue;
        for (const xml::Node& record : tagged_elements({"record", "menuitem"}, root->descendants())) {
            // Fresh for each record, since the same field in two records is no duplicate.
            Groups fields;
            // Fields without a name never enter a group, which is why the message can dereference
            // the name without a test.
            for (const xml::Node& field : record.child_elements("field"))
                if (auto name = field.attribute_value("name")) fields.add(std::string(*name), XmlPlace{&doc, &field});
            // Not passed to `report_duplicates`, because that prints the id of the first place and
            // here the field name is wanted.
            for (const auto& places : fields.groups()) {
                if (places.size() < 2) continue;
                const xml::Node& first = *places.front().node;
                report_xml(out, rule, *doc.file, anchor_offset(doc.text(), first),
                           fmt::format("Duplicate xml field `{}` (also at {})", *first.attribute_value("name"),
                                       also_at_list(std::span<const XmlPlace>(places).subspan(1))));
            }
        }
    }
}

}  // namespace vesk
