/*
 * Turns lint findings and upgrade counts into small JSON badge objects. `lint_badge` walks the
 * paths to files and passes them on with one `SourceCache`, so that module discovery and linting
 * work through the same cache. `lint_badge_of_files` reduces the findings to two counts, modules
 * and marked modules, from which `clean_share_badge` picks text and colour. The finished object
 * goes through `badge_text` to become a string.
 */
#include "badge/badge.hpp"

#include <set>

#include <fmt/format.h>

#include "linter/discovery.hpp"
#include "linter/lint.hpp"
#include "output/json.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"
#include "sources/source_cache.hpp"

namespace vesk::badge {

nlohmann::json endpoint_badge(std::string_view label, std::string message, std::string_view color) {
    nlohmann::json badge = nlohmann::json::object();
    badge["color"] = std::string(color);
    badge["label"] = std::string(label);
    badge["message"] = std::move(message);
    badge["schemaVersion"] = 1;
    return badge;
}

nlohmann::json clean_share_badge(std::size_t modules, std::size_t marked) {
    if (modules == 0) return endpoint_badge("vesk", "no modules", ORANGE);
    // `marked` must not exceed `modules`, since the subtraction is unsigned. The division rounds
    // down, so 100 means no marked module at all: 1 of 300 gives 29900 / 300 = 99, shown in
    // orange.
    std::size_t share = (modules - marked) * 100 / modules;
    std::string_view color = share == 100 ? GREEN : share >= 80 ? ORANGE : RED;
    return endpoint_badge("vesk", fmt::format("{}% clean", share), color);
}

nlohmann::json lint_badge(const Settings& settings, const std::vector<std::filesystem::path>& paths,
                          std::vector<LeftOutModule>* left_out) {
    SourceCache cache;
    auto files = walk_paths(paths, settings, is_lintable);
    if (left_out) *left_out = left_out_modules(files, paths, cache, true);
    return lint_badge_of_files(settings, files, cache);
}

nlohmann::json lint_badge_of_files(const Settings& settings, const std::vector<std::filesystem::path>& files,
                                   const SourceCache& cache) {
    std::set<std::filesystem::path, PathLess> module_dirs;
    for (const auto& module : discover_modules(files, cache)) module_dirs.insert(module->dir);
    auto diagnostics = lint_files(files, settings, cache);
    std::set<std::filesystem::path, PathLess> marked;
    for (const auto& diagnostic : diagnostics) {
        // Climbs to the nearest enclosing module folder, so a finding in a nested module counts
        // against the inner one only. The climb ends at a root, which is its own parent, or at an
        // empty path, and then marks nothing.
        std::filesystem::path folder = std::filesystem::path(diagnostic.path).parent_path();
        while (true) {
            if (module_dirs.count(folder)) {
                marked.insert(folder);
                break;
            }
            auto parent = folder.parent_path();
            if (parent == folder || folder.empty()) break;
            folder = std::move(parent);
        }
    }
    return clean_share_badge(module_dirs.size(), marked.size());
}

nlohmann::json upgrade_changes_badge(const OdooVersion& target, std::size_t changes, std::size_t past) {
    std::string label = fmt::format("Odoo {}.{}", target.major, target.minor);
    // Tested before "ready", which would otherwise hide the modules past the target.
    if (changes == 0 && past > 0) return endpoint_badge(label, "already past", ORANGE);
    if (changes == 0) return endpoint_badge(label, "ready", GREEN);
    return endpoint_badge(label, fmt::format("{} {}", changes, changes == 1 ? "change" : "changes"), ORANGE);
}

std::string badge_text(const nlohmann::json& badge) { return json::pretty(badge); }

}  // namespace vesk::badge
