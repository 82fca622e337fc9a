#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

// Parameters of the editor-feature requests, decoded with the protocol's
// required members and types checked.
namespace vesk::server {

struct LspPosition {
    std::uint32_t line = 0;
    std::uint32_t character = 0;
};

struct CodeActionParams {
    std::string uri;
    LspPosition start;
    LspPosition end;
    std::optional<std::vector<std::string>> only;
};

// Completion, definition and references: the document and the cursor.
struct PositionParams {
    std::string uri;
    LspPosition position;
    bool include_declaration = false;  // references only
};

std::variant<CodeActionParams, std::string> decode_code_action(const nlohmann::json& params);
std::variant<PositionParams, std::string> decode_position_params(const nlohmann::json& params);
std::variant<PositionParams, std::string> decode_reference_params(const nlohmann::json& params);

nlohmann::json position_json(std::uint32_t line, std::uint32_t character);

}  // namespace vesk::server
