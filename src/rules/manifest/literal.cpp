// Literal display and the fix that inserts a manifest key.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/unicode.hpp"

#include "po/pyformat/pyformat.hpp"
#include "rules/manifest/manifest_rules.hpp"
#include "settings/settings.hpp"

namespace vesk {

namespace {

using Kind = ManifestExpr::Kind;

// Shortest round-trip digits of a finite non-zero |x| and the decimal
// exponent of the first digit (x = d.ddd * 10^exp).
void shortest_digits(double x, std::string& digits, int& exp) {
    // Without a precision argument `to_chars` writes the fewest digits that read back as the same
    // double, at most 17 of them, so 64 bytes are enough. For 1500.0 it writes "1.5e+03", which
    // ends up as digits "15" and exponent 3.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    auto e = s.find('e');
    digits.clear();
    for (char c : s.substr(0, e))
        if (c != '.') digits += c;
    // `atoi` needs a terminated string, hence the copy, and it accepts the sign and leading zero
    // of "+03".
    exp = std::atoi(std::string(s.substr(e + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

// Plain decimal notation of the digits; `min_fraction` digits after the
// point at least (0: no point for whole numbers).
std::string fixed_notation(const std::string& digits, int exp, bool negative, int min_fraction) {
    // `float_display` asks for at least one fraction digit ("1500.0"), `config_value_literal` for
    // none ("1500").
    std::string out = negative ? "-" : "";
    std::string integer, fraction;
    if (exp >= 0) {
        // A number with exponent `exp` has `exp + 1` digits before the point. Digits "15" with
        // exponent 3 are padded to "1500"; digits "12345" with exponent 1 are split into "12" and
        // "345".
        auto n = static_cast<std::size_t>(exp) + 1;
        if (digits.size() <= n) {
            integer = digits + std::string(n - digits.size(), '0');
        } else {
            integer = digits.substr(0, n);
            fraction = digits.substr(n);
        }
    } else {
        // Below one, `-exp - 1` zeros come between the point and the first digit: "15" with
        // exponent -3 becomes "0.0015".
        integer = "0";
        fraction = std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
    }
    while (static_cast<int>(fraction.size()) < min_fraction) fraction += '0';
    out += integer;
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

std::optional<std::string> items_display(const std::vector<ManifestExpr>& items, std::string_view source) {
    // Calls back into `literal_display`, so nested containers are handled by recursion. One item
    // without a display makes the whole result none; an empty list of items gives an empty string,
    // not none.
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto d = literal_display(items[i], source);
        if (!d) return std::nullopt;
        if (i) out += ", ";
        out += *d;
    }
    return out;
}

// Works character by character, so a backslash added for one character is never escaped again. The
// other kind of quote stays as it is: with a double quote as delimiter, `it's` is unchanged. NUL
// is written with two hex digits because a short octal escape could absorb a digit that follows
// it.
std::string escape_string(std::string_view text, char quote) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\n') out += "\\n";
        // A raw carriage return ends a Python line and a NUL is refused in
        // source text; both would break the literal.
        else if (c == '\r') out += "\\r";
        else if (c == '\0') out += "\\x00";
        else out += c;
    }
    return out;
}

// Skips spaces, tabs, line breaks, backslash continuations and comments.
std::size_t skip_blank_and_comments(std::string_view s, std::size_t p) {
    while (p < s.size()) {
        // A comment is skipped up to its line break, which the next round takes as blank space.
        // The same goes for a continuation that ends in CRLF: two characters cover the backslash
        // and the carriage return, and the line feed follows as a blank.
        char c = s[p];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') ++p;
        else if (c == '\\' && p + 1 < s.size() && (s[p + 1] == '\n' || s[p + 1] == '\r')) p += 2;
        else if (c == '#') {
            while (p < s.size() && s[p] != '\n' && s[p] != '\r') ++p;
        } else break;
    }
    return p;
}

// The decimal digits of a Python integer literal (any base, underscores).
std::optional<std::string> integer_decimal(std::string_view text) {
    // Python integers have no upper limit, so the value is built in limbs instead of a machine
    // integer. "0x1F" runs as 1, then 1 * 16 + 15 = 31.
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && std::strchr("xXoObB", text[1])) {
        char b = static_cast<char>(text[1] | 0x20);
        base = b == 'x' ? 16 : b == 'o' ? 8 : 2;
        text.remove_prefix(2);
    }
    // Little-endian limbs of 10^9.
    std::vector<std::uint32_t> limbs{0};
    bool any = false;
    for (char c : text) {
        if (c == '_') continue;
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
        else return std::nullopt;
        // A letter can be a hex digit and still be wrong for the base: "1e5" is rejected because
        // `e` is 14 in base 10.
        if (d >= base) return std::nullopt;
        any = true;
        // Each digit multiplies the whole number by the base and adds itself, from the lowest limb
        // up. A limb stays below 10^9 and the base is at most 16, so `v` fits in 64 bits and the
        // final carry needs at most one new limb. Going from 400000000 to 4000000000, the limb
        // becomes 0 and a limb 4 is appended.
        std::uint64_t carry = d;
        for (auto& limb : limbs) {
            std::uint64_t v = static_cast<std::uint64_t>(limb) * base + carry;
            limb = static_cast<std::uint32_t>(v % 1000000000u);
            carry = v / 1000000000u;
        }
        if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
    }
    if (!any) return std::nullopt;
    // The top limb is printed as it is, the lower ones are padded to nine digits. Limbs {0, 4}
    // give "4" and "000000000"; without the padding the zeros would be lost.
    std::string out = std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        std::string part = std::to_string(limbs[i]);
        out += std::string(9 - part.size(), '0') + part;
    }
    return out;
}

std::size_t utf8_char_start(std::string_view s, std::size_t end) {
    // Needs `end > 0`, which the caller has to ensure. The walk goes back over continuation bytes,
    // four bytes in total at most, the longest UTF-8 character.
    std::size_t p = end - 1;
    while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80 && end - p < 4) --p;
    return p;
}

}  // namespace

