#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "output/output_format.hpp"

namespace vesk {

// One value per subcommand; fields are named after the arguments' ids.

struct Check {
    std::vector<std::filesystem::path> paths;
    std::optional<std::string> version;  // the Odoo series (`--version`, `-v`, `--odoo-version`)
    std::optional<std::filesystem::path> config;
    std::optional<std::vector<std::string>> select;
    std::vector<std::string> ignore;
    OutputFormat output_format = OutputFormat::Text;
    bool fix = false;
    bool force_exclude = false;
    bool exit_zero = false;
    std::optional<std::vector<std::string>> addons_path;
    bool unsafe_fixes = false;
    bool diff = false;
};

struct UpgradeCheck {
    std::vector<std::filesystem::path> paths;
    std::string target;
    std::optional<std::filesystem::path> config;
    std::vector<std::string> ignore;
    ReportFormat output_format = ReportFormat::Text;
    bool show_findings = false;
    bool fix = false;
    bool unsafe_fixes = false;
    bool bump_version = false;
    std::optional<std::vector<std::string>> addons_path;
    bool diff = false;
};

struct Badge {
    std::vector<std::filesystem::path> paths;
    std::optional<std::string> upgrade;
    std::optional<std::filesystem::path> config;
    std::optional<std::filesystem::path> output;
};

struct Format {
    std::vector<std::filesystem::path> paths;
    bool check = false;
    std::optional<std::filesystem::path> config;
    bool force_exclude = false;
};

struct Readme {
    std::vector<std::filesystem::path> paths;
    bool check = false;
};

struct Requirements {
    std::filesystem::path dir;
    bool check = false;
};

struct Hook {};
struct Server {};
struct Mcp {};

struct Rule {
    std::optional<std::string> code;
    ReportFormat output_format = ReportFormat::Text;
};

using Command = std::variant<Check, UpgradeCheck, Badge, Format, Readme, Requirements, Hook, Server, Mcp, Rule>;

// The command definition, declared as data: the parser and the help screens
// are both built from it.
enum class ArgKind : unsigned char { Switch, Single, CommaList, PositionalList, PositionalSingle };
// `UpgradeReport`: a ReportFormat shown with the upgrade report's own texts.
enum class ValueType : unsigned char { Path, Text, Switch, OutputFormat, ReportFormat, UpgradeReport };

struct ArgDef {
    std::string_view id;             // field name; long option is the id with '-' for '_'
    char short_name = 0;             // 0: none
    std::string_view alias;          // extra long name, without hyphens
    ArgKind kind = ArgKind::Single;
    ValueType type = ValueType::Text;
    std::string_view default_value;  // empty: none
    std::string_view help;
    bool required = false;
};

struct CommandDef {
    std::string_view name;
    std::string_view about;
    std::vector<ArgDef> args;
};

// What the parser ends with instead of a command: help, version or a usage
// error, with the text for each stream and the exit code.
struct ParseExit {
    int code = 0;
    std::string out;
    std::string err;
};

struct Cli {
    Command command;

    // The ten subcommands in declaration order.
    static std::span<const CommandDef> definition();

    // Parses the arguments after the program's own path; `program` is the
    // name shown in usage and help texts.
    static std::variant<Cli, ParseExit> parse(std::string_view program, std::span<const std::string> args);
};

// The help screen of one subcommand (or of the program when `subcommand` is
// empty), as `--help` prints it.
std::string help_text(std::string_view program, std::string_view subcommand);

}  // namespace vesk
