// Configuration problems as a user meets them on the command line.
#include <gtest/gtest.h>

#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace vesk {
namespace {

test::ProcessResult vesk_in(const std::filesystem::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), VESK_BIN);
    auto result = test::run_process(args, {std::string(), dir});
    EXPECT_TRUE(result.error.empty()) << result.error;
    return result;
}

TEST(SettingsOnTheCommandLine, SelectorThatMatchesNothingWarnsAndRunsOn) {
    test::TempTree t;
    t.write("m/__init__.py", "");
    auto r = vesk_in(t.root(), {"check", "--select", "NOPE", "m"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("warning: 'NOPE' does not match any rule vesk implements\n")) << r.err;
}

TEST(SettingsOnTheCommandLine, BrokenConfigurationStopsCheckButNotRule) {
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"empty rules array", "rules = []\n", "invalid length 0, expected struct RulesConfig with 26 elements"},
        {"syntax error", "select = [\n", "invalid config in "},
        {"not UTF-8", "select = [\"\xff\"]\n", "cannot read "},
        {"deep nesting", "a = " + std::string(5000, '[') + std::string(5000, ']') + "\n", "invalid config in "},
    };
    for (const auto& c : cases) {
        test::TempTree t;
        t.write("vesk.toml", c.text);
        t.write("m/__init__.py", "");
        auto r = vesk_in(t.root(), {"check", "m"});
        EXPECT_EQ(r.exit_code, 2) << c.name;
        EXPECT_TRUE(r.out.empty()) << c.name;
        EXPECT_TRUE(r.err.starts_with("error: ")) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;

        auto rule = vesk_in(t.root(), {"rule", "R8180"});
        EXPECT_EQ(rule.exit_code, 0) << c.name;
        EXPECT_TRUE(rule.out.starts_with("# consider-merging-classes-inherited (R8180)\n")) << c.name;
    }
}

}  // namespace
}  // namespace vesk
