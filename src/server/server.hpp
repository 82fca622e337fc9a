#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/document_lint.hpp"
#include "server/message.hpp"
#include "server/positions.hpp"
#include "server/transport.hpp"


namespace vesk::server {

struct ServerState;

// A served request method: its handler decodes the params and gives the
// result, or the decoder's error, which is answered with -32602.
struct RequestRoute {
    std::string method;
    std::function<std::variant<nlohmann::json, std::string>(ServerState&, const nlohmann::json& params)> handle;
};

// An open editor document.
struct Document {
    std::string text;
    std::int32_t version = 0;
    // What code actions reuse while the open texts and the disk stay as they
    // were at `linted` (a ServerState::generation): the diagnostics of the
    // last lint of this text and, once computed, the fix-all's changes (null
    // when there are none).
    std::uint64_t linted = 0;
    std::shared_ptr<const std::vector<Diagnostic>> diagnostics;
    std::shared_ptr<const nlohmann::json> fix_all;
    // What the lint behind `diagnostics` read: a save after which a lint
    // would read the same republishes them as they are.
    std::shared_ptr<const LintInputs> inputs;
    // Why the configuration of its last lint did not load, when it did not.
    std::optional<std::string> settings_notice;
    // The configuration files its last lint looked its settings up from
    // (null: it looked up none).
    std::shared_ptr<const ConfigStamps> config;
};

// What every handler shares; owned by `run_server`.
struct ServerState {
    Sender<Message> sender;
    Receiver<Message> receiver;
    std::unordered_map<std::string, Document> documents;  // by URI text
    SourceCache sources;
    // Counts the changes of the open texts and the saves (the disk may have
    // changed): a document's cached lint is current while it holds.
    std::uint64_t generation = 1;
    PositionEncoding position_encoding = PositionEncoding::Utf16;
    DocumentLinter* linter = nullptr;  // null: nothing is linted
    std::ostream* log = nullptr;       // notification errors
    const std::vector<RequestRoute>* routes = nullptr;
    // The lasting setup problems already shown to the user, each once (the
    // linter's warnings it tells itself when they begin to hold). A
    // configuration that does not load is shown instead when a document
    // meets it while no other open document holds it (Document::settings_notice):
    // once per breakage, again after a repair.
    std::set<std::string> shown_notices;
    // The stamp each configuration file had at the last lint that looked it
    // up (by `path_key`): a lint that finds another has seen a change.
    std::unordered_map<std::string, std::optional<FileStamp>> config_stamps;
    // Messages taken from `receiver` while a request ran, to be handled next
    // in their order, and the id of the request that runs (null: none).
    std::deque<Message> pending;
    nlohmann::json running;
    bool running_cancelled = false;
};

struct ServerOptions {
    DocumentLinter* linter = nullptr;
    std::ostream* log = nullptr;  // null: standard error
    std::chrono::milliseconds exit_timeout{30000};
    std::vector<RequestRoute> routes;  // requests served besides the handshake and shutdown
};

// An error text that ends the server; none on success.
using Outcome = std::optional<std::string>;

inline constexpr const char* DISCONNECTED_SEND = "sending on a disconnected channel";

// The whole conversation: handshake, message loop, shutdown. Gives up both
// ends of the connection when it returns.
Outcome run_server(Connection connection, const ServerOptions& options = {});

// The capabilities announced in the initialize result; the editor
// features are announced only for the methods `routes` serves.
nlohmann::json server_capabilities(PositionEncoding encoding, const std::vector<RequestRoute>& routes = {});

// The result of the initialize request.
nlohmann::json initialize_result(PositionEncoding encoding, const std::vector<RequestRoute>& routes = {});

// Answers one request other than shutdown; one the client has cancelled
// (`$/cancelRequest`) before its answer is sent gets the RequestCancelled
// error instead of its result.
Outcome handle_request(ServerState& state, Request request);

// Whether the client has cancelled the request that runs: takes what has
// arrived since into `pending`, without waiting. Long handlers ask between
// steps and give up early.
bool request_cancelled(ServerState& state);

// Handles one notification; an error is logged by the loop, which goes on.
Outcome handle_notification(ServerState& state, Notification notification);

Outcome store_and_lint(ServerState& state, const std::string& uri, std::string text, std::int32_t version);
// Lints an open document and publishes its diagnostics; when that lint sees
// a configuration file changed, the other open documents whose settings it
// may change are linted and published again too, as a save would.
Outcome lint_and_publish(ServerState& state, const std::string& uri);
// Shows the user, as a warning, each lasting setup problem the linter
// found that was not shown before, and each setup warning it tells.
Outcome show_notices(ServerState& state);

Outcome publish_diagnostics(ServerState& state, const std::string& uri, nlohmann::json diagnostics,
                            std::optional<std::int32_t> version);

}  // namespace vesk::server
