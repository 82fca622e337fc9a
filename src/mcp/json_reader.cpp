/*
 * Parses one JSON text by recursive descent into an nlohmann value, or returns a message with the
 * line and column of the first fault. Control runs from document() to value_(), which picks a
 * reader by the first byte and is called again for array items and object members; all of them
 * move one shared cursor. Faults are thrown inside the reader and turned into text in read_json().
 * Numbers go from integer() to the fraction and exponent steps, which carry an integer significand
 * and a decimal exponent until from_parts() joins them.
 */
#include "mcp/json_reader.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "platform/unicode.hpp"

namespace vesk::mcp {
namespace {

using nlohmann::json;

// Powers of ten 1e0 ... 1e308, each the correctly rounded double.
const std::array<double, 309>& powers_of_ten() {
    // Built once, on the first call, and shared by later ones. The text "1e%d" has no decimal
    // point, so strtod reads it the same way in every locale.
    static const std::array<double, 309> table = [] {
        std::array<double, 309> t{};
        char buf[16];
        for (int i = 0; i < 309; ++i) {
            std::snprintf(buf, sizeof buf, "1e%d", i);
            t[static_cast<std::size_t>(i)] = std::strtod(buf, nullptr);
        }
        return t;
    }();
    return table;
}

// Thrown by value and caught in read_json(). The message is a bare pointer, so it must be a string
// literal or other text that outlives the throw.
struct Fault {
    const char* message;
    std::size_t index;  // byte offset the position is reported at
};

// Recursive descent over the bytes. Every fault is reported at the byte the
// reader stands on: `fail_here` just after the last byte consumed, `fail_next`
// at the byte that was looked at but not consumed.
class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    // One value must fill the text: "1 2" fails at the 2, because skip_space() returns true when
    // something other than white space is left.
    json document() {
        json value = value_();
        if (skip_space()) fail_next("trailing characters");
        return value;
    }

