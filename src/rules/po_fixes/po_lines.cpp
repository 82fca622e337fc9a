/*
 * Turns a text into a table of line start offsets and answers lookups by 1-based line number
 * against it, clamping numbers and offsets instead of failing.
 */
#include "rules/po_fixes/po_lines.hpp"

namespace vesk::po {

std::vector<std::uint64_t> line_starts(std::string_view text) {
    std::vector<std::uint64_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') starts.push_back(i + 1);
    return starts;
}

std::uint64_t line_start_offset(const std::vector<std::uint64_t>& starts, std::uint64_t n) {
    if (starts.empty()) return 0;
    if (n == 0) return starts.front();
    if (n - 1 >= starts.size()) return starts.back();
    return starts[n - 1];
}

std::string_view line_text(std::string_view text, const std::vector<std::uint64_t>& starts, std::uint64_t n) {
    if (starts.empty()) return {};
    std::uint64_t begin = line_start_offset(starts, n);
    std::uint64_t end = (n >= 1 && n < starts.size()) ? starts[n] : text.size();
    // substr throws when it starts past the end, which a table built from a longer text could
    // cause.
    if (begin > text.size()) begin = text.size();
    if (end > text.size()) end = text.size();
    if (end < begin) end = begin;
    std::string_view line = text.substr(begin, end - begin);
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

}  // namespace vesk::po
