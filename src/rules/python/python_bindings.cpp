/*
 * Ties rule codes to the check functions that report them and hands the table out as one span.
 * Each code stands once, and the array has static storage, so a caller may keep the span instead
 * of copying it. The checks for W8163, W8164 and W8165 look up their rule by the same text when
 * they run, so a changed code must change in both places.
 */
#include "rules/python/python_rules.hpp"

namespace vesk::pyrules {

namespace {

// The letter is part of the code: C8110 and W8110 are different rules, and so are C8113 and W8113.
const RuleBinding PYTHON_BINDINGS[] = {
    {"C8108", PythonCheck{check_method_compute}},
    {"C8109", PythonCheck{check_method_search}},
    {"C8110", PythonCheck{check_method_inverse}},
    {"E8147", PythonCheck{check_inheritable_method_string}},
    {"E8148", PythonCheck{check_inheritable_method_lambda}},
    {"W8111", PythonCheck{check_renamed_field_parameter}},
    {"W8113", PythonCheck{check_attribute_string_redundant}},
    {"C8113", PythonCheck{check_no_wizard_in_models}},
    {"E8146", PythonCheck{check_deprecated_name_get}},
    {"W8105", PythonCheck{check_attribute_deprecated}},
    {"W8160", PythonCheck{check_deprecated_odoo_model_method}},
    {"W8163", PythonCheck{check_no_search_all}},
    {"W8164", PythonCheck{check_super_method_mismatch}},
    {"W8165", PythonCheck{check_deprecated_self_cr}},
    {"W8116", PythonCheck{check_print_used}},
    {"W8138", PythonCheck{check_except_pass}},
    {"W8202", PythonCheck{check_use_vim_comment}},
    {"R8101", PythonCheck{check_odoo_exception_warning}},
    {"W8150", PythonCheck{check_odoo_addons_relative_import}},
    {"E8130", PythonCheck{check_test_folder_imported}},
    {"W8155", PythonCheck{check_bad_builtin_groupby}},
    {"W8106", PythonCheck{check_method_required_super}},
    {"W8107", PythonCheck{check_prohibited_method_override}},
    {"W8110", PythonCheck{check_missing_return}},
    {"E8135", PythonCheck{check_no_write_in_compute}},
    {"E8140", PythonCheck{check_no_raise_unlink}},
    {"E8106", PythonCheck{check_external_request_timeout}},
    {"W8121", PythonCheck{check_context_overridden}},
    {"E8149", PythonCheck{check_deprecated_inselect_operator}},
};

}  // namespace

std::span<const RuleBinding> python_rule_bindings() { return PYTHON_BINDINGS; }

}  // namespace vesk::pyrules
