#pragma once
// Translation call rules (W8115, W8120), translation requirement rules
// (C8107, E8151, W8103), the environment translation rule (W8161) and the
// SQL rules (E8102, E8103), with the helpers they share.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "checker/registry.hpp"
#include "python/ast.hpp"
#include "python/imports.hpp"
#include "rules/python/scoped_visitor.hpp"

namespace vesk {
class Checker;
struct PythonRuleContext;
}  // namespace vesk

namespace vesk::pyrules {

// Calls of `_` or `_lt` (plain or as an attribute such as `self.env._`)
// with at least one positional argument, in walk order.
std::vector<const py::Call*> collect_translation_calls(py::Body body);

// An expression on one line: a string literal as its Python repr, anything
// else as its source text with the line breaks and the indentation of the
// continuation lines taken out.
std::string display_text(std::string_view source, const py::Expr* expr);

// Whether `self` at a node (given the parents there) is the record of a
// model method.
bool enclosing_model_method(std::span<const py::ImportBinding> imports, Parents parents);
// The model method whose record `self` is at that node, or null.
const py::FunctionDef* model_method_at(std::span<const py::ImportBinding> imports, Parents parents);

// The environment's translation function that code can call at a point of
// a file: "self.env._" in a model method (`model_method`), and in a method
// of a class that has an `env`; "request.env._" in a controller; "env._"
// where a name `env` is bound; empty where no environment is at hand.
struct EnvTranslation {
    std::string_view function;
    bool model_method = false;
};

class EnvTranslationPlaces {
public:
    EnvTranslationPlaces(const PythonRuleContext& ctx, std::span<const py::ImportBinding> imports, py::Body body);
    // At `offset`, with the parents of the node there.
    EnvTranslation at(Parents parents, std::uint32_t offset) const;

private:
    bool has_env(const py::ClassDef& cls, int depth) const;

    std::span<const py::ImportBinding> imports_;
    py::Body body_;
    bool controllers_folder_;
    bool tests_folder_;
    mutable std::optional<std::vector<const py::ClassDef*>> classes_;  // the file's, once asked
};

// The dotted text of what an attribute is taken from, cut at the first node
// that is neither an attribute nor a name: `self.env.cr.commit` gives
// "self.env.cr", `foo().cr.commit` "cr", `a[0].commit` "".
std::string receiver_dotted_name(const py::Attribute& attr);

void check_translation_contains_variable(const PythonRuleContext& ctx, Checker& checker);  // W8115
void check_translation_positional_used(const PythonRuleContext& ctx, Checker& checker);    // W8120
void check_translation_required(const PythonRuleContext& ctx, Checker& checker);           // C8107
void check_translation_injection(const PythonRuleContext& ctx, Checker& checker);          // E8151
void check_translation_field(const PythonRuleContext& ctx, Checker& checker);              // W8103
void check_prefer_env_translation(const PythonRuleContext& ctx, Checker& checker);         // W8161
void check_invalid_commit(const PythonRuleContext& ctx, Checker& checker);                 // E8102
void check_sql_injection(const PythonRuleContext& ctx, Checker& checker);                  // E8103

// The bindings of the format string, translation and SQL rules.
std::span<const RuleBinding> python_translation_rule_bindings();

}  // namespace vesk::pyrules
