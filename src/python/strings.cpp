/*
 * Turns the text between the quotes of a Python literal into its value: escapes are resolved, line
 * ends become "\n", and doubled f-string braces collapse to one. A single left-to-right loop
 * handles one character or one escape per pass and appends to the caller's string. Text literals
 * gain UTF-8, bytes literals gain raw byte values. The first bad escape or disallowed byte stops
 * the loop and fills the error with an offset and length relative to the body.
 */
#include "platform/unicode.hpp"
#include "python/strings.hpp"

#include <fmt/format.h>

#include "python/unicode_tables.hpp"

namespace vesk::py {

namespace {

// The -1 for a non-hex character lets the escape loop treat a wrong digit and the end of the body
// as one case.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Appends to `out` without clearing it. On false, `out` still holds whatever was decoded before
// the error, so its content is only meaningful on true.
bool decode_string_body(std::string_view s, bool raw, bool bytes, bool fstring, std::string& out,
                        DecodeError& error) {
    const char* codec = bytes ? "(value error)" : "(unicode error) 'unicodeescape' codec can't decode bytes";
    std::size_t i = 0, n = s.size();
    while (i < n) {
        char c = s[i];
        // Tested before the raw check, because doubled braces collapse in raw f-strings too. A
        // single brace falls through and is copied.
        if (fstring && (c == '{' || c == '}') && i + 1 < n && s[i + 1] == c) {
            out.push_back(c);
            i += 2;
            continue;
        }
        if (bytes && (unsigned char)c >= 0x80) {
            error = {std::uint32_t(i), 1, "bytes can only contain ASCII literal characters"};
            return false;
        }
        if (c == '\r') {
            // Line ends inside literals read as "\n".
            out.push_back('\n');
            i += (i + 1 < n && s[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        // In raw mode the backslash is copied here like other characters, so the escape switch is
        // never reached.
        if (c != '\\' || raw) {
            out.push_back(c);
            ++i;
            continue;
        }
        // A backslash that ends the body has no partner to read, so it is kept literally.
        if (i + 1 >= n) {
            out.push_back('\\');
            ++i;
            continue;
        }
        char e = s[i + 1];
        std::size_t start = i;
        // From here `i` is past the escape letter, while `start` stays on the backslash for error
        // ranges.
        i += 2;
        switch (e) {
        // A backslash before a line end joins the two lines, so nothing is appended.
        case '\n': break;
        case '\r':
            if (i < n && s[i] == '\n') ++i;
            break;
        case '\\': out.push_back('\\'); break;
        case '\'': out.push_back('\''); break;
        case '"': out.push_back('"'); break;
        case 'a': out.push_back('\a'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'v': out.push_back('\v'); break;
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
            std::uint32_t v = std::uint32_t(e - '0');
            // Takes at most two more octal digits: \101 gives (1*8+0)*8+1 = 65, "A". The maximum,
            // \777, is 511, which bytes reduce to 0xFF and text keeps as U+01FF.
            for (int k = 0; k < 2 && i < n && s[i] >= '0' && s[i] <= '7'; ++k) v = v * 8 + std::uint32_t(s[i++] - '0');
            if (bytes) out.push_back(char(v & 0xFF));
            else unicode::append_utf8(out, char32_t(v));
            break;
        }
        case 'x': case 'u': case 'U': {
            if (bytes && e != 'x') {
                out.push_back('\\');
                out.push_back(e);
                break;
            }
            int digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            std::uint32_t v = 0;
            for (int k = 0; k < digits; ++k) {
                int h = i < n ? hex_value(s[i]) : -1;
                if (h < 0) {
                    const char* what = e == 'x' ? "truncated \\xXX escape"
                                       : e == 'u' ? "truncated \\uXXXX escape"
                                                  : "truncated \\UXXXXXXXX escape";
                    // The range stops before the offending character: for \x4g at offset 0, `i` is
                    // 3, giving length 3 and positions 0-2.
                    error = {std::uint32_t(start), std::uint32_t(i - start),
                             bytes ? fmt::format("(value error) invalid \\x escape at position {}", start)
                                   : fmt::format("{} in position {}-{}: {}", codec, start, i - 1, what)};
                    return false;
                }
                v = v * 16 + std::uint32_t(h);
                ++i;
            }
            if (bytes) {
                out.push_back(char(v));
            } else {
                // Eight digits fit the 32-bit value exactly but can exceed the last code point, as
                // \U00110000 does.
                if (v > 0x10FFFF) {
                    error = {std::uint32_t(start), std::uint32_t(i - start),
                             fmt::format("{} in position {}-{}: illegal Unicode character", codec, start, i - 1)};
                    return false;
                }
                unicode::append_utf8(out, char32_t(v));
            }
            break;
        }
        case 'N': {
            if (bytes) {
                out.push_back('\\');
                out.push_back('N');
                break;
            }
            std::size_t close = i < n && s[i] == '{' ? s.find('}', i) : std::string_view::npos;
            char32_t cp = 0;
            // The npos test must come first, since the name's length is computed from `close`. For
            // \N{DASH} at offset 0, `i` is 2 and `close` is 7, so the name is the 4 characters
            // from offset 3.
            if (close == std::string_view::npos ||
                !lookup_unicode_name(s.substr(i + 1, close - i - 1), cp)) {
                // Without a closing brace the range runs to the end of the body.
                std::size_t last = close == std::string_view::npos ? n - 1 : close;
                error = {std::uint32_t(start), std::uint32_t(last + 1 - start),
                         fmt::format("{} in position {}-{}: {}", codec, start, last,
                                     close == std::string_view::npos ? "malformed \\N character escape"
                                                                     : "unknown Unicode character name")};
                return false;
            }
            unicode::append_utf8(out, char32_t(cp));
            i = close + 1;
            break;
        }
        default:
            // Unknown escape: kept as written.
            out.push_back('\\');
            if (fstring && (e == '{' || e == '}')) {
                // Steps back onto the brace so the next pass can pair it: \{{ becomes \{ rather
                // than keeping both braces.
                i -= 1;
                break;
            }
            out.push_back(e);
            break;
        }
    }
    return true;
}

}  // namespace vesk::py
