/*
 * Checks how suppression comments become line ranges with codes, and how a finding is matched
 * against them. Each sample goes through parse, which finds the comment spans, builds the line
 * table and hands both to the parser. The tests then ask is_suppressed about a line, a code and a
 * name, or look at the ranges directly. A directive after code covers its own line, while one on a
 * line of its own opens a block that ends at shallower code, at a matching enable or at the end of
 * the text.
 */
#include <gtest/gtest.h>

#include "suppression/suppression.hpp"

namespace vesk {
namespace {

// Comment spans found by a naive scan (no strings in these samples).
std::vector<CommentSpan> comments_of(std::string_view text) {
    std::vector<CommentSpan> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '#') continue;
        // The span stops before \r as well as \n, so a CRLF line end never becomes part of the
        // last code.
        std::size_t end = text.find_first_of("\r\n", i);
        if (end == std::string_view::npos) end = text.size();
        out.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(end)});
        // Continuing at the line end keeps a second '#' inside the same span: "# noqa: W8116 #
        // pylint: ..." is one comment, not two.
        i = end;
    }
    return out;
}

// Spans and line table must come from the same text, because the spans are byte offsets into it.
std::vector<Suppression> parse(std::string_view text) {
    LineTable lines(text);
    auto comments = comments_of(text);
    return parse_suppressions(text, comments, lines);
}

TEST(Suppression, Noqa) {
    auto s = parse("a = 1  # noqa\nb = 2  # NOQA: W8116, c8101\nc = 3  # noqa because\nd = 4  # noqa:\n");
    EXPECT_TRUE(is_suppressed(s, 1, "E8102", "invalid-commit"));
    EXPECT_TRUE(is_suppressed(s, 2, "W8116", "x"));
    EXPECT_TRUE(is_suppressed(s, 2, "C8101", "x"));
    EXPECT_FALSE(is_suppressed(s, 2, "C8102", "x"));
    // Words after "noqa" without a colon make the comment no directive at all, rather than one
    // that covers every code.
    EXPECT_FALSE(is_suppressed(s, 3, "C8101", "x"));
    EXPECT_TRUE(is_suppressed(s, 4, "C8101", "x"));  // "noqa:" with no codes has an empty list
    EXPECT_FALSE(is_suppressed(s, 5, "C8101", "x"));
}

TEST(Suppression, TwoDirectivesInOneComment) {
    auto s = parse("x = 1  # noqa: W8116 # pylint: disable=print-used\n");
    ASSERT_EQ(s.size(), 2u);
    // Codes are stored in lower case, which is what lets W8116 and w8116 match.
    EXPECT_EQ(s[0].codes, std::vector<std::string>{"w8116"});
    EXPECT_EQ(s[1].codes, std::vector<std::string>{"print-used"});
}

TEST(Suppression, ReasonAfterTheCodes) {
    // The text after " - " (or " -- ") is the author's reason, not a code.
    auto s = parse("a = 1  # pylint: disable=translation-positional-used - the order is fixed\n"
                   "b = 2  # pylint: disable=W8116, W8138 -- a command prints\n"
                   "c = 3  # noqa: W8116 - printing is the output\n"
                   "d = 4  # pylint: disable=print-used -reason\n"
                   "e = 5  # pylint: disable=W8116 reason\n");
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].codes, std::vector<std::string>{"translation-positional-used"});
    // The code W8120 is not listed; the name alone is enough for a match.
    EXPECT_TRUE(is_suppressed(s, 1, "W8120", "translation-positional-used"));
    EXPECT_EQ(s[1].codes, (std::vector<std::string>{"w8116", "w8138"}));
    EXPECT_EQ(s[2].codes, std::vector<std::string>{"w8116"});
    EXPECT_TRUE(is_suppressed(s, 4, "W8116", "print-used"));
    // Without the hyphen the words stay one code that matches nothing.
    EXPECT_FALSE(is_suppressed(s, 5, "W8116", "print-used"));
}

