#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

// JSON-RPC messages as the language server exchanges them.
namespace vesk::server {

// A client request; `id` is a number or a string, `params` null when absent.
struct Request {
    nlohmann::json id;
    std::string method;
    nlohmann::json params;
};

struct ResponseError {
    std::int32_t code = 0;
    std::string message;
};

// Either `result` (null included) or `error`.
struct Response {
    nlohmann::json id;
    nlohmann::json result;
    std::optional<ResponseError> error;
};

struct Notification {
    std::string method;
    nlohmann::json params;
};

using Message = std::variant<Request, Response, Notification>;

inline constexpr std::int32_t PARSE_ERROR = -32700;
inline constexpr std::int32_t INVALID_PARAMS = -32602;
inline constexpr std::int32_t METHOD_NOT_FOUND = -32601;
inline constexpr std::int32_t SERVER_NOT_INITIALIZED = -32002;
inline constexpr std::int32_t REQUEST_CANCELLED = -32800;

// Classifies a decoded JSON-RPC object; none with `error` set when it is not
// a request, a response or a notification.
std::optional<Message> message_from_json(const nlohmann::json& value, std::string& error);

// The wire form, with "jsonrpc": "2.0".
nlohmann::json message_to_json(const Message& message);

// A one-line rendering for error texts, such as
// `Notification { method: "exit", params: null }`.
std::string debug_rendering(const Message& message);

Response success_response(const nlohmann::json& id, nlohmann::json result);
Response error_response(const nlohmann::json& id, std::int32_t code, std::string message);

bool is_notification(const Message& message, std::string_view method);

}  // namespace vesk::server
