#pragma once
// Character classes of XML 1.0 (fifth edition) over UTF-8 input.
#include <array>
#include <cstdint>

namespace vesk::xml::detail {

// Decodes one UTF-8 sequence starting at p (p < end). Returns its length, or
// 0 when the bytes are not a valid, shortest-form sequence of a scalar value.
inline int decode_utf8(const unsigned char* p, const unsigned char* end, char32_t& cp) {
    unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if (b0 < 0xC2) return 0;
    if (b0 < 0xE0) {
        if (end - p < 2 || (p[1] & 0xC0) != 0x80) return 0;
        cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b0 < 0xF0) {
        if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        return 3;
    }
    if (b0 < 0xF5) {
        if (end - p < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
        cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        return 4;
    }
    return 0;
}

inline bool is_xml_char(char32_t c) {
    if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
    if (c <= 0xD7FF) return true;
    if (c < 0xE000) return false;
    if (c <= 0xFFFD) return true;
    return c >= 0x10000 && c <= 0x10FFFF;
}

inline bool is_name_start_char(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

inline bool is_name_char(char32_t c) {
    if (c < 0x80) return is_name_start_char(c) || c == '-' || c == '.' || (c >= '0' && c <= '9');
    return is_name_start_char(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

inline bool is_space(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Byte tables for the fast paths. A byte marked true can be taken as it is
// without further look.
struct Tables {
    std::array<bool, 256> text{};       // character data: not < & ] \r, control or non-ASCII
    std::array<bool, 256> attr{};       // attribute value: not < & quotes, \t \n \r, control or non-ASCII
    std::array<bool, 256> plain{};      // printable ASCII, \t and \n (comments, PIs, CDATA)
    std::array<bool, 256> name_start{};  // ASCII name start (colon included)
    std::array<bool, 256> name{};        // ASCII name char (colon included)
    constexpr Tables() {
        for (int c = 0x20; c < 0x80; ++c) {
            plain[c] = true;
            text[c] = c != '<' && c != '&' && c != ']';
            attr[c] = c != '<' && c != '&' && c != '"' && c != '\'';
            name_start[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
            name[c] = name_start[c] || c == '-' || c == '.' || (c >= '0' && c <= '9');
        }
        plain['\t'] = plain['\n'] = true;
        text['\t'] = text['\n'] = true;
    }
};

inline constexpr Tables TABLES{};

}  // namespace vesk::xml::detail
