#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

// The LSP parameter structures the server reads, decoded from JSON with the
// protocol's required members and types checked.
namespace vesk::server {

template <class T>
using Decoded = std::variant<T, std::string>;  // the value or the decoder's error

struct InitializeParams {
    std::optional<std::vector<std::string>> position_encodings;  // capabilities.general.positionEncodings
};

struct DidOpenParams {
    std::string uri;
    std::string language_id;
    std::int32_t version = 0;
    std::string text;
};

struct DidChangeParams {
    std::string uri;
    std::int32_t version = 0;
    std::vector<std::string> changes;  // the full texts, in order
};

struct DidSaveParams {
    std::string uri;
    std::optional<std::string> text;
};

struct DidCloseParams {
    std::string uri;
};

Decoded<InitializeParams> decode_initialize(const nlohmann::json& params);
Decoded<DidOpenParams> decode_did_open(const nlohmann::json& params);
Decoded<DidChangeParams> decode_did_change(const nlohmann::json& params);
Decoded<DidSaveParams> decode_did_save(const nlohmann::json& params);
Decoded<DidCloseParams> decode_did_close(const nlohmann::json& params);

}  // namespace vesk::server
