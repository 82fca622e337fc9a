#pragma once
#include <algorithm>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// One text replacement of a fix.
struct Edit {
    std::string new_text;
    std::optional<std::filesystem::path> path;  // absent: the diagnostic's own file
    std::uint64_t start = 0;
    std::uint64_t end = 0;

    bool operator==(const Edit&) const = default;
};

struct Fix {
    std::string title;
    std::vector<Edit> edits;
    bool safe = true;
    // Why the fix loop would not make it, when a run that fixes nothing
    // found that out (it would leave an inheritance spec finding nothing).
    std::optional<std::string> withheld{};

    bool operator==(const Fix&) const = default;
};

struct Diagnostic {
    std::string path;
    std::string code;
    std::string name;
    std::string message;
    std::optional<Fix> fix;
    std::uint64_t line = 1;    // 1-based
    std::uint64_t column = 1;  // 1-based, in characters

    bool operator==(const Diagnostic&) const = default;
};

// The driver's final order: path, line, column, code, message.
inline bool diagnostic_order(const Diagnostic& a, const Diagnostic& b) {
    if (auto c = a.path <=> b.path; c != 0) return c < 0;
    if (a.line != b.line) return a.line < b.line;
    if (a.column != b.column) return a.column < b.column;
    if (auto c = a.code <=> b.code; c != 0) return c < 0;
    return a.message < b.message;
}

// Sorts stably by `diagnostic_order`. A diagnostic is large: the sort moves
// indices, and each diagnostic moves once.
inline void sort_diagnostics(std::vector<Diagnostic>& list) {
    std::vector<std::size_t> order(list.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return diagnostic_order(list[a], list[b]); });
    std::vector<Diagnostic> sorted;
    sorted.reserve(list.size());
    for (std::size_t i : order) sorted.push_back(std::move(list[i]));
    list = std::move(sorted);
}

// Path as a diagnostic carries it: text, invalid Unicode replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace vesk
