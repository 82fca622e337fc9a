/*
 * Converts between byte offsets in UTF-8 text and line and character pairs, with characters
 * counted in the unit agreed with the client. A conversion finds the line by its line feeds, then
 * walks it one code point at a time: `unicode::decode` moves the position on and `units_of` gives
 * the width. Diagnostics go through the same counting before they become JSON.
 */
#include "server/positions.hpp"

#include "linter/rule_markdown.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/unicode.hpp"

namespace vesk::server {
namespace {


// U+1F600 takes 4 bytes, so it counts 4 in UTF-8, 2 in UTF-16 (a surrogate pair) and 1 in UTF-32.
std::uint32_t units_of(PositionEncoding encoding, char32_t cp, std::size_t bytes) {
    switch (encoding) {
        case PositionEncoding::Utf8: return static_cast<std::uint32_t>(bytes);
        case PositionEncoding::Utf16: return cp >= 0x10000 ? 2 : 1;
        case PositionEncoding::Utf32: return 1;
    }
    return 1;
}

// Length of a piece of text in the encoding's units (saturating).
std::uint32_t length_in_units(PositionEncoding encoding, std::string_view text) {
    std::uint64_t total = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t cp = unicode::decode(text, pos);
        total += units_of(encoding, cp, pos - start);
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

// The line with that index (no line feed; one trailing carriage return
// dropped), or empty when the text has fewer lines.
std::string_view diagnostic_line(std::string_view text, std::uint64_t index) {
    std::size_t start = 0;
    for (std::uint64_t i = 0; i < index; ++i) {
        auto feed = text.find('\n', start);
        if (feed == std::string_view::npos) return {};
        start = feed + 1;
    }
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Otherwise a diagnostic's range in a text with CRLF line ends would take in the carriage
    // return.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

std::string_view wire_name(PositionEncoding encoding) {
    switch (encoding) {
        case PositionEncoding::Utf8: return "utf-8";
        case PositionEncoding::Utf16: return "utf-16";
        case PositionEncoding::Utf32: return "utf-32";
    }
    return "utf-16";
}

PositionEncoding choose_encoding(const std::optional<std::vector<std::string>>& offered) {
    if (!offered) return PositionEncoding::Utf16;
    // The client's order plays no part: `utf-16` followed by `utf-32` gives UTF-32. An empty list
    // ends like an absent one, with UTF-16, the protocol's default.
    auto has = [&](std::string_view name) { return std::find(offered->begin(), offered->end(), name) != offered->end(); };
    if (has("utf-8")) return PositionEncoding::Utf8;
    if (has("utf-32")) return PositionEncoding::Utf32;
    return PositionEncoding::Utf16;
}

std::uint64_t position_to_offset(PositionEncoding encoding, std::string_view text, std::uint32_t line,
                                 std::uint32_t character) {
    std::size_t start = 0;
    for (std::uint32_t i = 0; i < line; ++i) {
        auto feed = text.find('\n', start);
        if (feed == std::string_view::npos) return text.size();
        start = feed + 1;
    }
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::uint64_t count = 0;
    std::size_t pos = start;
    // With UTF-16 and the line `a`, U+1F600, `b`, character 2 stops at byte 5 of the line: `a`
    // brings the count to 1, the next character to 3. A character beyond the line stops at its
    // line feed.
    while (pos < end && count < character) {
        std::size_t before = pos;
        char32_t cp = unicode::decode(text, pos);
        // Decoding sees the whole text, so a broken sequence at the line's end could reach past
        // the line feed.
        if (pos > end) pos = end;
        count += units_of(encoding, cp, pos - before);
    }
    return pos;
}

std::pair<std::uint32_t, std::uint32_t> offset_to_position(PositionEncoding encoding, std::string_view text,
                                                           std::uint64_t offset) {
    auto end = static_cast<std::size_t>(std::min<std::uint64_t>(offset, text.size()));
    auto before = text.substr(0, end);
    auto lines = static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n'));
    auto feed = before.rfind('\n');
    auto line_start = feed == std::string_view::npos ? 0 : feed + 1;
    return {lines, length_in_units(encoding, before.substr(line_start))};
}

std::string rule_doc_url(std::string_view code) {
    return rule_help_uri(code);
}

nlohmann::json to_lsp_diagnostic(std::string_view text, const Diagnostic& diagnostic, PositionEncoding encoding) {
    // Diagnostics count lines and columns from 1, LSP from 0; a 0 is treated like a 1.
    std::uint64_t index = diagnostic.line == 0 ? 0 : diagnostic.line - 1;
    auto line = diagnostic_line(text, index);
    std::size_t start = 0;
    // Columns count code points, whatever the encoding. Column 5 of `x = 1` skips four and gives
    // characters 4 to 5; column 9 stops at the end, and the range becomes 5 to 6.
    for (std::uint64_t skip = diagnostic.column > 1 ? diagnostic.column - 1 : 0; skip > 0 && start < line.size();
         --skip)
        unicode::decode(line, start);
    start = std::min(start, line.size());
    std::uint32_t start_char = length_in_units(encoding, line.substr(0, start));
    std::uint32_t end_char = length_in_units(encoding, line);
    if (end_char == start_char) end_char = start_char + 1;
    auto line_number = static_cast<std::uint32_t>(std::min<std::uint64_t>(index, UINT32_MAX));

    nlohmann::json out = nlohmann::json::object();
    out["range"] = {{"start", {{"line", line_number}, {"character", start_char}}},
                    {"end", {{"line", line_number}, {"character", end_char}}}};
    // Codes beginning with E or F are errors (1), others warnings (2). The emptiness test comes
    // first because `front` on an empty string is undefined.
    bool error = !diagnostic.code.empty() && (diagnostic.code.front() == 'E' || diagnostic.code.front() == 'F');
    out["severity"] = error ? 1 : 2;
    out["code"] = diagnostic.code;
    out["codeDescription"] = {{"href", rule_doc_url(diagnostic.code)}};
    out["source"] = "vesk";
    out["message"] = diagnostic.message + " (" + diagnostic.name + ")";
    return out;
}

}  // namespace vesk::server
