#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk {

// One row of a CSV data file.
struct CsvRow {
    std::vector<std::string> fields;  // unquoted, not trimmed; at least one
    std::uint64_t line = 0;           // 1-based line on which the row ends
};

inline constexpr std::size_t CSV_FIELD_LIMIT = 131072;

// The rows of a CSV text as the framework reads them (comma separated,
// double-quoted fields with doubled quotes, quoted line breaks), or the
// message "field larger than field limit (131072)".
std::variant<std::vector<CsvRow>, std::string> parse_csv(std::string_view text);

}  // namespace vesk
