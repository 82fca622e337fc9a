#include "manifest/literal_parser.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/unicode.hpp"

namespace vesk::manifest_detail {
namespace {

using Kind = ManifestExpr::Kind;
constexpr int MAX_DEPTH = 200;

struct Refused {};

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    std::optional<ManifestExpr> module() {
        try {
            if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
            skip_lines();
            if (pos_ >= s_.size()) return std::nullopt;
            if (column_of_line_start() != 0) return std::nullopt;  // unexpected indent
            ManifestExpr e = expression();
            skip_inline();
            if (pos_ < s_.size() && s_[pos_] == ';') {
                ++pos_;
                skip_inline();
            }
            if (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') return std::nullopt;
            skip_lines();
            if (pos_ != s_.size()) return std::nullopt;
            return e;
        } catch (const Refused&) {
            return std::nullopt;
        }
    }

private:
    [[noreturn]] static void refuse() { throw Refused{}; }

    bool at(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

    std::size_t column_of_line_start() const {
        std::size_t p = pos_;
        std::size_t col = 0;
        while (p > 0 && s_[p - 1] != '\n' && s_[p - 1] != '\r') --p, ++col;
        return col;
    }

    // Blank lines, comments and line continuations between statements.
    void skip_lines() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r') ++pos_;
            else if (c == '#') skip_comment();
            else if (c == '\\' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == '\n' || s_[pos_ + 1] == '\r')) pos_ += 2;
            else break;
        }
    }

    void skip_comment() {
        while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
    }

