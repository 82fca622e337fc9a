/*
 * Answers JSON-RPC requests, one per line, until the input ends or a stream error stops the
 * session. The loop in run_mcp_server() takes a length-limited line, checks its encoding and hands
 * it to handle_line(), which parses it and picks an action by method name. Tool calls go on to
 * call_tool(), which checks the arguments before running anything. Replies are optional: lines
 * that ask for none produce no output, and the loop moves on.
 */
#include "mcp/server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "index/module_index.hpp"
#include "mcp/json_reader.hpp"
#include "mcp/tools.hpp"
#include "output/json.hpp"
#include "platform/unicode.hpp"
#include "sources/paths.hpp"

namespace vesk::mcp {
namespace {

using nlohmann::json;

constexpr std::string_view INSTRUCTIONS =
    "vesk checks Odoo addons: Python code, manifests and translation (.po/.pot) files, with pylint-odoo's codes "
    "and messages. Run `check` after editing an addon, `fix` to apply automatic fixes (review unsafe ones with "
    "dry_run first), and `rule` to read why a rule matters and how to fix it.";

// The client's version is echoed if it is in the supported list. If it is unknown, missing or not
// a string, the first entry of the list is offered instead.
json initialize_result(const json& params) {
    std::string_view version = SUPPORTED_PROTOCOL_VERSIONS[0];
    if (params.is_object()) {
        auto it = params.find("protocolVersion");
        if (it != params.end() && it->is_string()) {
            const auto& asked = it->get_ref<const std::string&>();
            for (std::string_view known : SUPPORTED_PROTOCOL_VERSIONS)
                if (asked == known) version = known;
        }
    }
    return {{"capabilities", {{"tools", {{"listChanged", false}}}}},
            {"instructions", INSTRUCTIONS},
            {"protocolVersion", version},
            {"serverInfo", {{"name", "vesk"}, {"title", "vesk"}, {"version", VESK_VERSION}}}};
}

// A failed tool still yields an ordinary result, marked by isError, so the client can show its
// text to the agent. JSON-RPC errors are kept for calls that could not be dispatched.
json tool_result(const ToolOutcome& outcome) {
    json item = json::object();
    item["type"] = json_text_value();
    item["text"] = json_string_value(outcome.text);
    return {{"content", json::array({std::move(item)})}, {"isError", outcome.is_error}};
}

std::optional<json> call_tool(const json& id, const json& params, const LintService& lint,
                              const std::filesystem::path& workspace) {
    // A missing or non-string name leaves this empty, which matches no tool. Missing arguments
    // count as an empty object, but a present value of any type is passed on for arguments_error()
    // to judge.
    std::string name;
    json arguments = json::object();
    if (params.is_object()) {
        if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
        if (auto it = params.find("arguments"); it != params.end()) arguments = *it;
    }
    ToolOutcome outcome;
    // Arguments are checked before dispatch, so a tool does not run with ones that were refused.
    // The fault itself decides whether the client gets a protocol error or a failed tool result.
    if (auto fault = arguments_error(name, arguments)) {
        if (fault->protocol_error) return jsonrpc_error(id, -32602, fault->text);
        outcome = ToolOutcome::failure(std::move(fault->text));
    } else if (name == "check")
        outcome = tool_check(arguments, lint, workspace);
    else if (name == "fix")
        outcome = tool_fix(arguments, lint, workspace);
    else if (name == "rule")
        outcome = tool_rule(arguments);
    else if (name == "upgrade_check")
        outcome = tool_upgrade_check(arguments, workspace);
    else
        return jsonrpc_error(id, -32602, "Unknown tool: " + name);
    return json{{"id", id}, {"jsonrpc", "2.0"}, {"result", tool_result(outcome)}};
}

// Lines of a stream, read in chunks no larger than what the stream already
// holds, so that a client waiting for a reply never blocks the read.
class LineReader {
public:
    enum class Status { Line, TooLong, End };

    LineReader(std::streambuf* buf, std::size_t max_line) : buf_(buf), max_(max_line) {}

