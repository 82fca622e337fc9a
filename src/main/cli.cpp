/*
 * Describes the command line in one static table and derives both the parser and the help texts
 * from it. `Cli::parse` first settles what needs no option parsing (no arguments, an unknown first
 * word, `help`), then builds a CLI11 app from the table, runs it, and has `Reader` copy the values
 * into the struct of the chosen subcommand. Help, version requests and usage errors come back as a
 * `ParseExit` with an exit code and texts, so bad input neither prints nor ends the process here.
 * A new argument needs a table row and a matching read in `from_matches`.
 */
#include "main/cli.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <list>
#include <map>

#include "platform/console.hpp"
#include "platform/unicode.hpp"

namespace vesk {

// ---------------------------------------------------------------------------
// Output format values

namespace {

// The help list, the validator and the lookup in `Reader::output_format` all walk this array. A
// format added to the enum but not here would be refused on the command line, even with a case in
// `to_possible_value`.
constexpr std::array OUTPUT_FORMATS{OutputFormat::Text, OutputFormat::Json, OutputFormat::Github, OutputFormat::Sarif,
                                    OutputFormat::Gitlab};
constexpr std::array REPORT_FORMATS{ReportFormat::Text, ReportFormat::Json};

}  // namespace

// The first string of each pair is more than help text: it is the exact spelling the validator
// accepts and `Reader` maps back to the enum value. The switch has no default, so compilers that
// check enum switches can point out a missing case.
PossibleValue to_possible_value(OutputFormat format) {
    switch (format) {
        case OutputFormat::Text: return {"text", "pylint-style `path:line:col: CODE: message (name)`"};
        case OutputFormat::Json: return {"json", "JSON array, 1-based line and column"};
        case OutputFormat::Github:
            return {"github", "GitHub Actions workflow commands, shown as annotations on pull requests"};
        case OutputFormat::Sarif:
            return {"sarif", "SARIF 2.1.0, for GitHub code scanning, reviewdog (Forgejo, Gitea) and IDEs"};
        case OutputFormat::Gitlab: return {"gitlab", "GitLab Code Quality report, shown in merge requests"};
    }
    std::abort();  // every value is listed above
}

PossibleValue to_possible_value(ReportFormat format) {
    switch (format) {
        case ReportFormat::Text: return {"text", "Table of rules, or the Markdown documentation of one rule"};
        case ReportFormat::Json: return {"json", "JSON with code, name, summary, Odoo version range and documentation"};
    }
    std::abort();  // every value is listed above
}

namespace {

// The report formats as `upgrade-check` gives them.
PossibleValue upgrade_report_value(ReportFormat format) {
    // Only the descriptions may differ from `to_possible_value(ReportFormat)`. The validator of
    // `upgrade-check` accepts the names given here, but `Reader::report_format` looks them up
    // there, so a name found only here would pass validation and then abort.
    switch (format) {
        case ReportFormat::Text: return {"text", "Upgrade report per module and version step, with a summary line"};
        case ReportFormat::Json:
            return {"json", "JSON upgrade report: the changes per module and rule, with each module's findings"};
    }
    std::abort();  // every value is listed above
}

}  // namespace

// The arrays have static storage, so the spans stay valid for the whole run.
std::span<const OutputFormat> all_output_formats() { return OUTPUT_FORMATS; }
std::span<const ReportFormat> all_report_formats() { return REPORT_FORMATS; }

// ---------------------------------------------------------------------------
// The command definition

namespace {

constexpr std::string_view CONFIG_HELP = "Config file (`vesk.toml` or `pyproject.toml`); skips discovery";

// Built once, on the first call, and kept until the program ends. The pointers from `find_command`
// and the string views used as map keys point into this table, so it must not be rebuilt or
// changed later.
const std::vector<CommandDef>& definitions() {
    using K = ArgKind;
    using T = ValueType;
    // Each argument row gives id, short name (0 for none), alias, kind, value type, default, help
    // and, where needed, whether it is required. Ids use underscores and are what `from_matches`
    // asks for; the long option is made from the id, while an alias is written as the user types
    // it.
    static const std::vector<CommandDef> defs = {
        {"check",
         "Lint Odoo addon directories or files",
         {
             {"paths", 0, "", K::PositionalList, T::Path, ".", "Files or directories to lint"},
             {"version", 'v', "odoo-version", K::Single, T::Text, "",
              "Target Odoo version, e.g. 17.0; overrides `target-version` from the config"},
             {"config", 0, "", K::Single, T::Path, "", CONFIG_HELP},
             {"select", 0, "", K::CommaList, T::Text, "",
              "Rules to enable (codes, names or code prefixes); replaces `select` from the config"},
             {"ignore", 0, "", K::CommaList, T::Text, "", "Rules to disable; added to `ignore` from the config"},
             {"output_format", 0, "", K::Single, T::OutputFormat, "text", "Output format"},
             {"fix", 0, "", K::Switch, T::Switch, "", "Apply safe fixes"},
             {"force_exclude", 0, "", K::Switch, T::Switch, "",
              "Apply `exclude` to files given on the command line as well (for pre-commit)"},
             {"exit_zero", 0, "", K::Switch, T::Switch, "",
              "Exit with 0 even when there are violations (advisory hooks); errors still exit with 2"},
             {"addons_path", 0, "", K::CommaList, T::Text, "",
              "Folders with addons for checks across modules; replaces `addons-path` from the config"},
             {"unsafe_fixes", 0, "", K::Switch, T::Switch, "",
              "Also apply fixes that may change behaviour or lose information"},
             {"diff", 0, "", K::Switch, T::Switch, "",
              "Show the fixes as a diff instead of writing them; exit with 1 when a file would change, not for "
              "findings without a fix"},
         }},
        {"upgrade-check",
         "Report what modules need to run on a newer Odoo version, per version step",
         {
             {"paths", 0, "", K::PositionalList, T::Path, ".", "Files or directories to check"},
             {"target", 0, "", K::Single, T::Text, "", "The Odoo version to upgrade to, e.g. 19.0", true},
             {"config", 0, "", K::Single, T::Path, "", CONFIG_HELP},
             {"ignore", 0, "", K::CommaList, T::Text, "", "Rules to leave out; added to `ignore` from the config"},
             {"output_format", 0, "", K::Single, T::UpgradeReport, "text", "Output format"},
             {"show_findings", 0, "", K::Switch, T::Switch, "", "List every finding under its module"},
             {"fix", 0, "", K::Switch, T::Switch, "", "Apply the safe fixes of the upgrade"},
             {"unsafe_fixes", 0, "", K::Switch, T::Switch, "", "Also apply the unsafe fixes"},
             {"bump_version", 0, "", K::Switch, T::Switch, "",
              "Set the manifest version of modules older than the target to `<target>.1.0.0`"},
             {"addons_path", 0, "", K::CommaList, T::Text, "",
              "Folders with the addons of the target version (Odoo's included): also check views, fields, XML ids "
              "and models against them"},
             {"diff", 0, "", K::Switch, T::Switch, "", "Show the fixes as a diff instead of writing them"},
         }},
        {"badge",
         "Write a README badge as endpoint JSON for a hosted badge service: the share of clean modules, or the "
         "upgrade readiness",
         {
             {"paths", 0, "", K::PositionalList, T::Path, ".", "Files or directories to check"},
             {"upgrade", 0, "", K::Single, T::Text, "",
              "Upgrade readiness for this Odoo version instead of the share of clean modules"},
             {"config", 0, "", K::Single, T::Path, "", CONFIG_HELP},
             {"output", 'o', "", K::Single, T::Path, "", "Write the JSON to this file instead of stdout"},
         }},
        {"format",
         "Format XML files and stylesheets, moving only whitespace (lax), and never their content",
         {
             {"paths", 0, "", K::PositionalList, T::Path, ".", "Files or directories to format"},
             {"check", 0, "", K::Switch, T::Switch, "",
              "Write nothing; exit with 1 when a file is not formatted (for CI)"},
             {"config", 0, "", K::Single, T::Path, "", CONFIG_HELP},
             {"force_exclude", 0, "", K::Switch, T::Switch, "",
              "Skip excluded files even when passed explicitly (for pre-commit)"},
         }},
        {"readme",
         "Build each module's README.md and static/description/index.html from its readme/ fragments",
         {
             {"paths", 0, "", K::PositionalList, T::Path, ".",
              "Modules, folders with modules, or files of modules (as hooks pass them)"},
             {"check", 0, "", K::Switch, T::Switch, "",
              "Write nothing; exit with 1 when a file is out of date (for CI)"},
         }},
        {"requirements",
         "Write requirements.txt from the Python external_dependencies of the addons in a folder",
         {
             {"dir", 0, "", K::PositionalSingle, T::Path, ".", "The folder with the addons"},
             {"check", 0, "", K::Switch, T::Switch, "",
              "Write nothing; exit with 1 when requirements.txt is out of date (for CI)"},
         }},
        {"hook", "Lint the file an AI coding agent just edited (hook event JSON on stdin)", {}},
        {"server", "Run a language server on stdin/stdout, for editors", {}},
        {"mcp", "Run a Model Context Protocol server on stdin/stdout, for AI coding agents", {}},
        {"rule",
         "Explain a rule, or list all rules when no code is given",
         {
             {"code", 0, "", K::PositionalSingle, T::Text, "",
              "Rule code or name, e.g. C8101 or manifest-required-author"},
             {"output_format", 0, "", K::Single, T::ReportFormat, "text", "Output format"},
         }},
    };
    return defs;
}

constexpr std::string_view ABOUT = "A fast Odoo linter";
constexpr std::string_view HELP_ABOUT = "Print this message or the help of the given subcommand(s)";

// Returns nullptr for an unknown name, and for "help" too, which has no row in the table and is
// handled apart by `Cli::parse` and `help_text`.
const CommandDef* find_command(std::string_view name) {
    for (const auto& def : definitions())
        if (def.name == name) return &def;
    return nullptr;
}

// Makes "output_format" into "output-format", the spelling used both for the CLI11 option and in
// the help, so the two cannot drift apart.
std::string long_name(std::string_view id) {
    std::string out(id);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

// Only ASCII letters change, whatever the locale, and underscores stay: "addons_path" becomes
// "ADDONS_PATH".
std::string value_name(std::string_view id) {
    std::string out(id);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool is_positional(const ArgDef& arg) { return arg.kind == ArgKind::PositionalList || arg.kind == ArgKind::PositionalSingle; }

// Gives an empty list for types that take free values; `arg_row` relies on that to leave out the
// "Possible values:" block.
std::vector<PossibleValue> possible_values(ValueType type) {
    std::vector<PossibleValue> out;
    if (type == ValueType::OutputFormat)
        for (auto f : all_output_formats()) out.push_back(to_possible_value(f));
    if (type == ValueType::ReportFormat)
        for (auto f : all_report_formats()) out.push_back(to_possible_value(f));
    if (type == ValueType::UpgradeReport)
        for (auto f : all_report_formats()) out.push_back(upgrade_report_value(f));
    return out;
}

// How an argument shows in the usage line and the help list.
std::string display(const ArgDef& arg) {
    if (arg.kind == ArgKind::PositionalList) return fmt::format("[{}]...", value_name(arg.id));
    if (arg.kind == ArgKind::PositionalSingle) return fmt::format("[{}]", value_name(arg.id));
    // Four spaces stand in for a missing short name, as wide as "-o, ", so the long names line up:
    // "-o, --output <OUTPUT>" above "    --config <CONFIG>".
    std::string out = arg.short_name ? fmt::format("-{}, ", arg.short_name) : std::string("    ");
    out += "--" + long_name(arg.id);
    if (arg.kind != ArgKind::Switch) out += fmt::format(" <{}>", value_name(arg.id));
    return out;
}

// Required options are spelled out and positionals come last. For `upgrade-check` and a program
// called vesk this gives "Usage: vesk upgrade-check [OPTIONS] --target <TARGET> [PATHS]...".
std::string usage_line(std::string_view program, const CommandDef* def) {
    if (!def) return fmt::format("Usage: {} [OPTIONS] <COMMAND>", program);
    std::string out = fmt::format("Usage: {} {}", program, def->name);
    // Required options do not count here, as they get their own place in the line. A command
    // without arguments, such as `hook`, shows no "[OPTIONS]" although it accepts --help.
    bool options = std::any_of(def->args.begin(), def->args.end(),
                               [](const ArgDef& a) { return !is_positional(a) && !a.required; });
    if (options) out += " [OPTIONS]";
    for (const auto& arg : def->args)
        if (arg.required) out += fmt::format(" --{} <{}>", long_name(arg.id), value_name(arg.id));
    for (const auto& arg : def->args)
        if (is_positional(arg)) out += " " + display(arg);
    return out;
}

struct HelpRow {
    std::string left;
    std::string right;
    std::vector<std::string> extra;  // further lines under the help text
};

// `width` must be at least the length of each `left` in `rows`: the padding is an unsigned
// subtraction and would wrap to a huge count otherwise. `render_help` ensures this by taking the
// maximum over all sections.
void render_section(std::string& out, std::string_view title, const std::vector<HelpRow>& rows, std::size_t width) {
    if (rows.empty()) return;
    out += fmt::format("\n{}:\n", title);
    for (const auto& row : rows) {
        std::string line = "  " + row.left;
        line.append(width - row.left.size(), ' ');
        line += "  " + row.right;
        out += line + "\n";
        // The indent of width + 4 is the two leading spaces, the padded left column and the two
        // spaces after it, so further lines start right under the help text.
        for (const auto& extra : row.extra) out += std::string(width + 4, ' ') + extra + "\n";
    }
}

// The default, the alias and the possible values come from the same row the parser is built from,
// so the help follows a change of the table by itself.
HelpRow arg_row(const ArgDef& arg) {
    HelpRow row{display(arg), std::string(arg.help), {}};
    if (!arg.default_value.empty()) row.right += fmt::format(" [default: {}]", arg.default_value);
    if (!arg.alias.empty()) row.right += fmt::format(" [aliases: --{}]", arg.alias);
    auto values = possible_values(arg.type);
    if (!values.empty()) {
        std::size_t name_width = 0;
        for (const auto& v : values) name_width = std::max(name_width, v.name.size());
        row.extra.push_back("Possible values:");
        for (const auto& v : values) {
            std::string line = fmt::format("- {}:", v.name);
            // Pads so that the descriptions start in one column. With "gitlab" as the longest name
            // (6), "- text:" gets 6 - 4 + 1 = 3 spaces and "- gitlab:" gets 1.
            line.append(name_width - v.name.size() + 1, ' ');
            line += v.help;
            row.extra.push_back(line);
        }
    }
    return row;
}

std::string render_help(std::string_view program, std::vector<HelpRow> commands, std::vector<HelpRow> arguments,
                        std::vector<HelpRow> options, std::string_view about, std::string usage) {
    // One width serves all three sections, so their help texts share a column even when the
    // longest entry is in another section.
    std::size_t width = 0;
    for (const auto* rows : {&commands, &arguments, &options})
        for (const auto& row : *rows) width = std::max(width, row.left.size());
    (void)program;
    std::string out = fmt::format("{}\n\n{}\n", about, usage);
    render_section(out, "Commands", commands, width);
    render_section(out, "Arguments", arguments, width);
    render_section(out, "Options", options, width);
    return out;
}

// A null `def` shows the usage of the whole program, for errors met before a subcommand is known.
std::string usage_error(std::string_view program, const CommandDef* def, std::string_view message) {
    return fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, usage_line(program, def));
}

// ---------------------------------------------------------------------------
// Parsing

// Option pointers of one subcommand by argument id.
using Matches = std::map<std::string_view, CLI::Option*>;

// A CLI11 validator reports success with an empty string; any other text becomes the error message
// of the parse.
CLI::Validator utf8_validator() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            if (unicode::is_valid_utf8(value)) return {};
            return "invalid UTF-8 was detected in one or more arguments";
        },
        "", "UTF8");
}

