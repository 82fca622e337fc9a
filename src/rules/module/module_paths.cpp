#include "rules/module/module_paths.hpp"

#include <system_error>

#include <algorithm>

#include "manifest/manifest.hpp"
#include "platform/unicode.hpp"
#include "sources/paths.hpp"

namespace vesk {
namespace sfs = std::filesystem;

namespace module_paths {

// The file's folder below the module folder, none when it does not lie
// there. The spellings are compared as written first (the common case, and
// no working folder to read); a run started below the module reaches it
// through "..", which only the absolute forms settle.
std::optional<sfs::path> folder_below_module(const sfs::path& folder, const sfs::path& module_dir) {
    auto climbs = [](const sfs::path& rest) {
        return std::any_of(rest.begin(), rest.end(), [](const sfs::path& part) { return part == ".."; });
    };
    if (auto rest = path_below(folder, module_dir); rest && !climbs(*rest)) return rest;
    const sfs::path cwd = working_folder();
    if (cwd.empty()) return std::nullopt;
    sfs::path rest = absolute_form(folder, cwd).lexically_relative(absolute_form(module_dir, cwd));
    if (rest.empty() || climbs(rest)) return std::nullopt;
    return rest;
}

}  // namespace module_paths

ModulePlace::ModulePlace(const sfs::path& file, const Module* module) {
    const sfs::path folder = file.parent_path();
    std::optional<sfs::path> below = module ? module_paths::folder_below_module(folder, module->dir) : std::nullopt;
    for (const auto& part : below ? *below : folder) {
        std::string name = part.string();
        if (name.empty() || name == "." || name == "/" || name == "\\") continue;
        folders_.push_back(std::move(name));
    }
}

bool ModulePlace::under(std::string_view name) const {
    return std::find(folders_.begin(), folders_.end(), name) != folders_.end();
}

bool ModulePlace::in_static_source() const {
    bool source = false;
    for (std::size_t i = 0; i + 1 < folders_.size(); ++i) {
        const std::string& a = folders_[i];
        const std::string& b = folders_[i + 1];
        if (!unicode::is_valid_utf8(a) || !unicode::is_valid_utf8(b)) continue;
        if (a == "static" && (b == "src" || b == "tests")) source = true;
        if ((a == "static" || a == "src") && b == "lib") return false;
    }
    return source;
}

bool stays_inside(const sfs::path& folder, const sfs::path& path) {
    const sfs::path cwd = folder.is_absolute() && path.is_absolute() ? sfs::path() : working_folder();
    auto root = resolved_form(io_path(folder), cwd);
    if (!root) return false;
    auto target = resolved_form(path, cwd, false);  // its folder is what files share
    if (!target) return false;
    auto rel = target->lexically_relative(*root);
    if (rel.empty()) return false;
    for (const auto& part : rel)
        if (part == "..") return false;
    return true;
}

std::optional<sfs::path> path_in_module(const sfs::path& folder, std::string_view name) {
    sfs::path rel{std::string(name)};
    if (rel.has_root_name() || rel.has_root_directory() || name.empty()) return std::nullopt;
    int depth = 0;
    for (const auto& part : rel) {
        if (part == "..") {
            if (--depth < 0) return std::nullopt;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    // An entry is written with "/": joined in the platform's own separator, so
    // that a file named by the manifest is spelled as the walk spells it.
    rel.make_preferred();
    sfs::path joined = folder.empty() ? rel : folder / rel;
    if (!stays_inside(folder, joined)) return std::nullopt;
    return joined;
}

bool is_module_file(const sfs::path& folder, std::string_view name) {
    auto path = path_in_module(folder, name);
    if (!path) return false;
    std::error_code ec;
    return sfs::is_regular_file(*path, ec) && !ec;
}

}  // namespace vesk
