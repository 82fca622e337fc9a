#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Document URIs and local paths.
namespace vesk::server {

// Whether the text is an absolute URI: a scheme, a colon and the rest.
bool is_uri(std::string_view text);

// The local path of a `file:` URI without a host (or with "localhost");
// none for other schemes, other hosts, relative paths or bad escapes.
std::optional<std::filesystem::path> uri_to_path(std::string_view uri);

// The `file:` URI of an absolute path, with reserved bytes escaped.
std::string path_to_uri(const std::filesystem::path& path);

}  // namespace vesk::server
