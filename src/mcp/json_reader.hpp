#pragma once
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace vesk::mcp {

// How deep arrays and objects may nest in a message.
inline constexpr int JSON_MAX_DEPTH = 128;

// Parses a text as exactly one JSON value (JSON white space allowed around
// it). On failure returns the description of the first fault, such as
// "EOF while parsing an object at line 1 column 1": the columns count bytes
// from the start of the line. Duplicate member names keep the last value.
// The text must be valid UTF-8.
std::variant<nlohmann::json, std::string> read_json(std::string_view text);

}  // namespace vesk::mcp
