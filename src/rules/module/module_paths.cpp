#include "rules/module/module_paths.hpp"

#include <system_error>

#include "sources/paths.hpp"

namespace vesk {
namespace sfs = std::filesystem;

namespace {

bool plain_name(const sfs::path& name) { return !name.empty() && name != "." && name != ".."; }

// weakly_canonical(path), with the folder that holds it remembered: a
// module's files share a few folders. Exact when the last component is a
// plain name that is no link (its folder's resolution then carries over);
// anything else is resolved whole.
std::optional<sfs::path> resolve_target(const sfs::path& path, const sfs::path& cwd) {
#ifdef _WIN32
    // Junctions and other reparse points are not all reported as links.
    return resolved_form(path, cwd);
#else
    sfs::path leaf = path.filename();
    sfs::path parent = path.parent_path();
    if (plain_name(leaf) && !parent.empty()) {
        std::error_code ec;
        auto st = sfs::symlink_status(path, ec);
        bool missing = st.type() == sfs::file_type::not_found;
        bool plain = st.type() == sfs::file_type::regular || st.type() == sfs::file_type::directory;
        if ((!ec && plain) || missing) {
            if (auto folder = resolved_form(parent, cwd)) {
                sfs::path out = *folder / leaf;
                // As weakly_canonical does below a missing component.
                return missing ? out.lexically_normal() : out;
            }
            return std::nullopt;
        }
    }
    return resolved_form(path, cwd);
#endif
}

}  // namespace

bool stays_inside(const sfs::path& folder, const sfs::path& path) {
    const sfs::path cwd = folder.is_absolute() && path.is_absolute() ? sfs::path() : working_folder();
    auto root = resolved_form(io_path(folder), cwd);
    if (!root) return false;
    auto target = resolve_target(path, cwd);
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
