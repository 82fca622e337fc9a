#pragma once
#include <algorithm>
#include <string>
#include <vector>

// Whether a finding of CODE was reported on a location that starts with START.
namespace vesk {

inline bool has(const std::vector<std::string>& findings, const std::string& start, const std::string& code) {
    return std::any_of(findings.begin(), findings.end(), [&](const std::string& f) {
        return f.starts_with(start) && f.find(": " + code + " ") != std::string::npos;
    });
}

}  // namespace vesk
