#pragma once
// Entry functions of the Python rules (kind Python), one per code; each
// takes the file's context and its Checker.
#include <span>
#include <string>
#include <vector>

#include "checker/registry.hpp"
#include "python/ast.hpp"

namespace vesk {
class Checker;
struct PythonRuleContext;
}  // namespace vesk

namespace vesk::pyrules {

// Field method references.
void check_method_compute(const PythonRuleContext& ctx, Checker& checker);               // C8108
void check_method_search(const PythonRuleContext& ctx, Checker& checker);                // C8109
void check_method_inverse(const PythonRuleContext& ctx, Checker& checker);               // C8110
void check_inheritable_method_string(const PythonRuleContext& ctx, Checker& checker);    // E8147
void check_inheritable_method_lambda(const PythonRuleContext& ctx, Checker& checker);    // E8148
// Field parameters and labels.
void check_renamed_field_parameter(const PythonRuleContext& ctx, Checker& checker);      // W8111
void check_attribute_string_redundant(const PythonRuleContext& ctx, Checker& checker);   // W8113
// Model classes.
void check_no_wizard_in_models(const PythonRuleContext& ctx, Checker& checker);          // C8113
void check_deprecated_name_get(const PythonRuleContext& ctx, Checker& checker);          // E8146
void check_attribute_deprecated(const PythonRuleContext& ctx, Checker& checker);         // W8105
void check_deprecated_odoo_model_method(const PythonRuleContext& ctx, Checker& checker); // W8160
// Searches, super calls and cursors.
void check_no_search_all(const PythonRuleContext& ctx, Checker& checker);                // W8163
void check_super_method_mismatch(const PythonRuleContext& ctx, Checker& checker);        // W8164
void check_deprecated_self_cr(const PythonRuleContext& ctx, Checker& checker);           // W8165
// Print, except-pass, vim comments.
void check_print_used(const PythonRuleContext& ctx, Checker& checker);                   // W8116
void check_except_pass(const PythonRuleContext& ctx, Checker& checker);                  // W8138
void check_use_vim_comment(const PythonRuleContext& ctx, Checker& checker);              // W8202
// Imports.
void check_odoo_exception_warning(const PythonRuleContext& ctx, Checker& checker);       // R8101
void check_odoo_addons_relative_import(const PythonRuleContext& ctx, Checker& checker);  // W8150
void check_test_folder_imported(const PythonRuleContext& ctx, Checker& checker);         // E8130
void check_bad_builtin_groupby(const PythonRuleContext& ctx, Checker& checker);          // W8155
// Method overrides.
void check_method_required_super(const PythonRuleContext& ctx, Checker& checker);        // W8106
void check_prohibited_method_override(const PythonRuleContext& ctx, Checker& checker);   // W8107
void check_missing_return(const PythonRuleContext& ctx, Checker& checker);               // W8110
// Model method bodies.
void check_no_write_in_compute(const PythonRuleContext& ctx, Checker& checker);          // E8135
void check_no_raise_unlink(const PythonRuleContext& ctx, Checker& checker);              // E8140
// Calls and literals.
void check_external_request_timeout(const PythonRuleContext& ctx, Checker& checker);     // E8106
void check_context_overridden(const PythonRuleContext& ctx, Checker& checker);           // W8121
void check_deprecated_inselect_operator(const PythonRuleContext& ctx, Checker& checker); // E8149

// Helpers of the rules above that other rules may share.
bool has_return_or_yield(const py::FunctionDef& def);                     // a return or yield outside nested scopes
class FieldDeclarations;
std::vector<std::string> compute_method_names(const py::ClassDef& cls,
                                              const FieldDeclarations& decls);  // `compute=` names of its field declarations

// The bindings of the Python rules above.
std::span<const RuleBinding> python_rule_bindings();

}  // namespace vesk::pyrules
