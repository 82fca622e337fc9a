/*
 * Records where each line of a text begins, then finds the line of a byte offset by binary search
 * over those sorted starts. The table keeps no text, so position() needs the same text the table
 * was built from.
 */
#include "diagnostics/line_table.hpp"

#include <algorithm>
#include <cstring>

#include "platform/unicode.hpp"

namespace vesk {

LineTable::LineTable(std::string_view text) {
    line_starts_.reserve(text.size() / 32 + 1);
    line_starts_.push_back(0);
    const char* data = text.data();
    const auto n = static_cast<std::uint32_t>(text.size());
    if (std::memchr(data, '\r', n) == nullptr) {
        // Line feeds alone (nearly every file): the library's search is
        // many bytes at a time.
        for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', data + n - p))); ++p)
            line_starts_.push_back(static_cast<std::uint32_t>(p - data) + 1);
    } else {
        for (std::uint32_t i = 0; i < n; ++i) {
            const char c = data[i];
            if (c == '\n') {
                line_starts_.push_back(i + 1);
            } else if (c == '\r') {
                // The LF of a CRLF pair records the break, so "a\r\nb" gives starts 0 and 3.
                if (i + 1 < n && data[i + 1] == '\n') continue;
                line_starts_.push_back(i + 1);
            }
        }
    }
    ascii_ = unicode::ascii_prefix_length(text) == text.size();
}

std::uint64_t LineTable::line_of(std::uint32_t offset) const {
    auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
    return static_cast<std::uint64_t>(it - line_starts_.begin());
}

std::uint32_t LineTable::line_start(std::uint64_t line) const {
    if (line == 0) return 0;
    if (line > line_starts_.size()) return line_starts_.back();
    return line_starts_[line - 1];
}

std::pair<std::uint64_t, std::uint64_t> LineTable::position(std::uint32_t offset, std::string_view text) const {
    if (offset > text.size()) offset = static_cast<std::uint32_t>(text.size());
    std::uint64_t line = line_of(offset);
    std::uint32_t start = line_starts_[line - 1];
    std::uint64_t column;
    if (ascii_) {
        column = 1 + (offset - start);
    } else {
        column = 1;
        // UTF-8 continuation bytes (10xxxxxx) add no column, so a two-byte character counts once.
        for (std::uint32_t i = start; i < offset; ++i)
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    }
    // The mark was counted as one character above; offset 0 stays at column 1.
    if (line == 1 && text.starts_with("\xEF\xBB\xBF") && column > 1) --column;
    return {line, column};
}

}  // namespace vesk
