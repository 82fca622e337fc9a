/*
 * Turns Python source text into a flat vector of tokens that carry byte offsets into the text
 * instead of copies of it. One loop in `run` looks at the current character and hands over to a
 * scanner, which moves `pos_` past what it read and appends tokens. Three stacks steer that loop:
 * open brackets decide whether a line break counts, indentation levels produce INDENT and DEDENT,
 * and f-string frames decide whether the next character is literal text, a format spec or ordinary
 * code. An error is thrown from any depth as `TokError` and turned into a false result with a
 * filled `SyntaxError` at the entry points, which also cover standalone expressions.
 */
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/unicode.hpp"
#include "python/tokens.hpp"
#include "python/unicode_tables.hpp"

namespace vesk::py {

namespace {

// Carries a syntax error out of nested scanners; `fail` throws it and `run_tokenizer` is where it
// is caught, so it does not escape to callers of `tokenize`.
struct TokError {
    SyntaxError error;
};

inline bool is_ascii_ident_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool is_ascii_ident(unsigned char c) { return is_ascii_ident_start(c) || (c >= '0' && c <= '9'); }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_hex(unsigned char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Switching on the length first means a word is compared with a handful of candidates at most.
// Soft keywords such as "match" and "type" are not listed and come out as `Name`, which leaves
// their meaning to the consumer of the tokens.
Tok keyword_kind(std::string_view s) {
    switch (s.size()) {
    case 2:
        if (s == "as") return Tok::KwAs;
        if (s == "if") return Tok::KwIf;
        if (s == "in") return Tok::KwIn;
        if (s == "is") return Tok::KwIs;
        if (s == "or") return Tok::KwOr;
        break;
    case 3:
        if (s == "and") return Tok::KwAnd;
        if (s == "def") return Tok::KwDef;
        if (s == "del") return Tok::KwDel;
        if (s == "for") return Tok::KwFor;
        if (s == "not") return Tok::KwNot;
        if (s == "try") return Tok::KwTry;
        break;
    case 4:
        if (s == "None") return Tok::KwNone;
        if (s == "True") return Tok::KwTrue;
        if (s == "elif") return Tok::KwElif;
        if (s == "else") return Tok::KwElse;
        if (s == "from") return Tok::KwFrom;
        if (s == "pass") return Tok::KwPass;
        if (s == "with") return Tok::KwWith;
        break;
    case 5:
        if (s == "False") return Tok::KwFalse;
        if (s == "async") return Tok::KwAsync;
        if (s == "await") return Tok::KwAwait;
        if (s == "break") return Tok::KwBreak;
        if (s == "class") return Tok::KwClass;
        if (s == "raise") return Tok::KwRaise;
        if (s == "while") return Tok::KwWhile;
        if (s == "yield") return Tok::KwYield;
        break;
    case 6:
        if (s == "assert") return Tok::KwAssert;
        if (s == "except") return Tok::KwExcept;
        if (s == "global") return Tok::KwGlobal;
        if (s == "import") return Tok::KwImport;
        if (s == "lambda") return Tok::KwLambda;
        if (s == "return") return Tok::KwReturn;
        break;
    case 7:
        if (s == "finally") return Tok::KwFinally;
        break;
    case 8:
        if (s == "continue") return Tok::KwContinue;
        if (s == "nonlocal") return Tok::KwNonlocal;
        break;
    }
    return Tok::Name;
}

// String prefix flags; returns false when `s` is not a valid prefix.
bool string_prefix(std::string_view s, bool& is_f, bool& is_raw) {
    // The longest valid prefixes have two letters, as in rb or fr, so an ordinary word before a
    // quote is rejected here at once.
    if (s.size() > 2) return false;
    bool r = false, b = false, u = false, f = false;
    for (char c : s) {
        switch (c) {
        case 'r': case 'R': if (r) return false; r = true; break;
        case 'b': case 'B': if (b) return false; b = true; break;
        case 'u': case 'U': if (u) return false; u = true; break;
        case 'f': case 'F': if (f) return false; f = true; break;
        default: return false;
        }
    }
    // u combines with nothing, so "ur" is refused, and bytes cannot be f-strings, so "bf" is
    // refused too. The output flags are written only after these checks and stay untouched on
    // failure.
    if (u && s.size() > 1) return false;
    if (b && f) return false;
    is_f = f;
    is_raw = r;
    return true;
}

// Frames stack up as scanning nests: in f"{x:{w}}" the string frame lies at the bottom, the field
// for x above it and the field for w on top. The top frame alone decides how `run` reads the next
// character.
struct FStringFrame {
    // An f-string being scanned (literal mode) or one of its replacement
    // fields (expression or format-spec mode).
    bool is_field;
    // Set when the field's ':' is met and left set until the field closes, so scanning falls back
    // into the spec after a nested field ends.
    bool in_spec;   // field: scanning its format spec
    bool triple;
    bool raw;
    char quote;
    // Compared with the current bracket count to tell the field's own ':' and '}' from those
    // inside brackets. In f"{d[1:2]}" the depth is 1, and the ':' is seen at 2, so it is a slice
    // colon.
    std::uint32_t depth;   // field: bracket depth right after its '{'
    std::uint32_t start;   // offset of the f-string start or the field's '{'
};

class Tokenizer {
public:
    // A standalone expression starts inside an imaginary '(' at offset 0. With the bracket stack
    // never empty, line breaks produce no tokens and indentation is not measured; `base_` keeps a
    // stray ')' from closing that bracket and keeps the end check from reporting it as open.
    Tokenizer(std::string_view text, std::vector<Token>& out, bool expression)
        : src_(text), out_(out), base_(expression ? 1 : 0) {
        if (expression) {
            brackets_.push_back('(');
            bracket_pos_.push_back(0);
        }
    }

    void run();

private:
    std::string_view src_;
    // Owned by the caller and only appended to, so tokens found before an error remain in it.
    std::vector<Token>& out_;
    std::uint32_t pos_ = 0;
    // Offsets of the opening brackets, kept in step with `brackets_`: both are pushed and popped
    // together, and error messages rely on the matching index.
    std::vector<std::uint32_t> bracket_pos_;
    std::vector<char> brackets_;
    // Columns of the enclosing blocks with tabs expanded to multiples of 8. The bottom 0 is never
    // popped, so `back()` is valid at any time.
    std::vector<int> indents_{0};
    // The same levels measured with a tab counted as one column. A line has to compare the same
    // way in both measures, otherwise its meaning would depend on the tab width.
    std::vector<int> alt_indents_{0};
    std::vector<FStringFrame> fstack_;
    // True once the current logical line holds something other than a comment. It decides whether
    // a line break becomes a NEWLINE, so blank and comment-only lines yield none.
    bool line_has_tokens_ = false;
    std::size_t base_ = 0;  // 1 when tokenizing a standalone expression

    std::uint32_t size() const { return std::uint32_t(src_.size()); }
    // Reads past the end give 0, which lets scanners look ahead without bounds checks. A real null
    // byte in the text also reads as 0, so `eof()` has to be asked where the two must be told
    // apart.
    unsigned char at(std::uint32_t i) const { return i < src_.size() ? (unsigned char)src_[i] : 0; }
    bool eof() const { return pos_ >= src_.size(); }

    [[noreturn]] void fail(std::uint32_t start, std::uint32_t end, std::string msg) {
        throw TokError{SyntaxError{{start, end}, std::move(msg)}};
    }
    // Counts lines from the start of the text on each call, which is affordable because it is
    // called only while building an error. "\r\n" counts once, through its '\n'; a '\r' on its own
    // counts as a line break as well.
    std::uint64_t line_at(std::uint32_t off) const {
        std::uint64_t line = 1;
        for (std::uint32_t i = 0; i < off && i < src_.size(); ++i) {
            if (src_[i] == '\n') ++line;
            else if (src_[i] == '\r' && at(i + 1) != '\n') ++line;
        }
        return line;
    }

    // INDENT, DEDENT and NEWLINE tokens are pushed straight into `out_` instead, because they must
    // not mark the line as having content.
    void emit(Tok kind, std::uint32_t start, std::uint32_t end) {
        out_.push_back(Token{start, end, kind});
        if (kind != Tok::Comment) line_has_tokens_ = true;
    }

    // True only when the innermost frame is a field still in its expression part; it is false
    // inside a format spec and in literal text.
    bool in_field_expr() const { return !fstack_.empty() && fstack_.back().is_field && !fstack_.back().in_spec; }

    void indentation();
    void scan_comment();
    void scan_name();
    void scan_number();
    void scan_string(std::uint32_t start, std::uint32_t quote_pos, bool raw);
    void start_fstring(std::uint32_t start, std::uint32_t quote_pos, bool raw);
    void scan_fstring_literal();
    void scan_format_spec();
    void open_field(std::uint32_t brace);
    void close_field(std::uint32_t brace);
    void operator_token();
    void push_bracket(char c, std::uint32_t at);
    void pop_bracket(char c, std::uint32_t at);
    [[noreturn]] void bad_character(std::uint32_t at);
};

void Tokenizer::push_bracket(char c, std::uint32_t at) {
    // The imaginary bracket of expression mode and the braces of f-string fields count towards
    // this limit too.
    if (brackets_.size() >= std::size_t(MAX_BRACKET_NESTING)) fail(at, at + 1, "too many nested parentheses");
    brackets_.push_back(c);
    bracket_pos_.push_back(at);
}

void Tokenizer::pop_bracket(char c, std::uint32_t at) {
    char open = c == ')' ? '(' : c == ']' ? '[' : '{';
    // Only brackets above `base_` may be closed, so in expression mode a lone ")" is reported as
    // unmatched although the stack still holds one entry.
    if (brackets_.size() <= base_) fail(at, at + 1, fmt::format("unmatched '{}'", c));
    if (brackets_.back() != open) {
        // The line of the opening bracket is worth naming only when it differs from that of the
        // closing one, hence the two message forms.
        std::uint64_t l1 = line_at(bracket_pos_.back()), l2 = line_at(at);
        if (l1 != l2)
            fail(at, at + 1,
                 fmt::format("closing parenthesis '{}' does not match opening parenthesis '{}' on line {}", c,
                             brackets_.back(), l1));
        fail(at, at + 1, fmt::format("closing parenthesis '{}' does not match opening parenthesis '{}'", c,
                                     brackets_.back()));
    }
    brackets_.pop_back();
    bracket_pos_.pop_back();
}

// Always throws. The character is decoded first so that the error span covers its whole UTF-8
// sequence and not just the first byte.
void Tokenizer::bad_character(std::uint32_t at) {
    std::size_t p = at;
    char32_t cp = unicode::decode(src_, p);
    std::string shown;
    unicode::append_utf8(shown, cp);
    // Control characters, the no-break space, the byte order mark and the zero width space would
    // be invisible or confusing if printed, so they are shown by code point alone, such as U+00A0.
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xA0) || cp == 0xA0 || cp == 0xFEFF || cp == 0x200B)
        fail(at, std::uint32_t(p), fmt::format("invalid non-printable character U+{:04X}", std::uint32_t(cp)));
    fail(at, std::uint32_t(p), fmt::format("invalid character '{}' (U+{:04X})", shown, std::uint32_t(cp)));
}

void Tokenizer::indentation() {
    // At the start of a line outside brackets: measure the indentation and
    // emit INDENT/DEDENT unless the line is blank or holds only a comment.
    int col = 0, alt = 0;
    for (;;) {
        unsigned char c = at(pos_);
        if (c == ' ') { ++col; ++alt; }
        else if (c == '\t') { col = (col / 8 + 1) * 8; ++alt; }
        else if (c == '\f') { col = alt = 0; }
        else break;
        ++pos_;
    }
    unsigned char c = at(pos_);
    // Such a line leaves the indentation stack alone, so a comment at column 0 inside a block does
    // not end the block.
    if (eof() || c == '#' || c == '\n' || c == '\r') return;  // blank line
    if (c == '\\') {
        // A continuation on an otherwise blank line joins it to the next one.
        std::uint32_t q = pos_ + 1;
        if (at(q) == '\r') ++q;
        if (at(q) == '\n' || at(q - 1) == '\r') {
            // Leave it to the main loop; indentation is that of this line.
        }
    }
    if (col == indents_.back()) {
        // One tab and eight spaces both reach column 8, but their second measures are 1 and 8, so
        // mixing them within a block is refused here.
        if (alt != alt_indents_.back()) fail(pos_, pos_, "inconsistent use of tabs and spaces in indentation");
    } else if (col > indents_.back()) {
        // The stack includes the bottom 0, so the comparison with '>' allows exactly
        // `MAX_INDENT_LEVELS` real levels.
        if (indents_.size() > std::size_t(MAX_INDENT_LEVELS)) fail(pos_, pos_, "too many levels of indentation");
        // A deeper line has to be deeper in both measures. After a line of four spaces, a single
        // tab gives column 8 but a second measure of 1, which is not above 4.
        if (alt <= alt_indents_.back()) fail(pos_, pos_, "inconsistent use of tabs and spaces in indentation");
        indents_.push_back(col);
        alt_indents_.push_back(alt);
        // Walks back to the start of the line so that the INDENT token covers the leading
        // whitespace; DEDENT tokens are empty and sit at the first character after it.
        std::uint32_t ls = pos_;
        while (ls > 0 && src_[ls - 1] != '\n' && src_[ls - 1] != '\r') --ls;
        out_.push_back(Token{ls, pos_, Tok::Indent});
    } else {
        // One DEDENT is emitted for each level left. With levels 0, 4 and 8, column 4 gives one
        // DEDENT; column 2 pops both 8 and 4, lands on 0 and fails below because 2 is not 0.
        while (indents_.size() > 1 && col < indents_.back()) {
            indents_.pop_back();
            alt_indents_.pop_back();
            out_.push_back(Token{pos_, pos_, Tok::Dedent});
        }
        if (col != indents_.back()) fail(pos_, pos_, "unindent does not match any outer indentation level");
        if (alt != alt_indents_.back()) fail(pos_, pos_, "inconsistent use of tabs and spaces in indentation");
    }
}

// Stops before the line break, which `run` then handles as usual, so a comment after code does not
// swallow that line's NEWLINE.
void Tokenizer::scan_comment() {
    std::uint32_t start = pos_;
    while (!eof() && src_[pos_] != '\n' && src_[pos_] != '\r') {
        if (src_[pos_] == '\0') fail(pos_, pos_ + 1, "source code cannot contain null bytes");
        ++pos_;
    }
    emit(Tok::Comment, start, pos_);
}


// Scans an identifier or keyword, and also string prefixes, since r, b, u and f look like names
// until a quote follows. ASCII is tested byte by byte; from 0x80 up a whole code point is decoded
// and looked up in the identifier tables.
void Tokenizer::scan_name() {
    std::uint32_t start = pos_;
    bool ascii = true;
    for (;;) {
        unsigned char c = at(pos_);
        if (is_ascii_ident(c)) {
            ++pos_;
            continue;
        }
        if (c >= 0x80) {
            std::size_t p = pos_;
            char32_t cp = unicode::decode(src_, p);
            bool ok = pos_ == start ? is_xid_start(cp) : is_xid_continue(cp);
            if (!ok) {
                if (pos_ == start) bad_character(pos_);
                // A character that cannot continue a name: valid only if it
                // can start something else (it cannot), so report it.
                bad_character(pos_);
            }
            // Prefixes and keywords are pure ASCII, so one wider character rules both out and the
            // word becomes a plain `Name`.
            ascii = false;
            pos_ = std::uint32_t(p);
            continue;
        }
        break;
    }
    std::string_view word = src_.substr(start, pos_ - start);
    unsigned char next = at(pos_);
    if (ascii && (next == '"' || next == '\'')) {
        bool is_f = false, raw = false;
        // The string token begins at the prefix, not at the quote. If the word is no valid prefix
        // it is emitted as a name, and the quote starts a separate string on the next pass of the
        // main loop.
        if (string_prefix(word, is_f, raw)) {
            if (is_f) start_fstring(start, pos_, raw);
            else scan_string(start, pos_, raw);
            return;
        }
    }
    emit(ascii ? keyword_kind(word) : Tok::Name, start, pos_);
}

// Scans one numeric literal, sign excluded. The first two characters choose the base; a decimal
// goes on through fraction, exponent and imaginary suffix, and the character after the number is
// checked last.
void Tokenizer::scan_number() {
    std::uint32_t start = pos_;
    const char* kind = "decimal";
    // Reads digits with single underscores between them. In 1_000 the '_' is skipped because a
    // digit follows; in 1__0 it is not, the loop stops at the first '_' and the check after it
    // fails. `kind` is captured by reference, so messages name the base chosen later.
    auto digits = [&](auto pred, bool required) {
        bool any = false;
        for (;;) {
            unsigned char c = at(pos_);
            if (pred(c)) {
                ++pos_;
                any = true;
            } else if (c == '_' && any && pred(at(pos_ + 1))) {
                ++pos_;
            } else {
                break;
            }
        }
        if (!any && required) fail(start, pos_ + 1, fmt::format("invalid {} literal", kind));
        if (at(pos_) == '_') fail(pos_, pos_ + 1, fmt::format("invalid {} literal", kind));
        return any;
    };
    auto is_oct = [](unsigned char c) { return c >= '0' && c <= '7'; };
    auto is_bin = [](unsigned char c) { return c == '0' || c == '1'; };
    bool imaginary_ok = true;
    unsigned char c = at(pos_);
    if (c == '0' && (at(pos_ + 1) == 'x' || at(pos_ + 1) == 'X')) {
        kind = "hexadecimal";
        pos_ += 2;
        // One underscore may follow the base prefix, as in 0x_ff. The digit reader itself refuses
        // a leading one, so it has to be skipped here.
        if (at(pos_) == '_') ++pos_;
        digits([](unsigned char x) { return is_hex(x); }, true);
        imaginary_ok = false;
    } else if (c == '0' && (at(pos_ + 1) == 'o' || at(pos_ + 1) == 'O')) {
        kind = "octal";
        pos_ += 2;
        if (at(pos_) == '_') ++pos_;
        digits(is_oct, true);
        // A decimal digit outside the base gets its own message: for 0o18 the reader stops after 1
        // and the 8 is reported.
        if (is_digit(at(pos_))) fail(pos_, pos_ + 1, fmt::format("invalid digit '{}' in octal literal", char(at(pos_))));
        imaginary_ok = false;
    } else if (c == '0' && (at(pos_ + 1) == 'b' || at(pos_ + 1) == 'B')) {
        kind = "binary";
        pos_ += 2;
        if (at(pos_) == '_') ++pos_;
        digits(is_bin, true);
        if (is_digit(at(pos_))) fail(pos_, pos_ + 1, fmt::format("invalid digit '{}' in binary literal", char(at(pos_))));
        imaginary_ok = false;
    } else {
        bool is_float = false;
        bool int_part = false;
        // A literal such as .5 has no integer part; the main loop calls this function for a '.'
        // only when a digit follows.
        if (c != '.') int_part = digits([](unsigned char x) { return is_digit(x); }, true);
        std::uint32_t int_end = pos_;
        if (at(pos_) == '.') {
            ++pos_;
            is_float = true;
            // Digits after the point are optional when there were some before it, so "1." is a
            // complete float.
            if (is_digit(at(pos_))) digits([](unsigned char x) { return is_digit(x); }, false);
            else if (!int_part) fail(start, pos_, "invalid decimal literal");
        }
        if (at(pos_) == 'e' || at(pos_) == 'E') {
            std::uint32_t save = pos_;
            ++pos_;
            if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
            if (!is_digit(at(pos_))) {
                pos_ = save;
                fail(start, save + 1, "invalid decimal literal");
            }
            digits([](unsigned char x) { return is_digit(x); }, true);
            is_float = true;
        }
        bool imag = at(pos_) == 'j' || at(pos_) == 'J';
        // Leading zeros are refused only for plain integers: 007 fails, while 0, 00 and 0_0 pass,
        // and so do 01.5 and 01j. `int_end` limits the test to the integer part.
        if (!is_float && !imag && src_[start] == '0') {
            for (std::uint32_t i = start; i < int_end; ++i)
                if (src_[i] != '0' && src_[i] != '_')
                    fail(start, int_end,
                         "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal "
                         "integers");
        }
    }
    // Based literals take no imaginary suffix, so in 0x1j the 'j' is left for the check below,
    // which reports an invalid hexadecimal literal.
    if (imaginary_ok && (at(pos_) == 'j' || at(pos_) == 'J')) {
        ++pos_;
        kind = "imaginary";
    }
    // A number directly followed by a name character is an error, except
    // before the keywords CPython tolerates there.
    unsigned char n = at(pos_);
    if (is_ascii_ident(n) || n >= 0x80) {
        std::string_view rest = src_.substr(pos_);
        bool ok = false;
        // Only the start of the remaining text is compared. Thus "1if x" gives the number 1
        // followed by `if`, and "0xfor" gives 0xf followed by `or`, since 'f' is a hex digit and
        // 'o' is not.
        for (std::string_view kw : {"and", "else", "for", "if", "in", "is", "not", "or"})
            if (rest.substr(0, kw.size()) == kw) ok = true;
        if (!ok) fail(start, pos_ + 1, fmt::format("invalid {} literal", kind));
    }
    emit(Tok::Number, start, pos_);
}

// Finds the end of a plain string without decoding it; the token covers prefix, quotes and body.
// Rawness makes no difference here, because a backslash keeps the next quote from closing a raw
// literal as well.
void Tokenizer::scan_string(std::uint32_t start, std::uint32_t qpos, bool raw) {
    (void)raw;
    char q = src_[qpos];
    // An empty string "" is not mistaken for a triple quote because the third character has to
    // match too; its second quote then closes it in the loop.
    bool triple = at(qpos + 1) == (unsigned char)q && at(qpos + 2) == (unsigned char)q;
    pos_ = qpos + (triple ? 3 : 1);
    for (;;) {
        if (eof()) {
            if (triple)
                fail(start, start + 3,
                     fmt::format("unterminated triple-quoted string literal (detected at line {})", line_at(pos_)));
            fail(start, start + 1, fmt::format("unterminated string literal (detected at line {})", line_at(pos_)));
        }
        unsigned char c = (unsigned char)src_[pos_];
        if (c == (unsigned char)q) {
            if (!triple) {
                ++pos_;
                break;
            }
            if (at(pos_ + 1) == (unsigned char)q && at(pos_ + 2) == (unsigned char)q) {
                pos_ += 3;
                break;
            }
            ++pos_;
        } else if (c == '\\') {
            // Skips the backslash and the character after it, so an escaped quote or line break
            // does not end the string. A backslash as the last character would step past the end,
            // hence the clamp; an escaped "\r\n" is skipped as one line break.
            pos_ += 2;
            if (pos_ > size()) pos_ = size();
            else if (src_[pos_ - 1] == '\r' && at(pos_) == '\n') ++pos_;
        } else if ((c == '\n' || c == '\r') && !triple) {
            fail(start, pos_, fmt::format("unterminated string literal (detected at line {})", line_at(start)));
        } else if (c == '\0') {
            fail(pos_, pos_ + 1, "source code cannot contain null bytes");
        } else {
            ++pos_;
        }
    }
    emit(Tok::String, start, pos_);
}

// Emits only the opening part, prefix and quotes, and pushes a literal frame. The main loop then
// sees that frame and continues in `scan_fstring_literal`.
void Tokenizer::start_fstring(std::uint32_t start, std::uint32_t qpos, bool raw) {
    char q = src_[qpos];
    bool triple = at(qpos + 1) == (unsigned char)q && at(qpos + 2) == (unsigned char)q;
    pos_ = qpos + (triple ? 3 : 1);
    if (fstack_.size() >= std::size_t(MAX_BRACKET_NESTING)) fail(start, pos_, "too many nested f-strings");
    emit(Tok::FStringStart, start, pos_);
    fstack_.push_back(FStringFrame{false, false, triple, raw, q, 0, start});
}

// Expects the caller to have moved `pos_` past the brace already. The brace goes on the ordinary
// bracket stack, so line breaks inside the field produce no NEWLINE.
void Tokenizer::open_field(std::uint32_t brace) {
    emit(Tok::LBrace, brace, brace + 1);
    push_bracket('{', brace);
    const FStringFrame& owner = fstack_.back();
    // The field copies quote, triple and raw from the frame around it, because its format spec has
    // to recognise the end of the enclosing string. The copy is made before `push_back`, which may
    // reallocate and invalidate `owner`.
    FStringFrame f = owner;
    f.is_field = true;
    f.in_spec = false;
    f.depth = std::uint32_t(brackets_.size());
    f.start = brace;
    fstack_.push_back(f);
}

// Leaves `pos_` alone, so the caller has to step over the brace. Popping the frame returns control
// to whatever enclosed the field, either literal text or the spec of an outer field, and ends the
// life of references to the popped frame.
void Tokenizer::close_field(std::uint32_t brace) {
    emit(Tok::RBrace, brace, brace + 1);
    pop_bracket('}', brace);
    fstack_.pop_back();
}

// Reads literal text up to the closing quote or the next field, then returns to the main loop.
// Text becomes a FSTRING_MIDDLE token only when there is some, so f"" yields just a start and an
// end.
void Tokenizer::scan_fstring_literal() {
    FStringFrame& f = fstack_.back();
    std::uint32_t start = pos_;
    unsigned char q = (unsigned char)f.quote;
    for (;;) {
        if (eof()) {
            std::uint32_t s = f.start;
            fail(s, s + 1,
                 fmt::format(fmt::runtime(f.triple ? "unterminated triple-quoted f-string literal (detected at line {})"
                                                   : "unterminated f-string literal (detected at line {})"),
                             line_at(pos_)));
        }
        unsigned char c = (unsigned char)src_[pos_];
        if (c == q && (!f.triple || (at(pos_ + 1) == q && at(pos_ + 2) == q))) {
            if (pos_ > start) emit(Tok::FStringMiddle, start, pos_);
            std::uint32_t len = f.triple ? 3 : 1;
            emit(Tok::FStringEnd, pos_, pos_ + len);
            pos_ += len;
            fstack_.pop_back();
            return;
        }
        if ((c == '\n' || c == '\r') && !f.triple)
            fail(f.start, pos_, fmt::format("unterminated f-string literal (detected at line {})", line_at(f.start)));
        if (c == '\0') fail(pos_, pos_ + 1, "source code cannot contain null bytes");
        if (c == '\\') {
            unsigned char n = at(pos_ + 1);
            // Only the backslash is skipped, because a brace after it keeps its meaning: f"\{x}"
            // has the text "\" followed by a field.
            if (n == '{' || n == '}') {
                ++pos_;
            } else if (!f.raw && n == 'N' && at(pos_ + 2) == '{') {
                pos_ += 3;
                while (!eof() && src_[pos_] != '}' && src_[pos_] != (char)q && src_[pos_] != '\n') ++pos_;
                if (at(pos_) == '}') ++pos_;
            } else {
                pos_ += 2;
                if (pos_ > size()) pos_ = size();
                else if (src_[pos_ - 1] == '\r' && at(pos_) == '\n') ++pos_;
            }
            continue;
        }
        if (c == '{') {
            if (at(pos_ + 1) == '{') {
                // A doubled brace stays inside the current text token as written, both characters
                // included; it is reduced to one only when the body is decoded.
                pos_ += 2;
                continue;
            }
            if (pos_ > start) emit(Tok::FStringMiddle, start, pos_);
            std::uint32_t b = pos_++;
            open_field(b);
            return;
        }
        if (c == '}') {
            if (at(pos_ + 1) == '}') {
                pos_ += 2;
                continue;
            }
            fail(pos_, pos_ + 1, "f-string: single '}' is not allowed");
        }
        ++pos_;
    }
}

// Reads the text after a field's ':' until a nested field opens or the field closes. Unlike in
// literal text, "{{" is no escape here: the first '{' opens a nested field. The frame reference
// must not be used after `open_field` or `close_field`, which is why both paths return at once.
void Tokenizer::scan_format_spec() {
    FStringFrame& f = fstack_.back();
    std::uint32_t start = pos_;
    unsigned char q = (unsigned char)f.quote;
    for (;;) {
        if (eof()) fail(f.start, f.start + 1, "f-string: expecting '}'");
        unsigned char c = (unsigned char)src_[pos_];
        // A quote that would end the enclosing string means the field was never closed, as in
        // f"{x:>5".
        if (c == q && (!f.triple || (at(pos_ + 1) == q && at(pos_ + 2) == q)))
            fail(pos_, pos_ + 1, "f-string: expecting '}'");
        if ((c == '\n' || c == '\r') && !f.triple)
            fail(pos_, pos_ + 1, "f-string: newlines are not allowed in format specifiers for single quoted f-strings");
        if (c == '\\' && !f.raw) {
            unsigned char n = at(pos_ + 1);
            if (n == 'N' && at(pos_ + 2) == '{') {
                pos_ += 3;
                while (!eof() && src_[pos_] != '}' && src_[pos_] != '\n') ++pos_;
                if (at(pos_) == '}') ++pos_;
                continue;
            }
            if (n != '{' && n != '}') {
                pos_ += 2;
                if (pos_ > size()) pos_ = size();
                continue;
            }
            ++pos_;
            continue;
        }
        if (c == '{' || c == '}') {
            if (pos_ > start) emit(Tok::FStringMiddle, start, pos_);
            std::uint32_t b = pos_++;
            if (c == '{') open_field(b);
            else close_field(b);
            return;
        }
        ++pos_;
    }
}

// Takes the longest operator that matches, looking at up to three characters, so "**=" is one
// token and not "**" and "=". Brackets update the stack before the token is emitted, so a
// mismatched one never reaches the output.
void Tokenizer::operator_token() {
    std::uint32_t s = pos_;
    unsigned char c = (unsigned char)src_[pos_];
    unsigned char n = at(pos_ + 1), n2 = at(pos_ + 2);
    Tok k;
    std::uint32_t len = 1;
    switch (c) {
    case '(': push_bracket('(', s); k = Tok::LPar; break;
    case '[': push_bracket('[', s); k = Tok::LSqb; break;
    case '{': push_bracket('{', s); k = Tok::LBrace; break;
    case ')': pop_bracket(')', s); k = Tok::RPar; break;
    case ']': pop_bracket(']', s); k = Tok::RSqb; break;
    case '}': pop_bracket('}', s); k = Tok::RBrace; break;
    case ':': if (n == '=') { k = Tok::ColonEqual; len = 2; } else k = Tok::Colon; break;
    case ',': k = Tok::Comma; break;
    case ';': k = Tok::Semi; break;
    case '+': if (n == '=') { k = Tok::PlusEqual; len = 2; } else k = Tok::Plus; break;
    case '-':
        if (n == '=') { k = Tok::MinEqual; len = 2; }
        else if (n == '>') { k = Tok::RArrow; len = 2; }
        else k = Tok::Minus;
        break;
    case '*':
        if (n == '*') {
            if (n2 == '=') { k = Tok::DoubleStarEqual; len = 3; } else { k = Tok::DoubleStar; len = 2; }
        } else if (n == '=') { k = Tok::StarEqual; len = 2; }
        else k = Tok::Star;
        break;
    case '/':
        if (n == '/') {
            if (n2 == '=') { k = Tok::DoubleSlashEqual; len = 3; } else { k = Tok::DoubleSlash; len = 2; }
        } else if (n == '=') { k = Tok::SlashEqual; len = 2; }
        else k = Tok::Slash;
        break;
    case '|': if (n == '=') { k = Tok::VBarEqual; len = 2; } else k = Tok::VBar; break;
    case '&': if (n == '=') { k = Tok::AmperEqual; len = 2; } else k = Tok::Amper; break;
    case '^': if (n == '=') { k = Tok::CircumflexEqual; len = 2; } else k = Tok::Circumflex; break;
    case '%': if (n == '=') { k = Tok::PercentEqual; len = 2; } else k = Tok::Percent; break;
    case '@': if (n == '=') { k = Tok::AtEqual; len = 2; } else k = Tok::At; break;
    case '~': k = Tok::Tilde; break;
    case '=': if (n == '=') { k = Tok::EqEqual; len = 2; } else k = Tok::Equal; break;
    // Inside a field a lone '!' introduces a conversion, as in f"{a!r}", while "!=" is tested
    // first so that f"{a!=b}" remains a comparison. Outside a field a lone '!' is an error.
    case '!':
        if (n == '=') { k = Tok::NotEqual; len = 2; }
        else if (in_field_expr()) k = Tok::Exclamation;
        else { fail(s, s + 1, "invalid syntax"); }
        break;
    case '<':
        if (n == '<') {
            if (n2 == '=') { k = Tok::LeftShiftEqual; len = 3; } else { k = Tok::LeftShift; len = 2; }
        } else if (n == '=') { k = Tok::LessEqual; len = 2; }
        else if (n == '>') { fail(s, s + 2, "invalid syntax"); }
        else k = Tok::Less;
        break;
    case '>':
        if (n == '>') {
            if (n2 == '=') { k = Tok::RightShiftEqual; len = 3; } else { k = Tok::RightShift; len = 2; }
        } else if (n == '=') { k = Tok::GreaterEqual; len = 2; }
        else k = Tok::Greater;
        break;
    case '.':
        if (n == '.' && n2 == '.') { k = Tok::Ellipsis; len = 3; } else k = Tok::Dot;
        break;
    default:
        bad_character(s);
    }
    pos_ += len;
    emit(k, s, pos_);
}

void Tokenizer::run() {
    // Skips a UTF-8 byte order mark. Offsets still count its three bytes, so they stay valid for
    // the text as passed in.
    if (src_.size() >= 3 && (unsigned char)src_[0] == 0xEF && (unsigned char)src_[1] == 0xBB &&
        (unsigned char)src_[2] == 0xBF)
        pos_ = 3;
    bool line_start = true;
    for (;;) {
        if (line_start) {
            line_start = false;
            // Inside brackets the layout of a line has no meaning, so its leading blanks are
            // skipped as ordinary ones.
            if (brackets_.empty()) indentation();
        }
        // This has to come before blanks are skipped, since spaces and '#' within f-string text
        // belong to the string.
        if (!fstack_.empty()) {
            FStringFrame& f = fstack_.back();
            if (!f.is_field) {
                scan_fstring_literal();
                continue;
            }
            if (f.in_spec) {
                scan_format_spec();
                continue;
            }
        }
        // Skip blanks.
        while (!eof()) {
            char c = src_[pos_];
            if (c == ' ' || c == '\t' || c == '\f') ++pos_;
            else break;
        }
        if (eof()) break;
        unsigned char c = (unsigned char)src_[pos_];
        if (c == '#') {
            scan_comment();
            continue;
        }
        if (c == '\n' || c == '\r') {
            std::uint32_t s = pos_;
            pos_ += (c == '\r' && at(pos_ + 1) == '\n') ? 2 : 1;
            // A line break counts only outside brackets; within them it is consumed without a
            // token. `line_start` makes the next pass measure indentation.
            if (brackets_.empty()) {
                if (line_has_tokens_) {
                    out_.push_back(Token{s, pos_, Tok::Newline});
                    line_has_tokens_ = false;
                }
                line_start = true;
            }
            continue;
        }
        // Joins two physical lines. `line_start` stays false, so the blanks that open the next
        // line are not taken as indentation. Anything other than a line break after the backslash
        // is an error, as is the end of the text.
        if (c == '\\') {
            std::uint32_t s = pos_;
            ++pos_;
            if (at(pos_) == '\r') {
                ++pos_;
                if (at(pos_) == '\n') ++pos_;
            } else if (at(pos_) == '\n') {
                ++pos_;
            } else if (eof()) {
                fail(s, s + 1, "unexpected EOF while parsing");
            } else {
                fail(s, s + 1, "unexpected character after line continuation character");
            }
            if (eof()) fail(s, s + 1, "unexpected EOF while parsing");
            continue;
        }
        if (in_field_expr()) {
            FStringFrame& f = fstack_.back();
            // At the field's own depth '}' and ':' are handled before `operator_token` can see
            // them. Therefore f"{x:=5}" is x with the spec "=5" and holds no ":=" token, while
            // f"{(x:=5)}" does hold one.
            if (brackets_.size() == f.depth) {
                if (c == '}') {
                    close_field(pos_);
                    ++pos_;
                    continue;
                }
                if (c == ':') {
                    emit(Tok::Colon, pos_, pos_ + 1);
                    ++pos_;
                    // `f` is still valid here, since `emit` adds to the token vector and not to
                    // the frame stack.
                    f.in_spec = true;
                    continue;
                }
            }
        }
        if (is_ascii_ident_start(c) || c >= 0x80) {
            scan_name();
            continue;
        }
        if (is_digit(c) || (c == '.' && is_digit(at(pos_ + 1)))) {
            scan_number();
            continue;
        }
        if (c == '"' || c == '\'') {
            scan_string(pos_, pos_, false);
            continue;
        }
        if (c == '\0') fail(pos_, pos_ + 1, "source code cannot contain null bytes");
        operator_token();
    }
    // End of file.
    if (!fstack_.empty()) {
        // The text ended inside a field's expression. The last non-field frame is the innermost
        // open f-string, and it is reported before the bracket check, which would otherwise
        // complain about the field's '{'.
        const FStringFrame* f = &fstack_.front();
        for (const auto& fr : fstack_)
            if (!fr.is_field) f = &fr;
        fail(f->start, f->start + 1,
             fmt::format(fmt::runtime(f->triple ? "unterminated triple-quoted f-string literal (detected at line {})"
                                                : "unterminated f-string literal (detected at line {})"),
                         line_at(pos_)));
    }
    if (brackets_.size() > base_)
        fail(bracket_pos_.back(), bracket_pos_.back() + 1, fmt::format("'{}' was never closed", brackets_.back()));
    std::uint32_t end = size();
    // A last line without a line break still gets its NEWLINE, as an empty token at the end, so
    // that each logical line ends the same way. The DEDENTs for blocks still open follow it, then
    // the end marker.
    if (line_has_tokens_) out_.push_back(Token{end, end, Tok::Newline});
    while (indents_.size() > 1) {
        indents_.pop_back();
        out_.push_back(Token{end, end, Tok::Dedent});
    }
    out_.push_back(Token{end, end, Tok::EndMarker});
}

}  // namespace