    // The next line without its "\n".
    Status next(std::string& line) {
        line.clear();
        bool any = false;
        bool too_long = false;
        while (true) {
            if (pos_ == pending_.size() && !fill()) {
                if (too_long) return Status::TooLong;
                // Input that ends without a newline still delivers its last line; the end is
                // reported on the following call.
                return any ? Status::Line : Status::End;
            }
            any = true;
            auto begin = pending_.begin() + static_cast<std::ptrdiff_t>(pos_);
            auto newline = std::find(begin, pending_.end(), '\n');
            std::size_t count = static_cast<std::size_t>(newline - begin);
            if (!too_long) {
                if (line.size() + count > max_) {
                    too_long = true;
                    // Clearing and shrinking gives the memory back, and the rest of the line is
                    // then skipped chunk by chunk without being stored.
                    line.clear();
                    line.shrink_to_fit();
                } else {
                    line.append(begin, newline);
                }
            }
            pos_ += count;
            if (newline != pending_.end()) {
                ++pos_;
                return too_long ? Status::TooLong : Status::Line;
            }
        }
    }

private:
    // Called only when the pending bytes are used up, since it discards them. False means that the
    // stream has ended or has no buffer.
    bool fill() {
        pending_.clear();
        pos_ = 0;
        if (!buf_) return false;
        std::streamsize avail = buf_->in_avail();
        if (avail > 0) {
            // Asking for no more than the stream reports as available avoids waiting for bytes the
            // client has not sent. A chunk is capped at 65536 bytes.
            pending_.resize(static_cast<std::size_t>(std::min<std::streamsize>(avail, 1 << 16)));
            auto got = buf_->sgetn(pending_.data(), static_cast<std::streamsize>(pending_.size()));
            pending_.resize(static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
            return !pending_.empty();
        }
        // With nothing known to be available, waiting for a single byte is the least that can be
        // asked. A buffered stream usually takes in more while doing so, which the next call then
        // reads as a chunk.
        auto c = buf_->sbumpc();
        if (c == std::char_traits<char>::eof()) return false;
        pending_.push_back(std::char_traits<char>::to_char_type(c));
        return true;
    }

    std::streambuf* buf_;
    std::size_t max_;
    std::string pending_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<nlohmann::json> handle_line(std::string_view line, const LintService& lint,
                                          const std::filesystem::path& workspace) {
    if (unicode::trim_whitespace(line).empty()) return std::nullopt;
    auto parsed = read_json(line);
    // The id could not be read from a broken line, so the error carries a null id.
    if (auto* fault = std::get_if<std::string>(&parsed)) return jsonrpc_error(nullptr, -32700, "Parse error: " + *fault);
    const json& request = std::get<json>(parsed);
    if (!request.is_object()) return std::nullopt;
    auto method_it = request.find("method");
    auto id_it = request.find("id");
    // A message without an id is a notification and gets no answer, even if its method is unknown.
    // An id that is present but null still gets a reply, because only its absence is tested.
    if (method_it == request.end() || !method_it->is_string() || id_it == request.end()) return std::nullopt;
    const std::string& method = method_it->get_ref<const std::string&>();
    const json& id = *id_it;
    auto params_it = request.find("params");
    // Absent params become null, which the handlers treat like any other value that is not an
    // object.
    const json params = params_it == request.end() ? json(nullptr) : *params_it;

    auto reply = [&](json result) { return json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}}; };
    if (method == "ping") return reply(json::object());
    if (method == "initialize") return reply(initialize_result(params));
    if (method == "tools/list") return reply(json{{"tools", tool_list()}});
    if (method == "tools/call") {
        // The files behind the indexes are checked once per call: a change
        // on disk between two calls is seen by the second.
        IndexRevalidationRound round;
        return call_tool(id, params, lint, workspace);
    }
    return jsonrpc_error(id, -32601, "Method not found: " + method);
}

// Returns 0 when the input ends, and 2 after invalid UTF-8 or a failed write.
int run_mcp_server(std::istream& in, std::ostream& out, std::ostream& err, const ServerOptions& options) {
    // The session outlives the agent's edits: cached module indexes are checked against their files.
    set_server_mode();
    const LintService& lint = options.lint ? *options.lint : driver_service();
    // The folder the server was started in, fixed for the session.
    const std::filesystem::path workspace = options.workspace.empty() ? working_folder() : options.workspace;
    LineReader reader(in.rdbuf(), options.max_line);
    std::string line;
    while (true) {
        auto status = reader.next(line);
        if (status == LineReader::Status::End) return 0;
        std::optional<json> reply;
        if (status == LineReader::Status::TooLong) {
            reply = jsonrpc_error(nullptr, -32700,
                                  "Parse error: request line longer than " + std::to_string(options.max_line) +
                                      " bytes");
        } else {
            // The JSON reader requires valid UTF-8, so this must come before parsing. A bad line
            // ends the session with a message on the error stream and no reply.
            if (!unicode::is_valid_utf8(line)) {
                err << "error: stream did not contain valid UTF-8\n";
                err.flush();
                return 2;
            }
            std::string_view text = line;
            // Accepts lines ending in "\r\n", of which the line reader removes only the newline.
            // The carriage return has already counted toward the length limit.
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            reply = handle_line(text, lint, workspace);
        }
        if (!reply) continue;
        // Cleared so that a code found after a failed write does not stem from some earlier call.
        errno = 0;
        out << vesk::json::compact(*reply) << '\n';
        // The client may be waiting for this reply before sending more, so it cannot stay in the
        // buffer. Flushing also brings write failures to light for the test below.
        out.flush();
        if (!out) {
            int code = errno;
            err << "error: " << (code ? std::strerror(code) : "cannot write to standard output") << '\n';
            err.flush();
            return 2;
        }
    }
}

int run_mcp_server() { return run_mcp_server(std::cin, std::cout, std::cerr); }

}  // namespace vesk::mcp
