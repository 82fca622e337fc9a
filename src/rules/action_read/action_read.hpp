#pragma once
// ODOO014 action-read: `env.ref(...).read()` on an action record.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "checker/registry.hpp"
#include "python/ast.hpp"

namespace vesk {
class Checker;
struct PythonRuleContext;
}  // namespace vesk

namespace vesk::action_read {

// What an `<env>.ref("xml.id")` call gives.
struct EnvRef {
    std::string receiver_text;  // `self.env`
    std::string literal_text;   // `"sale.action_orders"`, prefix and quotes included
    std::string xml_id;         // `sale.action_orders`
};

// The `<env>.ref("...")` call an expression is, if any.
std::optional<EnvRef> env_ref_call(const py::Expr* expr, std::string_view source);

// The fix that turns `R.read()[0]` (at `subscript`) into `_for_xml_id`, and
// deletes the `env.ref` assignment line when `delete_line` is set.
Fix for_xml_id_fix(const EnvRef& ref, py::Range subscript, std::optional<py::Range> delete_line);

void check_action_read(const PythonRuleContext& ctx, Checker& checker);

std::span<const RuleBinding> action_read_rule_bindings();

}  // namespace vesk::action_read
