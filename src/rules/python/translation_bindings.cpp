/*
 * Ties rule codes to the functions that check for them and hands the table out as one read-only
 * span.
 */
#include "rules/python/format_strings.hpp"
#include "rules/python/translation_rules.hpp"

namespace vesk::pyrules {

namespace {

// A row's code should agree with the one its check looks up for itself:
// check_translation_contains_variable, for instance, asks rule_by_code for "W8115".
const RuleBinding TRANSLATION_BINDINGS[] = {
    {"W8301", PythonCheck{check_translation_not_lazy}},
    {"W8302", PythonCheck{check_translation_format_interpolation}},
    {"W8303", PythonCheck{check_translation_fstring_interpolation}},
    {"E8300", PythonCheck{check_translation_unsupported_format}},
    {"E8301", PythonCheck{check_translation_format_truncated}},
    {"E8305", PythonCheck{check_translation_too_many_args}},
    {"E8306", PythonCheck{check_translation_too_few_args}},
    {"W8115", PythonCheck{check_translation_contains_variable}},
    {"W8120", PythonCheck{check_translation_positional_used}},
    {"C8107", PythonCheck{check_translation_required}},
    {"E8151", PythonCheck{check_translation_injection}},
    {"W8103", PythonCheck{check_translation_field}},
    {"W8161", PythonCheck{check_prefer_env_translation}},
    {"E8102", PythonCheck{check_invalid_commit}},
    {"E8103", PythonCheck{check_sql_injection}},
};

}  // namespace

// The span refers to an array with static storage, so it stays valid until the program ends.
std::span<const RuleBinding> python_translation_rule_bindings() { return TRANSLATION_BINDINGS; }

}  // namespace vesk::pyrules
