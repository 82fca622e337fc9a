#pragma once
// The upgrade rules of Odoo 20.0 (codes U2001 to U2030): manifests, data
// files, QWeb templates, views and Python code.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "checker/contexts.hpp"
#include "checker/registry.hpp"
#include "python/ast.hpp"
#include "xmlparse/xml.hpp"

namespace vesk {
class Checker;
}

namespace vesk::v20 {

// Manifest and data files.
void check_upgrade_ir_model_access_csv(const ManifestRuleContext& ctx, Checker& checker);  // U2001
void check_upgrade_ir_access_records(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);  // U2002
void check_upgrade_base64_file_field(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);  // U2006
void check_upgrade_attachment_datas_xml(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);  // U2007
void check_upgrade_report_file(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);  // U2008
void check_upgrade_jquery_bundle(const ManifestRuleContext& ctx, Checker& checker);  // U2015
void check_upgrade_manifest_init_xml(const ManifestRuleContext& ctx, Checker& checker);  // U2016

// QWeb templates.
void check_upgrade_t_esc_t_raw(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);  // U2003
void check_upgrade_t_call_body(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);  // U2004
void check_upgrade_t_call_options(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);  // U2005
void check_upgrade_font_awesome(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);  // U2009
void check_upgrade_widget_renames(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);  // U2014

// The `t-set` names of a `t-call` body that the rest of the call never
// mentions (`call_text` is the call element's whole source text, which
// starts at `call_start` in the file).
std::vector<std::string> unreferenced_t_sets(std::span<const xml::Node* const> t_sets, std::string_view call_text,
                                             std::uint32_t call_start);

// View attributes and removed fields.
void check_upgrade_filter_date_range(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);  // U2010
void check_upgrade_calendar_date_delay(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);  // U2011
void check_upgrade_bank_account_fields(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);  // U2012
void check_upgrade_partner_company_fields(const XmlRuleContext& ctx, std::vector<Diagnostic>& out);  // U2013

// Deleting edits of a filter's date-range attributes, each with the blanks
// before it, in attribute order.
std::vector<Edit> date_range_removals(std::string_view text, const xml::Node& filter);

// Python imports.
void check_upgrade_ormcache_import(const PythonRuleContext& ctx, Checker& checker);  // U2023
void check_upgrade_http_imports(const PythonRuleContext& ctx, Checker& checker);  // U2024
void check_upgrade_tools_imports(const PythonRuleContext& ctx, Checker& checker);  // U2025
void check_upgrade_test_classes(const PythonRuleContext& ctx, Checker& checker);  // U2030

using NewModuleLookup = std::function<std::optional<std::string_view>(std::string_view)>;
// The statement split into one import for the names that stay and one per
// new module, in the statement's column; none when nothing moves or the
// statement does not start its line.
std::optional<Edit> rewrite_import_from(std::string_view source, const py::ImportFrom& stmt,
                                        const NewModuleLookup& new_module);
std::optional<std::string_view> http_new_module(std::string_view name);
std::optional<std::string_view> tools_new_module(std::string_view name);

// Python API changes.
void check_upgrade_config_parameter(const PythonRuleContext& ctx, Checker& checker);  // U2017
void check_upgrade_attachment_datas(const PythonRuleContext& ctx, Checker& checker);  // U2018
void check_upgrade_removed_access_methods(const PythonRuleContext& ctx, Checker& checker);  // U2020
void check_upgrade_read_group_signature(const PythonRuleContext& ctx, Checker& checker);  // U2021
void check_upgrade_registry_clear_cache(const PythonRuleContext& ctx, Checker& checker);  // U2022

// Python names and attributes.
void check_upgrade_ir_access_models(const PythonRuleContext& ctx, Checker& checker);  // U2019
void check_upgrade_bank_account_fields_python(const PythonRuleContext& ctx, Checker& checker);  // U2026
void check_upgrade_partner_company_fields_python(const PythonRuleContext& ctx, Checker& checker);  // U2027
void check_upgrade_self_writeable_fields(const PythonRuleContext& ctx, Checker& checker);  // U2028
void check_upgrade_inherit_read(const PythonRuleContext& ctx, Checker& checker);  // U2029

// New name of a renamed `res.partner.bank` field or method, else none.
std::optional<std::string_view> bank_field_new_name(std::string_view name);

}  // namespace vesk::v20

namespace vesk {
std::span<const RuleBinding> upgrade_v20_rule_bindings();
}
