#pragma once
#include <span>
#include <string>

#include "diagnostics/diagnostic.hpp"
#include "main/formats.hpp"

namespace vesk {

// Renders the diagnostics of the text format; supplied by the caller so that
// this layer does not depend on the text writer.
using TextRenderer = std::string (*)(std::span<const Diagnostic>);

// The complete output text of one format for the final, sorted diagnostics.
// The text format calls `render_text` (nothing is written when it is null).
std::string render_diagnostics(OutputFormat format, std::span<const Diagnostic> diagnostics,
                               TextRenderer render_text);

}  // namespace vesk
