/*
 * Turns a process start into an exit code: the streams are prepared, the arguments are parsed into
 * a variant, and a visitor runs the body that matches the command held in it. Bodies that need
 * settings loaded here get them through one loader, and a failed load ends the run with 2. The
 * on-disk index store is set up between parsing and dispatch, so help, version and usage errors
 * end before it.
 */
#include "main/entry.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "main/check_command.hpp"
#include "main/cli.hpp"
#include "main/generator_commands.hpp"
#include "main/upgrade_command.hpp"
#include "main/hook_command.hpp"
#include "mcp/server.hpp"
#include "output/render.hpp"
#include "server/lsp_command.hpp"
#include "main/rule_command.hpp"
#include "index/index_store.hpp"
#include "platform/console.hpp"
#include "platform/fs.hpp"
#include "settings/settings.hpp"

namespace vesk {

// Indexes stored on disk are valid for this very build of the program: its
// version, size and modification time name it.
static void enable_index_store() {
    auto folder = default_index_store_folder();
    auto program = fs::running_program();
    // Each early return in this function leaves the store unset and prints nothing; the command
    // still runs.
    if (!folder || !program) return;
    std::error_code ec;
    auto size = std::filesystem::file_size(*program, ec);
    if (ec) return;
    auto time = std::filesystem::last_write_time(*program, ec);
    if (ec) return;
    // With size 5000 and tick count 77 the key is the version followed by ` 5000 77`, so a rebuild
    // that changes either number no longer matches the old key.
    set_index_store(*folder, fmt::format("{} {} {}", VESK_VERSION, size, time.time_since_epoch().count()));
}

// False for every type: a static_assert in the last branch of a dispatch.
template <class>
inline constexpr bool always_false = false;

namespace {

void print_error(std::string_view message) { std::cerr << "error: " << message << "\n"; }

// Loads the settings of a path command from its first path; prints the
// error and gives none when they cannot be loaded.
std::optional<Settings> load_for(const std::vector<std::filesystem::path>& paths,
                                 const std::optional<std::filesystem::path>& config, SettingsOverrides overrides,
                                 bool print_warnings) {
    // Only the first path steers the lookup: for `a b`, the settings loaded from `a` also apply to
    // `b`. No path means the current folder.
    std::filesystem::path first = paths.empty() ? std::filesystem::path(".") : paths.front();
    auto loaded = load_settings(first, config, std::move(overrides));
    if (auto* error = std::get_if<std::string>(&loaded)) {
        print_error(*error);
        return std::nullopt;
    }
    auto& settings = std::get<Settings>(loaded);
    if (print_warnings)
        for (const auto& warning : settings.warnings) std::cerr << "warning: " << warning << "\n";
    // `settings` refers into the local variant, so returning it without the move would copy the
    // whole object.
    return std::move(settings);
}

// `select` and `addons_path` stay optional on the way through, which keeps an option that was not
// given distinct from an empty list.
SettingsOverrides check_overrides(const Check& check) {
    SettingsOverrides overrides;
    overrides.ignore = check.ignore;
    overrides.odoo_version = check.version;
    overrides.select = check.select;
    overrides.addons_path = check.addons_path;
    overrides.force_exclude = check.force_exclude;
    return overrides;
}

// The one place where the parsed `check` command meets the check body.
int dispatch_check(const Check& check, Settings& settings) {
    CheckOptions options;
    if (check.output_format != OutputFormat::Text) {
        auto format = check.output_format;
        // The lambda is kept in `options` beyond this block, so it captures `format` by value; a
        // reference would dangle by the time run_check uses it.
        options.render = [format](const std::vector<Diagnostic>& diagnostics) {
            return render_diagnostics(format, diagnostics);
        };
    }
    options.paths = check.paths;
    options.exit_zero = check.exit_zero;
    options.fix = check.fix;
    options.unsafe_fixes = check.unsafe_fixes;
    options.diff = check.diff;
    return run_check(options, settings);
}

int run_command(const Command& command) {
    return std::visit(
        [](const auto& cmd) -> int {
            using T = std::decay_t<decltype(cmd)>;
            if constexpr (std::is_same_v<T, Check>) {
                auto settings = load_for(cmd.paths, cmd.config, check_overrides(cmd), true);
                // load_for has already printed the reason, so only the code is left to return.
                if (!settings) return 2;
                return dispatch_check(cmd, *settings);
            } else if constexpr (std::is_same_v<T, UpgradeCheck>) {
                // Checks --target before the settings are loaded.
                return upgrade_check_command(cmd);
            } else if constexpr (std::is_same_v<T, Badge>) {
                auto settings = load_for(cmd.paths, cmd.config, {}, false);
                if (!settings) return 2;
                return run_badge(cmd, *settings);
            } else if constexpr (std::is_same_v<T, Format>) {
                // `force_exclude` is not among the overrides here: run_format sets it on the
                // loaded settings, which it therefore takes as mutable.
                auto settings = load_for(cmd.paths, cmd.config, {}, false);
                if (!settings) return 2;
                return run_format(cmd, *settings);
            } else if constexpr (std::is_same_v<T, Readme>) {
                return run_readme(cmd);
            } else if constexpr (std::is_same_v<T, Requirements>) {
                return run_requirements(cmd);
            } else if constexpr (std::is_same_v<T, Hook>) {
                return run_hook();
            } else if constexpr (std::is_same_v<T, Server>) {
                return server::run_lsp_connection(std::cin, std::cout, std::cerr);
            } else if constexpr (std::is_same_v<T, Mcp>) {
                return mcp::run_mcp_server();
            } else if constexpr (std::is_same_v<T, Rule>) {
                return run_rule_command(cmd.code, cmd.output_format, std::cout, std::cerr);
            } else {
                // A type added to Command without a branch above stops the build here. The
                // condition depends on `T`, so it is evaluated only when this branch is
                // instantiated.
                static_assert(always_false<T>, "every command is dispatched");
            }
        },
        command);
}

std::string program_name(int argc, char** argv) {
    auto given = console::program_path(argc, argv);
    if (given.empty()) return "vesk";
    std::filesystem::path path = console::argument_path(given);
    // Only an exact `.exe` is cut: `vesk.exe` gives `vesk`, while `vesk-1.2` keeps its full name,
    // which stem() would shorten to `vesk-1`.
    auto name = path.extension() == ".exe" ? path.stem() : path.filename();
    auto u8 = name.u8string();
    // u8string() yields UTF-8 whatever the platform's narrow encoding; its bytes are copied
    // because its character type may differ from `char`.
    std::string text(u8.begin(), u8.end());
    return text.empty() ? "vesk" : text;
}

}  // namespace

int run_main(int argc, char** argv) {
    // Comes first because even the parser's help and error texts go through these streams.
    console::prepare_stdio();
    auto args = console::arguments(argc, argv);
    auto parsed = Cli::parse(program_name(argc, argv), args);
    if (auto* exit = std::get_if<ParseExit>(&parsed)) {
        std::cout << exit->out << std::flush;
        std::cerr << exit->err << std::flush;
        return exit->code;
    }
    enable_index_store();
    int code = run_command(std::get<Cli>(parsed).command);
    std::cout.flush();
    return code;
}

}  // namespace vesk