    // The index counts the bytes up to and including the reported one, so subtracting the line
    // start gives a column that begins at 1. For "[1 2]" the fault index is 4 and the column is 4,
    // the place of the 2. An index just after a newline gives column 0 of the next line.
    static std::string describe(std::string_view text, const Fault& fault) {
        std::size_t i = fault.index;
        std::size_t line_start = 0;
        std::size_t line = 1;
        for (std::size_t k = 0; k < i; ++k) {
            if (text[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        return std::string(fault.message) + " at line " + std::to_string(line) + " column " +
               std::to_string(i - line_start);
    }

private:
    [[noreturn]] void fail_here(const char* message) const { throw Fault{message, i_}; }
    // The cap at the text size makes an early end point at the last byte: for "{" the index is 1,
    // not 2.
    [[noreturn]] void fail_next(const char* message) const { throw Fault{message, std::min(s_.size(), i_ + 1)}; }

    bool at_end() const { return i_ >= s_.size(); }
    // The cast matters for the test against 0x20 in string_(): with a signed char, UTF-8 bytes
    // from 0x80 up would be negative and pass for control characters. Callers must first know that
    // the cursor is not at the end.
    unsigned char peek() const { return static_cast<unsigned char>(s_[i_]); }

    // Skips JSON white space; false at the end of the text.
    bool skip_space() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
            ++i_;
        }
        return false;
    }

    // The literal, number and string cases step over their first byte before handing on, or let
    // integer() take it. Brackets are left in place, since nested() must test the depth while the
    // bracket is still unread.
    json value_() {
        if (!skip_space()) fail_next("EOF while parsing a value");
        switch (peek()) {
            case 'n':
                ++i_;
                ident("ull");
                return nullptr;
            case 't':
                ++i_;
                ident("rue");
                return true;
            case 'f':
                ++i_;
                ident("alse");
                return false;
            case '-':
                ++i_;
                return integer(false);
            case '"':
                ++i_;
                return string_();
            case '[':
                return nested([this] { return array_(); });
            case '{':
                return nested([this] { return object_(); });
            default:
                if (peek() >= '0' && peek() <= '9') return integer(true);
                fail_next("expected value");
        }
    }

    template <class F>
    json nested(F body) {
        // With a limit of 128, the 128th open bracket is accepted and the 129th is refused. This
        // bounds the call stack, as each level adds several frames. A throw leaves depth_ raised,
        // which does no harm because the reader is dropped after a fault.
        if (depth_ == JSON_MAX_DEPTH) fail_next("recursion limit exceeded");
        ++depth_;
        ++i_;
        json value = body();
        --depth_;
        return value;
    }

    // A wrong letter is consumed before the fault is raised, so "nulx" is reported at column 4,
    // the x itself.
    void ident(std::string_view rest) {
        for (char expected : rest) {
            if (at_end()) fail_here("EOF while parsing a value");
            char got = s_[i_++];
            if (got != expected) fail_here("expected ident");
        }
    }

    json array_() {
        json out = json::array();
        bool first = true;
        while (true) {
            if (!skip_space()) fail_next("EOF while parsing a list");
            // This test serves both "[]" and the bracket after the last item. "[1,]" does not get
            // here with its bracket, since the comma branch below looks ahead and rejects it.
            if (peek() == ']') {
                ++i_;
                return out;
            }
            if (first) {
                first = false;
            } else if (peek() == ',') {
                ++i_;
                if (!skip_space()) fail_next("EOF while parsing a value");
                if (peek() == ']') fail_next("trailing comma");
            } else {
                fail_next("expected `,` or `]`");
            }
            out.push_back(value_());
        }
    }

    json object_() {
        json out = json::object();
        bool first = true;
        while (true) {
            if (!skip_space()) fail_next("EOF while parsing an object");
            // Holds the byte where a key should start, and stays empty when the text ends after a
            // comma. That lets the three tests below tell an early end, a trailing comma and a key
            // that is not a string apart.
            std::optional<unsigned char> next;
            if (peek() == '}') {
                ++i_;
                return out;
            }
            // A comma before any member is not taken as a separator: "{,}" goes to the
            // first-member branch and fails as a key that is not a string.
            if (peek() == ',' && !first) {
                ++i_;
                if (skip_space()) next = peek();
            } else if (first) {
                first = false;
                next = peek();
            } else {
                fail_next("expected `,` or `}`");
            }
            if (!next) fail_next("EOF while parsing a value");
            if (*next == '}') fail_next("trailing comma");
            if (*next != '"') fail_next("key must be a string");
            ++i_;
            std::string key = string_();
            if (!skip_space()) fail_next("EOF while parsing an object");
            if (peek() != ':') fail_next("expected `:`");
            ++i_;
            // Assigning through the subscript replaces an earlier member of the same name, so
            // {"a":1,"a":2} yields 2.
            out[key] = value_();
        }
    }

    // After the opening quote.
    std::string string_() {
        std::string out;
        while (true) {
            std::size_t start = i_;
            // Copies plain stretches in one append and stops at a quote, a backslash or a control
            // byte. Bytes of multi-byte UTF-8 characters are all 0x80 or above, so none of them
            // can be mistaken for a stop.
            while (i_ < s_.size()) {
                unsigned char c = peek();
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++i_;
            }
            out.append(s_.substr(start, i_ - start));
            if (at_end()) fail_here("EOF while parsing a string");
            unsigned char c = peek();
            ++i_;
            if (c == '"') return out;
            if (c != '\\') fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            escape(out);
        }
    }

    void escape(std::string& out) {
        if (at_end()) fail_here("EOF while parsing a string");
        char c = s_[i_++];
        switch (c) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': unicode_escape(out); break;
            default: fail_here("invalid escape");
        }
    }

