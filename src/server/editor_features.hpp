#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "editor/usages.hpp"

namespace vesk::server {

struct ServerState;

// The editor feature requests; each gives the result or sets `error` when
// the params do not decode.
nlohmann::json completion_result(ServerState& state, const nlohmann::json& params, std::string* error);
nlohmann::json definition_result(ServerState& state, const nlohmann::json& params, std::string* error);
nlohmann::json references_result(ServerState& state, const nlohmann::json& params, std::string* error);

// The LSP locations of reference hits, in order, each placed through the
// text it was found in.
std::vector<nlohmann::json> to_locations(const std::vector<UsageHit>& hits, const ServerState& state,
                                         const UsageTexts& texts);

}  // namespace vesk::server
