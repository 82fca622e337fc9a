#pragma once
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/lint_service.hpp"

// The MCP server: newline-delimited JSON-RPC 2.0 on a pair of streams.
namespace vesk::mcp {

// Protocol versions accepted from a client, newest (our own) first.
inline constexpr std::string_view SUPPORTED_PROTOCOL_VERSIONS[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                   "2024-11-05"};

// Request lines longer than this are answered with a parse error and
// skipped without being held in memory.
inline constexpr std::size_t MAX_REQUEST_LINE = std::size_t{64} << 20;

struct ServerOptions {
    std::size_t max_line = MAX_REQUEST_LINE;
    const LintService* lint = nullptr;  // null: the lint driver
    std::filesystem::path workspace;    // where the tools act; empty: the working folder
};

// The reply to one request line (without its line ending), or none when the
// line gets no answer (blank lines, notifications, batches, non-requests).
std::optional<nlohmann::json> handle_line(std::string_view line, const LintService& lint = driver_service(),
                                          const std::filesystem::path& workspace = {});

// Runs the loop until the end of `in`; returns the exit code: 0 at the end of
// input, 2 after a read or write failure or a line that is not UTF-8 (the
// message goes to `err`). Every reply is flushed at once.
int run_mcp_server(std::istream& in, std::ostream& out, std::ostream& err, const ServerOptions& options = {});

// `vesk mcp` on the process's standard streams.
int run_mcp_server();

}  // namespace vesk::mcp
