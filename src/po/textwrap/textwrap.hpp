#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Greedy line filling with the chunking of Python's textwrap (hyphen breaks
// on, long words never broken, tabs expanded to stops of 8).
namespace vesk::po {

struct TextWrapper {
    std::size_t width = 70;
    std::string initial_indent;
    std::string subsequent_indent;
    bool drop_whitespace = true;

    // Output lines, each with its indent and without a line break.
    std::vector<std::string> wrap(std::string_view text) const;
};

// Chunks of one run of munged text, appended to `out`.
void split_chunks(std::string_view run, std::vector<std::string_view>& out);

}  // namespace vesk::po
