// The vesk program run as a child process: streams, exit codes and texts.
#include <gtest/gtest.h>

#include <sstream>

#include "support/run_process.hpp"
#include "lines_of.hpp"

namespace vesk {
namespace {

// Puts the program's path in front of the arguments, so callers pass just what a user would type
// after the name. An error reported by the helper fails the test without ending it, and the result
// is still returned for the caller's own checks.
test::ProcessResult vesk(std::vector<std::string> args, std::string input = {}) {
    args.insert(args.begin(), VESK_BIN);
    auto result = test::run_process(args, {std::move(input), std::nullopt});
    EXPECT_TRUE(result.error.empty()) << result.error;
    return result;
}

TEST(VeskProcess, NoArgumentsIsAnError) {
    auto r = vesk({});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("Usage: vesk"), std::string::npos);
    // The entry for check shows that the list of subcommands is printed, not just a usage line.
    EXPECT_NE(r.err.find("  check "), std::string::npos);
}

TEST(VeskProcess, Version) {
    for (const char* flag : {"--version", "-V"}) {
        auto r = vesk({flag});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "vesk 0.1.0-alpha.14\n");
        EXPECT_TRUE(r.err.empty());
    }
}

TEST(VeskProcess, UsageErrorsGoToStderr) {
    // One case each for an unknown option, an unknown subcommand, a missing required option and a
    // value that the command does not accept.
    for (auto args : {std::vector<std::string>{"check", "--frobnicate"}, {"nope"}, {"upgrade-check"},
                      {"rule", "--output-format", "github"}}) {
        auto r = vesk(args);
        EXPECT_EQ(r.exit_code, 2) << args[0];
        EXPECT_TRUE(r.out.empty());
        EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    }
}

