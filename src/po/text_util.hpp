#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unicode.hpp"

// Small text helpers of the catalogue code (lengths in characters, white
// space in the Unicode sense).
namespace vesk::po {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

inline bool all_ascii_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_ascii_digit(c)) return false;
    return true;
}

// Byte offset just after the character that starts at `pos`.
inline std::size_t char_end(std::string_view s, std::size_t pos) {
    ++pos;
    while (pos < s.size() && unicode::is_continuation(static_cast<unsigned char>(s[pos]))) ++pos;
    return pos;
}

// Byte offset where the last character starts (0 for the empty text).
inline std::size_t last_char_start(std::string_view s) {
    if (s.empty()) return 0;
    std::size_t pos = s.size() - 1;
    while (pos > 0 && unicode::is_continuation(static_cast<unsigned char>(s[pos]))) --pos;
    return pos;
}

// The text without its first `n` characters.
inline std::string_view drop_chars(std::string_view s, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < s.size(); ++i) pos = char_end(s, pos);
    return s.substr(pos);
}

// Byte length of the white-space character at `pos`, 0 when it is none.
inline std::size_t whitespace_len(std::string_view s, std::size_t pos) {
    auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
    std::size_t p = pos;
    char32_t cp = unicode::decode(s, p);
    return unicode::is_whitespace(cp) ? p - pos : 0;
}

inline std::string_view ltrim_whitespace(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t len = whitespace_len(s, pos);
        if (len == 0) break;
        pos += len;
    }
    return s.substr(pos);
}

inline bool is_all_whitespace(std::string_view s) { return unicode::trim_whitespace(s).empty(); }

// Words separated by runs of white space.
inline std::vector<std::string_view> split_whitespace(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t len = whitespace_len(s, pos);
        if (len) {
            pos += len;
            continue;
        }
        std::size_t start = pos;
        while (pos < s.size() && whitespace_len(s, pos) == 0) pos = char_end(s, pos);
        out.push_back(s.substr(start, pos - start));
    }
    return out;
}

// At most three tokens of a trimmed line, the third being the rest of it.
inline std::size_t split_tokens(std::string_view line, std::array<std::string_view, 3>& tok) {
    std::size_t n = 0;
    std::size_t pos = 0;
    while (pos < line.size() && n < 3) {
        std::size_t len = whitespace_len(line, pos);
        if (len) {
            pos += len;
            continue;
        }
        if (n == 2) {
            tok[n++] = line.substr(pos);
            break;
        }
        std::size_t start = pos;
        while (pos < line.size() && whitespace_len(line, pos) == 0) pos = char_end(line, pos);
        tok[n++] = line.substr(start, pos - start);
    }
    return n;
}

inline std::size_t char_count(std::string_view s) { return unicode::char_count(s); }

}  // namespace vesk::po
