#pragma once
// What the path commands say about the paths they were given: a named path
// that no walk lists fails the command (exit 2, once the other paths are
// done), and a module that the run leaves out is named in a warning.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "index/module_index.hpp"
#include "linter/discovery.hpp"
#include "sources/paths.hpp"
#include "sources/source_cache.hpp"

namespace vesk {

// "error: cannot list PATH: REASON\n" for each named path that is neither
// a folder to walk nor a file; empty when there is none. `accept` is the
// command's file test (null: none).
inline std::string unlisted_path_errors(const std::vector<std::filesystem::path>& paths,
                                        const ExtensionTest* accept) {
    std::string out;
    for (const auto& unlisted : unlisted_paths(paths, accept))
        out += fmt::format("error: cannot list {}: {}\n", path_text(unlisted.path), unlisted.reason);
    return out;
}

// "warning: MANIFEST is a link to TARGET, outside the given paths; CONSEQUENCE\n".
inline std::string linked_manifest_warning(const std::filesystem::path& manifest, const std::filesystem::path& target,
                                           std::string_view consequence) {
    return fmt::format("warning: {} is a link to {}, outside the given paths; {}\n", path_text(manifest),
                       path_text(target), consequence);
}

// A line for each module left out: a manifest that cannot be read, or one
// that leads outside and so is not checked.
inline std::string left_out_warnings(const std::vector<LeftOutModule>& modules) {
    std::string out;
    for (const auto& module : modules) {
        if (module.target)
            out += linked_manifest_warning(module.manifest, *module.target, "it was not checked");
        else
            out += fmt::format("warning: {} cannot be read: {}; its module was left out\n", path_text(module.manifest),
                               module.reason);
    }
    return out;
}

// "warning: no module found in `FOLDER`\n": a named folder where the run
// finds nothing to check as a module.
inline std::string no_module_warning(const std::filesystem::path& folder) {
    return fmt::format("warning: no module found in `{}`\n", path_text(folder));
}

// A `no_module_warning` for each named folder (once however often it is
// named) that holds none of the modules of the walked `files` nor of
// `left_out`, and lies in no module itself. Named files are never warned
// about: a run may name files outside modules.
inline std::string no_module_warnings(const std::vector<std::filesystem::path>& paths,
                                      const std::vector<std::filesystem::path>& files, const SourceCache& cache,
                                      const std::vector<LeftOutModule>& left_out) {
    namespace sfs = std::filesystem;
    std::vector<sfs::path> folders;
    for (const auto& path : paths)
        if (named_path(path, nullptr).kind == NamedPath::Kind::Folder) folders.push_back(path);
    if (folders.empty()) return {};
    std::vector<sfs::path> modules;
    for (const ModulePtr& module : discover_modules(files, cache)) modules.push_back(absolute_form(module->dir));
    for (const LeftOutModule& module : left_out) modules.push_back(absolute_form(module.manifest.parent_path()));
    // A folder inside a module, with no file to walk.
    auto lies_in_module = [](const sfs::path& folder) {
        for (std::optional<sfs::path> dir = folder; dir; dir = folder_above(*dir))
            if (find_manifest(io_path(*dir))) return true;
        return false;
    };
    std::string out;
    std::unordered_set<std::string> warned;
    for (const auto& folder : folders) {
        const sfs::path named = absolute_form(folder);
        const bool found = std::any_of(modules.begin(), modules.end(), [&](const sfs::path& module) {
            return path_below(module, named) || path_below(named, module);
        });
        if (found || lies_in_module(folder) || !warned.insert(path_key(named)).second) continue;
        out += no_module_warning(folder);
    }
    return out;
}

}  // namespace vesk
