#include "linter/rule_bindings.hpp"

namespace vesk {

// Each rule family exposes its bindings; add a family here when it lands.
std::vector<std::span<const RuleBinding>> rule_families() {
    return {};
}

}  // namespace vesk
