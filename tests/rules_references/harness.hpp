#pragma once
// Runs one Python rule on an in-memory text (no module) and applies fixes.
#include "support/rule_fixtures.hpp"

namespace vesk::xref_testing {

inline std::vector<Diagnostic> run_python_rule(std::string_view code, std::string_view source) {
    return testing::pyfixtures::run_python_rule(code, source, {.path = "m/models/a.py"});
}

using testing::apply_fix;
using testing::describe;

}  // namespace vesk::xref_testing
