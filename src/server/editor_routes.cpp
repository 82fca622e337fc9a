/*
 * Pairs the method names of the editor requests with their handlers, each wrapped by `route` into
 * the one signature the table takes.
 */
#include "server/editor_routes.hpp"

#include "server/code_actions.hpp"
#include "server/editor_features.hpp"

namespace vesk::server {
namespace {

using Result = std::variant<nlohmann::json, std::string>;

// The handler is a template argument, so each route is a plain function with nothing captured.
template <nlohmann::json (*Handler)(ServerState&, const nlohmann::json&, std::string*)>
Result route(ServerState& state, const nlohmann::json& params) {
    std::string error;
    auto result = Handler(state, params, &error);
    // The error text decides, not the result: null with no error is a valid answer.
    if (!error.empty()) return error;
    return result;
}

}  // namespace

std::vector<RequestRoute> editor_routes() {
    return {
        {"textDocument/codeAction", route<code_actions>},
        {"textDocument/completion", route<completion_result>},
        {"textDocument/definition", route<definition_result>},
        {"textDocument/references", route<references_result>},
    };
}

}  // namespace vesk::server
