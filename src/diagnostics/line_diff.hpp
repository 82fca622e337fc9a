#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"

// Line-by-line comparison of two texts.
namespace vesk {

// Which lines of each text a shortest edit script deletes and inserts.
// Lines keep their terminators: "\n", "\r\n" or a lone "\r".
struct LineDiff {
    std::vector<std::string_view> old_lines, new_lines;
    std::vector<std::uint32_t> old_ids, new_ids;  // equal lines, equal ids
    std::vector<bool> deleted, inserted;
};

// Myers' comparison in linear space. `budget` bounds its work (about one
// unit per line compared): none when the texts differ in more places than
// it allows.
std::optional<LineDiff> diff_lines(std::string_view before, std::string_view after,
                                   std::size_t budget = std::numeric_limits<std::size_t>::max());

// The edits that turn `before` into `after`, one per run of changed lines,
// in order, their offsets in `before`; none when the texts are equal. Texts
// that differ throughout (beyond a budget that grows with their lengths)
// get one edit of the whole text: holding every changed line as an edit
// would cost as much, and comparing them far more.
std::vector<Edit> line_edits(std::string_view before, std::string_view after);

}  // namespace vesk
