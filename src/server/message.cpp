/*
 * Sorts incoming JSON into requests, responses and notifications by which of `method` and `id` are
 * present, and writes the same variant back to JSON or to a line of text for errors. JSON null
 * stands for absent params in both directions. A response has room for both a result and an error,
 * and the error, when set, is the one that counts. The functions keep no state between calls.
 */
#include "server/message.hpp"

#include <limits>

#include "output/json.hpp"

namespace vesk::server {
namespace {

// Fractions such as 1.5 are refused. So is null; responses, which may carry it, test for that on
// their own.
bool valid_id(const nlohmann::json& id) { return id.is_number_integer() || id.is_string(); }

}  // namespace

// `method` alone makes a notification, `method` with `id` a request, `id` alone a response.
// `error` is written only on failure, so a caller goes by the returned optional.
std::optional<Message> message_from_json(const nlohmann::json& value, std::string& error) {
    if (!value.is_object()) {
        error = "malformed message: expected a JSON object";
        return std::nullopt;
    }
    auto params = [&] { return value.contains("params") ? value["params"] : nlohmann::json(); };
    auto method = value.find("method");
    auto id = value.find("id");
    if (method != value.end()) {
        if (!method->is_string()) {
            error = "malformed message: `method` is not a string";
            return std::nullopt;
        }
        if (id == value.end()) return Notification{method->get<std::string>(), params()};
        // A null `id` next to a `method` is an error, not a notification: the presence of the
        // member decides, not its value.
        if (!valid_id(*id)) {
            error = "malformed message: `id` is neither a number nor a string";
            return std::nullopt;
        }
        return Request{*id, method->get<std::string>(), params()};
    }
    if (id == value.end()) {
        error = "malformed message: neither `method` nor `id`";
        return std::nullopt;
    }
    // JSON-RPC answers with a null `id` when the request's own id could not be read.
    if (!valid_id(*id) && !id->is_null()) {
        error = "malformed message: `id` is neither a number nor a string";
        return std::nullopt;
    }
    Response response{*id, nullptr, std::nullopt};
    // A null `error` counts as none, and an error wins over a `result` sent with it. With neither
    // member, the response holds a null result.
    if (auto err = value.find("error"); err != value.end() && !err->is_null()) {
        auto code = err->is_object() ? err->find("code") : err->end();
        auto text = err->is_object() ? err->find("message") : err->end();
        if (!err->is_object() || code == err->end() || !code->is_number_integer() || text == err->end() ||
            !text->is_string()) {
            error = "malformed message: `error` needs an integer `code` and a string `message`";
            return std::nullopt;
        }
        auto number = code->get<std::int64_t>();
        if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max()) {
            error = "malformed message: error `code` out of range";
            return std::nullopt;
        }
        response.error = ResponseError{static_cast<std::int32_t>(number), text->get<std::string>()};
    } else if (auto result = value.find("result"); result != value.end()) {
        response.result = *result;
    }
    return response;
}

nlohmann::json message_to_json(const Message& message) {
    nlohmann::json out = nlohmann::json::object();
    out["jsonrpc"] = "2.0";
    if (const auto* request = std::get_if<Request>(&message)) {
        out["id"] = request->id;
        out["method"] = request->method;
        if (!request->params.is_null()) out["params"] = request->params;
    } else if (const auto* response = std::get_if<Response>(&message)) {
        out["id"] = response->id;
        if (response->error) {
            out["error"] = {{"code", response->error->code}, {"message", response->error->message}};
        } else {
            // A null result is written out, unlike null params, since a success response must have
            // the member; the answer to `shutdown` is such a case.
            out["result"] = response->result;
        }
    } else {
        const auto& notification = std::get<Notification>(message);
        out["method"] = notification.method;
        if (!notification.params.is_null()) out["params"] = notification.params;
    }
    return out;
}

// Absent params show up as null here, though the wire form leaves them out.
std::string debug_rendering(const Message& message) {
    auto quoted = [](const std::string& text) { return json::compact(nlohmann::json(text)); };
    if (const auto* request = std::get_if<Request>(&message))
        return "Request { id: " + json::compact(request->id) + ", method: " + quoted(request->method) +
               ", params: " + json::compact(request->params) + " }";
    if (const auto* response = std::get_if<Response>(&message)) {
        std::string text = "Response { id: " + json::compact(response->id);
        if (response->error)
            text += ", error: { code: " + std::to_string(response->error->code) +
                    ", message: " + quoted(response->error->message) + " }";
        else
            text += ", result: " + json::compact(response->result);
        return text + " }";
    }
    const auto& notification = std::get<Notification>(message);
    return "Notification { method: " + quoted(notification.method) +
           ", params: " + json::compact(notification.params) + " }";
}

Response success_response(const nlohmann::json& id, nlohmann::json result) {
    return Response{id, std::move(result), std::nullopt};
}

Response error_response(const nlohmann::json& id, std::int32_t code, std::string message) {
    // The null result is not sent: `message_to_json` writes the error instead.
    return Response{id, nullptr, ResponseError{code, std::move(message)}};
}

bool is_notification(const Message& message, std::string_view method) {
    // A message with the same method and an `id` is a request and does not match.
    const auto* notification = std::get_if<Notification>(&message);
    return notification && notification->method == method;
}

}  // namespace vesk::server
