/*
 * Ties the rule codes U2001 to U2030 to the functions that carry them out. Each entry wraps its
 * check in a type for manifest, XML or Python input. The table is private to this file and leaves
 * it only as a span, through a single function.
 */
#include "rules/upgrade/v20/v20_rules.hpp"

namespace vesk {

namespace {

using namespace v20;

// The wrapper has to fit the signature of the check. A check may also look up its descriptor by
// the same code, as check_upgrade_config_parameter does with U2017, so change both places
// together.
const RuleBinding V20_BINDINGS[] = {
    {"U2001", ManifestCheck{check_upgrade_ir_model_access_csv}},
    {"U2002", XmlCheck{check_upgrade_ir_access_records}},
    {"U2003", XmlCheck{check_upgrade_t_esc_t_raw}},
    {"U2004", XmlCheck{check_upgrade_t_call_body}},
    {"U2005", XmlCheck{check_upgrade_t_call_options}},
    {"U2006", XmlCheck{check_upgrade_base64_file_field}},
    {"U2007", XmlCheck{check_upgrade_attachment_datas_xml}},
    {"U2008", XmlCheck{check_upgrade_report_file}},
    {"U2009", XmlCheck{check_upgrade_font_awesome}},
    {"U2010", XmlCheck{check_upgrade_filter_date_range}},
    {"U2011", XmlCheck{check_upgrade_calendar_date_delay}},
    {"U2012", XmlCheck{check_upgrade_bank_account_fields}},
    {"U2013", XmlCheck{check_upgrade_partner_company_fields}},
    {"U2014", XmlCheck{check_upgrade_widget_renames}},
    {"U2015", ManifestCheck{check_upgrade_jquery_bundle}},
    {"U2016", ManifestCheck{check_upgrade_manifest_init_xml}},
    {"U2017", PythonCheck{check_upgrade_config_parameter}},
    {"U2018", PythonCheck{check_upgrade_attachment_datas}},
    {"U2019", PythonCheck{check_upgrade_ir_access_models}},
    {"U2020", PythonCheck{check_upgrade_removed_access_methods}},
    {"U2021", PythonCheck{check_upgrade_read_group_signature}},
    {"U2022", PythonCheck{check_upgrade_registry_clear_cache}},
    {"U2023", PythonCheck{check_upgrade_ormcache_import}},
    {"U2024", PythonCheck{check_upgrade_http_imports}},
    {"U2025", PythonCheck{check_upgrade_tools_imports}},
    {"U2026", PythonCheck{check_upgrade_bank_account_fields_python}},
    {"U2027", PythonCheck{check_upgrade_partner_company_fields_python}},
    {"U2028", PythonCheck{check_upgrade_self_writeable_fields}},
    {"U2029", PythonCheck{check_upgrade_inherit_read}},
    {"U2030", PythonCheck{check_upgrade_test_classes}},
};

}  // namespace

// The span refers to the static table and copies nothing, so it stays valid for the whole run.
std::span<const RuleBinding> upgrade_v20_rule_bindings() { return V20_BINDINGS; }

}  // namespace vesk