// The lambda captures the values and the joined names by copy, because CLI11 calls it during the
// parse, long after this function has returned.
CLI::Validator enum_validator(const ArgDef& arg) {
    auto values = possible_values(arg.type);
    std::string names;
    for (const auto& v : values) names += (names.empty() ? "" : ", ") + std::string(v.name);
    return CLI::Validator(
        [values, names](std::string& value) -> std::string {
            for (const auto& v : values)
                if (v.name == value) return {};
            // The refused value is made valid UTF-8 for the message, since arguments of these
            // types do not go through `utf8_validator`.
            return fmt::format("invalid value '{}' [possible values: {}]", unicode::to_valid_utf8(value), names);
        },
        "", "OUTPUT_FORMAT");
}

// `storage` receives the values of positional lists: CLI11 collects several
// positional values only into a bound vector.
void add_arg(CLI::App& sub, const ArgDef& arg, Matches& matches, std::list<std::vector<std::string>>& storage) {
    CLI::Option* opt = nullptr;
    if (arg.kind == ArgKind::PositionalSingle) {
        opt = sub.add_option(std::string(arg.id))->expected(1);
    } else if (arg.kind == ArgKind::PositionalList) {
        // CLI11 keeps a reference to the bound vector and fills it during the parse. A std::list
        // never moves its elements when it grows, so the references taken for earlier subcommands
        // stay good; a vector of vectors could leave them dangling.
        opt = sub.add_option(std::string(arg.id), storage.emplace_back());
    } else {
        // CLI11 takes all spellings of one option as a comma-separated string. The `version`
        // argument of `check` gives "-v,--version,--odoo-version", three ways to set the same
        // value.
        std::string names;
        if (arg.short_name) names = fmt::format("-{},", arg.short_name);
        names += "--" + long_name(arg.id);
        if (!arg.alias.empty()) names += fmt::format(",--{}", arg.alias);
        if (arg.kind == ArgKind::Switch) {
            opt = sub.add_flag(names);
            // A repeated switch is an error. The override is disabled because `Reader::flag` looks
            // only at whether the switch occurred, so `--fix=false` would otherwise count as
            // switched on.
            opt->multi_option_policy(CLI::MultiOptionPolicy::Throw)->disable_flag_override();
        } else {
            opt = sub.add_option(names);
            // One value per occurrence: in `check --select C8101 addons` the last word stays a
            // path and is not taken as a second rule. Comma lists may be repeated and gather their
            // values, while a repeated single option is an error.
            opt->expected(1)->allow_extra_args(false);
            opt->multi_option_policy(arg.kind == ArgKind::CommaList ? CLI::MultiOptionPolicy::TakeAll
                                                                   : CLI::MultiOptionPolicy::Throw);
            if (arg.required) opt->required();
        }
    }
    opt->description(std::string(arg.help));
    // Paths are left out of this check on purpose of their type: file names need not be valid
    // UTF-8 on every platform, and they are converted by `console::argument_path` instead.
    if (arg.type == ValueType::Text) opt->check(utf8_validator());
    if (arg.type == ValueType::OutputFormat || arg.type == ValueType::ReportFormat ||
        arg.type == ValueType::UpgradeReport)
        opt->check(enum_validator(arg));
    // The option belongs to the subcommand's app, so the pointer is good only while that app
    // exists. The key is a view into the static table.
    matches[arg.id] = opt;
}

