/*
 * Checks Python format strings against sample arguments and reports the exception that formatting
 * would raise, without producing formatted text. percent_format handles the % operator in one
 * pass. str_format handles str.format: it decodes the text and passes it to format_u32, which
 * resolves each field to a rough type, has check_spec test its format spec, and calls itself for
 * fields nested in a spec. The numbering state in FormatArgs is shared by these nested calls. An
 * empty optional means no error was found, and checking stops at the first error.
 * parse_format_fields splits a string into fields without needing arguments, and py_repr quotes
 * text in Python's style.
 */
#include "po/pyformat/pyformat.hpp"

#include <fmt/format.h>

#include "platform/unicode.hpp"

namespace vesk::po {

namespace {

// Turns UTF-8 into code points so that positions in the scanners count characters, as Python's do;
// the index in percent_format's error message relies on this.
std::u32string decode_all(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) out += unicode::decode(text, pos);
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) unicode::append_utf8(out, c);
    return out;
}

PyError type_error(std::string message) { return {"TypeError", std::move(message)}; }
PyError value_error(std::string message) { return {"ValueError", std::move(message)}; }

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Dict is not the type of a single argument: it stands for the whole mapping when a conversion
// without a key takes it as its value.
enum class PercentType { Str, Int, Dict };

// Anything that is not a PyInt is treated as a string.
PercentType type_of(const PyValue& v) { return std::holds_alternative<PyInt>(v) ? PercentType::Int : PercentType::Str; }

const char* type_name(PercentType t) {
    switch (t) {
    case PercentType::Int: return "int";
    case PercentType::Str: return "str";
    default: return "dict";
    }
}

const char* NOT_ENOUGH = "not enough arguments for format string";

}  // namespace

// Each pass of the outer loop finds one '%' and reads key, flags, width, precision, length
// modifier and conversion character in that order. The order of the tests decides which error is
// reported when a string has several.
std::optional<PyError> percent_format(std::string_view text, const PercentArgs& args) {
    const std::u32string s = decode_all(text);
    const std::size_t n = s.size();
    const auto* tuple = std::get_if<PercentTuple>(&args);
    // Dereferenced below without a test once `tuple` is null, so `args` must hold one of these two
    // alternatives.
    const auto* mapping = std::get_if<PercentMapping>(&args);
    const std::size_t n_pos = tuple ? tuple->items.size() : 0;
    std::size_t next = 0;
    // Set once a conversion without a key has taken the whole mapping. It can be taken that way
    // just once: with a mapping, "%s" passes but "%s %s" runs out of arguments.
    bool consumed = false;
    bool key_used = false;

    // A '*' width or precision takes a positional int.
    auto star = [&]() -> std::optional<PyError> {
        if (tuple) {
            if (next >= n_pos) return type_error(NOT_ENOUGH);
            if (!std::holds_alternative<PyInt>(tuple->items[next])) return type_error("* wants int");
            ++next;
            return std::nullopt;
        }
        // A mapping cannot supply the int, so this path ends in an error either way; the flags
        // only choose the message. "%*d" gives "* wants int", while "%(a)*d" has already used a
        // key and gives "not enough arguments".
        if (key_used || consumed) return type_error(NOT_ENOUGH);
        return type_error("* wants int");
    };

    std::size_t i = 0;
    while (true) {
        while (i < n && s[i] != '%') ++i;
        if (i >= n) {
            // Left-over arguments are an error for a tuple only; a mapping may have keys that the
            // string does not use.
            if (tuple && next < n_pos) return type_error("not all arguments converted during string formatting");
            return std::nullopt;
        }
        if (i + 1 < n && s[i + 1] == '%') {
            i += 2;
            continue;
        }
        ++i;
        std::optional<PercentType> keyed;
        if (i < n && s[i] == '(') {
            if (tuple) return type_error("format requires a mapping");
            if (i + 1 >= n) return value_error("incomplete format key");
            // Parentheses inside a key are matched in pairs, so "%(a(b))s" looks up the key
            // "a(b)".
            std::size_t depth = 1;
            std::size_t j = i + 1;
            while (j < n && depth > 0) {
                if (s[j] == '(') ++depth;
                else if (s[j] == ')') --depth;
                ++j;
            }
            if (depth > 0) return value_error("incomplete format key");
            // `j` is one past the closing parenthesis. In "%(ab)s", i is 1 and j is 5, so the key
            // starts at 2 and has 5 - 1 - 2 = 2 characters.
            std::string key = encode(std::u32string_view(s).substr(i + 1, j - 1 - (i + 1)));
            auto it = mapping->items.find(key);
            if (it == mapping->items.end()) return PyError{"KeyError", key};
            keyed = type_of(it->second);
            // From here on a conversion without a key fails, because the mapping now counts as
            // used by name.
            key_used = true;
            i = j;
        }
        while (i < n && (s[i] == '-' || s[i] == '+' || s[i] == ' ' || s[i] == '#' || s[i] == '0')) ++i;
        if (i < n && s[i] == '*') {
            if (auto e = star()) return e;
            ++i;
        } else {
            while (i < n && is_digit(s[i])) ++i;
        }
        if (i < n && s[i] == '.') {
            ++i;
            if (i < n && s[i] == '*') {
                if (auto e = star()) return e;
                ++i;
            } else {
                while (i < n && is_digit(s[i])) ++i;
            }
        }
        while (i < n && (s[i] == 'h' || s[i] == 'l' || s[i] == 'L')) ++i;
        // Tested before an argument is taken, so a string that breaks off in mid-conversion
        // reports this even when the arguments have run out too.
        if (i >= n) return value_error("incomplete format");

        PercentType value;
        if (keyed) {
            value = *keyed;
        } else if (tuple) {
            // Comes before the conversion character is examined, so an unknown character with no
            // argument left is reported as a missing argument.
            if (next >= n_pos) return type_error(NOT_ENOUGH);
            value = type_of(tuple->items[next++]);
        } else {
            if (key_used || consumed) return type_error(NOT_ENOUGH);
            value = PercentType::Dict;
            consumed = true;
        }

        const char32_t c = s[i];
        std::string cs;
        unicode::append_utf8(cs, c);
        const bool is_int = value == PercentType::Int;
        switch (c) {
        // These three accept a value of any type, including the whole mapping.
        case 's': case 'r': case 'a': break;
        case 'd': case 'i': case 'u':
            if (!is_int) return type_error(fmt::format("%{} format: a real number is required, not {}", cs, type_name(value)));
            break;
        case 'o': case 'x': case 'X':
            if (!is_int) return type_error(fmt::format("%{} format: an integer is required, not {}", cs, type_name(value)));
            break;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
            if (!is_int) return type_error(fmt::format("must be real number, not {}", type_name(value)));
            break;
        case 'c':
            // The length in the message is fixed; the argument's own text is not looked at.
            if (value == PercentType::Str)
                return type_error("%c requires an int or a unicode character, not a string of length 0");
            if (value == PercentType::Dict) return type_error("%c requires an int or a unicode character, not dict");
            break;
        default:
            // `i` still points at the conversion character here: "ab%y" reports 'y' (0x79) at
            // index 3.
            return value_error(fmt::format("unsupported format character '{}' ({:#x}) at index {}", cs,
                                           static_cast<std::uint32_t>(c), i));
        }
        ++i;
    }
}

