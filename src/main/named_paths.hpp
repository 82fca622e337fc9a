#pragma once
// What the path commands say about the paths they were given: a named path
// that no walk lists fails the command (exit 2, once the other paths are
// done), and a module that the run leaves out is named in a warning.
#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "linter/discovery.hpp"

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

}  // namespace vesk
