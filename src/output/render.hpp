#pragma once
#include <span>
#include <string>

#include "diagnostics/diagnostic.hpp"
#include "output/output_format.hpp"

namespace vesk {

// The complete output text of one format for the final, sorted diagnostics.
std::string render_diagnostics(OutputFormat format, std::span<const Diagnostic> diagnostics);

}  // namespace vesk
