#pragma once
// The two pretty-printers of `vesk format`. Both only move whitespace and
// are idempotent; the content checks guard whatever they produce.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::format {

struct PrintOptions {
    std::uint32_t line_width = 88;
    std::uint8_t indent_width = 4;  // spaces
};

// The printed text, or the reason the printer gave up.
struct Printed {
    std::optional<std::string> text;
    std::string error;
};

// Comments holding these texts (trimmed) leave the next node, or the whole
// file, as written.
inline constexpr std::string_view IGNORE_NEXT_MARKER = "vesk: format-ignore";
inline constexpr std::string_view IGNORE_FILE_MARKER = "vesk: format-ignore-file";

// Markup (XML). A file with the ignore-file marker comes back unchanged.
Printed print_markup(std::string_view text, const PrintOptions& options);

// CSS, SCSS and LESS; `line_comments` reads `//` comments (SCSS, LESS).
// A file with the ignore-file marker comes back unchanged; one whose blocks
// nest deeper than `STYLESHEET_MAX_DEPTH` is not printed.
inline constexpr std::uint32_t STYLESHEET_MAX_DEPTH = 256;
Printed print_stylesheet(std::string_view text, const PrintOptions& options, bool line_comments);

}  // namespace vesk::format