namespace {

// Length of a replacement field's name: up to the first '!' or ':' that is
// not inside an index in brackets.
std::size_t field_name_length(std::u32string_view body) {
    // In "a[x:y]:>5" the flag hides the ':' at 3, so the name ends at the ':' at 6. Without a '!'
    // or ':' the whole body is the name.
    bool bracket = false;
    std::size_t k = 0;
    for (; k < body.size(); ++k) {
        char32_t b = body[k];
        if (b == '[') bracket = true;
        else if (b == ']') bracket = false;
        else if (!bracket && (b == '!' || b == ':')) break;
    }
    return k;
}

// What is known of a field's value. Opaque is the result of an attribute or index lookup, whose
// type is not tracked, so its format spec goes unchecked unless a conversion turns it into a
// string.
enum class Obj { Str, Int, Opaque };

constexpr std::u32string_view INT_ATTRIBUTES[] = {U"as_integer_ratio", U"bit_count", U"bit_length", U"conjugate",
                                                   U"denominator", U"from_bytes", U"imag", U"is_integer",
                                                   U"numerator", U"real", U"to_bytes"};

bool is_align(char32_t c) { return c == '<' || c == '=' || c == '>' || c == '^'; }

// Reads the spec from left to right in the order fill and alignment, sign, 'z', '#', width,
// grouping, precision, type. Parts are merely noted on the way, since whether they are allowed
// depends on the type character at the end and on `is_int`.
std::optional<PyError> check_spec(std::u32string_view spec, bool is_int) {
    const char* type = is_int ? "int" : "str";
    const std::size_t n = spec.size();
    std::size_t pos = 0;
    bool fill = false;
    char32_t align = 0;
    // The second character is tried first because any character may be a fill, even an alignment
    // sign: in "<>5" the '<' is the fill and '>' the alignment. In ">5" the second character is
    // '5', so '>' is the alignment.
    if (n >= 2 && is_align(spec[1])) {
        fill = true;
        align = spec[1];
        pos = 2;
    } else if (n >= 1 && is_align(spec[0])) {
        align = spec[0];
        pos = 1;
    }
    bool sign = false, z = false, alt = false;
    if (pos < n && (spec[pos] == '+' || spec[pos] == '-' || spec[pos] == ' ')) {
        sign = true;
        ++pos;
    }
    if (pos < n && spec[pos] == 'z') {
        z = true;
        ++pos;
    }
    if (pos < n && spec[pos] == '#') {
        alt = true;
        ++pos;
    }
    // A leading zero implies '=' alignment for ints alone; for a string that would make "05" fail
    // the '=' test below. The zero itself is consumed with the width digits.
    if (!fill && align == 0 && pos < n && spec[pos] == '0' && is_int) align = '=';
    while (pos < n && is_digit(spec[pos])) ++pos;
    char32_t grouping = 0;
    if (pos < n && (spec[pos] == ',' || spec[pos] == '_')) {
        grouping = spec[pos++];
        if (pos < n && (spec[pos] == ',' || spec[pos] == '_')) return value_error("Cannot specify both ',' and '_'.");
    }
    bool precision = false;
    if (pos < n && spec[pos] == '.') {
        ++pos;
        if (pos >= n || !is_digit(spec[pos])) return value_error("Format specifier missing precision");
        while (pos < n && is_digit(spec[pos])) ++pos;
        precision = true;
    }
    // At most one character, the type, may remain. In ">10dx" the scan stops at 3 of 5, so two are
    // left and the spec is refused.
    if (n - pos >= 2)
        return value_error(fmt::format("Invalid format specifier '{}' for object of type '{}'", encode(spec), type));
    // Zero stands for a spec without a type character.
    const char32_t code = pos < n ? spec[pos] : 0;
    std::string cs;
    if (code) unicode::append_utf8(cs, code);
    if (grouping) {
        static constexpr std::u32string_view ANY = U"%EFGdefg";
        static constexpr std::u32string_view UNDERSCORE = U"Xbox";
        // '_' may also group binary, octal and hex digits: "_x" passes, while ",x" gives "Cannot
        // specify ',' with 'x'.".
        bool ok = code == 0 || ANY.find(code) != ANY.npos || (grouping == '_' && UNDERSCORE.find(code) != UNDERSCORE.npos);
        if (!ok) {
            std::string gs;
            unicode::append_utf8(gs, grouping);
            return value_error(fmt::format("Cannot specify '{}' with '{}'.", gs, cs));
        }
    }
    if (!is_int) {
        // The type character is judged before the other parts, so "+d" on a string complains about
        // 'd' and not about the sign.
        if (code != 0 && code != 's') return value_error(fmt::format("Unknown format code '{}' for object of type 'str'", cs));
        if (sign) return value_error("Sign not allowed in string format specifier");
        if (z) return value_error("Negative zero coercion (z) not allowed in string format specifier");
        if (alt) return value_error("Alternate form (#) not allowed in string format specifier");
        if (align == '=') return value_error("'=' alignment not allowed in string format specifier");
        return std::nullopt;
    }
    static constexpr std::u32string_view FLOATS = U"%EFGefg";
    static constexpr std::u32string_view INTS = U"Xbcdnox";
    // An int may be formatted as a float, and the sign, 'z', '#' and precision are then all
    // allowed, so this return must precede the integer restrictions.
    if (code != 0 && FLOATS.find(code) != FLOATS.npos) return std::nullopt;
    if (code == 0 || INTS.find(code) != INTS.npos) {
        if (precision) return value_error("Precision not allowed in integer format specifier");
        if (z) return value_error("Negative zero coercion (z) not allowed in integer format specifier");
        if (sign && code == 'c') return value_error("Sign not allowed with integer format specifier 'c'");
        if (alt && code == 'c') return value_error("Alternate form (#) not allowed with integer format specifier 'c'");
        return std::nullopt;
    }
    return value_error(fmt::format("Unknown format code '{}' for object of type 'int'", cs));
}

// Walks the string, skipping literal text and doubled braces, and checks each field fully before
// moving on. `depth` is the number of further levels of fields nested in specs that are still
// allowed. Changes to `args` persist after the return, so numbering runs on through nested specs.
std::optional<PyError> format_u32(std::u32string_view s, FormatArgs& args, unsigned depth) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        char32_t c = s[i];
        if (c == '}') {
            if (i + 1 < n && s[i + 1] == '}') {
                i += 2;
                continue;
            }
            return value_error("Single '}' encountered in format string");
        }
        if (c != '{') {
            ++i;
            continue;
        }
        if (i + 1 < n && s[i + 1] == '{') {
            i += 2;
            continue;
        }
        if (i + 1 >= n) return value_error("Single '{' encountered in format string");
        std::size_t j = i + 1;
        std::size_t count = 1;
        while (j < n) {
            // Nested braces are paired so that "{0:{1}}" yields the body "0:{1}". The '}' branch
            // lowers the count inside its condition, and the break leaves `j` on the closing
            // brace.
            if (s[j] == '{') ++count;
            else if (s[j] == '}' && --count == 0) break;
            ++j;
        }
        if (count > 0) return value_error("expected '}' before end of string");
        const std::u32string_view body = s.substr(i + 1, j - i - 1);
        i = j + 1;