// Shared by both entry points. `error` is written only when the result is false, and tokens
// already appended before a failure are left in `out`.
static bool run_tokenizer(std::string_view text, std::vector<Token>& out, SyntaxError& error, bool expression) {
    // Offsets are 32 bits wide, so longer text could not be addressed.
    if (text.size() >= 0xFFFFFFFFu) {
        error = SyntaxError{{0, 0}, "file too large"};
        return false;
    }
    // Guesses one token per four bytes plus a few spare: 4000 bytes reserve room for 1016 more
    // tokens. A wrong guess costs only a reallocation or some memory.
    out.reserve(out.size() + text.size() / 4 + 16);
    Tokenizer t(text, out, expression);
    try {
        t.run();
    } catch (TokError& e) {
        error = std::move(e.error);
        return false;
    }
    return true;
}

bool tokenize(std::string_view text, std::vector<Token>& out, SyntaxError& error) {
    return run_tokenizer(text, out, error, false);
}

// Line breaks in the text are treated as if inside parentheses: "a\n+ b" yields a, +, b, then one
// NEWLINE and the end marker, with no INDENT or DEDENT.
bool tokenize_expression(std::string_view text, std::vector<Token>& out, SyntaxError& error) {
    return run_tokenizer(text, out, error, true);
}

// Gives the exact spelling for operators and keywords and an upper-case class name for tokens
// whose text varies. The views point at string literals, so they stay valid for the whole run of
// the program.
std::string_view token_text(Tok kind) {
    switch (kind) {
    case Tok::EndMarker: return "ENDMARKER";
    case Tok::Name: return "NAME";
    case Tok::Number: return "NUMBER";
    case Tok::String: return "STRING";
    case Tok::FStringStart: return "FSTRING_START";
    case Tok::FStringMiddle: return "FSTRING_MIDDLE";
    case Tok::FStringEnd: return "FSTRING_END";
    case Tok::Newline: return "NEWLINE";
    case Tok::Indent: return "INDENT";
    case Tok::Dedent: return "DEDENT";
    case Tok::Comment: return "COMMENT";
    case Tok::LPar: return "(";
    case Tok::RPar: return ")";
    case Tok::LSqb: return "[";
    case Tok::RSqb: return "]";
    case Tok::LBrace: return "{";
    case Tok::RBrace: return "}";
    case Tok::Colon: return ":";
    case Tok::Comma: return ",";
    case Tok::Semi: return ";";
    case Tok::Plus: return "+";
    case Tok::Minus: return "-";
    case Tok::Star: return "*";
    case Tok::Slash: return "/";
    case Tok::VBar: return "|";
    case Tok::Amper: return "&";
    case Tok::Less: return "<";
    case Tok::Greater: return ">";
    case Tok::Equal: return "=";
    case Tok::Dot: return ".";
    case Tok::Percent: return "%";
    case Tok::EqEqual: return "==";
    case Tok::NotEqual: return "!=";
    case Tok::LessEqual: return "<=";
    case Tok::GreaterEqual: return ">=";
    case Tok::Tilde: return "~";
    case Tok::Circumflex: return "^";
    case Tok::LeftShift: return "<<";
    case Tok::RightShift: return ">>";
    case Tok::DoubleStar: return "**";
    case Tok::PlusEqual: return "+=";
    case Tok::MinEqual: return "-=";
    case Tok::StarEqual: return "*=";
    case Tok::SlashEqual: return "/=";
    case Tok::PercentEqual: return "%=";
    case Tok::AmperEqual: return "&=";
    case Tok::VBarEqual: return "|=";
    case Tok::CircumflexEqual: return "^=";
    case Tok::LeftShiftEqual: return "<<=";
    case Tok::RightShiftEqual: return ">>=";
    case Tok::DoubleStarEqual: return "**=";
    case Tok::DoubleSlash: return "//";
    case Tok::DoubleSlashEqual: return "//=";
    case Tok::At: return "@";
    case Tok::AtEqual: return "@=";
    case Tok::RArrow: return "->";
    case Tok::Ellipsis: return "...";
    case Tok::ColonEqual: return ":=";
    case Tok::Exclamation: return "!";
    case Tok::KwFalse: return "False";
    case Tok::KwNone: return "None";
    case Tok::KwTrue: return "True";
    case Tok::KwAnd: return "and";
    case Tok::KwAs: return "as";
    case Tok::KwAssert: return "assert";
    case Tok::KwAsync: return "async";
    case Tok::KwAwait: return "await";
    case Tok::KwBreak: return "break";
    case Tok::KwClass: return "class";
    case Tok::KwContinue: return "continue";
    case Tok::KwDef: return "def";
    case Tok::KwDel: return "del";
    case Tok::KwElif: return "elif";
    case Tok::KwElse: return "else";
    case Tok::KwExcept: return "except";
    case Tok::KwFinally: return "finally";
    case Tok::KwFor: return "for";
    case Tok::KwFrom: return "from";
    case Tok::KwGlobal: return "global";
    case Tok::KwIf: return "if";
    case Tok::KwImport: return "import";
    case Tok::KwIn: return "in";
    case Tok::KwIs: return "is";
    case Tok::KwLambda: return "lambda";
    case Tok::KwNonlocal: return "nonlocal";
    case Tok::KwNot: return "not";
    case Tok::KwOr: return "or";
    case Tok::KwPass: return "pass";
    case Tok::KwRaise: return "raise";
    case Tok::KwReturn: return "return";
    case Tok::KwTry: return "try";
    case Tok::KwWhile: return "while";
    case Tok::KwWith: return "with";
    case Tok::KwYield: return "yield";
    }
    // Reached only for a value that none of the cases covers, so a new token kind shows up as "?"
    // until it is added above.
    return "?";
}

}  // namespace vesk::py
