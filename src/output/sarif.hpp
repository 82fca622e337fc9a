#pragma once
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/diagnostic.hpp"
#include "linter/rule_markdown.hpp"

namespace vesk {

// The published SARIF 2.1.0 schema, written as the log's "$schema".
inline constexpr std::string_view SARIF_SCHEMA_URI = "https://json.schemastore.org/sarif-2.1.0.json";
// The program's version, as the command line reports it.
inline constexpr std::string_view PROGRAM_VERSION = VESK_VERSION;

// One SARIF 2.1.0 log: a single run whose driver describes every registry
// rule in registry order, and one result per diagnostic, in order.
nlohmann::json render_sarif(std::span<const Diagnostic> diagnostics);

}  // namespace vesk