        // Field name, conversion and spec.
        std::size_t k = field_name_length(body);
        const std::u32string_view name = body.substr(0, k);
        std::optional<char32_t> conversion;
        std::u32string_view spec;
        if (k < body.size() && body[k] == '!') {
            if (k + 1 >= body.size()) return value_error("end of string while looking for conversion specifier");
            // Only stored here; whether the character is a known conversion is tested after the
            // argument lookup, so a missing key is reported ahead of a bad conversion.
            conversion = body[k + 1];
            if (k + 2 < body.size()) {
                if (body[k + 2] != ':') return value_error("expected ':' after conversion specifier");
                spec = body.substr(k + 3);
            }
        } else if (k < body.size()) {
            spec = body.substr(k + 1);
        }

        std::size_t first_end = 0;
        while (first_end < name.size() && name[first_end] != '.' && name[first_end] != '[') ++first_end;
        const std::u32string_view first = name.substr(0, first_end);
        Obj obj;
        bool all_digits = !first.empty();
        for (char32_t d : first)
            if (!is_digit(d)) all_digits = false;
        // An empty name takes the next automatic index and a name of digits is an explicit index;
        // anything else, such as "0a", is a keyword.
        if (first.empty() || all_digits) {
            std::uint64_t index = 0;
            if (first.empty()) {
                if (args.numbering == FieldNumbering::Manual)
                    return value_error("cannot switch from manual field specification to automatic field numbering");
                args.numbering = FieldNumbering::Automatic;
                // The outer field takes its index before its spec is visited, so in "{:{}}" the
                // value is argument 0 and the nested field argument 1.
                index = args.next_auto++;
            } else {
                if (args.numbering == FieldNumbering::Automatic)
                    return value_error("cannot switch from automatic field numbering to manual field specification");
                args.numbering = FieldNumbering::Manual;
                for (char32_t d : first) {
                    std::uint64_t digit = d - '0';
                    // True exactly when index * 10 + digit would exceed UINT64_MAX, so the product
                    // below cannot overflow.
                    if (index > (UINT64_MAX - digit) / 10) return value_error("Too many decimal digits in format string");
                    index = index * 10 + digit;
                }
            }
            if (index >= args.positional.size())
                return PyError{"IndexError",
                               fmt::format("Replacement index {} out of range for positional args tuple", index)};
            obj = std::holds_alternative<PyInt>(args.positional[index]) ? Obj::Int : Obj::Str;
        } else {
            std::string key = encode(first);
            auto it = args.keywords.find(key);
            if (it == args.keywords.end()) return PyError{"KeyError", key};
            obj = std::holds_alternative<PyInt>(it->second) ? Obj::Int : Obj::Str;
        }