TEST(VeskProcess, RuleTable) {
    auto r = vesk({"rule"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.err.empty());
    auto lines = lines_of(r.out);
    // Fatal, because lines[0] is read below. The number follows the set of rules, so adding or
    // removing one changes it here and in the newline count.
    ASSERT_EQ(lines.size(), 247u);
    // lines_of also returns a last line that lacks its newline, so only this count proves that the
    // output ends with one.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 247);
    // The very first line is already a rule, so the table has no heading row.
    EXPECT_TRUE(lines[0].starts_with("C8101    manifest-required-author   "));
}

TEST(VeskProcess, RuleMarkdown) {
    auto r = vesk({"rule", "R8180"});
    EXPECT_EQ(r.exit_code, 0);
    // Compared in full: a heading with name and code, the summary, the documentation, and exactly
    // one newline at the end.
    EXPECT_EQ(r.out,
              "# consider-merging-classes-inherited (R8180)\n\n"
              "Several classes in one module extend the same model.\n\n"
              "## What it does\n\n"
              "Reports when two or more classes in the same module extend a model with\n"
              "`_inherit = \"model\"` (without their own `_name`). The message is shown on one\n"
              "of them and lists the others.\n\n"
              "## Why is this bad?\n\n"
              "Extensions of one model spread over several classes are hard to find and\n"
              "review, and their relative order of method overrides depends on the import\n"
              "order of the files.\n");
}

TEST(VeskProcess, RuleJson) {
    auto r = vesk({"rule", "R8180", "--output-format", "json"});
    EXPECT_EQ(r.exit_code, 0);
    // The keys come in alphabetical order and an absent version bound is written as null. doc
    // holds the same Markdown as the test above, but without the heading and summary and without a
    // final newline. A doubled backslash here is a single one in the JSON.
    EXPECT_EQ(r.out,
              "{\n"
              "  \"code\": \"R8180\",\n"
              "  \"doc\": \"## What it does\\n\\nReports when two or more classes in the same module extend a model "
              "with\\n`_inherit = \\\"model\\\"` (without their own `_name`). The message is shown on one\\nof them "
              "and lists the others.\\n\\n## Why is this bad?\\n\\nExtensions of one model spread over several "
              "classes are hard to find and\\nreview, and their relative order of method overrides depends on the "
              "import\\norder of the files.\",\n"
              "  \"max_odoo_version\": null,\n"
              "  \"min_odoo_version\": null,\n"
              "  \"name\": \"consider-merging-classes-inherited\",\n"
              "  \"summary\": \"Several classes in one module extend the same model.\"\n"
              "}\n");
}

// C81 begins the code C8101, yet rule does not accept a prefix, although --select does. The JSON
// format does not change the error, which stays plain text on stderr.
TEST(VeskProcess, UnknownRule) {
    for (auto args : {std::vector<std::string>{"rule", "C81"}, {"rule", "C81", "--output-format", "json"}}) {
        auto r = vesk(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(r.err, "error: unknown rule 'C81' (run `vesk rule` to list all rules)\n");
    }
}

TEST(VeskProcess, CheckHelp) {
    auto r = vesk({"check", "--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.err.empty());
    // Both ways of asking must print the same bytes, so the checks below need only one of them.
    EXPECT_EQ(vesk({"help", "check"}).out, r.out);
    const std::string& help = r.out;
    EXPECT_TRUE(help.starts_with("Lint Odoo addon directories or files\n"));
    // Each entry: the text that names the argument, then its help text.
    const std::pair<const char*, const char*> entries[] = {
        {"[PATHS]...", "Files or directories to lint [default: .]"},
        {"-v, --version <VERSION>",
         "Target Odoo version, e.g. 17.0; overrides `target-version` from the config [aliases: --odoo-version]"},
        {"--config <CONFIG>", "Config file (`vesk.toml` or `pyproject.toml`); skips discovery"},
        {"--select <SELECT>",
         "Rules to enable (codes, names or code prefixes); replaces `select` from the config"},
        {"--ignore <IGNORE>", "Rules to disable; added to `ignore` from the config"},
        {"--output-format <OUTPUT_FORMAT>", "Output format [default: text]"},
        {"- text:", "pylint-style `path:line:col: CODE: message (name)`"},
        {"- json:", "JSON array, 1-based line and column"},
        {"- github:", "GitHub Actions workflow commands, shown as annotations on pull requests"},
        {"- sarif:", "SARIF 2.1.0, for GitHub code scanning, reviewdog (Forgejo, Gitea) and IDEs"},
        {"- gitlab:", "GitLab Code Quality report, shown in merge requests"},
        {"--fix", "Apply safe fixes"},
        {"--force-exclude", "Apply `exclude` to files given on the command line as well (for pre-commit)"},
        {"--exit-zero", "Exit with 0 even when there are violations (advisory hooks); errors still exit with 2"},
        {"--addons-path <ADDONS_PATH>",
         "Folders with addons for checks across modules; replaces `addons-path` from the config"},
        {"--unsafe-fixes", "Also apply fixes that may change behaviour or lose information"},
        {"--diff",
         "Show the fixes as a diff instead of writing them; exit with 1 when a file would change, not for findings "
         "without a fix"},
        {"-h, --help", "Print help"},
    };
    auto lines = lines_of(help);
    // Shared by all entries and only ever moved forward, so the entries must appear in the order
    // of the table.
    std::size_t at = 0;
    for (const auto& [name, text] : entries) {
        bool found = false;
        // The increment still runs after a match, so the next entry starts on the line below. If
        // an entry is missing, the search reaches the end and every later entry fails too; the
        // first message is then the one to read.
        for (; at < lines.size() && !found; ++at) {
            const auto& line = lines[at];
            auto pos = line.find(name);
            if (pos == std::string::npos) continue;
            auto rest = line.substr(pos + std::string_view(name).size());
            auto first = rest.find_first_not_of(' ');
            // After the padding the rest of the line must equal the text exactly. When nothing but
            // spaces follows the name, first is npos and the && keeps substr from throwing. A line
            // with other text is passed over and the search goes on.
            found = first != std::string::npos && rest.substr(first) == text;
        }
        EXPECT_TRUE(found) << "missing or out of order: " << name << "  " << text << "\n" << help;
    }
}

// 17.x gets past the argument parser, which takes the version as plain text, and is rejected
// afterwards. That is why the message has no usage lines, though the exit code is again 2.
TEST(VeskProcess, SettingsErrorOfCheck) {
    auto r = vesk({"check", "--odoo-version", "17.x", "."});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "error: invalid Odoo version '17.x', expected e.g. \"17.0\"\n");
}

TEST(VeskProcess, StdinIsPassedThrough) {
    // The helper feeds input and copes with a child that never reads it.
    auto r = vesk({"rule", "C8101"}, std::string(1 << 20, 'x'));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out.starts_with("# manifest-required-author (C8101)\n"));
}

}  // namespace
}  // namespace vesk
