#pragma once
// Entry functions of the XML data, view and QWeb rules.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "checker/contexts.hpp"
#include "checker/registry.hpp"

namespace vesk {

void check_xml_syntax_error(const XmlRuleContext& context, std::vector<Diagnostic>& out);                   // XML001
void check_xml_header(const XmlRuleContext& context, std::vector<Diagnostic>& out);                         // XML002, XML003
void check_xml_record_missing_id(const XmlRuleContext& context, std::vector<Diagnostic>& out);              // XML004
void check_xml_duplicate_record_id(const XmlRuleContext& context, std::vector<Diagnostic>& out);            // XML005
void check_xml_duplicate_fields(const XmlRuleContext& context, std::vector<Diagnostic>& out);               // XML006
void check_xml_duplicate_template_id(const XmlRuleContext& context, std::vector<Diagnostic>& out);          // XML007
void check_xml_redundant_module_name(const XmlRuleContext& context, std::vector<Diagnostic>& out);          // XML008
void check_xml_tag_position(const XmlRuleContext& context, std::vector<Diagnostic>& out);                   // XML009
void check_xml_deprecated_data_node(const XmlRuleContext& context, std::vector<Diagnostic>& out);           // XML010
void check_xml_deprecated_openerp_node(const XmlRuleContext& context, std::vector<Diagnostic>& out);        // XML011
void check_xml_deprecated_qweb_directive(const XmlRuleContext& context, std::vector<Diagnostic>& out);      // XML012
void check_xml_deprecated_qweb_directive_15(const XmlRuleContext& context, std::vector<Diagnostic>& out);   // XML013
void check_xml_deprecated_tree_attribute(const XmlRuleContext& context, std::vector<Diagnostic>& out);      // XML014
void check_xml_deprecated_oe_chatter(const XmlRuleContext& context, std::vector<Diagnostic>& out);          // XML015
void check_xml_deprecated_res_groups_category_id(const XmlRuleContext& context, std::vector<Diagnostic>& out);  // XML016
void check_xml_view_dangerous_replace_low_priority(const XmlRuleContext& context, std::vector<Diagnostic>& out);  // XML017
void check_xml_dangerous_qweb_replace_low_priority(const XmlRuleContext& context, std::vector<Diagnostic>& out);  // XML018
void check_xml_create_user_wo_reset_password(const XmlRuleContext& context, std::vector<Diagnostic>& out);  // XML019
void check_xml_not_valid_char_link(const XmlRuleContext& context, std::vector<Diagnostic>& out);            // XML020
void check_xml_xpath_translatable_item(const XmlRuleContext& context, std::vector<Diagnostic>& out);        // XML021
void check_xml_oe_structure_missing_id(const XmlRuleContext& context, std::vector<Diagnostic>& out);        // XML022
void check_xml_field_without_eval(const XmlRuleContext& context, std::vector<Diagnostic>& out);             // XML023, XML024
void check_xml_bootstrap4_class(const XmlRuleContext& context, std::vector<Diagnostic>& out);               // XML101
void check_xml_bootstrap4_removed_class(const XmlRuleContext& context, std::vector<Diagnostic>& out);       // XML102

// Known boolean and numeric fields of the framework's models.
bool is_boolean_field(std::string_view model, std::string_view field);
bool is_numeric_field(std::string_view model, std::string_view field);
// Words capitalised: a letter after a letter lower-cased, others upper-cased.
std::string title_case(std::string_view text);

// The bindings of the XML rule family.
std::span<const RuleBinding> xml_rule_bindings();

}  // namespace vesk
