/*
 * Runs tokenize on short Python sources and compares the tokens, comment offsets or error with
 * fixed expectations. For token lists, render flattens the stream into one string, so a case is a
 * single string comparison and a failure shows the full stream. The error table instead calls
 * tokenize directly, because it also checks where the error starts. Adding a case means adding a
 * table row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "python/tokens.hpp"

using namespace vesk::py;

namespace {

// "KIND:text" for every token (NEWLINE/INDENT/DEDENT without text).
std::string render(std::string_view src) {
    std::vector<Token> toks;
    SyntaxError err;
    // A failure yields the message alone and drops tokens found before it, so an unexpected error
    // shows up readably in the comparison.
    if (!tokenize(src, toks, err)) return "ERROR " + err.message;
    std::string out;
    for (const Token& t : toks) {
        if (!out.empty()) out += ' ';
        switch (t.kind) {
        case Tok::Newline: out += "NL"; break;
        case Tok::Indent: out += "IN"; break;
        case Tok::Dedent: out += "DE"; break;
        case Tok::EndMarker: out += "END"; break;
        // The text is cut from the source by the token's offsets, so these cases check start and
        // end as well as the kind.
        case Tok::Comment: out += "C:" + std::string(src.substr(t.start, t.end - t.start)); break;
        case Tok::FStringStart: out += "FS:" + std::string(src.substr(t.start, t.end - t.start)); break;
        case Tok::FStringMiddle: out += "FM:" + std::string(src.substr(t.start, t.end - t.start)); break;
        case Tok::FStringEnd: out += "FE"; break;
        // Names, keywords, numbers, strings and operators appear as bare text without a kind, so a
        // case cannot tell them apart.
        default: out += std::string(src.substr(t.start, t.end - t.start));
        }
    }
    return out;
}

struct TokCase {
    const char* src;
    const char* expected;
};

TEST(PythonTokenizer, TokenLists) {
    // The rows also fix the layout rules: blank and comment-only lines give no NL, a comment
    // before a dedent comes ahead of its DE, and a missing final newline still produces NL and the
    // open DEs before END.
    const TokCase cases[] = {
        {"x = 1  # one\n", "x = 1 C:# one NL END"},
        {"# only\n\n  # indented comment\nx\n", "C:# only C:# indented comment x NL END"},
        {"if a:\n    b\n    # c\nd\n", "if a : NL IN b NL C:# c DE d NL END"},
        {"if a:\n  if b:\n    c\nd", "if a : NL IN if b : NL IN c NL DE DE d NL END"},
        {"f(a,\n  # inside\n  b)\n", "f ( a , C:# inside b ) NL END"},
        {"x = 1 + \\\n  2\n", "x = 1 + 2 NL END"},
        {"a\r\nb\r\n", "a NL b NL END"},
        {"\xEF\xBB\xBFx\n", "x NL END"},
        {"rb'a' Rb\"b\" u'c' BR'd'\n", "rb'a' Rb\"b\" u'c' BR'd' NL END"},
        {"'''a\nb''' \"x\\\"y\"\n", "'''a\nb''' \"x\\\"y\" NL END"},
        {"0x_1f 1_000.5e-3 10j .5 1if x else 2\n", "0x_1f 1_000.5e-3 10j .5 1 if x else 2 NL END"},
        {"a := b ** c // d -> e ... @= !=\n", "a := b ** c // d -> e ... @= != NL END"},
        {"match x:\n case 1: pass\n", "match x : NL IN case 1 : pass NL DE END"},
        // f-strings: fields, conversions, format specs, doubled braces.
        {"f'a{b!r:>{w}}c{{d}}'\n", "FS:f' FM:a { b ! r : FM:> { w } } FM:c{{d}} FE NL END"},
        {"f'{x=}'\n", "FS:f' { x = } FE NL END"},
        {"rf\"\\{x}\"\n", "FS:rf\" FM:\\ { x } FE NL END"},
        // PEP 701: the same quote nested, and a comment inside a field.
        {"f'{f'{x}'}'\n", "FS:f' { FS:f' { x } FE } FE NL END"},
        {"f'''{\n  a  # note\n  + b}'''\n", "FS:f''' { a C:# note + b } FE NL END"},
        {"f'{d[\"k\"]:{w}.{p}}'\n", "FS:f' { d [ \"k\" ] : { w } FM:. { p } } FE NL END"},
        {"f'{a:=5}'\n", "FS:f' { a : FM:=5 } FE NL END"},
        {"f'\\N{DASH}{x}'\n", "FS:f' FM:\\N{DASH} { x } FE NL END"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.src), c.expected) << c.src;
}

// Each é takes two bytes in UTF-8, so bytes and characters give different offsets: the comment
// starts at byte 10 but character 9, and ends at byte 17 but character 15.
TEST(PythonTokenizer, CommentRangesAreByteOffsets) {
    std::string src = "a = 'é'  # caf\xC3\xA9\nb\n";
    std::vector<Token> toks;
    SyntaxError err;
    ASSERT_TRUE(tokenize(src, toks, err));
    // Counted so that the test cannot pass without finding a comment, as the checks in the loop
    // would then not run.
    int comments = 0;
    for (const Token& t : toks)
        if (t.kind == Tok::Comment) {
            ++comments;
            EXPECT_EQ(t.start, src.find('#'));
            EXPECT_EQ(t.end, src.find('\n'));
        }
    EXPECT_EQ(comments, 1);
}

TEST(PythonTokenizer, Errors) {
    // start is the byte offset where the error range begins; the end of the range is not checked.
    struct ErrCase {
        const char* src;
        std::uint32_t start;
        const char* message;
    };
    // An unclosed bracket is reported at the opening one, a mismatched bracket at the closing one:
    // "x = [1)" gives 6, not 4.
    const ErrCase cases[] = {
        {"x = (1,\n", 4, "'(' was never closed"},
        {"x = 1)\n", 5, "unmatched ')'"},
        {"x = [1)\n", 6, "closing parenthesis ')' does not match opening parenthesis '['"},
        {"s = 'abc\n", 4, "unterminated string literal (detected at line 1)"},
        {"s = '''abc\n\n", 4, "unterminated triple-quoted string literal (detected at line 3)"},
        {"if x:\n    a\n  b\n", 14, "unindent does not match any outer indentation level"},
        {"x = 0777\n", 4, "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal integers"},
        {"x = 1abc\n", 4, "invalid decimal literal"},
        {"x = a \\ b\n", 6, "unexpected character after line continuation character"},
        {"x = \xE2\x82\xAC\n", 4, "invalid character '\xE2\x82\xAC' (U+20AC)"},
        {"x = $\n", 4, "invalid character '$' (U+0024)"},
        {"x = f'{a}}'\n", 9, "f-string: single '}' is not allowed"},
        {"x = f'abc\n", 4, "unterminated f-string literal (detected at line 1)"},
        {"if x:\n\tif y:\n        pass\n", 21, "inconsistent use of tabs and spaces in indentation"},
        {std::string_view("x = 1\0\n", 7).data(), 5, "source code cannot contain null bytes"},
    };
    for (const auto& c : cases) {
        std::string_view src = c.src;
        // A C string ends at its first null byte, so c.src alone would yield "x = 1" and no error.
        // The row is recognised by its message and the source rebuilt with its explicit length of
        // 7.
        if (std::string_view(c.message).find("null") != std::string_view::npos) src = std::string_view("x = 1\0\n", 7);
        // Fresh for each row, so tokens or an error from an earlier one cannot affect the result.
        std::vector<Token> toks;
        SyntaxError err;
        EXPECT_FALSE(tokenize(src, toks, err)) << c.src;
        EXPECT_EQ(err.message, c.message) << c.src;
        EXPECT_EQ(err.range.start, c.start) << c.src;
    }
}

}  // namespace