    std::uint32_t hex4() {
        // The cursor never passes the end, so the unsigned subtraction cannot wrap. Four bytes are
        // demanded before any is looked at: a closing quote after two digits counts toward them,
        // and if the text stops there the fault is an early end.
        if (s_.size() - i_ < 4) {
            i_ = s_.size();
            fail_here("EOF while parsing a string");
        }
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_ + static_cast<std::size_t>(k)];
            int v;
            if (c >= '0' && c <= '9') v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            else {
                // The whole group is stepped over first, so the fault points at its fourth byte
                // whichever digit was bad.
                i_ += 4;
                fail_here("invalid escape");
            }
            n = (n << 4) | static_cast<std::uint32_t>(v);
        }
        i_ += 4;
        return n;
    }

    // Code points above U+FFFF are written as two escapes, which must be joined before encoding
    // because a lone surrogate has no valid UTF-8 form. For D83D and DE00, the high part is 0x3D
    // shifted to 0xF400, the low part is 0x200, and adding 0x10000 gives U+1F600.
    void unicode_escape(std::string& out) {
        std::uint32_t n = hex4();
        if (n >= 0xDC00 && n <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
        if (n < 0xD800 || n > 0xDBFF) {
            unicode::append_utf8(out, n);
            return;
        }
        for (char expected : {'\\', 'u'}) {
            if (at_end()) fail_here("EOF while parsing a string");
            if (s_[i_++] != expected) fail_here("unexpected end of hex escape");
        }
        std::uint32_t n2 = hex4();
        if (n2 < 0xDC00 || n2 > 0xDFFF) fail_here("lone leading surrogate in hex escape");
        unicode::append_utf8(out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    }

    // Numbers: integers stay exact while they fit in 64 bits; everything
    // else becomes a double, and a finite text that overflows is an error.
    int peek_or_null() const { return at_end() ? 0 : peek(); }
    static bool is_digit(int c) { return c >= '0' && c <= '9'; }

    json integer(bool positive) {
        if (at_end()) fail_here("EOF while parsing a value");
        unsigned char c = s_[i_++];
        if (c == '0') {
            // A leading zero must stand alone before any fraction or exponent: "0.5" is fine, "01"
            // is refused.
            if (is_digit(peek_or_null())) fail_next("invalid number");
            return number(positive, 0);
        }
        if (c < '1' || c > '9') fail_here("invalid number");
        std::uint64_t significand = c - '0';
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        while (is_digit(peek_or_null())) {
            std::uint64_t digit = static_cast<std::uint64_t>(peek_or_null() - '0');
            // Tests whether one more digit would exceed 18446744073709551615 before multiplying.
            // That value itself still fits; with a final 6 instead of 5, the digit is left unread
            // and long_integer() goes on from 1844674407370955161.
            if (significand >= max / 10 && (significand > max / 10 || digit > max % 10))
                return long_integer(positive, significand);
            ++i_;
            significand = significand * 10 + digit;
        }
        return number(positive, significand);
    }

    json number(bool positive, std::uint64_t significand) {
        int c = peek_or_null();
        if (c == '.') return decimal(positive, significand, 0);
        if (c == 'e' || c == 'E') return exponent(positive, significand, 0);
        if (positive) return significand;
        // Negation is done in unsigned arithmetic, where wrapping is defined. Magnitudes from 1 to
        // 2^63 come out negative and stay integers. Beyond that the sign flips, and for "-0" the
        // result is 0, so both become doubles, the latter to keep its minus sign.
        auto neg = static_cast<std::int64_t>(0 - significand);
        if (neg >= 0) return -static_cast<double>(significand);
        return neg;
    }

    // The significand is full, so further digits are dropped and counted in exp, each standing for
    // a factor of ten. The result is a double even when no fraction or exponent follows.
    json long_integer(bool positive, std::uint64_t significand) {
        int exp = 0;
        while (true) {
            int c = peek_or_null();
            if (is_digit(c)) {
                ++i_;
                ++exp;
            } else if (c == '.') {
                return decimal(positive, significand, exp);
            } else if (c == 'e' || c == 'E') {
                return exponent(positive, significand, exp);
            } else {
                return from_parts(positive, significand, exp);
            }
        }
    }

    json decimal(bool positive, std::uint64_t significand, int exp_before) {
        ++i_;
        int exp_after = 0;
        constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
        while (is_digit(peek_or_null())) {
            std::uint64_t digit = static_cast<std::uint64_t>(peek_or_null() - '0');
            // Once the significand is full, the remaining fraction digits are skipped without
            // touching the exponent, as they lie below the precision kept.
            if (significand >= max / 10 && (significand > max / 10 || digit > max % 10)) {
                while (is_digit(peek_or_null())) ++i_;
                int c = peek_or_null();
                if (c == 'e' || c == 'E') return exponent(positive, significand, exp_before + exp_after);
                return from_parts(positive, significand, exp_before + exp_after);
            }
            ++i_;
            significand = significand * 10 + digit;
            --exp_after;
        }
        // The loop ended without taking a digit, so the dot has none after it, as in "1." or
        // "1.e5".
        if (exp_after == 0) {
            if (!at_end()) fail_next("invalid number");
            fail_next("EOF while parsing a value");
        }
        int c = peek_or_null();
        if (c == 'e' || c == 'E') return exponent(positive, significand, exp_before + exp_after);
        return from_parts(positive, significand, exp_before + exp_after);
    }

    // The starting exponent accounts for digits already moved into or dropped from the
    // significand: "1.5e3" arrives as 15 with -1, totals 2, and becomes 1500.
    json exponent(bool positive, std::uint64_t significand, int starting) {
        ++i_;
        bool positive_exp = true;
        if (peek_or_null() == '+') {
            ++i_;
        } else if (peek_or_null() == '-') {
            ++i_;
            positive_exp = false;
        }
        if (at_end()) fail_here("EOF while parsing a value");
        char c = s_[i_++];
        if (!is_digit(c)) fail_here("invalid number");
        std::int32_t exp = c - '0';
        constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
        while (is_digit(peek_or_null())) {
            ++i_;
            std::int32_t digit = s_[i_ - 1] - '0';
            if (exp >= max / 10 && (exp > max / 10 || digit > max % 10)) {
                // An exponent too large for 32 bits is an error only if it makes a nonzero number
                // huge. "0e99999999999" and "1e-99999999999" both give zero, with the sign kept,
                // once the remaining digits are consumed.
                if (significand != 0 && positive_exp) fail_here("number out of range");
                while (is_digit(peek_or_null())) ++i_;
                return positive ? 0.0 : -0.0;
            }
            exp = exp * 10 + digit;
        }
        // The sum is formed in 64 bits, since adding the starting exponent could leave the 32-bit
        // range, and is clamped before narrowing.
        std::int64_t total = positive_exp ? std::int64_t{starting} + exp : std::int64_t{starting} - exp;
        total = std::clamp<std::int64_t>(total, std::numeric_limits<std::int32_t>::min(), max);
        return from_parts(positive, significand, static_cast<int>(total));
    }

    json from_parts(bool positive, std::uint64_t significand, int exponent) {
        const auto& pow10 = powers_of_ten();
        double f = static_cast<double>(significand);
        while (true) {
            // Negating as unsigned also works for the smallest int, whose positive counterpart
            // does not fit in an int.
            std::uint32_t magnitude = exponent < 0 ? 0u - static_cast<std::uint32_t>(exponent)
                                                   : static_cast<std::uint32_t>(exponent);
            if (magnitude < pow10.size()) {
                if (exponent >= 0) {
                    f *= pow10[magnitude];
                    if (std::isinf(f)) fail_here("number out of range");
                } else {
                    f /= pow10[magnitude];
                }
                break;
            }
            // Zero stays zero at any scale, so "0e400" is accepted. For other values a positive
            // exponent past the table must overflow, while a negative one is worked off in steps:
            // 1e-310 is divided by 1e308, then by 100. Repeated division soon reaches zero, which
            // ends the loop.
            if (f == 0.0) break;
            if (exponent >= 0) fail_here("number out of range");
            f /= 1e308;
            exponent += 308;
        }
        return positive ? f : -f;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    int depth_ = 0;
};

}  // namespace

// The reader keeps only a view, and describe() scans the same text again to find the line, so the
// text must stay alive and unchanged during the call.
std::variant<nlohmann::json, std::string> read_json(std::string_view text) {
    Reader reader(text);
    try {
        return reader.document();
    } catch (const Fault& fault) {
        return Reader::describe(text, fault);
    }
}

}  // namespace vesk::mcp
