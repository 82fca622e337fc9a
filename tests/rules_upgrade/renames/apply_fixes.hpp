#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "diagnostics/diagnostic.hpp"

// The text with the findings' fixes applied, the last edit first.
namespace vesk {

inline std::string apply_fixes(std::string text, const std::vector<Diagnostic>& diags) {
    std::vector<Edit> edits;
    for (const auto& d : diags)
        if (d.fix)
            for (const auto& e : d.fix->edits) edits.push_back(e);
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
    for (const auto& e : edits) text.replace(e.start, e.end - e.start, e.new_text);
    return text;
}

}  // namespace vesk
