/*
 * Ties each module rule code to the function that checks it, wrapped as a ModuleCheck or a
 * PythonCheck. check_csv_files stands under both MOD003 and MOD004 because it reports both.
 */
#include "rules/module/module_rules.hpp"

namespace vesk {

std::span<const RuleBinding> module_rule_bindings() {
    // Static storage keeps the array alive after the return, which the span needs.
    static const RuleBinding bindings[] = {
        {"MOD001", ModuleCheck{&check_manifest_syntax_error}},
        {"MOD002", ModuleCheck{&check_file_not_used}},
        {"MOD003", ModuleCheck{&check_csv_files}},
        {"MOD004", ModuleCheck{&check_csv_files}},
        {"MOD005", ModuleCheck{&check_prefer_readme_rst}},
        {"MOD006", ModuleCheck{&check_weblate_component_too_long}},
        {"MOD007", PythonCheck{&check_unused_logger}},
        {"MOD008", PythonCheck{&check_use_header_comments}},
        {"MOD009", PythonCheck{&check_field_string_redundant}},
        {"ODOO002", ModuleCheck{&check_module_unwanted_file}},
        {"ODOO003", ModuleCheck{&check_module_large_file}},
    };
    return bindings;
}

}  // namespace vesk
