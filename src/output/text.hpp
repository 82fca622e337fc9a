#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"

namespace vesk {

// "path:line:col: CODE: message (name)" with a 0-based column.
std::string text_line(const Diagnostic& diagnostic);

// Every diagnostic's text line, each ending in a line feed.
std::string render_text(const std::vector<Diagnostic>& diagnostics);

// A path as the GitLab and SARIF outputs write it: forward slashes, no
// leading "./".
std::string display_path(std::string_view path);

// The fixable-count sentence after "Found {} violation(s)." (leading blank).
std::string fix_summary(const std::vector<Diagnostic>& diagnostics, bool fix_applied);

}  // namespace vesk