TEST(Suppression, PylintBlocks) {
    std::string text;
    // Every branch adds exactly one line end, so i is also the line number that the checks below
    // use.
    for (int i = 1; i <= 40; ++i) {
        if (i == 3) text += "def f():\n";
        else if (i == 4) text += "    # pylint: disable=W8103,C8101\n";
        else if (i == 5) text += "    x = 1\n";
        else if (i == 6) text += "\n";
        else if (i == 7) text += "  # a shallow comment\n";
        else if (i == 8) text += "\tx = 2\n";  // a tab is 8: deeper than 4
        else if (i == 9) text += "y = 3\n";
        else if (i == 10) text += "z = 1  # pylint: disable-next=print-used\n";
        else if (i == 12) text += "w = 2  # pylint: disable=R8180\n";
        else if (i == 20) text += "# pylint: disable=all\n";
        else if (i == 30) text += "# pylint: enable=w8103\n";
        else text += "pass\n";
    }
    auto s = parse(text);
    EXPECT_TRUE(is_suppressed(s, 4, "W8103", "x"));
    EXPECT_TRUE(is_suppressed(s, 8, "translation-field", "c8101"));
    EXPECT_FALSE(is_suppressed(s, 9, "W8103", "x"));
    EXPECT_FALSE(is_suppressed(s, 10, "W8116", "print-used"));
    EXPECT_TRUE(is_suppressed(s, 11, "W8116", "print-used"));
    EXPECT_FALSE(is_suppressed(s, 12, "R81", "x"));  // no code prefixes
    EXPECT_TRUE(is_suppressed(s, 12, "r8180", "x"));
    EXPECT_FALSE(is_suppressed(s, 13, "R8180", "x"));
    EXPECT_FALSE(is_suppressed(s, 19, "E0001", "x"));
    EXPECT_TRUE(is_suppressed(s, 25, "E0001", "x"));
    // The enable ends only ranges naming one of its codes; "all" is not ended by w8103.
    EXPECT_TRUE(is_suppressed(s, 35, "E0001", "x"));
    auto e = parse("# pylint: disable=W8103\npass\n# pylint: enable=all\npass\n");
    EXPECT_TRUE(is_suppressed(e, 2, "W8103", "x"));
    EXPECT_FALSE(is_suppressed(e, 4, "W8103", "x"));
    EXPECT_EQ(e[0].last_line, 2u);
}

TEST(Suppression, BlockEndsAtLessIndentedCodeAndCrlf) {
    auto lf = parse("def f():\n    # pylint: disable=W1\ng = 1\n");
    EXPECT_EQ(lf.at(0).first_line, 2u);
    EXPECT_EQ(lf.at(0).last_line, 2u);
    auto crlf = parse("def f():\r\n    # pylint: disable=W1\r\n    x\r\n\r\ng = 1\r\n");
    EXPECT_EQ(crlf.at(0).last_line, 4u);
    auto trailing = parse("a\nb\nc\nd\ne\nf\nx = 1  # pylint: disable=W1\ny\n");
    EXPECT_EQ(trailing.at(0).first_line, 7u);
    EXPECT_EQ(trailing.at(0).last_line, 7u);
    auto same_line = parse("x = 1  # pylint: disable=W1; enable=W1\n");
    ASSERT_EQ(same_line.size(), 1u);
    EXPECT_EQ(same_line[0].last_line, 1u);
    auto last = parse("def f():\n    # pylint: disable=W1");
    EXPECT_EQ(last.at(0).last_line, 2u);
}

TEST(Suppression, Helpers) {
    // The tab reaches column 8 and the two blanks add 2.
    EXPECT_EQ(indent_width("\t  x"), 10u);
    EXPECT_EQ(indent_width("   "), 3u);
    // Empty entries are dropped and outer blanks trimmed, but the blank inside "b c" stays.
    EXPECT_EQ(split_codes(" A, ,b c,D "), (std::vector<std::string>{"a", "b c", "d"}));
}

}  // namespace
}  // namespace vesk
