#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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

// The first offset from `pos` (a character start) on where white space
// begins, or the size. Eight bytes are looked at at once: only a byte below
// 0x21 or above 0x7F can start white space.
inline std::size_t word_end(std::string_view s, std::size_t pos) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
    const std::size_t n = s.size();
    while (pos < n) {
        if (pos + 8 <= n) {
            std::uint64_t w = 0;  // the byte at `pos` lowest
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(&w, s.data() + pos, 8);
            } else {
                for (std::size_t k = 8; k-- > 0;) w = (w << 8) | static_cast<unsigned char>(s[pos + k]);
            }
            const std::uint64_t candidates = (((w - ONES * 0x21) & ~w) | w) & HIGHS;
            if (candidates == 0) {
                pos += 8;
                continue;
            }
            pos += static_cast<std::size_t>(std::countr_zero(candidates)) / 8;
        }
        if (whitespace_len(s, pos) != 0) return pos;
        pos = char_end(s, pos);
    }
    return n;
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
        pos = word_end(s, pos);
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
        pos = word_end(line, pos);
        tok[n++] = line.substr(start, pos - start);
    }
    return n;
}

inline std::size_t char_count(std::string_view s) { return unicode::char_count(s); }

}  // namespace vesk::po
