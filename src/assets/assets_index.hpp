#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "js/tree.hpp"

namespace vesk {

// Client-side names that one module's `static/src` defines.
struct AssetsIndex {
    std::string module;                             // the module folder's name
    std::unordered_set<std::string> field_widgets;  // registry category "fields"
    std::unordered_set<std::string> view_widgets;   // registry category "view_widgets"
    std::unordered_set<std::string> templates;      // "t-name" values of the XML files
    std::unordered_set<std::string> formatters;     // registry category "formatters"

    bool empty() const {
        return field_widgets.empty() && view_widgets.empty() && templates.empty() && formatters.empty();
    }
};

using AssetsIndexPtr = std::shared_ptr<const AssetsIndex>;

// The index of one module folder, built once per process.
AssetsIndexPtr assets_index(const std::filesystem::path& module_dir);

// One index per module of the module's addons index, the module's own
// first; absent when the addons index cannot be built, no module named
// "web" is reachable or the web module's index is empty.
std::optional<std::vector<AssetsIndexPtr>> load_assets(const std::filesystem::path& module_dir,
                                                       const std::vector<std::filesystem::path>& addons_paths);

// The (category, key) registrations of one JavaScript text, in order.
std::vector<std::pair<std::string, std::string>> registry_registrations(std::string_view source);
std::vector<std::pair<std::string, std::string>> registry_registrations(const js::Program& program);

}  // namespace vesk
