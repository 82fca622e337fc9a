#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/diagnostic.hpp"
#include "mcp/lint_service.hpp"
#include "settings/settings.hpp"

// The four tools of the MCP server and the pieces of their replies.
namespace vesk::mcp {

// A tool's answer: the text is shown to the agent whole either way.
struct ToolOutcome {
    std::string text;
    bool is_error = false;

    static ToolOutcome success(std::string text) { return {std::move(text), false}; }
    static ToolOutcome failure(std::string text) { return {std::move(text), true}; }
};

// The tool descriptions of "tools/list": check, fix, upgrade_check, rule.
nlohmann::json tool_list();

// The "type" and "text" values of a tool result's content item.
nlohmann::json json_text_value();
nlohmann::json json_string_value(std::string_view text);

// Why the arguments of a `tools/call` do not fit the tool's input schema (an
// object whose listed members have the listed types and hold no NUL
// character; members the schema does not list, null members and the type of
// `target`, which its handler refuses itself, are left alone); none when they
// fit or the tool is unknown. A call that does not fit must run nothing: a
// `paths` that is not a list of texts would otherwise mean the working
// folder. Arguments that are not an object are a protocol error; the other
// faults are the tool's own error, for the agent to read and retry.
struct ArgumentsFault {
    std::string text;
    bool protocol_error = false;
};
std::optional<ArgumentsFault> arguments_error(std::string_view tool, const nlohmann::json& arguments);

// A complete JSON-RPC error reply.
nlohmann::json jsonrpc_error(const nlohmann::json& id, std::int64_t code, std::string_view message);

struct ToolSettings {
    std::vector<std::filesystem::path> paths;
    Settings settings;
};

// The paths and settings of a call, or the failure text. Every path must
// resolve, links followed, inside `workspace` (the working folder when
// empty): the tools act for an agent that stays in its project.
std::variant<ToolSettings, std::string> tool_settings(const nlohmann::json& arguments,
                                                      const std::filesystem::path& workspace = {});

// The agent-facing list of violations with its summary.
std::string violations_text(std::span<const Diagnostic> diagnostics, const Settings& settings);

ToolOutcome tool_check(const nlohmann::json& arguments, const LintService& lint = driver_service(),
                       const std::filesystem::path& workspace = {});
ToolOutcome tool_fix(const nlohmann::json& arguments, const LintService& lint = driver_service(),
                     const std::filesystem::path& workspace = {});
// `addons_path` is only read, and may name folders anywhere.
ToolOutcome tool_upgrade_check(const nlohmann::json& arguments, const std::filesystem::path& workspace = {});
ToolOutcome tool_rule(const nlohmann::json& arguments);

}  // namespace vesk::mcp
