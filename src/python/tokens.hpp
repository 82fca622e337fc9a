#pragma once
// Python tokens (the token list of a parsed file).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "python/ast.hpp"

namespace vesk::py {

enum class Tok : std::uint8_t {
    EndMarker,
    Name,          // identifiers and soft keywords (match, case, type, _)
    Number,
    String,        // one whole non-f string literal, prefix and quotes included
    FStringStart,  // `f"`, `rf'''` ...
    FStringMiddle, // literal text of an f-string (also of a format spec)
    FStringEnd,    // the closing quote(s)
    Newline,       // end of a logical line
    Indent,
    Dedent,
    Comment,       // `# ...` up to the end of the line (line end excluded)
    // Operators and delimiters.
    LPar, RPar, LSqb, RSqb, LBrace, RBrace,
    Colon, Comma, Semi, Plus, Minus, Star, Slash, VBar, Amper, Less, Greater, Equal, Dot,
    Percent, EqEqual, NotEqual, LessEqual, GreaterEqual, Tilde, Circumflex, LeftShift,
    RightShift, DoubleStar, PlusEqual, MinEqual, StarEqual, SlashEqual, PercentEqual,
    AmperEqual, VBarEqual, CircumflexEqual, LeftShiftEqual, RightShiftEqual,
    DoubleStarEqual, DoubleSlash, DoubleSlashEqual, At, AtEqual, RArrow, Ellipsis,
    ColonEqual, Exclamation,
    // Hard keywords.
    KwFalse, KwNone, KwTrue, KwAnd, KwAs, KwAssert, KwAsync, KwAwait, KwBreak, KwClass,
    KwContinue, KwDef, KwDel, KwElif, KwElse, KwExcept, KwFinally, KwFor, KwFrom, KwGlobal,
    KwIf, KwImport, KwIn, KwIs, KwLambda, KwNonlocal, KwNot, KwOr, KwPass, KwRaise,
    KwReturn, KwTry, KwWhile, KwWith, KwYield,
};

// A token; `start`/`end` are byte offsets into the source. Newline,
// Indent and Dedent tokens may be empty (at the end of the file).
struct Token {
    std::uint32_t start;
    std::uint32_t end;
    Tok kind;
    Range range() const { return {start, end}; }
};

// Text of an operator or keyword token ("+=", "while"), or the token kind's
// name ("NAME", "NEWLINE") for the others.
std::string_view token_text(Tok kind);

// A syntax error: the byte range of the offending text and a message.
struct SyntaxError {
    Range range;
    std::string message;
};

// Tokenizes a whole file. `text` is UTF-8 (a leading byte-order mark is
// skipped). Returns false and sets `error` on the first error; `out` then
// holds the tokens before it. Comments are in the list in file order;
// non-logical line ends are not.
bool tokenize(std::string_view text, std::vector<Token>& out, SyntaxError& error);

// Maximum nesting of brackets (and of f-string replacement fields) and of
// indentation levels accepted.
inline constexpr int MAX_BRACKET_NESTING = 200;
inline constexpr int MAX_INDENT_LEVELS = 100;

}  // namespace vesk::py
