#include "server/document_lint.hpp"

#include <algorithm>

#include "linter/discovery.hpp"
#include "linter/lint.hpp"
#include "sources/paths.hpp"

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
    if (is_excluded(*settings, path)) return std::nullopt;
    return std::move(*settings);
}

std::optional<std::vector<Diagnostic>> DriverLinter::lint(const std::filesystem::path& path,
                                                          const SourceCache& sources) {
    if (!is_linted_document(path)) return std::nullopt;
    auto modules = modules_of_files({path}, sources);
    auto entry = modules.find(path);
    if (entry == modules.end() || path_equal(entry->second, path)) return std::nullopt;
    auto settings = settings_for_path(path);
    if (!settings) return std::nullopt;
    auto all = lint_files({path}, *settings, sources);
    std::vector<Diagnostic> kept;
    for (auto& diagnostic : all)
        if (path_equal(std::filesystem::u8path(diagnostic.path), path)) kept.push_back(std::move(diagnostic));
    return kept;
}

}  // namespace vesk::server
