#pragma once
#include <optional>
#include <string_view>

#include "manifest/manifest.hpp"

namespace vesk::manifest_detail {

// Parses a Python module that is exactly one expression statement holding a
// dict display of literals (as Python's literal evaluation accepts them) and
// returns that dict; none for anything else, syntax errors included.
std::optional<ManifestExpr> parse_literal_module(std::string_view text);

}  // namespace vesk::manifest_detail
