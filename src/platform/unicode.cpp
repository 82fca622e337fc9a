/*
 * Reads, writes, checks and trims UTF-8 held as plain bytes. decode is the tolerant reader: it
 * turns a bad byte into U+FFFD and moves on by one, and to_valid_utf8 and trim_whitespace are
 * built on it. first_utf8_fault is the strict reader, which stops at the first bad sequence and
 * says why. Both refuse overlong forms, surrogates and values above U+10FFFF, so they must be
 * changed together to agree on what is valid.
 */
#include "platform/unicode.hpp"

#include <cstdint>
#include <cstring>

namespace vesk::unicode {

// pos must be below text.size(), as the first byte is read without a check. A call moves pos on by
// at least one, so loops over a text end.
char32_t decode(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
    else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + len > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (int i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if (!is_continuation(b)) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // min catches overlong forms: C0 AF decodes to 0x2F, which is below 0x80, and is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

// The value is cut into groups of six bits from the low end, the lead byte taking the rest: U+20AC
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::optional<Utf8Fault> first_utf8_fault(std::string_view text) {
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = b[i];
        if (c < 0x80) {
            ++i;
            // Runs of ASCII are skipped eight bytes at a time.
            while (i + 8 <= n) {
                std::uint64_t w;
                std::memcpy(&w, b + i, 8);
                // A set high bit means that one of the eight bytes is 0x80 or more; the outer loop
                // then steps up to it.
                if (w & 0x8080808080808080ull) break;
                i += 8;
            }
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        // C0, C1 and F5 to FF start no valid sequence and leave len at 0, as does a stray
        // continuation byte.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
        }
        if (len == 0) return Utf8Fault{i, c, "invalid start byte"};
        for (std::size_t k = 1; k < len; ++k) {
            // The end is tested before each byte is read, so E2 82 at the end of the text is
            // reported as cut short, while E2 41 is a bad continuation; both give the offset of
            // E2.
            if (i + k >= n) return Utf8Fault{i, c, "unexpected end of data"};
            const unsigned char cc = b[i + k];
            if (cc < (k == 1 ? lo : 0x80) || cc > (k == 1 ? hi : 0xBF)) return Utf8Fault{i, c, "invalid continuation byte"};
        }
        i += len;
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view text) { return !first_utf8_fault(text); }

std::string utf8_fault_message(const Utf8Fault& fault) {
    constexpr char HEX[] = "0123456789abcdef";
    std::string out = "'utf-8' codec can't decode byte 0x";
    out += HEX[fault.byte >> 4];
    out += HEX[fault.byte & 0xF];
    out += " in position ";
    out += std::to_string(fault.offset);
    out += ": ";
    out.append(fault.reason);
    return out;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t before = pos;
        char32_t cp = decode(text, pos);
        // A U+FFFD that the text itself spells out takes three bytes and is copied; an advance of
        // one byte marks bad input. E2 82 41 thus gives two U+FFFD and then "A".
        if (cp == 0xFFFD && pos == before + 1) append_utf8(out, 0xFFFD);
        else out.append(text.substr(before, pos - before));
    }
    return out;
}

bool is_whitespace(char32_t cp) {
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_whitespace(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t pos = start;
        if (!is_whitespace(decode(text, pos))) break;
        start = pos;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t begin = end - 1;
        while (begin > start && is_continuation(static_cast<unsigned char>(text[begin]))) --begin;
        std::size_t pos = begin;
        // pos falls short of end when stray continuation bytes follow a character: in 20 80 the
        // space decodes but ends before 80, so nothing is trimmed.
        if (!is_whitespace(decode(text, pos)) || pos != end) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if (!is_continuation(static_cast<unsigned char>(c))) ++count;
    return count;
}

}  // namespace vesk::unicode