// Takes the values of one subcommand's arguments into its variant.
class Reader {
public:
    // Keeps references only, so the definition and the matches must outlive the reader. Options
    // are looked up by id at each call, and the results are there only after the parse.
    Reader(const CommandDef& def, const Matches& matches) : def_(def), matches_(matches) {}

    // Yields the raw texts of an argument. Comma lists are split and occurrences joined in order:
    // `--select A,B --select C` gives A, B, C. Empty pieces are kept, so "A,,B" gives three
    // entries with an empty one in the middle.
    std::vector<std::string> values(std::string_view id) const {
        const ArgDef& arg = find(id);
        std::vector<std::string> out;
        for (const auto& value : matches_.at(id)->results()) {
            if (arg.kind != ArgKind::CommaList) {
                out.push_back(value);
                continue;
            }
            std::size_t start = 0;
            while (true) {
                auto comma = value.find(',', start);
                // For the last piece `comma` is npos, and the count becomes larger than what is
                // left; `substr` cuts it at the end of the string. With "C81,W" the pieces are (0,
                // 3) "C81" and, from 4 on, "W".
                out.push_back(value.substr(start, comma - start));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        // The default steps in only when the command line gave nothing; it is not split at commas,
        // so a comma list would get it as one entry.
        if (out.empty() && !arg.default_value.empty()) out.emplace_back(arg.default_value);
        return out;
    }
    // Tells whether the user wrote the argument. A default does not count, so the optional_*
    // getters stay empty where `values` would fall back to one.
    bool given(std::string_view id) const { return matches_.at(id)->count() > 0; }

    std::vector<std::filesystem::path> paths(std::string_view id) const {
        std::vector<std::filesystem::path> out;
        for (auto& v : values(id)) out.push_back(console::argument_path(v));
        return out;
    }
    // Needs at least one value, as `front()` of an empty vector is undefined. Call it for
    // arguments that have a default, as `dir` does, or once `given` has returned true; `text` has
    // the same condition, met by a default or a required option.
    std::filesystem::path path(std::string_view id) const { return console::argument_path(values(id).front()); }
    std::optional<std::filesystem::path> optional_path(std::string_view id) const {
        if (!given(id)) return std::nullopt;
        return path(id);
    }
    std::optional<std::string> optional_text(std::string_view id) const {
        if (!given(id)) return std::nullopt;
        return values(id).front();
    }
    std::string text(std::string_view id) const { return values(id).front(); }
    std::vector<std::string> list(std::string_view id) const { return values(id); }
    // Keeps "not given" apart from a given list. `select` needs this because it replaces the
    // setting from the config, while `ignore` only adds to it and can use the plain `list`.
    std::optional<std::vector<std::string>> optional_list(std::string_view id) const {
        if (!given(id)) return std::nullopt;
        return values(id);
    }
    bool flag(std::string_view id) const { return given(id); }
    OutputFormat output_format(std::string_view id) const {
        auto name = text(id);
        // Finds the enum value by the name shown in the help, so no second table of names has to
        // be kept in step.
        for (auto f : all_output_formats())
            if (to_possible_value(f).name == name) return f;
        std::abort();  // the validator accepted only these names
    }
    ReportFormat report_format(std::string_view id) const {
        auto name = text(id);
        for (auto f : all_report_formats())
            if (to_possible_value(f).name == name) return f;
        std::abort();  // the validator accepted only these names
    }

private:
    const ArgDef& find(std::string_view id) const {
        for (const auto& arg : def_.args)
            if (arg.id == id) return arg;
        std::abort();  // the conversion names only declared ids
    }
    const CommandDef& def_;
    const Matches& matches_;
};

// The structs are filled by position, so the reads must follow the order of their fields. Many
// neighbours are plain flags, and two of them swapped would still compile and quietly trade their
// meaning.
Command from_matches(const CommandDef& def, const Matches& matches) {
    Reader r(def, matches);
    // These names must equal the ones in the table: a subcommand that is declared there without a
    // branch here parses well and then reaches the abort at the end.
    std::string_view name = def.name;
    if (name == "check")
        return Check{r.paths("paths"),          r.optional_text("version"), r.optional_path("config"),
                     r.optional_list("select"), r.list("ignore"),           r.output_format("output_format"),
                     r.flag("fix"),             r.flag("force_exclude"),    r.flag("exit_zero"),
                     r.optional_list("addons_path"), r.flag("unsafe_fixes"), r.flag("diff")};
    if (name == "upgrade-check")
        return UpgradeCheck{r.paths("paths"),       r.text("target"),
                            r.optional_path("config"), r.list("ignore"),
                            r.report_format("output_format"), r.flag("show_findings"),
                            r.flag("fix"),          r.flag("unsafe_fixes"),
                            r.flag("bump_version"), r.optional_list("addons_path"),
                            r.flag("diff")};
    if (name == "badge")
        return Badge{r.paths("paths"), r.optional_text("upgrade"), r.optional_path("config"), r.optional_path("output")};
    if (name == "format")
        return Format{r.paths("paths"), r.flag("check"), r.optional_path("config"), r.flag("force_exclude")};
    if (name == "readme") return Readme{r.paths("paths"), r.flag("check")};
    if (name == "requirements") return Requirements{r.path("dir"), r.flag("check")};
    if (name == "hook") return Hook{};
    if (name == "server") return Server{};
    if (name == "mcp") return Mcp{};
    if (name == "rule") return Rule{r.optional_text("code"), r.report_format("output_format")};
    std::abort();  // every declared subcommand is converted above
}

}  // namespace

namespace {

// `vesk help [COMMAND]`: the help of the named subcommand, or of the program.
ParseExit help_command(std::string_view program, std::span<const std::string> names) {
    // The three parts of a `ParseExit` are the exit code, the text for normal output and the text
    // for errors; help that was asked for exits with 0, a usage error with 2.
    if (names.empty()) return ParseExit{0, help_text(program, ""), ""};
    const std::string& name = names.front();
    bool known = name == "help" || find_command(name);
    if (known && names.size() == 1) return ParseExit{0, help_text(program, name), ""};
    // Names the first word that does not fit. `help nope check` blames "nope"; `help check extra`
    // blames "extra", since only one name is taken. A known name gets here only with a second word
    // after it, so `names[1]` exists.
    std::string_view bad = known ? names[1] : name;
    return ParseExit{
        2, "", usage_error(program, nullptr, fmt::format("unrecognized subcommand '{}'", unicode::to_valid_utf8(bad)))};
}

}  // namespace

std::span<const CommandDef> Cli::definition() { return definitions(); }

// An empty `subcommand` gives the help of the program, and an unknown one gives an empty string,
// so callers check the name first. The text is rendered here rather than by CLI11, which is why
// --help and --version are added by hand.
std::string help_text(std::string_view program, std::string_view subcommand) {
    std::vector<HelpRow> help_option{{"-h, --help", "Print help", {}}};
    if (subcommand.empty()) {
        std::vector<HelpRow> commands;
        for (const auto& def : definitions()) commands.push_back({std::string(def.name), std::string(def.about), {}});
        commands.push_back({"help", std::string(HELP_ABOUT), {}});
        std::vector<HelpRow> options = help_option;
        options.push_back({"-V, --version", "Print version", {}});
        return render_help(program, commands, {}, options, ABOUT, usage_line(program, nullptr));
    }
    if (subcommand == "help")
        return render_help(program, {}, {{"[COMMAND]...", "Print help for the subcommand(s)", {}}}, {}, HELP_ABOUT,
                           fmt::format("Usage: {} help [COMMAND]...", program));
    const CommandDef* def = find_command(subcommand);
    if (!def) return {};
    std::vector<HelpRow> arguments, options;
    // Sorts each argument into the Arguments or the Options section, keeping the order of the
    // table within both; the --help row is appended after the loop.
    for (const auto& arg : def->args) (is_positional(arg) ? arguments : options).push_back(arg_row(arg));
    options.insert(options.end(), help_option.begin(), help_option.end());
    return render_help(program, {}, arguments, options, def->about, usage_line(program, def));
}

std::variant<Cli, ParseExit> Cli::parse(std::string_view program, std::span<const std::string> args) {
    // Running the program bare shows the full help, but as an error: exit code 2 and the text on
    // the error side.
    if (args.empty()) return ParseExit{2, "", help_text(program, "")};

    const std::string& first = args.front();
    // The first word is checked before CLI11 sees it, so unknown commands and options get the
    // wording below. A lone "-" is reported as a subcommand, since it has no option name after the
    // dash.
    if (first != "-h" && first != "--help" && first != "-V" && first != "--version" && first != "help" &&
        !find_command(first)) {
        auto message = first.starts_with('-') && first.size() > 1
                           ? fmt::format("unexpected argument '{}' found", unicode::to_valid_utf8(first))
                           : fmt::format("unrecognized subcommand '{}'", unicode::to_valid_utf8(first));
        return ParseExit{2, "", usage_error(program, nullptr, message)};
    }
    // Answered here because no `help` subcommand is registered with the app.
    if (first == "help") return help_command(program, args.subspan(1));

    CLI::App app{std::string(ABOUT), std::string(program)};
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", fmt::format("vesk {}", VESK_VERSION), "Print version");
    // Allows exactly one subcommand, so once one was read, a later word that equals a command
    // name, as in `check format`, is taken as a path.
    app.require_subcommand(1);
    // Options are spelled with "-" everywhere; on Windows "/path" is a path.
    app.allow_windows_style_options(false);
    // Both containers must live until `from_matches` has run: the options write into the first,
    // and the second holds pointers to options owned by `app`.
    std::list<std::vector<std::string>> positional_values;
    std::map<std::string_view, std::pair<CLI::App*, Matches>> subs;
    for (const auto& def : definitions()) {
        auto* sub = app.add_subcommand(std::string(def.name), std::string(def.about));
        Matches matches;
        for (const auto& arg : def.args) add_arg(*sub, arg, matches, positional_values);
        subs[def.name] = {sub, std::move(matches)};
    }
    // Looks at what the app has parsed so far. It also serves the handlers below, so that an error
    // inside a subcommand shows the usage of that subcommand; it is null when none was reached.
    auto current = [&]() -> const CommandDef* {
        auto selected = app.get_subcommands();
        return selected.empty() ? nullptr : find_command(selected.back()->get_name());
    };

    // This overload of CLI11's `parse` takes the arguments last first and consumes them from the
    // back; the program name is not among them.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // CLI11 signals help and version requests by exceptions that derive from `ParseError`, so
    // their handlers have to come before the general one, or `--help` would end as a usage error
    // with code 2.
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        const CommandDef* def = current();
        return ParseExit{0, help_text(program, def ? def->name : ""), ""};
    } catch (const CLI::CallForAllHelp&) {
        return ParseExit{0, help_text(program, ""), ""};
    } catch (const CLI::CallForVersion&) {
        return ParseExit{0, fmt::format("vesk {}\n", VESK_VERSION), ""};
    } catch (const CLI::ParseError& e) {
        return ParseExit{2, "", usage_error(program, current(), e.what())};
    }

    const CommandDef* def = current();
    if (!def) return ParseExit{2, "", usage_error(program, nullptr, "a subcommand is required but one was not provided")};
    // The reader returns strings, paths and flags of its own, so the result does not depend on
    // `app`, which is destroyed on return.
    return Cli{from_matches(*def, subs.at(def->name).second)};
}

}  // namespace vesk
