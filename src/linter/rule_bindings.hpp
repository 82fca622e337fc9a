#pragma once
#include <span>
#include <vector>

#include "linter/registry.hpp"

namespace vesk {

// The entry functions of every rule family (the one list the registry is
// built from); see rule_bindings.cpp.
std::vector<std::span<const RuleBinding>> rule_families();

}  // namespace vesk
