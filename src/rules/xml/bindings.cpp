/*
 * Ties the XML rule codes to the functions that carry them out and hands the table to callers as a
 * span. It holds no logic of its own; a check takes part through this table by having a row here.
 */
#include "rules/xml/rules.hpp"

namespace vesk {

namespace {

// A function can serve more than one code: check_xml_header stands for XML002 and XML003, and
// check_xml_field_without_eval for XML023 and XML024. Renaming or dropping such a function affects
// both rows.
const RuleBinding XML_BINDINGS[] = {
    {"XML001", XmlCheck{check_xml_syntax_error}},
    {"XML002", XmlCheck{check_xml_header}},
    {"XML003", XmlCheck{check_xml_header}},
    {"XML004", XmlCheck{check_xml_record_missing_id}},
    {"XML005", XmlCheck{check_xml_duplicate_record_id}},
    {"XML006", XmlCheck{check_xml_duplicate_fields}},
    {"XML007", XmlCheck{check_xml_duplicate_template_id}},
    {"XML008", XmlCheck{check_xml_redundant_module_name}},
    {"XML009", XmlCheck{check_xml_tag_position}},
    {"XML010", XmlCheck{check_xml_deprecated_data_node}},
    {"XML011", XmlCheck{check_xml_deprecated_openerp_node}},
    {"XML012", XmlCheck{check_xml_deprecated_qweb_directive}},
    {"XML013", XmlCheck{check_xml_deprecated_qweb_directive_15}},
    {"XML014", XmlCheck{check_xml_deprecated_tree_attribute}},
    {"XML015", XmlCheck{check_xml_deprecated_oe_chatter}},
    {"XML016", XmlCheck{check_xml_deprecated_res_groups_category_id}},
    {"XML017", XmlCheck{check_xml_view_dangerous_replace_low_priority}},
    {"XML018", XmlCheck{check_xml_dangerous_qweb_replace_low_priority}},
    {"XML019", XmlCheck{check_xml_create_user_wo_reset_password}},
    {"XML020", XmlCheck{check_xml_not_valid_char_link}},
    {"XML021", XmlCheck{check_xml_xpath_translatable_item}},
    {"XML022", XmlCheck{check_xml_oe_structure_missing_id}},
    {"XML023", XmlCheck{check_xml_field_without_eval}},
    {"XML024", XmlCheck{check_xml_field_without_eval}},
    {"XML101", XmlCheck{check_xml_bootstrap4_class}},
    {"XML102", XmlCheck{check_xml_bootstrap4_removed_class}},
};

}  // namespace

// The array has static storage, so callers may keep the span.
std::span<const RuleBinding> xml_rule_bindings() { return XML_BINDINGS; }

}  // namespace vesk
