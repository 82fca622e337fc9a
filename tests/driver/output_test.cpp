/*
 * Pins the exact wording of the text output, from single diagnostic lines to the path form and the
 * closing hint about fixes. The tests feed diagnostics made by one helper to the renderers and
 * compare whole strings, so a change of spacing or punctuation fails them.
 */
#include <gtest/gtest.h>

#include "output/text.hpp"

namespace vesk {
namespace {

// `safe` has three states: unset gives no fix, true a safe fix, false an unsafe one. The percent
// sign in the message shows that it is printed as it stands.
Diagnostic diag(std::string path, std::uint64_t line, std::uint64_t column, std::optional<bool> safe = std::nullopt) {
    Diagnostic d{std::move(path), "W8103", "translation-field", "Use `_()`, 100%", std::nullopt, line, column};
    if (safe) d.fix = Fix{"Use it", {}, *safe};
    return d;
}

TEST(TextOutput, Lines) {
    // Columns are one-based inside and zero-based in print, so 5 becomes 4. Column 0 stays 0
    // instead of wrapping around.
    EXPECT_EQ(text_line(diag(".\\m\\a.py", 3, 5)), ".\\m\\a.py:3:4: W8103: Use `_()`, 100% (translation-field)");
    EXPECT_EQ(text_line(diag("a.py", 1, 1)), "a.py:1:0: W8103: Use `_()`, 100% (translation-field)");
    EXPECT_EQ(text_line(diag("a.py", 1, 0)), "a.py:1:0: W8103: Use `_()`, 100% (translation-field)");
    EXPECT_EQ(render_text({}), "");
    EXPECT_EQ(render_text({diag("a", 1, 1), diag("b", 2, 1)}),
              "a:1:0: W8103: Use `_()`, 100% (translation-field)\nb:2:0: W8103: Use `_()`, 100% (translation-field)\n");
}

TEST(TextOutput, DisplayPath) {
    EXPECT_EQ(display_path(".\\m\\a.py"), "m/a.py");
    EXPECT_EQ(display_path("./"), "");
    EXPECT_EQ(display_path("C:\\x\\..\\a.py"), "C:/x/../a.py");
    // A single leading "./" is removed, and the case above shows that ".." is not resolved.
    EXPECT_EQ(display_path("././a"), "./a");
}

TEST(TextOutput, FixSummary) {
    std::vector<Diagnostic> both;
    for (int i = 0; i < 3; ++i) both.push_back(diag("a", 1, 1, true));
    for (int i = 0; i < 2; ++i) both.push_back(diag("a", 1, 1, false));
    both.push_back(diag("a", 1, 1));
    // Of six diagnostics, three have safe fixes, two unsafe ones, and the last has none and is not
    // counted.
    EXPECT_EQ(fix_summary(both, false), " 3 fixable with `--fix` (2 more with `--unsafe-fixes`).");
    EXPECT_EQ(fix_summary(both, true), " 2 fixable with `--unsafe-fixes`.");
    std::vector<Diagnostic> safe{diag("a", 1, 1, true)};
    EXPECT_EQ(fix_summary(safe, false), " 1 fixable with `--fix`.");
    EXPECT_EQ(fix_summary(safe, true), "");
    std::vector<Diagnostic> unsafe{diag("a", 1, 1, false)};
    EXPECT_EQ(fix_summary(unsafe, true), " 1 fixable with `--fix --unsafe-fixes`.");
    EXPECT_EQ(fix_summary({diag("a", 1, 1)}, false), "");
}

}  // namespace
}  // namespace vesk
