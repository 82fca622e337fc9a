#pragma once
// `vesk badge`: the endpoint JSON of a status badge.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/odoo_version.hpp"

namespace vesk {
struct Settings;
struct LeftOutModule;
class SourceCache;
}

namespace vesk::badge {

inline constexpr std::string_view GREEN = "3fa886";
inline constexpr std::string_view ORANGE = "ef662f";
inline constexpr std::string_view RED = "c0392b";

// {"color", "label", "message", "schemaVersion": 1}, keys sorted.
nlohmann::json endpoint_badge(std::string_view label, std::string message, std::string_view color);

// The share of modules under the paths that lint clean; `left_out` gets the
// modules that the lint leaves out (left_out_modules).
nlohmann::json lint_badge(const Settings& settings, const std::vector<std::filesystem::path>& paths,
                          std::vector<LeftOutModule>* left_out = nullptr);

// The same over files already walked, read through `cache`.
nlohmann::json lint_badge_of_files(const Settings& settings, const std::vector<std::filesystem::path>& files,
                                   const SourceCache& cache);

// The lint badge's message and colour for a number of modules and of
// modules with findings.
nlohmann::json clean_share_badge(std::size_t modules, std::size_t marked);

// The upgrade badge for a number of changes still needed and of modules
// already past the target (never "ready" while there is one).
nlohmann::json upgrade_changes_badge(const OdooVersion& target, std::size_t changes, std::size_t past = 0);

// The badge text as written: pretty JSON and one line feed.
std::string badge_text(const nlohmann::json& badge);

}  // namespace vesk::badge
