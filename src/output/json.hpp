#pragma once
#include <string>

#include <nlohmann/json.hpp>

// The one JSON writer of the program. Use nlohmann::json for maps (keys come
// out sorted) and nlohmann::ordered_json for records with a fixed member
// order. Non-ASCII text is written raw, control characters as \u00xx, and
// invalid UTF-8 becomes U+FFFD.
namespace vesk::json {

// Two spaces of indentation, followed by one line break.
std::string pretty(const nlohmann::json& value);
std::string pretty(const nlohmann::ordered_json& value);

// One line, no spaces, no line break.
std::string compact(const nlohmann::json& value);
std::string compact(const nlohmann::ordered_json& value);

}  // namespace vesk::json
