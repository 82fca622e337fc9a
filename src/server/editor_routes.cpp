#include "server/editor_routes.hpp"

#include "server/code_actions.hpp"

namespace vesk::server {
namespace {

using Result = std::variant<nlohmann::json, std::string>;

Result code_action_route(ServerState& state, const nlohmann::json& params) {
    std::string error;
    auto result = code_actions(state, params, &error);
    if (!error.empty()) return error;
    return result;
}

}  // namespace

std::vector<RequestRoute> editor_routes() {
    return {
        {"textDocument/codeAction", code_action_route},
    };
}

}  // namespace vesk::server