        std::size_t p = first_end;
        // At the top of the loop `p` is on a '.' or '['. Both branches keep this true: the
        // attribute scan stops on one of them, and a ']' followed by anything else is refused.
        while (p < name.size()) {
            if (name[p] == '[') {
                std::size_t close = name.find(']', p + 1);
                if (close == name.npos) return value_error("Missing ']' in format string");
                // Lookups are checked against the type just for ints; any later step in the chain
                // starts from Opaque and gets syntax checks alone.
                if (obj == Obj::Int) return type_error("'int' object is not subscriptable");
                obj = Obj::Opaque;
                p = close + 1;
                if (p < name.size() && name[p] != '.' && name[p] != '[')
                    return value_error("Only '.' or '[' may follow ']' in format field specifier");
            } else {
                std::size_t end = p + 1;
                while (end < name.size() && name[end] != '.' && name[end] != '[') ++end;
                std::u32string_view attr = name.substr(p + 1, end - p - 1);
                if (attr.empty()) return value_error("Empty attribute in format string");
                if (obj == Obj::Int) {
                    bool known = false;
                    for (auto a : INT_ATTRIBUTES)
                        if (a == attr) known = true;
                    if (!known)
                        return PyError{"AttributeError",
                                       fmt::format("'int' object has no attribute '{}'", encode(attr))};
                }
                // Even a known int attribute gives Opaque, so the spec in "{0.real:s}" is not
                // tested.
                obj = Obj::Opaque;
                p = end;
            }
        }

