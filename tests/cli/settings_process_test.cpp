// Configuration problems as a user meets them on the command line.
#include <gtest/gtest.h>

#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace vesk {
namespace {

// Runs the built program with dir as its working folder, so that the relative path m and a
// vesk.toml written there are the ones it finds. Only a failure reported by run_process itself
// fails here; the exit code is left to the caller.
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
    // Only the start is compared, since other lines may follow the warning.
    EXPECT_TRUE(r.err.starts_with("warning: 'NOPE' does not match any rule vesk implements\n")) << r.err;
}

TEST(SettingsOnTheCommandLine, BrokenConfigurationStopsCheckButNotRule) {
    // The text becomes the whole vesk.toml; expected is a fragment that the error line must
    // contain.
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    };
    // The first case is valid TOML of the wrong shape, the second an array never closed, the third
    // a byte that cannot occur in UTF-8. In the last the 5000 brackets balance, so depth alone is
    // at issue: it must end in an ordinary error, not a crash.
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
        // Exactly one line feed: the problem is told in a single line, whatever the parser had to
        // say.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;

        // Same folder, same broken file: printing a rule must still work.
        auto rule = vesk_in(t.root(), {"rule", "R8180"});
        EXPECT_EQ(rule.exit_code, 0) << c.name;
        EXPECT_TRUE(rule.out.starts_with("# consider-merging-classes-inherited (R8180)\n")) << c.name;
    }
}

// An addons folder that is not there, a file and a pattern that matches
// nothing are each told once, from the command line or the configuration,
// by the commands that look for modules there; the run goes on.
TEST(SettingsOnTheCommandLine, AnAddonsPathEntryThatGivesNoFolderIsToldOnce) {
    test::TempTree t;
    t.write("m/__manifest__.py", "{'name': 'M', 'version': '17.0.1.0.0', 'depends': ['base'], 'license': 'LGPL-3'}\n");
    t.write("m/__init__.py", "");
    t.write("framework/base/__manifest__.py", "{'name': 'Base', 'version': '17.0.1.0.0'}\n");
    t.write("notes.txt", "x");
    // Only framework is a folder. The others are a missing path, a plain file and a pattern
    // without matches, and each is named in its warning as it was written.
    const std::vector<std::string> entries{"framework", "odoo/18.0/addons", "notes.txt", "repos/*"};
    auto told = [](std::string_view entry) {
        return "warning: addons-path entry `" + std::string(entry) +
               "` is not a folder; cross-module checks do not see it\n";
    };
    auto check_told = [&](const test::ProcessResult& r, const std::string& label) {
        for (const auto& entry : {"odoo/18.0/addons", "notes.txt", "repos/*"}) {
            const std::string line = told(entry);
            const auto at = r.err.find(line);
            EXPECT_NE(at, std::string::npos) << label << ": " << r.err;
            // A second hit after the first means the entry was told twice. If the first search
            // failed, at + 1 wraps to 0 and this one just misses again.
            EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << label << ": " << r.err;
        }
        EXPECT_EQ(r.err.find("`framework`"), std::string::npos) << label << ": " << r.err;
    };
    std::vector<std::string> option;
    for (const auto& entry : entries) option.insert(option.end(), {"--addons-path", entry});
    struct Run {
        const char* label;
        std::vector<std::string> args;
        int exit_code = 0;  // without the entries
    };
    std::vector<Run> runs{
        {"check", {"check", "--select", "C8101", "m"}},
        {"upgrade-check", {"upgrade-check", "--target", "18.0", "m"}},
    };
    // The exit codes without any entries, taken before vesk.toml exists. The later runs must match
    // them, so the warnings alone never change the result.
    for (auto& run : runs) run.exit_code = vesk_in(t.root(), run.args).exit_code;
    for (const auto& run : runs) {
        std::vector<std::string> args = run.args;
        // The options go before the last argument, the path m: check --select C8101 --addons-path
        // framework ... m.
        args.insert(args.end() - 1, option.begin(), option.end());
        auto r = vesk_in(t.root(), args);
        EXPECT_EQ(r.exit_code, run.exit_code) << run.label << ": " << r.err;
        check_told(r, std::string(run.label) + " --addons-path");
    }
    std::string toml = "addons-path = [";
    // This leaves a comma after the last entry, which TOML allows in arrays.
    for (const auto& entry : entries) toml += "\"" + entry + "\", ";
    t.write("vesk.toml", toml + "]\n");
    // The arguments carry no --addons-path now, so the warnings can come only from the file.
    for (const auto& run : runs) {
        auto r = vesk_in(t.root(), run.args);
        EXPECT_EQ(r.exit_code, run.exit_code) << run.label << ": " << r.err;
        check_told(r, std::string(run.label) + " vesk.toml");
    }
    // Folders that are all there: not a word.
    t.write("vesk.toml", "addons-path = [\"framework\"]\n");
    for (const auto& run : runs) {
        auto r = vesk_in(t.root(), run.args);
        // Searches for the wording shared by these warnings, so one about any entry would be
        // caught.
        EXPECT_EQ(r.err.find("addons-path entry"), std::string::npos) << run.label << ": " << r.err;
    }
}

}  // namespace
}  // namespace vesk
