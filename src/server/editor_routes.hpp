#pragma once
#include <vector>

#include "server/server.hpp"

namespace vesk::server {

// The editor features the server program serves: code actions,
// completion, go-to-definition and find references.
std::vector<RequestRoute> editor_routes();

}  // namespace vesk::server
