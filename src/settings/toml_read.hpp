#pragma once
// Reading the configuration model from toml++ nodes (internal to settings).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <toml++/toml.h>

namespace vesk::toml_read {

// Files above this size are refused before they are parsed.
inline constexpr std::size_t MAX_CONFIG_BYTES = 16u << 20;
// Deepest nesting of tables and arrays a document may have.
inline constexpr int MAX_NESTING = 256;

// Parses a whole document; the error text carries the position.
std::variant<toml::table, std::string> parse_document(std::string_view text);

// The text of a configuration file: none, with the reason, when it cannot be
// read, is too large or is not UTF-8.
std::optional<std::string> read_config_text(const std::filesystem::path& path, std::string* error);

}  // namespace vesk::toml_read
