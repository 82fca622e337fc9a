/*
 * Serialises JSON values to text, either indented by two spaces with a final line break or on one
 * line. Invalid UTF-8 becomes U+FFFD instead of throwing, and non-ASCII characters stay unescaped.
 */
#include "output/json.hpp"

namespace vesk::json {

std::string pretty(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}
std::string pretty(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string compact(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vesk::json
