#include "rules/python/python_rules.hpp"

namespace vesk {

namespace {

const RuleBinding BINDINGS[] = {
    {"C8108", PythonCheck{check_method_compute}},
    {"C8109", PythonCheck{check_method_search}},
    {"C8110", PythonCheck{check_method_inverse}},
    {"E8147", PythonCheck{check_inheritable_method_string}},
    {"E8148", PythonCheck{check_inheritable_method_lambda}},
    {"W8111", PythonCheck{check_renamed_field_parameter}},
    {"W8113", PythonCheck{check_attribute_string_redundant}},
};

}  // namespace

std::span<const RuleBinding> python_rule_bindings() { return BINDINGS; }

}  // namespace vesk
