#include "rules/python/python_rules.hpp"

namespace vesk::pyrules {

namespace {

const RuleBinding BINDINGS[] = {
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
};

}  // namespace

std::span<const RuleBinding> python_rule_bindings() { return BINDINGS; }

}  // namespace vesk::pyrules
