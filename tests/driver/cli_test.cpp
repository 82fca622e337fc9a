/*
 * Runs the built program as a child process in a temporary folder and checks its exit code,
 * standard output and standard error. That folder is the working directory, so paths on the
 * command line and in the output stay relative to it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/run_process.hpp"
#include "temp_tree.hpp"

namespace {

struct Result {
    int code;
    std::string out;
    std::string err;
};

// Runs the built program in `dir` with the blank-separated `args`.
Result vesk(const std::filesystem::path& dir, const std::string& args) {
    // The arguments are split at blanks with no quoting, so no single argument can contain one.
    std::vector<std::string> argv{VESK_BIN};
    std::istringstream words(args);
    for (std::string word; words >> word;) argv.push_back(word);
    auto r = vesk::test::run_process(argv, {{}, dir});
    EXPECT_EQ(r.error, "");
    return {r.exit_code, r.out, r.err};
}

// A relative path as the walker spells it on this system.
std::string native(std::string path) {
#ifdef _WIN32
    std::replace(path.begin(), path.end(), '/', '\\');
#endif
    return path;
}

const char* MODEL =
    "from odoo import models\n\n\nclass P(models.Model):\n    _inherit = \"res.partner\"\n";

TEST(Cli, CheckTextRoad) {
    TempTree t;
    t.write("m/__manifest__.py", "{'name': 'M'}\n");
    t.write("m/models/a.py", MODEL);
    t.write("m/models/b.py", MODEL);
    auto r = vesk(t.root(), "check m --select R8180");
    EXPECT_EQ(r.code, 1);
    // The progress line goes to standard error, so standard output can be compared whole. Columns
    // are printed from 0: the four blanks before _inherit give 4.
    EXPECT_EQ(r.out,
              native("m/models/b.py") + ":5:4: R8180: Consider merging classes inherited to \"res.partner\" from " +
                  native("m/models/a.py") + ":5:4. (consider-merging-classes-inherited)\nFound 1 violation(s).\n");
    EXPECT_NE(r.err.find("🚀 Running vesk check (Odoo 17.0)...\n"), std::string::npos);
    EXPECT_EQ(vesk(t.root(), "check m --select R8180 --exit-zero").code, 0);
    // Selected by code and ignored by name, the rule stays off: ignoring wins.
    auto ignored = vesk(t.root(), "check m --select R8180 --ignore consider-merging-classes-inherited");
    EXPECT_EQ(ignored.code, 0);
    EXPECT_EQ(ignored.out, "✨ No violations found!\n");
    EXPECT_NE(vesk(t.root(), "check m --odoo-version 16.0").err.find("(Odoo 16.0)"), std::string::npos);
    EXPECT_EQ(vesk(t.root(), "check m --odoo-version nonsense").code, 2);
}

TEST(Cli, CheckForceExclude) {
    TempTree t;
    t.write("vesk.toml", "exclude = [\"legacy\"]\n");
    t.write("legacy/x.py", "def (\n");
    // A file named on the command line is checked although its folder is excluded; --force-exclude
    // applies the exclusion to it as well.
    auto r = vesk(t.root(), "check legacy/x.py");
    EXPECT_EQ(r.code, 1);
    auto excluded = vesk(t.root(), "check legacy/x.py --force-exclude");
    EXPECT_EQ(excluded.code, 0);
    EXPECT_EQ(excluded.out, "✨ No violations found!\n");
}

}  // namespace
