#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

// Line positions of a catalogue's text for the PO fixes.
namespace vesk::po {

// 0, then the offset after every "\n" (a text ending in "\n" ends with its length).
std::vector<std::uint64_t> line_starts(std::string_view text);

// Text of 1-based line n (n >= 1) without its trailing "\n"s; the last line
// start is used when n lies beyond the table.
std::string_view line_text(std::string_view text, const std::vector<std::uint64_t>& starts, std::uint64_t n);

// Start of 1-based line n: entry n-1 of the table, the last entry beyond it,
// 0 for an empty table.
std::uint64_t line_start_offset(const std::vector<std::uint64_t>& starts, std::uint64_t n);

}  // namespace vesk::po
