/*
 * Checks unified_diff and line_edits in two ways. Tables compare results with expected text or
 * edit counts, while generated texts are diffed or split into edits and put together again, which
 * must give the new text. Diffs are replayed by a small reader written here, edits by the fix
 * loop's apply_edits. The generators start from fixed seeds, so the rounds do not change from run
 * to run.
 */
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/line_diff.hpp"
#include "fix/fix_loop.hpp"
#include "fix/unified_diff.hpp"

namespace vesk {
namespace {

// Both ends are inclusive, and from > to gives an empty string. numbered(1, 3) is "l1\nl2\nl3\n".
std::string numbered(int from, int to, const char* eol = "\n") {
    std::string out;
    for (int i = from; i <= to; ++i) out += "l" + std::to_string(i) + eol;
    return out;
}

struct DiffCase {
    const char* name;
    std::string before;
    std::string after;
    std::string expected;
};

// Up to three equal lines surround a change, and a count of 1 is left out of the header. In
// "insert only with context" the new line follows l5, so the hunk starts at l3 and covers six old
// lines and seven new ones. Six equal lines between two changes are used up by the context of
// both; with seven, l5 belongs to neither hunk and splits them. Lines are compared with their
// terminators, so "b" and "b\n" differ.
TEST(UnifiedDiff, Table) {
    const DiffCase cases[] = {
        {"equal", "a\n", "a\n", ""},
        {"both empty", "", "", ""},
        {"insert into empty", "", "x\n", "--- a/f.py\n+++ b/f.py\n@@ -0,0 +1 @@\n+x\n"},
        {"delete all", "x\ny\n", "", "--- a/f.py\n+++ b/f.py\n@@ -1,2 +0,0 @@\n-x\n-y\n"},
        {"one line replaced", "a\n", "b\n", "--- a/f.py\n+++ b/f.py\n@@ -1 +1 @@\n-a\n+b\n"},
        {"final newline added", "a\nb", "a\nb\n",
         "--- a/f.py\n+++ b/f.py\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n"},
        {"final newline removed", "a\n", "a", "--- a/f.py\n+++ b/f.py\n@@ -1 +1 @@\n-a\n+a\n\\ No newline at end of file\n"},
        {"crlf kept", "a\r\nb\r\n", "a\r\nc\r\n", "--- a/f.py\n+++ b/f.py\n@@ -1,2 +1,2 @@\n a\r\n-b\r\n+c\r\n"},
        {"lone cr lines", "a\rb\r", "a\rc\r", "--- a/f.py\n+++ b/f.py\n@@ -1,2 +1,2 @@\n a\r-b\r+c\r"},
        {"line end changed", "a\r\nb\n", "a\nb\n", "--- a/f.py\n+++ b/f.py\n@@ -1,2 +1,2 @@\n-a\r\n+a\n b\n"},
        {"insert only with context", numbered(1, 10), numbered(1, 5) + "new\n" + numbered(6, 10),
         "--- a/f.py\n+++ b/f.py\n@@ -3,6 +3,7 @@\n l3\n l4\n l5\n+new\n l6\n l7\n l8\n"},
        // Exactly 6 equal lines between two changes: one hunk.
        {"six apart", numbered(1, 8), "X\n" + numbered(2, 7) + "Y\n",
         "--- a/f.py\n+++ b/f.py\n@@ -1,8 +1,8 @@\n-l1\n+X\n l2\n l3\n l4\n l5\n l6\n l7\n-l8\n+Y\n"},
        // Seven equal lines between: two hunks.
        {"seven apart", numbered(1, 9), "X\n" + numbered(2, 8) + "Y\n",
         "--- a/f.py\n+++ b/f.py\n@@ -1,4 +1,4 @@\n-l1\n+X\n l2\n l3\n l4\n@@ -6,4 +6,4 @@\n l6\n l7\n l8\n-l9\n+Y\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(unified_diff("f.py", c.before, c.after), c.expected) << c.name;
}

TEST(UnifiedDiff, PathShownAsGiven) {
    EXPECT_EQ(unified_diff("mod\\x.py", "a\n", "b\n"), "--- a/mod\\x.py\n+++ b/mod\\x.py\n@@ -1 +1 @@\n-a\n+b\n");
}

TEST(UnifiedDiff, DeletionsJoinAfterSliding) {
    // Deleting one of two identical blocks gives one run, not two.
    std::string before = "a\nb\na\nb\nc\n";
    std::string after = "a\nb\nc\n";
    EXPECT_EQ(unified_diff("f", before, after), "--- a/f\n+++ b/f\n@@ -1,5 +1,3 @@\n a\n b\n-a\n-b\n c\n");
}

TEST(UnifiedDiff, LongTextsUseTheSameScript) {
    std::string before = numbered(1, 300);
    std::string after = numbered(1, 149) + "changed\n" + numbered(151, 300);
    EXPECT_EQ(unified_diff("f", before, after),
              "--- a/f\n+++ b/f\n@@ -147,7 +147,7 @@\n l147\n l148\n l149\n-l150\n+changed\n l151\n l152\n l153\n");
    // A full rewrite of a large text stays a single replacement.
    std::string other = numbered(1000, 1299);
    auto diff = unified_diff("f", before, other);
    EXPECT_NE(diff.find("@@ -1,300 +1,300 @@\n-l1\n"), std::string::npos);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

// Applies a diff produced above to `before`; lines keep their terminators.
std::string apply_diff(const std::string& before, const std::string& diff) {
    std::vector<std::string> old_lines;
    for (std::size_t s = 0, i = 0; i < before.size(); ++i) {
        // A "\r" ends a line by itself only when no "\n" follows; for "\r\n" the cut waits for the
        // "\n", so the pair stays together.
        if (before[i] == '\n' || (before[i] == '\r' && (i + 1 >= before.size() || before[i + 1] != '\n'))) {
            old_lines.push_back(before.substr(s, i + 1 - s));
            s = i + 1;
        }
        // A last line without terminator still counts. After a final terminator s equals the size,
        // and no empty line is added.
        if (i + 1 == before.size() && s < before.size()) old_lines.push_back(before.substr(s));
    }
    std::vector<std::string> diff_lines;
    for (std::size_t s = 0, i = 0; i < diff.size(); ++i)
        if (diff[i] == '\n') diff_lines.push_back(diff.substr(s, i + 1 - s)), s = i + 1;
    std::string out;
    std::size_t next_old = 0;
    char last_tag = ' ';
    // Skips the two file header lines.
    for (std::size_t k = 2; k < diff_lines.size(); ++k) {
        const std::string& line = diff_lines[k];
        if (line.rfind("@@ -", 0) == 0) {
            std::size_t start = std::stoul(line.substr(4));
            std::size_t comma = line.find(',', 4), space = line.find(' ', 4);
            // A comma after the space belongs to the new range: in "@@ -1 +1,2 @@" the comma is at
            // 8 and the space at 5, so the old length is the implied 1.
            std::size_t len = comma != std::string::npos && comma < space ? std::stoul(line.substr(comma + 1)) : 1;
            // Headers count lines from 1, old_lines from 0. With length zero, start names the line
            // after which text is inserted, so it is already the number of lines to copy; for
            // "-0,0" subtracting 1 would wrap around.
            std::size_t first = len == 0 ? start : start - 1;
            while (next_old < first) out += old_lines[next_old++];
            continue;
        }
        if (line == "\\ No newline at end of file\n") {
            // After a '-' line nothing was written, so nothing is taken back. After ' ' or '+' the
            // "\n" that only closed the diff line is removed.
            if (last_tag != '-') out.pop_back();
            continue;
        }
        char tag = line[0];
        last_tag = tag;
        std::string text = line.substr(1);
        // A "\r" line end shows up as "\r" then the next tag on the same diff line.
        if (tag == ' ' || tag == '-') ++next_old;
        // Kept lines come from the diff and not from old_lines, so a wrong context line shows up
        // in the result.
        if (tag == ' ' || tag == '+') out += text;
    }
    while (next_old < old_lines.size()) out += old_lines[next_old++];
    return out;
}

TEST(UnifiedDiff, RandomChangesApplyBack) {
    std::uint32_t seed = 12345;
    auto rnd = [&](std::uint32_t n) {
        // Unsigned overflow wraps by definition. The upper bits are used because the low bits of
        // such a generator repeat in short cycles.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 400; ++round) {
        auto make = [&] {
            std::string s;
            std::uint32_t lines = rnd(30);
            // Four letters over up to 29 lines make many lines repeat, so there are many ways to
            // align the two texts.
            for (std::uint32_t i = 0; i < lines; ++i) s += std::string(1, char('a' + rnd(4))) + "\n";
            if (rnd(3) == 0) s += "z";
            return s;
        };
        std::string before = make(), after = make();
        auto diff = unified_diff("f", before, after);
        if (before == after) {
            EXPECT_TRUE(diff.empty());
            continue;
        }
        EXPECT_EQ(apply_diff(before, diff), after) << before << "|\n" << after << "|\n" << diff;
    }
}

// The edits of a line comparison, applied as the fix loop applies them,
// give the new text back; each run of changed lines is one edit.
TEST(LineEdits, ApplyBackAndStayLocal) {
    struct Case {
        const char* name;
        std::string before, after;
        std::size_t edits;
    };
    const Case cases[] = {
        {"equal", "a\nb\n", "a\nb\n", 0},
        {"from empty", "", "x\ny\n", 1},
        {"to empty", "x\ny\n", "", 1},
        {"one line in the middle", numbered(1, 9), numbered(1, 4) + "X\n" + numbered(6, 9), 1},
        {"two places", numbered(1, 9), "X\n" + numbered(2, 8) + "Y\n", 2},
        {"insertion only", "a\nc\n", "a\nb\nc\n", 1},
        {"no final line end", "a\nb", "a\nc", 1},
        {"line ends kept", "a\r\nb\r\n", "a\r\nB\r\n", 1},
    };
    for (const auto& c : cases) {
        auto edits = line_edits(c.before, c.after);
        EXPECT_EQ(edits.size(), c.edits) << c.name;
        std::vector<const Edit*> refs;
        // The pointers refer into edits, which must stay alive and unchanged while refs is in use.
        for (const auto& e : edits) refs.push_back(&e);
        EXPECT_EQ(apply_edits(c.before, refs), c.after) << c.name;
    }
    // Random texts, and one edit of the whole text when they differ too
    // much to be compared cheaply.
    std::uint32_t seed = 777;
    auto rnd = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 300; ++round) {
        std::string before, after;
        for (std::uint32_t i = rnd(40); i > 0; --i) before += std::string(1, char('a' + rnd(5))) + "\n";
        // About one line in nine gets no "\n" and joins the next one, so the new text also has
        // longer lines and may lack a final line end.
        for (std::uint32_t i = rnd(40); i > 0; --i) after += std::string(1, char('a' + rnd(5))) + (rnd(9) ? "\n" : "");
        auto edits = line_edits(before, after);
        std::vector<const Edit*> refs;
        for (const auto& e : edits) refs.push_back(&e);
        EXPECT_EQ(apply_edits(before, refs), after) << before << "|\n" << after;
    }
    std::string before, after;
    for (int i = 0; i < 20000; ++i) {
        before += "old " + std::to_string(i) + "\n";
        after += "new " + std::to_string(i) + "\n";
    }
    auto edits = line_edits(before, after);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].start, 0u);
    EXPECT_EQ(edits[0].end, before.size());
    EXPECT_EQ(edits[0].new_text, after);
    // With 1000 as third argument diff_lines gives no result for these texts; with its default it
    // does.
    EXPECT_FALSE(diff_lines(before, after, 1000));
    EXPECT_TRUE(diff_lines(before, after));
}

}  // namespace
}  // namespace vesk
