#include "server/server.hpp"

#include "index/module_index.hpp"

#include <algorithm>
#include <iostream>
#include <variant>
#include <vector>

#include "server/lsp_params.hpp"
#include "sources/paths.hpp"
#include "sources/source_cache.hpp"
#include "server/uri.hpp"

#ifndef VESK_VERSION
#define VESK_VERSION "0.0.0"
#endif

namespace vesk {


}  // namespace vesk

namespace vesk::server {
namespace {

constexpr const char* DISCONNECTED = "disconnected channel";

Outcome republish_or_lint(ServerState& state, const std::string& uri);
Outcome lint_one(ServerState& state, const std::string& uri, bool& config_changed);

bool send(const Sender<Message>& sender, Message message) { return sender.send(std::move(message)); }

std::ostream& log_of(const ServerState& state) { return state.log ? *state.log : std::cerr; }

// Waits for the initialize request; its id and decoded params, or the
// error that ends the server.
std::variant<std::pair<nlohmann::json, InitializeParams>, std::string> await_initialize(Connection& connection) {
    for (;;) {
        RecvStatus status;
        auto message = connection.receiver.recv_timeout(std::chrono::seconds(1), status);
        if (status == RecvStatus::Timeout) continue;
        if (!message) return std::string(DISCONNECTED);
        if (auto* request = std::get_if<Request>(&*message)) {
            if (request->method != "initialize") {
                auto text = "expected initialize request, got " + debug_rendering(*message);
                if (!send(connection.sender, error_response(request->id, SERVER_NOT_INITIALIZED, std::move(text))))
                    return std::string(DISCONNECTED_SEND);
                continue;
            }
            auto params = decode_initialize(request->params);
            if (auto* error = std::get_if<std::string>(&params)) {
                // The client learns what was wrong and may try again.
                if (!send(connection.sender, error_response(request->id, INVALID_PARAMS, *error)))
                    return std::string(DISCONNECTED_SEND);
                continue;
            }
            return std::pair{request->id, std::get<InitializeParams>(std::move(params))};
        }
        if (std::holds_alternative<Notification>(*message) && !is_notification(*message, "exit")) continue;
        return "expected initialize request, got " + debug_rendering(*message);
    }
}

std::optional<Message> next_message_within(ServerState& state, std::chrono::milliseconds timeout,
                                           RecvStatus& status) {
    if (state.pending.empty()) return state.receiver.recv_timeout(timeout, status);
    status = RecvStatus::Value;
    Message message = std::move(state.pending.front());
    state.pending.pop_front();
    return message;
}

// A cancellation of the request `id`.
bool cancels(const Message& message, const nlohmann::json& id) {
    if (!is_notification(message, "$/cancelRequest")) return false;
    const auto& params = std::get<Notification>(message).params;
    return params.is_object() && params.contains("id") && params["id"] == id;
}

// Takes the next message: one set aside while a request ran, else one from
// the connection.
std::optional<Message> next_message(ServerState& state) {
    if (state.pending.empty()) return state.receiver.recv();
    Message message = std::move(state.pending.front());
    state.pending.pop_front();
    return message;
}

Outcome await_exit(ServerState& state, std::chrono::milliseconds timeout) {
    RecvStatus status = RecvStatus::Value;
    auto message = next_message_within(state, timeout, status);
    if (status == RecvStatus::Timeout) return "timed out waiting for exit notification";
    if (!message) return "channel disconnected waiting for exit notification";
    if (is_notification(*message, "exit")) return std::nullopt;
    return "unexpected message during shutdown: " + debug_rendering(*message);
}

}  // namespace

nlohmann::json server_capabilities(PositionEncoding encoding, const std::vector<RequestRoute>& routes) {
    auto served = [&](std::string_view method) {
        for (const auto& route : routes)
            if (route.method == method) return true;
        return false;
    };
    nlohmann::json caps = nlohmann::json::object();
    caps["positionEncoding"] = wire_name(encoding);
    caps["textDocumentSync"] = {{"openClose", true}, {"change", 1}, {"save", {{"includeText", false}}}};
    if (served("textDocument/completion"))
        caps["completionProvider"] = {{"triggerCharacters", {"\"", "'", ".", ","}}};
    if (served("textDocument/definition")) caps["definitionProvider"] = true;
    if (served("textDocument/references")) caps["referencesProvider"] = true;
    if (served("textDocument/codeAction"))
        caps["codeActionProvider"] = {{"codeActionKinds", {"quickfix", "source.fixAll.vesk"}},
                                      {"resolveProvider", false}};
    return caps;
}

nlohmann::json initialize_result(PositionEncoding encoding, const std::vector<RequestRoute>& routes) {
    return {{"capabilities", server_capabilities(encoding, routes)},
            {"serverInfo", {{"name", "vesk"}, {"version", VESK_VERSION}}}};
}

Outcome run_server(Connection connection, const ServerOptions& options) {
    // Cached module indexes are checked against their files from now on.
    set_server_mode();
    auto initialize = await_initialize(connection);
    if (auto* error = std::get_if<std::string>(&initialize)) return *error;
    auto& [id, params] = std::get<0>(initialize);
    auto encoding = choose_encoding(params.position_encodings);
    if (!send(connection.sender, success_response(id, initialize_result(encoding, options.routes)))) return DISCONNECTED_SEND;

    auto next = connection.receiver.recv();
    if (!next) return DISCONNECTED;
    if (!is_notification(*next, "initialized"))
        return "expected initialized notification, got: " + debug_rendering(*next);

    // The open texts end with the conversation: the indexes read the disk again.
    struct ClosesOpenTexts {
        ~ClosesOpenTexts() { open_texts().clear(); }
    } closes_open_texts;
    ServerState state;
    state.sender = std::move(connection.sender);
    state.receiver = std::move(connection.receiver);
    state.position_encoding = encoding;
    state.linter = options.linter;
    state.log = options.log;
    state.routes = &options.routes;

    for (;;) {
        auto message = next_message(state);
        if (!message) return std::nullopt;
        // The files behind the indexes are checked once per message: a change
        // on disk between two messages is seen by the second.
        IndexRevalidationRound round;
        if (auto* request = std::get_if<Request>(&*message)) {
            if (request->method == "shutdown") {
                send(state.sender, success_response(request->id, nullptr));
                return await_exit(state, options.exit_timeout);
            }
            if (auto error = handle_request(state, std::move(*request))) return error;
        } else if (auto* notification = std::get_if<Notification>(&*message)) {
            if (auto error = handle_notification(state, std::move(*notification)))
                log_of(state) << "vesk: " << *error << "\n" << std::flush;
        }
        // Responses: the server sends no requests, so there is nothing to match.
    }
}

bool request_cancelled(ServerState& state) {
    if (state.running_cancelled) return true;
    if (state.running.is_null()) return false;
    for (auto& message : state.pending)
        if (cancels(message, state.running)) return state.running_cancelled = true;
    while (auto message = state.receiver.try_recv()) {
        if (cancels(*message, state.running)) return state.running_cancelled = true;
        state.pending.push_back(std::move(*message));
    }
    return false;
}

Outcome handle_request(ServerState& state, Request request) {
    const RequestRoute* route = nullptr;
    if (state.routes)
        for (const auto& candidate : *state.routes)
            if (candidate.method == request.method) route = &candidate;
    state.running = request.id;
    state.running_cancelled = false;
    Response response;
    if (request_cancelled(state)) {
        // Cancelled while it waited (set aside behind a longer request).
        response = error_response(request.id, REQUEST_CANCELLED, "request cancelled");
    } else if (!route) {
        response = error_response(request.id, METHOD_NOT_FOUND, "unsupported request: " + request.method);
    } else {
        // Params that do not decode are answered, so the client is never
        // left waiting, and the server goes on.
        auto result = route->handle(state, request.params);
        if (auto* error = std::get_if<std::string>(&result))
            response = error_response(request.id, INVALID_PARAMS, std::move(*error));
        else if (request_cancelled(state))
            response = error_response(request.id, REQUEST_CANCELLED, "request cancelled");
        else
            response = success_response(request.id, std::get<nlohmann::json>(std::move(result)));
    }
    state.running = nullptr;
    state.running_cancelled = false;
    if (!send(state.sender, std::move(response))) return DISCONNECTED_SEND;
    return std::nullopt;
}

Outcome handle_notification(ServerState& state, Notification notification) {
    const auto& method = notification.method;
    if (method == "textDocument/didOpen") {
        auto params = decode_did_open(notification.params);
        if (auto* error = std::get_if<std::string>(&params)) return *error;
        auto& open = std::get<DidOpenParams>(params);
        return store_and_lint(state, open.uri, std::move(open.text), open.version);
    }
    if (method == "textDocument/didChange") {
        auto params = decode_did_change(notification.params);
        if (auto* error = std::get_if<std::string>(&params)) return *error;
        auto& change = std::get<DidChangeParams>(params);
        if (change.changes.empty()) return std::nullopt;
        return store_and_lint(state, change.uri, std::move(change.changes.back()), change.version);
    }
    if (method == "textDocument/didSave") {
        auto params = decode_did_save(notification.params);
        if (auto* error = std::get_if<std::string>(&params)) return *error;
        ++state.generation;
        // The editor wrote files: what the searches over every module took as checked is checked again.
        note_files_saved();
        std::vector<std::string> uris;
        uris.reserve(state.documents.size());
        for (const auto& [uri, document] : state.documents) uris.push_back(uri);
        for (const auto& uri : uris)
            if (auto error = republish_or_lint(state, uri)) return error;
        return std::nullopt;
    }
    if (method == "textDocument/didClose") {
        auto params = decode_did_close(notification.params);
        if (auto* error = std::get_if<std::string>(&params)) return *error;
        const auto& uri = std::get<DidCloseParams>(params).uri;
        state.documents.erase(uri);
        if (auto path = uri_to_path(uri)) {
            state.sources.remove(*path);
            open_texts().drop(*path);
        }
        ++state.generation;
        return publish_diagnostics(state, uri, nlohmann::json::array(), std::nullopt);
    }
    return std::nullopt;
}

Outcome store_and_lint(ServerState& state, const std::string& uri, std::string text, std::int32_t version) {
    if (auto path = uri_to_path(uri)) {
        state.sources.insert(*path, text);
        // The module indexes, and through them every check and editor feature, read it too.
        open_texts().put(*path, text);
    }
    ++state.generation;
    Document document;
    document.text = std::move(text);
    document.version = version;
    // A new text of the same document has met the same configuration.
    if (auto known = state.documents.find(uri); known != state.documents.end())
        document.settings_notice = std::move(known->second.settings_notice);
    state.documents.insert_or_assign(uri, std::move(document));
    return lint_and_publish(state, uri);
}

namespace {

// A document whose last lint read what a lint now would read (the editor's
// texts stood for their files before the save, and nothing else it reads
// changed) keeps its diagnostics: they are published again as they are.
Outcome republish_or_lint(ServerState& state, const std::string& uri) {
    auto it = state.documents.find(uri);
    if (it == state.documents.end()) return std::nullopt;
    Document& document = it->second;
    // The pass visits every open document: a configuration change one lint
    // sees is seen by the lints of the others too.
    bool config_changed = false;
    if (!state.linter || !document.inputs || !document.diagnostics || document.settings_notice ||
        !state.linter->reads_same(*document.inputs, state.sources))
        return lint_one(state, uri, config_changed);
    auto diagnostics = nlohmann::json::array();
    for (const auto& diagnostic : *document.diagnostics)
        diagnostics.push_back(to_lsp_diagnostic(document.text, diagnostic, state.position_encoding));
    // Still the lint of what the editor and the disk hold: code actions keep it too.
    document.linted = state.generation;
    return publish_diagnostics(state, uri, std::move(diagnostics), document.version);
}

// Takes the stamps of the configuration files a lint looked at; whether one
// differs from what the last lint that looked at that file found.
bool note_config_stamps(ServerState& state, const ConfigStamps& config) {
    bool changed = false;
    for (const auto& [file, stamp] : config) {
        auto [seen, added] = state.config_stamps.try_emplace(path_key(file), stamp);
        if (added || seen->second == stamp) continue;
        seen->second = stamp;
        changed = true;
    }
    return changed;
}

// Lints and publishes one document; `config_changed` tells whether the lint
// found a configuration file changed since another lint looked at it.
Outcome lint_one(ServerState& state, const std::string& uri, bool& config_changed) {
    config_changed = false;
    auto it = state.documents.find(uri);
    if (it == state.documents.end()) return std::nullopt;
    Document& document = it->second;
    document.linted = 0;
    document.diagnostics.reset();
    document.fix_all.reset();
    document.inputs.reset();
    document.config.reset();
    auto diagnostics = nlohmann::json::array();
    std::optional<DocumentLinter::SettingsLoad> load;
    if (auto path = uri_to_path(uri); path && state.linter) {
        if (auto found = state.linter->lint(*path, state.sources)) {
            for (const auto& diagnostic : *found)
                diagnostics.push_back(to_lsp_diagnostic(document.text, diagnostic, state.position_encoding));
            document.diagnostics = std::make_shared<const std::vector<Diagnostic>>(std::move(*found));
            document.linted = state.generation;
            document.inputs = state.linter->last_inputs();
        }
        load = state.linter->last_settings_load();
    }
    // What went wrong in the setup comes first: it explains the diagnostics.
    if (load) {
        if (load->config) config_changed = note_config_stamps(state, *load->config);
        document.config = std::move(load->config);
        std::optional<std::string> failure;
        if (!load->loaded) failure = std::move(load->notice);
        if (failure && failure != document.settings_notice) {
            // Shown when the breakage begins: no other open document met it already.
            bool held = false;
            for (const auto& [other_uri, other] : state.documents)
                if (other_uri != uri && other.settings_notice == failure) held = true;
            if (!held && !send(state.sender, Notification{"window/showMessage", {{"type", 2}, {"message", *failure}}}))
                return DISCONNECTED_SEND;
        }
        document.settings_notice = std::move(failure);
    }
    if (auto error = show_notices(state)) return error;
    return publish_diagnostics(state, uri, std::move(diagnostics), document.version);
}

}  // namespace

Outcome lint_and_publish(ServerState& state, const std::string& uri) {
    bool config_changed = false;
    if (auto error = lint_one(state, uri, config_changed)) return error;
    if (!config_changed) return std::nullopt;
    // The other documents published with the settings of before (or none,
    // when they were broken) are linted again: those whose configuration
    // files changed, as a save finds them.
    std::vector<std::string> stale;
    for (const auto& [other_uri, other] : state.documents)
        if (other_uri != uri && other.config && !config_holds(*other.config)) stale.push_back(other_uri);
    std::sort(stale.begin(), stale.end());
    for (const auto& other_uri : stale)
        if (auto error = lint_one(state, other_uri, config_changed)) return error;
    return std::nullopt;
}

Outcome show_notices(ServerState& state) {
    if (!state.linter) return std::nullopt;
    // The linter tells its warnings when they begin to hold; the lasting
    // problems are shown once.
    std::vector<std::string> shown = state.linter->take_warnings();
    for (auto& text : state.linter->take_notices())
        if (state.shown_notices.insert(text).second) shown.push_back(std::move(text));
    for (auto& text : shown)
        // MessageType 2 (warning), as for a configuration that does not load.
        if (!send(state.sender, Notification{"window/showMessage", {{"type", 2}, {"message", std::move(text)}}}))
            return DISCONNECTED_SEND;
    return std::nullopt;
}

Outcome publish_diagnostics(ServerState& state, const std::string& uri, nlohmann::json diagnostics,
                            std::optional<std::int32_t> version) {
    nlohmann::json params = {{"uri", uri}, {"diagnostics", std::move(diagnostics)}};
    if (version) params["version"] = *version;
    if (!send(state.sender, Notification{"textDocument/publishDiagnostics", std::move(params)}))
        return DISCONNECTED_SEND;
    return std::nullopt;
}

}  // namespace vesk::server
