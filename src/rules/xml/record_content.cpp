// Content of view, group and user records that the framework ignores,
// refuses or acts on unexpectedly.

#include <fmt/format.h>

#include "rules/xml/framework.hpp"
#include "rules/xml/rules.hpp"

namespace vesk {

// Looks for `tree` elements at any depth below a view record and reports each once, with all its
// deprecated attributes in one message.
void check_xml_deprecated_tree_attribute(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML014");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        const xml::Node* root = odoo_root(doc);
        if (!root) continue;
        for (const xml::Node& record : view_records({"record", "menuitem"}, root->descendants())) {
            for (const xml::Node& tree : tagged_elements({"tree"}, record.descendants())) {
                std::string names;
                // The fixed order of this list decides the message: a tree with `string` and
                // `colors`, in either order, gives `<tree colors,string=...`.
                for (std::string_view n : {"colors", "fonts", "string"})
                    if (tree.has_attribute(n)) {
                        if (!names.empty()) names += ',';
                        names += n;
                    }
                if (names.empty()) continue;
                report_xml(out, rule, *doc.file, anchor_offset(doc.text(), tree),
                           fmt::format("Deprecated \"<tree {}=...\"", names));
            }
        }
    }
}

// Tests the root for `odoo` itself instead of going through `odoo_root` as the other rules here
// do, and takes only `record` elements, not `menuitem`.
void check_xml_deprecated_res_groups_category_id(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML016");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        const xml::Node* root = doc.root_element();
        if (!root || !root->is_element("odoo")) continue;
        std::string_view text = doc.text();
        for (const xml::Node& group : group_records({"record"}, root->descendants())) {
            // Only direct child fields are examined, and every `category_id` among them is
            // reported with its own removal.
            for (const xml::Node& field : group.child_elements("field")) {
                if (field.attribute_value("name") != "category_id") continue;
                auto& d = report_xml(out, rule, *doc.file, anchor_offset(text, field),
                                     "Deprecated `<field name=\"category_id\"` of `res.groups` removed in Odoo 19.0");
                // The fix deletes the whole field element, so it is marked unsafe and the editor's
                // quick fix asks for a review.
                d.fix = Fix{"Remove `category_id`", {removal_edit(text, field.range().start, field.range().end)}, false};
            }
        }
    }
}

// Reports user records that set a name but do not mention the `no_reset_password` key in their
// context.
void check_xml_create_user_wo_reset_password(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML019");
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        const xml::Node* root = odoo_root(doc);
        if (!root) continue;
        for (const xml::Node& user : user_records({"record", "menuitem"}, root->descendants())) {
            // A record with no `name` field is passed over, whatever its context.
            if (!find_field_child(user, "name")) continue;
            // The context is searched as plain text and not evaluated: the key's presence is
            // enough to pass the record. A missing attribute reads as empty text and is therefore
            // reported.
            if (user.attribute_value("context").value_or("").find("no_reset_password") != std::string_view::npos) continue;
            report_xml(out, rule, *doc.file, anchor_offset(doc.text(), user),
                       "record res.users without `context=\"{'no_reset_password': True}\"`");
        }
    }
}

}  // namespace vesk
