#include "rules/module/module_paths.hpp"

#include <system_error>

#include "sources/paths.hpp"

namespace vesk {
namespace sfs = std::filesystem;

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
