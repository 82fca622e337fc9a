/*
 * Checks how TextWrapper breaks text into lines and how split_chunks cuts a single word at its
 * hyphens. Most of the coverage is the CASES table, where each row holds a text, the wrapper's
 * settings and the exact lines expected. The smaller tests single out empty text, hyphens and
 * tabs, so that a failing table row can be traced to one of these steps.
 */
#include <gtest/gtest.h>

#include "po/textwrap/textwrap.hpp"

namespace vesk::po {
namespace {

// One row of the table. The four settings stand in the order in which TextWrapper takes them.
struct WrapCase {
    const char* text;
    // The limit includes the prefix and counts characters, not bytes or screen columns: two
    // Japanese words of 8 characters and a space make 17 and fit in 18. A piece that is too long
    // gets a line of its own and is not cut.
    std::size_t width;
    // Prefix of the first line; the next field is the prefix of the later ones. With "> " and
    // width 15, "> one two three" is exactly full. A prefix of seven characters at width 5 leaves
    // no room, yet each line still takes one word.
    const char* initial;
    const char* subsequent;
    // When true, blanks at a line break are dropped, though those that open the text stay. When
    // false they are kept, and a run that no longer fits becomes its own line, as after "the end"
    // at width 10.
    bool drop;
    std::vector<std::string> expected;
};

// Expected lines as Python's textwrap gives them (break_long_words off).
const WrapCase CASES[] = {
    {"well-known state-of-the-art tools are here", 20, "", "", true, {"well-known state-of-", "the-art tools are", "here"}},
    {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx tail words", 78, "# ", "# ", true, {"# xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "# tail words"}},
    {"                                                                             ", 78, "# ", "# ", true, {}},
    {"                                                                             ", 78, "# ", "# ", false, {"#                                                                              "}},
    {"  leading space then words that go on and on past the width of the line here", 30, "", "", true, {"  leading space then words", "that go on and on past the", "width of the line here"}},
    {"  leading space then words that go on and on past the width of the line here", 30, "", "", false, {"  leading space then words ", "that go on and on past the ", "width of the line here"}},
    {"abc\tdef\nghi\tjkl mno", 12, "", "", true, {"abc     def", "ghi     jkl", "mno"}},
    {"a--b e-mail ab-c x-y-z 2021-01-01 state-of-the-art well-known", 10, "", "", true, {"a--b", "e-mail", "ab-c x-y-z", "2021-01-01", "state-of-", "the-art", "well-known"}},
    {"mot très long façon élève où l'été éclôt déjà ça ne dépasse guère la largeur", 20, "#. ", "#. ", true, {"#. mot très long", "#. façon élève où", "#. l'été éclôt déjà", "#. ça ne dépasse", "#. guère la largeur"}},
    {"Ce texte contient des caractères accentués: àéîõü, et encore: «guillemets» — fin.", 30, "", "", false, {"Ce texte contient des ", "caractères accentués: àéîõü, ", "et encore: «guillemets» — fin."}},
    {"exactly twenty chars exactly twenty chars", 20, "", "", true, {"exactly twenty chars", "exactly twenty chars"}},
    {"exactly twenty chars! exactly twenty chars", 20, "", "", true, {"exactly twenty", "chars! exactly", "twenty chars"}},
    {"Line with \\\"escaped\\\" quotes and \\n newlines \\t tabs that must never split inside", 24, "", "", false, {"Line with \\\"escaped\\\" ", "quotes and \\n newlines ", "\\t tabs that must never ", "split inside"}},
    {"code:addons/my*module/models/res*partner.py:12 code:addons/my*module/models/sale*order*line.py:340", 78, "#: ", "#: ", true, {"#: code:addons/my*module/models/res*partner.py:12", "#: code:addons/my*module/models/sale*order*line.py:340"}},
    {"hello -- world and--more text--here ok-- --x", 12, "", "", true, {"hello --", "world and--", "more text--", "here ok--", "--x"}},
    {"日本語のテキスト 日本語のテキスト 日本語のテキスト 日本語のテキスト", 18, "", "", true, {"日本語のテキスト 日本語のテキスト", "日本語のテキスト 日本語のテキスト"}},
    {"trailing spaces at the end      ", 10, "", "", true, {"trailing", "spaces at", "the end"}},
    {"trailing spaces at the end      ", 10, "", "", false, {"trailing ", "spaces at ", "the end", "      "}},
    {"a b c d e f g h i j k l m n o p", 6, "", "", true, {"a b c", "d e f", "g h i", "j k l", "m n o", "p"}},
    {"one two three four five six seven eight nine ten eleven", 15, "> ", "  ", true, {"> one two three", "  four five six", "  seven eight", "  nine ten", "  eleven"}},
    {"Tab\tat\tcolumns\t3 and more\ttext", 16, "", "", false, {"Tab     at      ", "columns 3 and ", "more      text"}},
    {"pre-1990s re-entry co-op self--aware x--y", 8, "", "", true, {"pre-1990s", "re-entry", "co-op", "self--", "aware x", "--y"}},
    {"indent longer than width here", 5, "#######", "#######", true, {"#######indent", "#######longer", "#######than", "#######width", "#######here"}},
};

TEST(TextWrap, MatchesPythonTextwrap) {
    for (const auto& c : CASES) {
        // Filled by position. The two prefixes have the same type, so swapping them would compile
        // and show only in rows where they differ.
        TextWrapper w{c.width, c.initial, c.subsequent, c.drop};
        EXPECT_EQ(w.wrap(c.text), c.expected) << c.text << " @" << c.width;
    }
}

TEST(TextWrap, EmptyTextGivesNoLines) {
    // No text means no lines, not one line that holds just the prefix. The outer parentheses keep
    // the commas inside the braces from being taken as separators of macro arguments.
    EXPECT_TRUE((TextWrapper{78, "# ", "# ", true}.wrap("")).empty());
    EXPECT_TRUE((TextWrapper{78, "", "", false}.wrap("")).empty());
}

TEST(TextWrap, HyphenChunks) {
    // Copies the views into strings, since a vector of string_view cannot be compared directly
    // with a vector of string.
    auto chunks = [](std::string_view word) {
        std::vector<std::string_view> out;
        split_chunks(word, out);
        return std::vector<std::string>(out.begin(), out.end());
    };
    using V = std::vector<std::string>;
    // A hyphen stays with the part before it. No break follows a single letter, as in "e-mail", or
    // precedes a lone last one, as in "ab-c", and digits do not allow one either. A double dash
    // becomes a piece of its own, and accented letters count as letters.
    EXPECT_EQ(chunks("well-known"), (V{"well-", "known"}));
    EXPECT_EQ(chunks("e-mail"), (V{"e-mail"}));
    EXPECT_EQ(chunks("ab-c"), (V{"ab-c"}));
    EXPECT_EQ(chunks("x-y-z"), (V{"x-y-z"}));
    EXPECT_EQ(chunks("2021-01-01"), (V{"2021-01-01"}));
    EXPECT_EQ(chunks("state-of-the-art"), (V{"state-", "of-", "the-", "art"}));
    EXPECT_EQ(chunks("a--b"), (V{"a", "--", "b"}));
    EXPECT_EQ(chunks("élève-modèle"), (V{"élève-", "modèle"}));
}

TEST(TextWrap, TabsExpandFromLineStart) {
    // The width is far larger than the texts, so that only the tab handling shapes the result.
    TextWrapper w{200, "", "", false};
    EXPECT_EQ(w.wrap("abc\tx"), (std::vector<std::string>{"abc     x"}));
    // Tab stops are eight columns apart and counted anew after a newline: "ab" gets six spaces,
    // where counting from the start of the text would give three. The newline turns into a space
    // only afterwards, so tabs have to be expanded first.
    EXPECT_EQ(w.wrap("abcdefghij\nab\tx"), (std::vector<std::string>{"abcdefghij ab      x"}));
}

}  // namespace
}  // namespace vesk::po
