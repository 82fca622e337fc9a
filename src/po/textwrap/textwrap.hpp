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

    // The same lines, each given to `emit(indent, body)` as views that last
    // until it returns: no line is built, and once the calling thread's
    // buffers have grown to the text nothing is allocated. `emit` may not
    // wrap text itself.
    template <class Emit>
    void each_line(std::string_view text, const Emit& emit) const {
        each_line(text, [](const void* f, std::string_view indent, std::string_view body) {
            (*static_cast<const Emit*>(f))(indent, body);
        }, &emit);
    }

private:
    using LineFn = void (*)(const void*, std::string_view, std::string_view);
    void each_line(std::string_view text, LineFn line, const void* context) const;
};

// Chunks of one run of munged text, appended to `out`.
void split_chunks(std::string_view run, std::vector<std::string_view>& out);

}  // namespace vesk::po