    // White space that does not end a logical line.
    void skip_inline() {
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\f') ++pos_;
            else if (c == '\\' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == '\n' || s_[pos_ + 1] == '\r')) {
                pos_ += 2;
                if (at('\n') && s_[pos_ - 1] == '\r') ++pos_;
            } else if (c == '#' && nesting_ > 0) skip_comment();
            else if ((c == '\n' || c == '\r') && nesting_ > 0) ++pos_;
            else if (c == '#') break;
            else break;
        }
    }

    ManifestExpr expression() {
        if (++depth_ > MAX_DEPTH) refuse();
        ManifestExpr left = unary();
        skip_inline();
        while (at('+') || at('-')) {
            Kind k = at('+') ? Kind::Add : Kind::Sub;
            ++pos_;
            skip_inline();
            ManifestExpr right = unary();
            ManifestExpr bin;
            bin.kind = k;
            bin.start = left.start;
            bin.end = right.end;
            bin.items.push_back(std::move(left));
            bin.items.push_back(std::move(right));
            left = std::move(bin);
            skip_inline();
        }
        if (at('*') || at('/') || at('%') || at('@') || at('&') || at('|') || at('^') || at('<') || at('>') ||
            at('=') || at('!') || at('.') || at('[') || at('(') || at('~'))
            refuse();
        --depth_;
        return left;
    }

    ManifestExpr unary() {
        skip_inline();
        if (at('+') || at('-')) {
            if (++depth_ > MAX_DEPTH) refuse();
            ManifestExpr u;
            u.kind = at('+') ? Kind::UnaryPlus : Kind::UnaryMinus;
            u.start = static_cast<std::uint32_t>(pos_);
            ++pos_;
            ManifestExpr operand = unary();
            u.end = operand.end;
            u.items.push_back(std::move(operand));
            --depth_;
            return u;
        }
        return atom();
    }

    static bool ident_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
    static bool ident_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

    ManifestExpr atom() {
        skip_inline();
        if (pos_ >= s_.size()) refuse();
        char c = s_[pos_];
        auto start = static_cast<std::uint32_t>(pos_);
        if (c == '{' || c == '[' || c == '(') return display();
        if (c == '"' || c == '\'') return strings();
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && pos_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_ + 1]))))
            return number();
        if (s_.substr(pos_).starts_with("...")) {
            pos_ += 3;
            return leaf(Kind::Ellipsis, start);
        }
        if (ident_start(static_cast<unsigned char>(c))) {
            std::size_t p = pos_;
            while (p < s_.size() && ident_char(static_cast<unsigned char>(s_[p]))) ++p;
            std::string_view word = s_.substr(pos_, p - pos_);
            if (p < s_.size() && (s_[p] == '"' || s_[p] == '\'') && is_string_prefix(word)) return strings();
            pos_ = p;
            if (word == "True") return leaf(Kind::True, start);
            if (word == "False") return leaf(Kind::False, start);
            if (word == "None") return leaf(Kind::None, start);
            if (word == "set") {
                skip_inline();
                if (!at('(')) refuse();
                ++pos_;
                ++nesting_;
                skip_inline();
                if (!at(')')) refuse();
                ++pos_;
                --nesting_;
                return leaf(Kind::EmptySet, start);
            }
            refuse();
        }
        refuse();
    }

    ManifestExpr leaf(Kind k, std::uint32_t start) {
        ManifestExpr e;
        e.kind = k;
        e.start = start;
        e.end = static_cast<std::uint32_t>(pos_);
        return e;
    }

    static bool is_string_prefix(std::string_view w) {
        std::string lower;
        for (char ch : w) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
        return lower == "r" || lower == "u" || lower == "b" || lower == "br" || lower == "rb" || lower == "f" ||
               lower == "fr" || lower == "rf" || lower == "t" || lower == "tr" || lower == "rt";
    }

    ManifestExpr display() {
        if (++depth_ > MAX_DEPTH) refuse();
        char open = s_[pos_];
        char close = open == '{' ? '}' : open == '[' ? ']' : ')';
        auto start = static_cast<std::uint32_t>(pos_);
        ++pos_;
        ++nesting_;
        ManifestExpr e;
        e.kind = open == '{' ? Kind::Dict : open == '[' ? Kind::List : Kind::Tuple;
        bool dict_known = open != '{';
        bool saw_comma = false;
        std::size_t count = 0;
        skip_inline();
        while (!at(close)) {
            if (pos_ >= s_.size()) refuse();
            if (at('*')) refuse();  // spreads and starred items are not literals
            ManifestExpr item = expression();
            skip_inline();
            if (open == '{') {
                if (!dict_known) {
                    e.kind = at(':') ? Kind::Dict : Kind::Set;
                    dict_known = true;
                }
                if (e.kind == Kind::Dict) {
                    if (!at(':')) refuse();
                    ++pos_;
                    ManifestExpr value = expression();
                    e.items.push_back(std::move(item));
                    e.items.push_back(std::move(value));
                    skip_inline();
                } else {
                    e.items.push_back(std::move(item));
                }
            } else {
                e.items.push_back(std::move(item));
            }
            ++count;
            if (at(',')) {
                ++pos_;
                saw_comma = true;
                skip_inline();
            } else if (!at(close)) {
                refuse();
            }
        }
        ++pos_;
        --nesting_;
        --depth_;
        e.start = start;
        e.end = static_cast<std::uint32_t>(pos_);
        if (open == '(' && count == 1 && !saw_comma) {
            ManifestExpr inner = std::move(e.items.front());
            inner.parenthesized = true;
            return inner;
        }
        return e;
    }

    ManifestExpr number() {
        auto start = static_cast<std::uint32_t>(pos_);
        std::size_t p = pos_;
        std::string digits;
        bool is_float = false;
        auto take_digits = [&](auto pred) {
            while (p < s_.size() && (pred(static_cast<unsigned char>(s_[p])) || s_[p] == '_')) {
                if (s_[p] != '_') digits.push_back(s_[p]);
                ++p;
            }
        };
        auto dec = [](unsigned char ch) { return std::isdigit(ch) != 0; };
        ManifestExpr e;
        if (s_[p] == '0' && p + 1 < s_.size() && std::strchr("xXoObB", s_[p + 1]) && s_[p + 1] != '\0') {
            char base = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[p + 1])));
            p += 2;
            take_digits([](unsigned char ch) { return std::isxdigit(ch) != 0; });
            if (digits.empty()) refuse();
            int b = base == 'x' ? 16 : base == 'o' ? 8 : 2;
            bool nonzero = false;
            for (char d : digits) {
                int v = std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : std::tolower(d) - 'a' + 10;
                if (v >= b) refuse();
                nonzero = nonzero || v != 0;
            }
            e.kind = Kind::Integer;
            e.nonzero = nonzero;
        } else {
            take_digits(dec);
            if (p < s_.size() && s_[p] == '.') {
                is_float = true;
                digits.push_back('.');
                ++p;
                take_digits(dec);
            }
            if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
                std::size_t q = p + 1;
                if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
                if (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q]))) {
                    is_float = true;
                    digits.append(s_.substr(p, q - p));
                    p = q;
                    take_digits(dec);
                }
            }
            double value = std::strtod(digits.c_str(), nullptr);
            if (p < s_.size() && (s_[p] == 'j' || s_[p] == 'J')) {
                ++p;
                e.kind = Kind::Complex;
                e.imag = value;
            } else if (is_float) {
                e.kind = Kind::Float;
                e.real = value;
            } else {
                if (digits.size() > 1 && digits[0] == '0' && digits.find_first_not_of('0') != std::string::npos)
                    refuse();  // leading zeros in a decimal integer
                e.kind = Kind::Integer;
                e.nonzero = digits.find_first_not_of('0') != std::string::npos;
            }
        }
        if (p < s_.size() && ident_char(static_cast<unsigned char>(s_[p]))) refuse();
        pos_ = p;
        e.start = start;
        e.end = static_cast<std::uint32_t>(pos_);
        return e;
    }

    // One or more adjacent string literals.
    ManifestExpr strings() {
        ManifestExpr e;
        e.start = static_cast<std::uint32_t>(pos_);
        bool first = true;
        for (;;) {
            skip_inline();
            std::size_t p = pos_;
            while (p < s_.size() && std::isalpha(static_cast<unsigned char>(s_[p]))) ++p;
            if (p >= s_.size() || (s_[p] != '"' && s_[p] != '\'')) break;
            std::string_view prefix = s_.substr(pos_, p - pos_);
            if (!prefix.empty() && !is_string_prefix(prefix)) break;
            bool raw = false, bytes = false;
            for (char ch : prefix) {
                char l = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                if (l == 'r') raw = true;
                else if (l == 'b') bytes = true;
                else if (l == 'f' || l == 't') refuse();  // formatted strings are not literals
            }
            if (!first && bytes != (e.kind == Kind::Bytes)) refuse();
            e.kind = bytes ? Kind::Bytes : Kind::String;
            pos_ = p;
            std::string part = string_body(raw, bytes);
            if (!part.empty()) e.nonzero = true;
            e.value += part;
            e.end = static_cast<std::uint32_t>(pos_);
            first = false;
        }
        if (first) refuse();
        if (e.kind == Kind::Bytes) {
            // nonzero: some part non-empty (kept above)
        }
        return e;
    }

    std::string string_body(bool raw, bool bytes) {
        char q = s_[pos_];
        bool triple = s_.substr(pos_).starts_with(std::string(3, q));
        pos_ += triple ? 3 : 1;
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) refuse();
            char c = s_[pos_];
            if (c == q && (!triple || s_.substr(pos_).starts_with(std::string(3, q)))) {
                pos_ += triple ? 3 : 1;
                return out;
            }
            if ((c == '\n' || c == '\r') && !triple) refuse();
            if (c == '\\') {
                if (pos_ + 1 >= s_.size()) refuse();
                char n = s_[pos_ + 1];
                if (raw) {
                    out.push_back(c);
                    out.push_back(n);
                    pos_ += 2;
                    continue;
                }
                pos_ += 2;
                switch (n) {
                    case '\n': break;
                    case '\r':
                        if (at('\n')) ++pos_;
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
                    case 'x': out_code(out, hex(2), bytes); break;
                    case 'u':
                        if (bytes) out.append("\\u");
                        else out_code(out, hex(4), false);
                        break;
                    case 'U':
                        if (bytes) out.append("\\U");
                        else out_code(out, hex(8), false);
                        break;
                    case 'N':
                        if (bytes) {
                            out.append("\\N");
                            break;
                        }
                        // Named characters need the Unicode name table; keep the escape text.
                        out.append("\\N");
                        break;
                    default:
                        if (n >= '0' && n <= '7') {
                            std::uint32_t v = static_cast<std::uint32_t>(n - '0');
                            for (int k = 0; k < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k)
                                v = v * 8 + static_cast<std::uint32_t>(s_[pos_++] - '0');
                            out_code(out, v, bytes);
                        } else {
                            out.push_back('\\');
                            out.push_back(n);
                        }
                }
                continue;
            }
            out.push_back(c);
            ++pos_;
        }
    }

    std::uint32_t hex(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[pos_]))) refuse();
            char d = s_[pos_++];
            v = v * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(d)) ? d - '0'
                                                                                             : std::tolower(d) - 'a' + 10);
        }
        return v;
    }

    static void out_code(std::string& out, std::uint32_t v, bool bytes) {
        if (bytes) {
            out.push_back(static_cast<char>(v & 0xFF));
            return;
        }
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
        unicode::append_utf8(out, static_cast<char32_t>(v));
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    int nesting_ = 0;
    int depth_ = 0;
};

}  // namespace

std::optional<ManifestExpr> parse_literal_module(std::string_view text) {
    if (text.size() >= 0xFFFFFFFFu) return std::nullopt;
    return Parser(text).module();
}

}  // namespace vesk::manifest_detail
