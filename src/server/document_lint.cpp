#include "server/document_lint.hpp"

#include <algorithm>

namespace vesk::server {

bool is_linted_document(const std::filesystem::path& path) {
    auto u8 = path.filename().u8string();
    std::string_view name(reinterpret_cast<const char*>(u8.data()), u8.size());
    auto dot = name.rfind('.');
    if (name == ".." || dot == std::string_view::npos || dot == 0) return false;
    auto ext = name.substr(dot + 1);
    return ext == "py" || ext == "po" || ext == "pot" || ext == "xml";
}

std::optional<Settings> settings_for_path(const std::filesystem::path& path) {
    auto loaded = load_settings(path, std::nullopt, SettingsOverrides{});
    auto* settings = std::get_if<Settings>(&loaded);
    if (!settings) return std::nullopt;
    auto relative = relative_to_root(settings->project_root, path);
    bool excluded = std::any_of(settings->exclude.begin(), settings->exclude.end(),
                                [&](const PathMatcher& matcher) { return matcher.matches(relative); });
    if (excluded) return std::nullopt;
    return std::move(*settings);
}

}  // namespace vesk::server