std::string float_display(double x) {
    // NaN, infinities and zero are dealt with first because `shortest_digits` expects a finite
    // non-zero number.
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    bool negative = std::signbit(x);
    // Negative zero is not below zero in a comparison, so the sign bit decides.
    if (x == 0) return negative ? "-0.0" : "0.0";
    std::string digits;
    int exp = 0;
    shortest_digits(x, digits, exp);
    double ax = std::fabs(x);
    // Plain notation is used from 1e-4 up to but not including 1e16, and exponent notation
    // outside. So 0.00015 stays "0.00015", while 0.000015 becomes "1.5e-5".
    if (ax >= 1e-4 && ax < 1e16) return fixed_notation(digits, exp, negative, 1);
    std::string out = negative ? "-" : "";
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    // The exponent carries no plus sign and no padding: 2.5e20 is shown as "2.5e20".
    out += "e" + std::to_string(exp);
    return out;
}

std::optional<std::string> literal_display(const ManifestExpr& e, std::string_view source) {
    switch (e.kind) {
        case Kind::String: return po::py_repr(e.value);
        case Kind::Bytes: return "b" + po::py_repr(unicode::to_valid_utf8(e.value));
        case Kind::Integer: {
            // Integers are read again from their source text, so the offsets must lie inside
            // `source`. An expression paired with another text could otherwise read past its end.
            if (e.end > source.size() || e.start >= e.end) return std::nullopt;
            return integer_decimal(source.substr(e.start, e.end - e.start));
        }
        case Kind::Float: return float_display(e.real);
        case Kind::Complex: return float_display(e.imag) + "j";
        case Kind::True: return std::string("True");
        case Kind::False: return std::string("False");
        case Kind::None: return std::string("None");
        case Kind::Ellipsis: return std::string("Ellipsis");
        // The plus sign is dropped, so `+5` is shown as "5".
        case Kind::UnaryPlus: return literal_display(e.items[0], source);
        case Kind::UnaryMinus: {
            auto d = literal_display(e.items[0], source);
            if (!d) return std::nullopt;
            return "-" + *d;
        }
        case Kind::Dict: {
            std::string out = "{";
            for (std::size_t i = 0; i < e.entry_count(); ++i) {
                auto k = literal_display(e.key(i), source);
                auto v = literal_display(e.val(i), source);
                // One key or value without a display leaves the whole dict without one, as in
                // `items_display`.
                if (!k || !v) return std::nullopt;
                if (i) out += ", ";
                out += *k + ": " + *v;
            }
            return out + "}";
        }
        case Kind::Set: {
            auto items = items_display(e.items, source);
            if (!items) return std::nullopt;
            return "{" + *items + "}";
        }
        case Kind::List: {
            auto items = items_display(e.items, source);
            if (!items) return std::nullopt;
            return "[" + *items + "]";
        }
        case Kind::Tuple: {
            auto items = items_display(e.items, source);
            if (!items) return std::nullopt;
            // A tuple of one needs the trailing comma, or Python would read it as a plain value in
            // parentheses.
            if (e.items.size() == 1) return "(" + *items + ",)";
            return "(" + *items + ")";
        }
        // Python has no literal for an empty set, and "{}" would be a dict.
        case Kind::EmptySet: return std::string("set()");
        default: return std::nullopt;
    }
}

std::string value_text(const ManifestExpr& e, std::string_view source) {
    // Strings are shown bare, without quotes or escapes; only strings nested in a container get
    // their `repr` form.
    if (e.kind == Kind::String) return e.value;
    return literal_display(e, source).value_or(std::string());
}

