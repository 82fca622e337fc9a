#include "linter/rule_bindings.hpp"

namespace vesk {

std::span<const RuleBinding> xml_rule_bindings();

// Each rule family exposes its bindings; add a family here when it lands.
std::vector<std::span<const RuleBinding>> rule_families() {
    return {
        xml_rule_bindings(),
    };
}

}  // namespace vesk
