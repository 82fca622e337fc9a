/*
 * Checks the regular expression wrapper on single searches, on searches for all matches and under
 * concurrent use. Results are compared as byte offsets into the UTF-8 text, which spans() turns
 * into short strings. A failed search has to stay distinct from one that succeeds and finds
 * nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "rules/xml/pattern.hpp"

namespace vesk::xmlrules {
namespace {

// Every match as "start-end" of group 0 and "-" for a group that took no part.
std::vector<std::string> spans(const std::vector<MatchGroups>& matches) {
    std::vector<std::string> out;
    for (const MatchGroups& groups : matches) {
        std::string s;
        for (const auto& g : groups) {
            // Even a group without a match adds "-", so the string is empty only before group 0.
            if (!s.empty()) s += ' ';
            s += g ? std::to_string(g->first) + "-" + std::to_string(g->second) : "-";
        }
        out.push_back(s);
    }
    return out;
}

TEST(Pattern, FindAllCases) {
    // Offsets count bytes. For `x*` on "é x" the empty match at 0 is followed by one at 2, since é
    // takes two bytes; then x matches at 3-4 and the end gives 4-4.
    struct Case {
        const char* pattern;
        std::string text;
        std::vector<std::string> expected;
    } cases[] = {
        {R"(\bref\(\s*['"]([\w.]+)['"]|%\(([\w.]+)\)d)", "ref('a.b') or %(c)d, ref( \"d\")",
         {"0-9 5-8 -", "14-19 - 16-17", "21-29 27-28 -"}},
        {"x*", "é x", {"0-0", "2-2", "3-4", "4-4"}},  // empty matches step over whole characters
        {R"(\w+)", "naïve café", {"0-6", "7-12"}},
        {R"(\w+)", "", {}},
        // More groups than the shared match data holds.
        {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)(m)(n)(o)(p)(q)(r)", "abcdefghijklmnopqr",
         {"0-18 0-1 1-2 2-3 3-4 4-5 5-6 6-7 7-8 8-9 9-10 10-11 11-12 12-13 13-14 14-15 15-16 16-17 17-18"}},
    };
    for (const Case& c : cases) {
        Pattern p(c.pattern);
        auto all = p.find_all(c.text);
        // No match is still a success with an empty list, as the empty text shows; a false result
        // means the search failed.
        ASSERT_TRUE(all) << c.pattern;
        EXPECT_EQ(spans(*all), c.expected) << c.pattern << " on " << c.text;
    }
}

TEST(Pattern, FindFromAnOffsetAndFailures) {
    Pattern word(R"((\w)(\d)?)");
    // The offset sets where the search starts, but the result still counts from the start of the
    // text: 3-4, not 0-1.
    auto m = word.find("-- ab", 3);
    ASSERT_TRUE(m);
    EXPECT_EQ(spans({*m}), std::vector<std::string>{"3-4 3-4 -"});
    EXPECT_FALSE(word.find("--"));
    // Offset 3 lies beyond the two bytes of the text and simply gives no match.
    EXPECT_FALSE(word.find("ab", 3));
    // Text that is not UTF-8 fails, also after a first match.
    EXPECT_FALSE(word.find("\xff" "a"));
    EXPECT_FALSE(word.find_all("a \xff"));
    EXPECT_FALSE(word.find_all("\xc3"));
    EXPECT_TRUE(word.matches("\xc3\xa9"));
}

// One pattern, many threads: each has its own match state.
TEST(Pattern, SharedAcrossThreads) {
    static const Pattern p(R"(field\[@name=['"](\w+)['"]\])");
    std::vector<std::thread> threads;
    std::vector<int> found(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::string text;
            // The names differ per thread, f0 to f199 in thread 0 and f3000 to f3199 in thread 3,
            // so offsets taken from another thread's search would cut out the wrong text.
            for (int i = 0; i < 200; ++i) text += "//field[@name='f" + std::to_string(t * 1000 + i) + "'] ";
            for (int round = 0; round < 20; ++round) {
                auto all = p.find_all(text);
                // Returning early leaves found[t] at 0, which the comparison after the joins
                // reports.
                if (!all || all->size() != 200) return;
                const auto& g = (*all)[199][1];
                if (text.substr(g->first, g->second - g->first) != "f" + std::to_string(t * 1000 + 199)) return;
            }
            found[t] = 1;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(found, std::vector<int>(4, 1));
}

}  // namespace
}  // namespace vesk::xmlrules