std::optional<std::string> config_value_literal(const ConfigValue& value, char quote) {
    if (const auto* s = value.as_string()) return std::string(1, quote) + escape_string(*s, quote) + quote;
    if (const auto* i = value.as_integer()) return std::to_string(*i);
    if (const auto* f = value.as_float()) {
        // Python has no literal for infinity or NaN, so such a value cannot be written.
        if (!std::isfinite(*f)) return std::nullopt;
        if (*f == 0) return std::string(std::signbit(*f) ? "-0" : "0");
        std::string digits;
        int exp = 0;
        shortest_digits(*f, digits, exp);
        // A float is written without an exponent, and a whole one without a point: 2.0 becomes
        // "2", 1.5 stays "1.5", and 1e20 becomes a 1 with twenty zeros.
        return fixed_notation(digits, exp, *f < 0, 0);
    }
    if (const auto* b = value.as_bool()) return std::string(*b ? "True" : "False");
    if (const auto* a = value.as_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < a->size(); ++i) {
            // Nested arrays recurse with the same quote, and one item that cannot be written makes
            // the whole array none.
            auto item = config_value_literal((*a)[i], quote);
            if (!item) return std::nullopt;
            if (i) out += ", ";
            out += *item;
        }
        return out + "]";
    }
    return std::nullopt;
}

std::optional<Fix> add_key_fix(const ManifestRuleContext& ctx, std::string_view key, const ConfigValue& value) {
    const std::string_view src = ctx.source;
    const ManifestExpr& dict = ctx.manifest.dict();
    const std::size_t n = dict.entry_count();
    // The new entry follows the quote style of the first key. If that key starts with anything but
    // a single quote, such as a string prefix, double quotes are used.
    char quote = '"';
    if (n > 0 && dict.key(0).start < src.size() && src[dict.key(0).start] == '\'') quote = '\'';
    auto value_literal = config_value_literal(value, quote);
    if (!value_literal) return std::nullopt;
    // Keys are escaped like values so that any configured key stays a literal.
    std::string entry = std::string(1, quote) + escape_string(key, quote) + quote + ": " + *value_literal;

    Edit edit;
    if (n == 0) {
        // In an empty dict the entry goes right after the opening brace. This is a pure insertion:
        // start and end of the edit are equal.
        std::size_t at = dict.start + 1;
        edit.start = edit.end = at;
        edit.new_text = entry;
    } else {
        const ManifestExpr& last = dict.val(n - 1);
        std::size_t end = last.end;
        // A parenthesized value ends after its closing parentheses.
        if (last.parenthesized) {
            // `end` moves only when a closing parenthesis is found, so blanks and comments after
            // the last one are not taken in. For `((1))` the loop runs twice and then stops.
            for (;;) {
                std::size_t p = skip_blank_and_comments(src, end);
                if (p < src.size() && src[p] == ')') end = p + 1;
                else break;
            }
        }
        std::size_t p = end;
        while (p < src.size() && (src[p] == ' ' || src[p] == '\t')) ++p;
        // A comma that is already there is kept and the entry goes after it; otherwise the entry
        // brings its own separator and goes right behind the value.
        bool comma = p < src.size() && src[p] == ',';
        std::size_t insert_at = comma ? p + 1 : end;

        std::uint32_t first_key = dict.key(0).start;
        // Finds the line of the first key, whose indentation the new entry copies. Offset 0 has no
        // character before it and is forced to line start 0.
        std::size_t line_start = src.rfind('\n', first_key == 0 ? std::string_view::npos : first_key - 1);
        line_start = (line_start == std::string_view::npos || first_key == 0) ? 0 : line_start + 1;
        std::string_view prefix = src.substr(line_start, first_key - line_start);
        bool blank = prefix.find_first_not_of(" \t\f") == std::string_view::npos;
        // Text before the first key on its line means a one-line layout: `{'a': 1}` becomes `{'a':
        // 1, 'k': 2}`. Otherwise the entry gets a line of its own, with the first key's
        // indentation and a trailing comma.
        bool inline_layout = !blank || dict.start >= line_start;

        std::string inserted;
        if (inline_layout) inserted = comma ? " " + entry + "," : ", " + entry;
        else if (comma) inserted = "\n" + std::string(prefix) + entry + ",";
        else inserted = ",\n" + std::string(prefix) + entry + ",";
        // `utf8_char_start` looks at the byte before its argument and so cannot take 0.
        if (insert_at == 0) return std::nullopt;
        // The edit covers the character before the insertion point and writes it back ahead of the
        // new text. Its range is therefore not empty, and it starts on a character boundary even
        // after a multi-byte character.
        std::size_t char_start = utf8_char_start(src, insert_at);
        edit.start = char_start;
        edit.end = insert_at;
        edit.new_text = std::string(src.substr(char_start, insert_at - char_start)) + inserted;
    }
    // The inserted entry must leave a manifest that still reads back.
    std::string fixed(src.substr(0, edit.start));
    fixed += edit.new_text;
    fixed += src.substr(edit.end);
    if (!Manifest::parse(fixed)) return std::nullopt;
    Fix fix;
    fix.title = "Add `" + std::string(key) + "` from the configuration";
    fix.edits.push_back(std::move(edit));
    fix.safe = true;
    return fix;
}

const StringList& required_manifest_keys(const Settings& settings) { return settings.rules().manifest_required_key_keys(); }

}  // namespace vesk
