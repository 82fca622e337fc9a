#pragma once
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/line_table.hpp"

namespace vesk {

// One silenced line range of a Python file.
struct Suppression {
    std::uint64_t first_line = 0;
    std::uint64_t last_line = 0;  // max(): to the end of the file
    std::vector<std::string> codes;  // lower case; empty or "all": every rule
};

inline constexpr std::uint64_t SUPPRESS_TO_END = std::numeric_limits<std::uint64_t>::max();

// Byte range of one comment token (from its "#" to its end).
struct CommentSpan {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// The ranges that the file's "noqa" and "pylint:" comments silence.
std::vector<Suppression> parse_suppressions(std::string_view text, std::span<const CommentSpan> comments,
                                            const LineTable& lines);

bool is_suppressed(const std::vector<Suppression>& suppressions, std::uint64_t line, std::string_view code,
                   std::string_view name);

std::size_t indent_width(std::string_view line);
std::vector<std::string> split_codes(std::string_view text);

}  // namespace vesk
