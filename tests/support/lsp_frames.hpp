#pragma once
// The language server's base-protocol framing, for tests that write a
// client's input or read the server's output whole. Header-only.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk::test {

// A client's request and notification, params always written.
inline nlohmann::json request(int id, const std::string& method, nlohmann::json params) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}
inline nlohmann::json notification(const std::string& method, nlohmann::json params) {
    return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

inline std::string frame(const nlohmann::json& message) {
    const std::string body = message.dump();
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The messages of a framed output, up to the first incomplete frame.
inline std::vector<nlohmann::json> frames(const std::string& out) {
    std::vector<nlohmann::json> result;
    std::size_t pos = 0;
    while (pos < out.size()) {
        auto end = out.find("\r\n\r\n", pos);
        if (end == std::string::npos) break;
        auto length = std::stoul(out.substr(pos + 16, end - pos - 16));
        result.push_back(nlohmann::json::parse(out.substr(end + 4, length)));
        pos = end + 4 + length;
    }
    return result;
}

}  // namespace vesk::test