        if (conversion) {
            char32_t cv = *conversion;
            if (cv != 'r' && cv != 's' && cv != 'a') {
                std::string cs;
                unicode::append_utf8(cs, cv);
                return value_error("Unknown conversion specifier " + cs);
            }
            // A conversion yields a string whatever came before. "{0!r:d}" with an int is
            // therefore refused as format code 'd' on a 'str'.
            obj = Obj::Str;
        }

        if (!spec.empty()) {
            // A spec with nested fields has no final text until they are filled in, so those
            // fields are checked and check_spec is skipped.
            if (spec.find('{') != spec.npos) {
                // With a depth of 1, "{:{}}" passes, but "{:{:{}}}" reaches its innermost spec
                // with depth 0 and fails.
                if (depth == 0) return value_error("Max string recursion exceeded");
                if (auto e = format_u32(spec, args, depth - 1)) return e;
            } else if (obj != Obj::Opaque) {
                if (auto e = check_spec(spec, obj == Obj::Int)) return e;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// `s` owns the characters that the views in format_u32 point into and must live until it returns.
// `args` is not reset, so reusing it continues the earlier numbering.
std::optional<PyError> str_format(std::string_view text, FormatArgs& args, unsigned depth) {
    const std::u32string s = decode_all(text);
    return format_u32(s, args, depth);
}

std::string py_repr(std::string_view text) {
    const bool has_single = text.find('\'') != text.npos;
    const bool has_double = text.find('"') != text.npos;
    // Double quotes are chosen only when they save an escape: it's becomes "it's", but text with
    // both kinds keeps single quotes and escapes the inner ones.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out(1, quote);
    for (char ch : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as below 32 where char is
        // signed; they are copied as they are.
        auto c = static_cast<unsigned char>(ch);
        if (ch == '\t') out += "\\t";
        else if (ch == '\n') out += "\\n";
        else if (ch == '\r') out += "\\r";
        else if (ch == '\\') out += "\\\\";
        else if (ch == quote) {
            out += '\\';
            out += ch;
        } else if (c < 32 || c == 127) out += fmt::format("\\x{:02x}", c);
        else out += ch;
    }
    out += quote;
    return out;
}

// Scans braces by the same rules as format_u32, and the two should change together. A syntax error
// gives nullopt, whereas text without fields gives an empty vector. Arguments, lookups inside the
// name and the conversion character are not checked.
std::optional<std::vector<FormatField>> parse_format_fields(std::string_view text) {
    const std::u32string s = decode_all(text);
    const std::size_t n = s.size();
    std::vector<FormatField> fields;
    std::size_t i = 0;
    while (i < n) {
        char32_t c = s[i];
        if (c == '}') {
            if (i + 1 < n && s[i + 1] == '}') {
                i += 2;
                continue;
            }
            return std::nullopt;
        }
        if (c != '{') {
            ++i;
            continue;
        }
        if (i + 1 < n && s[i + 1] == '{') {
            i += 2;
            continue;
        }
        if (i + 1 >= n) return std::nullopt;
        std::size_t j = i + 1;
        std::size_t count = 1;
        while (j < n) {
            if (s[j] == '{') ++count;
            else if (s[j] == '}' && --count == 0) break;
            ++j;
        }
        if (count > 0) return std::nullopt;
        std::u32string_view body = std::u32string_view(s).substr(i + 1, j - i - 1);
        i = j + 1;
        std::size_t k = field_name_length(body);
        // The conversion is dropped and nested fields stay as text in the spec: "{0!r:>{w}}" gives
        // the name "0" and the spec ">{w}".
        FormatField field{encode(body.substr(0, k)), {}};
        if (k < body.size() && body[k] == '!') {
            if (k + 1 >= body.size()) return std::nullopt;
            if (k + 2 < body.size()) {
                if (body[k + 2] != ':') return std::nullopt;
                field.spec = encode(body.substr(k + 3));
            }
        } else if (k < body.size()) {
            field.spec = encode(body.substr(k + 1));
        }
        fields.push_back(std::move(field));
    }
    return fields;
}

}  // namespace vesk::po
