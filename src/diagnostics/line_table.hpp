#pragma once
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// Line starts of one text. Lines end at LF, CRLF or a lone CR.
class LineTable {
public:
    LineTable() : line_starts_{0} {}
    explicit LineTable(std::string_view text);

    // 1-based line and column (in characters) of a byte offset. On line 1 a
    // leading byte-order mark is not counted.
    std::pair<std::uint64_t, std::uint64_t> position(std::uint32_t offset, std::string_view text) const;

    // 1-based line of a byte offset.
    std::uint64_t line_of(std::uint32_t offset) const;

    // Byte offset where a 1-based line starts (clamped to the last line).
    std::uint32_t line_start(std::uint64_t line) const;

    std::size_t line_count() const { return line_starts_.size(); }
    const std::vector<std::uint32_t>& line_starts() const { return line_starts_; }
    bool ascii() const { return ascii_; }

private:
    std::vector<std::uint32_t> line_starts_;
    bool ascii_ = true;
};

}  // namespace vesk
