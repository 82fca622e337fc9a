#include <gtest/gtest.h>

#include <string>

#include "fix/unified_diff.hpp"

namespace vesk {
namespace {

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
