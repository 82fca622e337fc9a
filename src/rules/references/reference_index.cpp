/*
 * Gathers what the module-level reference rules need before they can look up a name, and gives up
 * as a whole when the closure or the module's own index cannot be had. The helpers then search the
 * closure for a model and map canonical paths back to the form the user gave. Byte offsets become
 * line numbers either by a full count for a single offset or through a stored list of line feeds
 * for many.
 */
#include "rules/references/reference_index.hpp"

#include <algorithm>
#include <system_error>

#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "rules/references/scaffolding.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"

namespace vesk {

std::optional<ReferenceIndex> reference_index_if_available(const Module& module, const Settings& settings) {
    auto closure = dependency_index_if_available(module.dir, settings.addons_paths);
    if (!closure) return std::nullopt;
    ReferenceIndex out;
    out.closure = std::move(closure);
    out.search_roots = search_folders(module.dir, settings.addons_paths);
    out.own = module_index(absolute_folder(module.dir));
    if (!out.own) return std::nullopt;
    return out;
}

std::filesystem::path shown_path(const Module& module, const ModuleIndex& own, const std::filesystem::path& file) {
    return rebase_path(file, own.dir, module.dir);
}

bool model_defined_in(const AddonsIndex& index, std::string_view model) {
    for (const ModuleIndexPtr& module : index.modules) {
        if (!module) continue;
        for (const ModelClass& cls : module->models)
            if (cls.name && *cls.name == model) return true;
    }
    return false;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) { return module_file_text(path); }

std::uint64_t line_at(std::string_view text, std::uint64_t offset) {
    offset = std::min<std::uint64_t>(offset, text.size());
    return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

LineFeeds::LineFeeds(std::string_view text) {
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
        feeds_.push_back(at);
}

// The feeds are stored in ascending order, which the binary search relies on.
std::uint64_t LineFeeds::line_at(std::uint64_t offset) const {
    // Feeds strictly before `offset`; a feed at or past the end is never before a capped offset.
    return 1 + static_cast<std::uint64_t>(std::lower_bound(feeds_.begin(), feeds_.end(), offset) - feeds_.begin());
}

}  // namespace vesk
