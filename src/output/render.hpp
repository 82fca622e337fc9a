#pragma once
#include <span>
#include <string>

#include "diagnostics/diagnostic.hpp"
#include "main/formats.hpp"

namespace vesk {

// The complete output text of one format for the final, sorted diagnostics.
std::string render_diagnostics(OutputFormat format, std::span<const Diagnostic> diagnostics);

}  // namespace vesk
