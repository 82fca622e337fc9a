/*
 * Describes the lint tools as JSON schemas and runs them, turning the arguments of a call into a
 * text outcome. arguments_error holds a call against the schemas that tool_list builds; it belongs
 * before the handlers, whose readers strings_of and flag_of treat a wrong type as absent.
 * tool_check, tool_fix and tool_upgrade_check get their paths and settings from tool_settings,
 * which confines the paths to the workspace; the first two hand them to the LintService and render
 * the findings with violations_text. tool_fix then writes the fixed texts the service returns. The
 * schema table in arguments_error is the one state kept between calls.
 */
#include "mcp/tools.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "fix/unified_diff.hpp"
#include "fix/write_back.hpp"
#include "checker/registry.hpp"
#include "linter/rule_markdown.hpp"
#include "platform/fs.hpp"
#include "sources/paths.hpp"
#include "upgrade/report.hpp"
#include "upgrade/upgrade.hpp"

namespace vesk::mcp {
namespace {

using nlohmann::json;

// Lists of violations beyond this many lines are cut short.
constexpr std::size_t MAX_LISTED = 200;

// The doubled braces make `items` an object, {"type": "string"}; with single braces nlohmann would
// read the pair as an array of two strings.
json string_array_schema(std::string_view description) {
    return {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", description}};
}

json scalar_schema(std::string_view type, std::string_view description) {
    return {{"type", type}, {"description", description}};
}

// Builds a new object on each call, so tool_list can add members for `fix` without changing the
// schema of `check`.
json common_properties() {
    json p = json::object();
    p["paths"] = string_array_schema(
        "Addon directories or files inside the folder the server was started in; default: the current directory");
    p["select"] = string_array_schema("Only these rules: codes, names or code prefixes such as PO or C81");
    p["ignore"] = string_array_schema("Rules to skip");
    p["odoo_version"] =
        scalar_schema("string", "Target Odoo version such as 18.0; default: from the project's configuration");
    return p;
}

json read_only() { return {{"readOnlyHint", true}, {"openWorldHint", false}}; }

json tool(std::string_view name, std::string_view title, std::string_view description, json schema,
          json annotations) {
    return {{"name", name},
            {"title", title},
            {"description", description},
            {"inputSchema", std::move(schema)},
            {"annotations", std::move(annotations)}};
}

// Returns a pointer into `arguments`, valid only while that value lives unchanged. Null means that
// the arguments are no object or lack the key; a member holding JSON null still gives a pointer,
// so callers test its type themselves.
const json* member(const json& arguments, std::string_view key) {
    if (!arguments.is_object()) return nullptr;
    auto it = arguments.find(key);
    return it == arguments.end() ? nullptr : &*it;
}

// The string elements of an array argument; empty for any other value.
std::vector<std::string> strings_of(const json& arguments, std::string_view key) {
    std::vector<std::string> out;
    const json* value = member(arguments, key);
    if (value && value->is_array())
        for (const auto& item : *value)
            if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// An absent member and any non-boolean count as false, so the text "true" does not switch a flag
// on.
bool flag_of(const json& arguments, std::string_view key) {
    const json* value = member(arguments, key);
    return value && value->is_boolean() && value->get<bool>();
}

std::string display(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

// arguments_error refuses names that are not listed here, so a new argument of a handler also
// needs a property in this list. The property's type must be array, boolean or string to be
// checked.
nlohmann::json tool_list() {
    json fix_properties = common_properties();
    fix_properties["unsafe"] =
        scalar_schema("boolean", "Also apply unsafe fixes, which can change behaviour (default false)");
    fix_properties["dry_run"] =
        scalar_schema("boolean", "Return the changes as a diff instead of writing them (default false)");

    // Does not start from common_properties: `select`, `ignore` and `odoo_version` are therefore
    // unknown arguments for upgrade_check.
    json upgrade_properties = json::object();
    upgrade_properties["paths"] = string_array_schema(
        "Addon directories inside the folder the server was started in; default: the current directory");
    upgrade_properties["target"] = scalar_schema("string", "Odoo version to upgrade to, e.g. 19.0");
    upgrade_properties["addons_path"] = string_array_schema(
        "Folders with the addons of the target version, Odoo's included: also check views, fields, XML ids "
        "and models against them (only read; they may lie anywhere)");

    json rule_properties = json::object();
    rule_properties["rule"] = scalar_schema("string", "Rule code or name");

    json tools = json::array();
    tools.push_back(tool("check", "Lint Odoo addons",
                         "Lint Odoo addons (Python, manifests, .po/.pot translations) and list the violations, "
                         "marking the ones `fix` can fix.",
                         {{"type", "object"}, {"properties", common_properties()}}, read_only()));
    // The one tool without read_only(), since it writes files. The hints tell the client that
    // repeating the same call has no further effect.
    tools.push_back(tool("fix", "Fix Odoo addons",
                         "Apply vesk's automatic fixes to Odoo addons and list what is left. Use dry_run to see a "
                         "diff first.",
                         {{"type", "object"}, {"properties", std::move(fix_properties)}},
                         {{"readOnlyHint", false},
                          {"destructiveHint", false},
                          {"idempotentHint", true},
                          {"openWorldHint", false}}));
    // `required` only informs the client: arguments_error does not read it, and tool_upgrade_check
    // reports a missing `target` itself.
    tools.push_back(tool("upgrade_check", "Check an Odoo upgrade",
                         "Report what Odoo addons need to run on a newer Odoo version, per version step and "
                         "module: how many changes, how many `fix` makes automatically, how many need review or "
                         "manual work.",
                         {{"type", "object"},
                          {"properties", std::move(upgrade_properties)},
                          {"required", json::array({"target"})}},
                         read_only()));
    tools.push_back(tool("rule", "Explain an vesk rule",
                         "Explain a rule by code or name (e.g. W8161 or prefer-env-translation): what it checks, "
                         "why, and how to fix it. Without a rule, list all rules.",
                         {{"type", "object"}, {"properties", std::move(rule_properties)}}, read_only()));
    return tools;
}

// Stops at the first fault, in this order: arguments that are no object, an unknown name, then the
// NUL and type checks of each listed property. So a call with `dryRun` and a numeric `paths` hears
// about `dryRun` alone.
std::optional<ArgumentsFault> arguments_error(std::string_view tool, const nlohmann::json& arguments) {
    // Built once, on the first call; `schema` points into it and stays valid because the table is
    // never changed.
    static const json tools = tool_list();
    const json* schema = nullptr;
    for (const auto& t : tools)
        if (t["name"] == tool) schema = &t["inputSchema"];
    // An unknown tool passes, so the caller has to reject it.
    if (!schema) return std::nullopt;
    // Null stands for omitted arguments; member() finds nothing in it, so a handler then sees each
    // argument as absent.
    if (arguments.is_null()) return std::nullopt;
    if (!arguments.is_object()) return ArgumentsFault{"Invalid arguments: expected an object", true};
    auto holds_nul = [](const json& value) {
        return value.is_string() && value.get_ref<const std::string&>().find('\0') != std::string::npos;
    };
    // A tool that writes must not guess what an argument it does not know
    // meant (`dryRun` for `dry_run`): none runs with one.
    const json& properties = (*schema)["properties"];
    for (const auto& [key, value] : arguments.items())
        if (!properties.contains(key)) return ArgumentsFault{fmt::format("Unknown argument `{}`", key)};
    // Walks the schema, not the call. nlohmann's default object sorts its keys, so of a bad
    // `ignore` and a bad `paths` it is `ignore` that gets reported.
    for (const auto& [key, property] : properties.items()) {
        auto it = arguments.find(key);
        // A null is a value of the wrong type, not an absent argument: the
        // agent meant something, and a default (`dry_run` false) could act
        // against what it meant.
        if (it == arguments.end()) continue;
        // A NUL byte ends a path for the system but not for the walk, which
        // would open the same folder below itself without end.
        if (holds_nul(*it) || (it->is_array() && std::any_of(it->begin(), it->end(), holds_nul)))
            return ArgumentsFault{fmt::format("Invalid argument `{}`: text must not contain a NUL character", key)};
        const std::string type = property["type"];
        // An empty array fits, since all_of holds for no items; tool_settings later reads an empty
        // `paths` as the working folder. A schema type other than these three is let through
        // unchecked.
        bool fits = type == "string"    ? it->is_string()
                    : type == "boolean" ? it->is_boolean()
                    : type == "array"   ? it->is_array() && std::all_of(it->begin(), it->end(), [](const json& item) {
                                            return item.is_string();
                                        })
                                        : true;
        if (!fits) {
            const char* expected = type == "array" ? "an array of strings" : type == "boolean" ? "a boolean" : "a string";
            return ArgumentsFault{fmt::format("Invalid argument `{}`: expected {}", key, expected)};
        }
    }
    return std::nullopt;
}

nlohmann::json json_text_value() { return "text"; }

nlohmann::json json_string_value(std::string_view text) { return std::string(text); }

nlohmann::json jsonrpc_error(const nlohmann::json& id, std::int64_t code, std::string_view message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// Checks every path before any settings are loaded, so one bad path refuses the whole call. With
// `paths` of ["a", "../b"], where `a` lies in the workspace and `../b` exists outside it, `a`
// passes, `../b` yields the failure text, and nothing is linted.
std::variant<ToolSettings, std::string> tool_settings(const nlohmann::json& arguments,
                                                      const std::filesystem::path& workspace) {
    std::vector<std::string> written = strings_of(arguments, "paths");
    if (written.empty()) written.emplace_back(".");
    const std::filesystem::path cwd = working_folder();
    // The workspace and the paths go through the same resolution, so that path_below compares like
    // with like.
    const auto root = resolved_form(workspace.empty() ? cwd : workspace, cwd, false);
    std::vector<std::filesystem::path> paths;
    for (const auto& text : written) {
        // Repeats the check of arguments_error, as this function does not rely on it having run.
        if (text.find('\0') != std::string::npos)
            return "Invalid argument `paths`: text must not contain a NUL character";
        std::filesystem::path path = std::filesystem::u8path(text);
        std::error_code ec;
        auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status)) return "Path not found: " + text;
        auto resolved = resolved_form(path, cwd, false);
        // If the workspace itself cannot be resolved, every path is refused rather than let
        // through.
        if (!root || !resolved || !path_below(*resolved, *root))
            return "Path outside the workspace: " + text +
                   " (the tools act only inside the folder the server was started in)";
        paths.push_back(std::move(path));
    }

    SettingsOverrides overrides;
    overrides.ignore = strings_of(arguments, "ignore");
    if (const json* version = member(arguments, "odoo_version"); version && version->is_string())
        overrides.odoo_version = version->get<std::string>();
    // An empty or absent `select` leaves the override unset, instead of selecting no rule at all.
    if (auto select = strings_of(arguments, "select"); !select.empty()) overrides.select = std::move(select);

    // Settings are loaded for the first path alone and then hold for the whole call: with `paths`
    // of ["a", "b"], `b` is linted with what was loaded for `a`.
    auto loaded = load_settings(paths.front(), std::nullopt, std::move(overrides));
    if (auto* error = std::get_if<std::string>(&loaded)) return std::move(*error);
    Settings settings = std::move(std::get<Settings>(loaded));
    settings.warnings.clear();
    return ToolSettings{std::move(paths), std::move(settings)};
}

// Lists at most MAX_LISTED findings but counts them all: 250 findings give 200 lines, then "...
// and 50 more", and the totals cover all 250.
std::string violations_text(std::span<const Diagnostic> diagnostics, const Settings& settings) {
    std::string version = settings.target_version.to_string();
    if (diagnostics.empty()) return "No violations found (Odoo " + version + ").";
    std::string out;
    std::size_t safe = 0;
    std::size_t unsafe = 0;
    for (std::size_t i = 0; i < diagnostics.size(); ++i) {
        const Diagnostic& d = diagnostics[i];
        // Counted before the cut below, so the totals include fixes of findings that are not
        // listed.
        if (d.fix) ++(d.fix->safe ? safe : unsafe);
        if (i >= MAX_LISTED) continue;
        out += d.path + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.code + " " +
               d.message + " (" + d.name + ")";
        if (d.fix) out += std::string(" [") + (d.fix->safe ? "fix" : "unsafe fix") + ": " + d.fix->title + "]";
        out += '\n';
    }
    if (diagnostics.size() > MAX_LISTED)
        out += "... and " + std::to_string(diagnostics.size() - MAX_LISTED) +
               " more; narrow down with `paths` or `select`.\n";
    out += "\n" + std::to_string(diagnostics.size()) + " violation(s) (Odoo " + version + "); " +
           std::to_string(safe) + " fixable with `fix`, " + std::to_string(unsafe) +
           " more with `unsafe: true`. Use `rule` to read about a code.";
    return out;
}

ToolOutcome tool_check(const nlohmann::json& arguments, const LintService& lint,
                       const std::filesystem::path& workspace) {
    auto loaded = tool_settings(arguments, workspace);
    if (auto* error = std::get_if<std::string>(&loaded)) return ToolOutcome::failure(std::move(*error));
    const auto& [paths, settings] = std::get<ToolSettings>(loaded);
    auto diagnostics = lint.lint_paths(paths, settings);
    return ToolOutcome::success(violations_text(diagnostics, settings));
}

// Asks the service for the fixed texts, writes them file by file, and at the end reports what
// remains. Each changed file ends up written, withheld, or as the failure that stops the call.
ToolOutcome tool_fix(const nlohmann::json& arguments, const LintService& lint,
                     const std::filesystem::path& workspace) {
    auto loaded = tool_settings(arguments, workspace);
    if (auto* error = std::get_if<std::string>(&loaded)) return ToolOutcome::failure(std::move(*error));
    // Named, not bound: a lambda below takes the settings (clang 14 captures no binding).
    const ToolSettings& tool = std::get<ToolSettings>(loaded);
    const auto& paths = tool.paths;
    const auto& settings = tool.settings;
    bool unsafe = flag_of(arguments, "unsafe");
    auto outcome = lint.fix_files(paths, settings, unsafe);
    if (!outcome) return ToolOutcome::failure("Automatic fixes are not available in this build yet.");

    auto names = [](const std::vector<std::filesystem::path>& paths) {
        std::string out;
        for (const auto& path : paths) out += (out.empty() ? "" : ", ") + display(path);
        return out;
    };
    // Returns before the write loop, so a dry run never reaches write_fixed_file.
    if (flag_of(arguments, "dry_run")) {
        std::string left;
        if (!outcome->left_alone.empty())
            left = "Left out, as they changed while the fixes were made: " + names(outcome->left_alone) + ".\n";
        if (outcome->changes.empty()) return ToolOutcome::success(left.empty() ? "No changes." : "No changes.\n" + left);
        std::string out = std::to_string(outcome->fixed) + " fix(es) would change " +
                          std::to_string(outcome->changes.size()) + " file(s):\n\n";
        for (const auto& change : outcome->changes)
            out += unified_diff(display(change.path), change.original, change.fixed);
        if (!left.empty()) out += "\n" + left;
        return ToolOutcome::success(std::move(out));
    }

    // Only into the files that were read: a file that another party
    // changed, or turned into a link (or a folder on its way), since then is
    // left alone and named.
    const std::filesystem::path cwd = working_folder();
    const std::filesystem::path fence = workspace.empty() ? cwd : workspace;
    // `withheld` starts with the files the service itself left alone, so both kinds are named
    // together and handed to relint_unwritten below.
    std::vector<std::filesystem::path> written, withheld = outcome->left_alone;
    // Points into outcome->changes, which must stay unmodified until fixes_written has run.
    std::vector<const std::vector<std::string>*> unwritten_fixes;
    for (const auto& change : outcome->changes) {
        std::string error;
        switch (write_fixed_file(change.path, change.original, change.fixed, paths, fence, &error)) {
        case fs::WriteCheck::Written: written.push_back(change.path); break;
        // A changed file is no error: the loop goes on, and the file's fixes are set aside for the
        // count below.
        case fs::WriteCheck::Changed:
            withheld.push_back(change.path);
            unwritten_fixes.push_back(&change.fixes);
            break;
        // Ends the call at once; files written in earlier turns stay written.
        case fs::WriteCheck::Failed:
            return ToolOutcome::failure("Cannot write " + display(change.path) + ": " + error);
        }
    }
    // Only what was written counts as fixed; the files left alone keep
    // their findings as the disk holds them.
    std::string out = "Fixed " + std::to_string(fixes_written(outcome->fixed, unwritten_fixes)) + " violation(s)";
    if (written.empty())
        out += ".\n";
    else
        out += " in " + std::to_string(written.size()) + " file(s): " + names(written) + ".\n";
    if (!withheld.empty())
        out += "Not written, as they changed while the fixes were made (or a link took their place): " +
               names(withheld) + ".\n";
    // Must run before violations_text, which renders the same list of findings. The lambda lints
    // with the settings of this call, so its `select` and `ignore` still hold.
    relint_unwritten(outcome->diagnostics, withheld,
                     [&](const std::vector<std::filesystem::path>& owners) { return lint.lint_paths(owners, settings); });
    out += "\n" + violations_text(outcome->diagnostics, settings);
    return ToolOutcome::success(std::move(out));
}

ToolOutcome tool_upgrade_check(const nlohmann::json& arguments, const std::filesystem::path& workspace) {
    const json* target = member(arguments, "target");
    if (!target) return ToolOutcome::failure("`target` is required, e.g. \"19.0\"");
    if (!target->is_string()) return ToolOutcome::failure("Invalid argument `target`: expected a string");
    auto version = OdooVersion::parse(target->get<std::string>());
    if (auto* error = std::get_if<std::string>(&version)) return ToolOutcome::failure(std::move(*error));

    // Hands on `paths` alone. An absent one becomes null, which strings_of reads as empty and
    // tool_settings then as the working folder.
    json paths_only = json::object();
    const json* paths = member(arguments, "paths");
    paths_only["paths"] = paths ? *paths : json(nullptr);
    auto loaded = tool_settings(paths_only, workspace);
    if (auto* error = std::get_if<std::string>(&loaded)) return ToolOutcome::failure(std::move(*error));
    auto& run = std::get<ToolSettings>(loaded);

    // Replaces the addons paths of the loaded settings; without the argument those stay.
    // tool_settings never sees these folders, so its workspace check does not apply to them.
    if (const json* addons = member(arguments, "addons_path"); addons && addons->is_array())
        run.settings.addons_paths = expand_path_patterns(".", strings_of(arguments, "addons_path"));

    const auto& target_version = std::get<OdooVersion>(version);
    auto report = build_upgrade_report(run.settings, run.paths, target_version.major, target_version.minor);
    return ToolOutcome::success(render_upgrade_text(report, true) +
                                "\nApply the automatic changes with `vesk upgrade-check --target " + report.target +
                                " --fix` (add `--unsafe-fixes` for the ones to review).");
}

// With no `rule`, or one that is not a string, it lists all rules instead of failing.
ToolOutcome tool_rule(const nlohmann::json& arguments) {
    if (const json* rule = member(arguments, "rule"); rule && rule->is_string()) {
        const std::string& query = rule->get_ref<const std::string&>();
        if (const RuleDescriptor* found = find_rule(query)) return ToolOutcome::success(rule_markdown(*found));
        return ToolOutcome::failure("Unknown rule '" + query + "'. Call `rule` without arguments to list all rules.");
    }
    std::string out;
    for (const auto& rule : RULES) {
        out.append(rule.code).append(" ").append(rule.name).append(": ").append(rule.summary).append("\n");
    }
    return ToolOutcome::success(std::move(out));
}

}  // namespace vesk::mcp
