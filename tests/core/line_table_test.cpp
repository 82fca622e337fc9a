/*
 * Checks how byte offsets become line and column numbers, and how Checker uses that for its
 * diagnostics. Fixed cases pin the rules for line ends, multi-byte characters and the BOM; random
 * texts then compare the line starts with a plain scan. The last test follows reported offsets and
 * lines into the stored diagnostics.
 */
#include <gtest/gtest.h>

#include <random>

#include "checker/checker.hpp"
#include "diagnostics/line_table.hpp"

namespace vesk {
namespace {

// The offset counts bytes from 0 and may equal the text's length; line and column count from 1,
// the column in characters.
struct PositionCase {
    const char* text;
    std::uint32_t offset;
    std::uint64_t line;
    std::uint64_t column;
};

TEST(LineTable, Positions) {
    const PositionCase cases[] = {
        {"abc", 0, 1, 1},
        {"a\n", 2, 2, 1},             // just past a final line feed
        {"a\r\nb", 3, 2, 1},          // CRLF ends one line
        {"a\r\nb", 2, 1, 3},          // the LF of a CRLF pair
        {"a\rb", 2, 2, 1},            // lone CR
        {"\xC3\xA9 x", 3, 1, 3},      // two-byte character counts once
        {"\xEF\xBB\xBFx", 3, 1, 1},   // BOM is not counted on line 1
        {"\xEF\xBB\xBFx\n\xC3\xA9y", 7, 2, 2},
        {"\xEF\xBB\xBF", 0, 1, 1},
        {"a\n\nb", 3, 3, 1},
    };
    for (const auto& c : cases) {
        std::string_view text = c.text;
        LineTable table(text);
        auto [line, column] = table.position(c.offset, text);
        EXPECT_EQ(line, c.line) << text << " @" << c.offset;
        EXPECT_EQ(column, c.column) << text << " @" << c.offset;
    }
}

TEST(LineTable, AsciiFlagAndStarts) {
    LineTable ascii("a\nb\r\nc\rd");
    EXPECT_TRUE(ascii.ascii());
    // The CR LF at bytes 3 and 4 gives one start, at 5; the lone CR at 6 gives the start at 7.
    EXPECT_EQ(ascii.line_starts(), (std::vector<std::uint32_t>{0, 2, 5, 7}));
    EXPECT_FALSE(LineTable("\xC3\xA9").ascii());
}

// Every mix of line ends, also the ones that meet a CR LF pair, against
// counting byte by byte.
TEST(LineTable, StartsAgreeWithAByteByByteScan) {
    // A fixed seed repeats the same texts on every run, so a failing round number can be replayed.
    std::mt19937 rng(3);
    const char alphabet[] = {'a', ' ', '\n', '\r', '\xC3', '\xA9'};
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        // Even rounds draw from the first three characters only, so they are pure ASCII without
        // CR; odd rounds use all six. Lengths run from 0 to 59.
        for (std::size_t n = rng() % 60; n-- > 0;) text += alphabet[rng() % (round % 2 ? 6 : 3)];
        std::vector<std::uint32_t> expected{0};
        bool ascii = true;
        for (std::uint32_t i = 0; i < text.size(); ++i) {
            ascii = ascii && static_cast<unsigned char>(text[i]) < 0x80;
            // A CR counts only if no LF follows; otherwise the LF adds the one start. A final line
            // end adds a start equal to the text's size.
            if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
                expected.push_back(i + 1);
        }
        LineTable table(text);
        ASSERT_EQ(table.line_starts(), expected) << round;
        EXPECT_EQ(table.ascii(), ascii) << round;
    }
}

TEST(Checker, ReportsCarryRuleAndPosition) {
    std::string text = "x = 1\ny = 2\n";
    LineTable table(text);
    Checker checker("mod/a.py", text, table);
    const auto& rule = rule_by_code("W8116");
    auto& first = checker.report(rule, 6, "first");
    first.fix = Fix{"Remove it", {}, true};
    checker.report_line(rule, 7, "second");
    ASSERT_EQ(checker.diagnostics.size(), 2u);
    EXPECT_EQ(checker.diagnostics[0].line, 2u);
    EXPECT_EQ(checker.diagnostics[0].column, 1u);
    EXPECT_EQ(checker.diagnostics[0].code, "W8116");
    EXPECT_EQ(checker.diagnostics[0].name, "print-used");
    EXPECT_TRUE(checker.diagnostics[0].fix.has_value());
    EXPECT_EQ(checker.diagnostics[1].line, 7u);  // not checked against the text
    EXPECT_EQ(checker.diagnostics[1].column, 1u);

    std::vector<Diagnostic> module;
    report_file(module, rule, "a\\b.py", "whole file");
    EXPECT_EQ(module[0].path, "a\\b.py");
    EXPECT_EQ(module[0].line, 1u);
}

}  // namespace
}  // namespace vesk
