/*
 * Checks how a list of words becomes either a Cli holding one command or a ParseExit holding an
 * exit code and the texts for stdout and stderr. Most tests go through parse: command and as<T>
 * unwrap the successful side down to one command type, while exit_of unwraps the other. The
 * unwrapping helpers record a wrong outcome as a non-fatal failure and return a default value, so
 * a test runs on after it. The later help tests skip parsing and compare help_text with fixed
 * texts or with the table from Cli::definition().
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "main/cli.hpp"

namespace vesk {
namespace {

// The words leave out the program name, which goes in separately as "vesk". Each literal is copied
// up to its first null byte, so an argument with an embedded null cannot be expressed here.
std::variant<Cli, ParseExit> parse(std::initializer_list<const char*> args) {
    std::vector<std::string> list(args.begin(), args.end());
    return Cli::parse("vesk", list);
}

// The returned Rule{} only gives the caller a value after a failed parse. A test that expects a
// Rule would pass its type check with it, but ADD_FAILURE has already marked that test as failed.
Command command(std::initializer_list<const char*> args) {
    auto result = parse(args);
    if (auto* exit = std::get_if<ParseExit>(&result)) {
        ADD_FAILURE() << "parse failed: " << exit->err;
        return Rule{};
    }
    return std::get<Cli>(result).command;
}

// EXPECT_TRUE does not stop the test, so the alternative is checked a second time: std::get on the
// wrong one would throw std::bad_variant_access. T has to be default constructible for the
// fallback.
template <class T>
T as(std::initializer_list<const char*> args) {
    auto cmd = command(args);
    EXPECT_TRUE(std::holds_alternative<T>(cmd));
    return std::holds_alternative<T>(cmd) ? std::get<T>(cmd) : T{};
}

// The counterpart of as for runs that must not yield a command. After an unexpected success the
// caller compares the fields of a default ParseExit, which can add failures but not hide the first
// one.
ParseExit exit_of(std::initializer_list<const char*> args) {
    auto result = parse(args);
    EXPECT_TRUE(std::holds_alternative<ParseExit>(result));
    return std::holds_alternative<ParseExit>(result) ? std::get<ParseExit>(result) : ParseExit{};
}

using Paths = std::vector<std::filesystem::path>;
using Texts = std::vector<std::string>;

// select is tested for presence and ignore for emptiness, because --select replaces the configured
// list while --ignore adds to it. An absent --select must therefore differ from an empty one.
TEST(CliParse, CheckDefaults) {
    auto check = as<Check>({"check"});
    EXPECT_EQ(check.paths, Paths{"."});
    EXPECT_EQ(check.output_format, OutputFormat::Text);
    EXPECT_FALSE(check.version);
    EXPECT_FALSE(check.config);
    EXPECT_FALSE(check.select);
    EXPECT_FALSE(check.addons_path);
    EXPECT_TRUE(check.ignore.empty());
    EXPECT_FALSE(check.fix || check.force_exclude || check.exit_zero || check.unsafe_fixes || check.diff);
}

TEST(CliParse, CheckAllOptions) {
    auto check = as<Check>({"check", "a", "--select", "C8101,W8102", "b", "--select=R", "--ignore", "E", "--config",
                            "cfg.toml", "--output-format", "sarif", "--fix", "--force-exclude", "--exit-zero",
                            "--addons-path", "x,y", "--addons-path", "z", "--unsafe-fixes", "--diff", "-v", "16.0"});
    // Positionals are collected in order even with options between them. The outer parentheses
    // keep the comma inside the braces from splitting the macro argument.
    EXPECT_EQ(check.paths, (Paths{"a", "b"}));
    // Repeated list options append: "C8101,W8102" gives two entries and the later --select=R adds
    // the third. The same holds for --addons-path below.
    EXPECT_EQ(check.select, (Texts{"C8101", "W8102", "R"}));
    EXPECT_EQ(check.ignore, Texts{"E"});
    EXPECT_EQ(check.config, std::filesystem::path("cfg.toml"));
    EXPECT_EQ(check.output_format, OutputFormat::Sarif);
    EXPECT_EQ(check.addons_path, (Texts{"x", "y", "z"}));
    EXPECT_EQ(check.version, "16.0");
    EXPECT_TRUE(check.fix && check.force_exclude && check.exit_zero && check.unsafe_fixes && check.diff);
}

TEST(CliParse, CheckOdooVersionSpellings) {
    // The first list spells out its type so that the loop's type can be deduced; the bare braces
    // after it then convert to it. The cases cover a separate value, one joined by "=" and one
    // attached to the short option.
    for (auto args : {std::initializer_list<const char*>{"check", "--version", "17.0"}, {"check", "-v", "17.0"},
                      {"check", "--odoo-version", "17.0"}, {"check", "--odoo-version=17.0"}, {"check", "-v17.0"}})
        EXPECT_EQ(as<Check>(args).version, "17.0");
}

// A value with n commas gives n + 1 pieces, none dropped: "C8101," gives two and the empty value
// gives one empty piece, so a given list has at least one entry.
TEST(CliParse, CommaListsKeepEmptyPiecesAndSingleValues) {
    EXPECT_EQ(as<Check>({"check", "--select", "C8101"}).select, Texts{"C8101"});
    EXPECT_EQ(as<Check>({"check", "--select", "C8101,"}).select, (Texts{"C8101", ""}));
    EXPECT_EQ(as<Check>({"check", "--select", ""}).select, Texts{""});
    EXPECT_EQ(as<Check>({"check", "--ignore", ",a"}).ignore, (Texts{"", "a"}));
}

TEST(CliParse, DoubleHyphenEndsOptions) {
    EXPECT_EQ(as<Check>({"check", "--", "--fix", "-v"}).paths, (Paths{"--fix", "-v"}));
    // A subcommand name after the subcommand is a plain path.
    EXPECT_EQ(as<Check>({"check", "rule"}).paths, Paths{"rule"});
}

TEST(CliParse, OtherSubcommands) {
    auto up = as<UpgradeCheck>({"upgrade-check", "--target", "19.0", "--ignore", "U1901,U1902", "--output-format",
                                "json", "--show-findings", "--bump-version", "m"});
    EXPECT_EQ(up.target, "19.0");
    EXPECT_EQ(up.ignore, (Texts{"U1901", "U1902"}));
    EXPECT_EQ(up.output_format, ReportFormat::Json);
    EXPECT_TRUE(up.show_findings && up.bump_version);
    // Joined with ||, so a failure here does not tell which of the four was set.
    EXPECT_FALSE(up.fix || up.unsafe_fixes || up.diff || up.addons_path);
    EXPECT_EQ(up.paths, Paths{"m"});

    auto badge = as<Badge>({"badge", "-o", "b.json"});
    EXPECT_EQ(badge.output, std::filesystem::path("b.json"));
    EXPECT_EQ(as<Badge>({"badge", "--output", "b.json"}).output, badge.output);
    EXPECT_EQ(badge.paths, Paths{"."});
    EXPECT_EQ(as<Badge>({"badge", "--upgrade", "18.0"}).upgrade, "18.0");

    auto format = as<Format>({"format", "--check", "--force-exclude", "x.xml"});
    EXPECT_TRUE(format.check && format.force_exclude);
    EXPECT_EQ(format.paths, Paths{"x.xml"});

    EXPECT_EQ(as<Readme>({"readme"}).paths, Paths{"."});
    auto req = as<Requirements>({"requirements"});
    // A single directory rather than a list of paths, which is why a second positional counts as a
    // usage error for this command.
    EXPECT_EQ(req.dir, std::filesystem::path("."));
    EXPECT_FALSE(req.check);
    EXPECT_EQ(as<Requirements>({"requirements", "addons", "--check"}).dir, std::filesystem::path("addons"));

    EXPECT_TRUE(std::holds_alternative<Hook>(command({"hook"})));
    EXPECT_TRUE(std::holds_alternative<Server>(command({"server"})));
    EXPECT_TRUE(std::holds_alternative<Mcp>(command({"mcp"})));

    auto rule = as<Rule>({"rule"});
    EXPECT_FALSE(rule.code);
    EXPECT_EQ(rule.output_format, ReportFormat::Text);
    EXPECT_EQ(as<Rule>({"rule", "C8101", "--output-format", "json"}).code, "C8101");
}

TEST(CliParse, UsageErrorsExitTwoOnStderr) {
    // "sarif" is accepted only in lower case, and an option that takes one value may not be
    // repeated, unlike the list options. In the last case the literal is split after \xff because
    // a hex escape takes every hex digit that follows and would swallow the 17.
    const std::initializer_list<const char*> bad[] = {
        {"check", "--version"},          // option without its value
        {"check", "-V"},                 // the program's version flag is top-level only
        {"check", "--fix", "--fix"},     // switch twice
        {"check", "--config", "a", "--config", "b"},
        {"check", "--output-format", "SARIF"},
        {"check", "--output-format", "Sarif"},
        {"check", "--frobnicate"},
        {"check", "--sel", "C8101"},     // no abbreviations
        {"upgrade-check"},               // --target is required
        {"requirements", "a", "b"},
        {"rule", "a", "b"},
        {"rule", "--output-format", "github"},
        {"hook", "x"},
        {"server", "x"},
        {"mcp", "x"},
        {"frobnicate"},
        {"-x"},
        {"chec"},
        {"help", "frobnicate"},
        {"check", "-v", "\xff" "17"},     // text must be valid UTF-8
    };
    for (const auto& args : bad) {
        auto exit = exit_of(args);
        // Joins the words of the case so that a failure message shows which entry of the table it
        // belongs to.
        std::string joined;
        for (auto* a : args) joined += std::string(a) + " ";
        EXPECT_EQ(exit.code, 2) << joined;
        EXPECT_TRUE(exit.out.empty()) << joined;
        EXPECT_TRUE(exit.err.starts_with("error: ")) << joined << "\n" << exit.err;
        // Only the program name is expected after "Usage:", since cases such as "chec" fail before
        // any subcommand is known.
        EXPECT_NE(exit.err.find("Usage: vesk"), std::string::npos) << joined;
    }
}

TEST(CliParse, InvalidEnumValueNamesAcceptedValuesInOrder) {
    auto exit = exit_of({"check", "--output-format", "SARIF"});
    EXPECT_NE(exit.err.find("'SARIF'"), std::string::npos) << exit.err;
    EXPECT_NE(exit.err.find("text, json, github, sarif, gitlab"), std::string::npos) << exit.err;
    EXPECT_NE(exit.err.find("Usage: vesk check"), std::string::npos) << exit.err;
    // The accepted values depend on the command: github is valid for check but not for rule, which
    // takes only the two listed here.
    exit = exit_of({"rule", "--output-format", "github"});
    EXPECT_NE(exit.err.find("[possible values: text, json]"), std::string::npos) << exit.err;
}

// The text is exactly the top-level help, without an "error: " prefix, so this case cannot join
// the table of usage errors. Only the stream and the code differ from --help.
TEST(CliParse, NoArgumentsPrintsHelpAsError) {
    auto exit = exit_of({});
    EXPECT_EQ(exit.code, 2);
    EXPECT_TRUE(exit.out.empty());
    EXPECT_EQ(exit.err, help_text("vesk", ""));
}

TEST(CliParse, HelpAndVersionGoToStdout) {
    for (auto args : {std::initializer_list<const char*>{"--help"}, {"-h"}, {"help"}}) {
        auto exit = exit_of(args);
        EXPECT_EQ(exit.code, 0);
        EXPECT_EQ(exit.out, help_text("vesk", ""));
        EXPECT_TRUE(exit.err.empty());
    }
    // Asking for help after another option, as in "check --fix --help", still gives the help of
    // that subcommand instead of a command to run.
    for (auto args : {std::initializer_list<const char*>{"check", "--help"}, {"check", "-h"}, {"help", "check"},
                      {"check", "--fix", "--help"}}) {
        auto exit = exit_of(args);
        EXPECT_EQ(exit.code, 0);
        EXPECT_EQ(exit.out, help_text("vesk", "check"));
    }
    for (auto args : {std::initializer_list<const char*>{"--version"}, {"-V"}}) {
        auto exit = exit_of(args);
        EXPECT_EQ(exit.code, 0);
        // The version is written out here and in the process test, so both change together with
        // the program's version.
        EXPECT_EQ(exit.out, "vesk 0.1.0-alpha.14\n");
    }
}

TEST(CliParse, TopLevelHelpListsSubcommandsInOrder) {
    auto help = help_text("vesk", "");
    std::size_t at = 0;
    for (const auto& def : Cli::definition()) {
        // The trailing space stops a name from matching a longer one that begins with it.
        // Searching from the previous hit is what checks the order.
        auto line = "  " + std::string(def.name) + " ";
        auto found = help.find(line, at);
        ASSERT_NE(found, std::string::npos) << def.name;
        EXPECT_NE(help.find(std::string(def.about), found), std::string::npos) << def.name;
        at = found;
    }
    // Searched from the last subcommand found, so the help entry has to follow all those in the
    // table.
    EXPECT_NE(help.find("  help ", at), std::string::npos);
    EXPECT_NE(help.find("Print this message or the help of the given subcommand(s)"), std::string::npos);
    EXPECT_NE(help.find("-V, --version"), std::string::npos);
    EXPECT_NE(help.find("Print version"), std::string::npos);
    // The search is case-sensitive, so the -v option of check does not count as a hit.
    EXPECT_EQ(help_text("vesk", "check").find("-V"), std::string::npos);
}

TEST(CliParse, EverySubcommandHelpShowsItsTexts) {
    // Pins the size of the table, so adding or removing a subcommand means changing this number
    // too.
    ASSERT_EQ(Cli::definition().size(), 10u);
    for (const auto& def : Cli::definition()) {
        auto help = help_text("vesk", def.name);
        EXPECT_TRUE(help.starts_with(std::string(def.about) + "\n")) << def.name;
        // Option names are searched from this heading on, so a mention in the introduction cannot
        // count as the entry.
        std::size_t at = help.find("Options:");
        for (const auto& arg : def.args) {
            EXPECT_NE(help.find(std::string(arg.help)), std::string::npos) << def.name << " " << arg.id;
            if (arg.kind == ArgKind::PositionalList || arg.kind == ArgKind::PositionalSingle) {
                EXPECT_LT(help.find(std::string(arg.help)), help.find("Options:")) << "positionals come first";
                continue;
            }
            // Ids use underscores where the command line uses hyphens: addons_path becomes
            // --addons-path.
            std::string name = "--" + std::string(arg.id);
            for (auto& c : name)
                if (c == '_') c = '-';
            auto found = help.find(name, at);
            // Fatal, because continuing with npos as the start would make every later option of
            // this subcommand fail as well.
            ASSERT_NE(found, std::string::npos) << def.name << " " << name << " in order";
            at = found;
        }
    }
}

TEST(CliParse, EachReportFormatOptionShowsTheTextsOfItsCommand) {
    // upgrade-check writes an upgrade report, not the rule command's table
    // or documentation.
    const auto upgrade = help_text("vesk", "upgrade-check");
    EXPECT_NE(upgrade.find("- text: Upgrade report per module and version step, with a summary line\n"),
              std::string::npos)
        << upgrade;
    EXPECT_NE(upgrade.find("- json: JSON upgrade report: the changes per module and rule, with each module's "
                           "findings\n"),
              std::string::npos)
        << upgrade;
    const auto rule = help_text("vesk", "rule");
    // Each text must be missing from one help and present in the other, so swapping or sharing the
    // descriptions of the two commands fails.
    for (const char* text : {"Table of rules, or the Markdown documentation of one rule",
                             "JSON with code, name, summary, Odoo version range and documentation"}) {
        EXPECT_EQ(upgrade.find(text), std::string::npos) << text;
        EXPECT_NE(rule.find(text), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace vesk
