/*
 * Replaces a file by its fixed text, provided the path still leads to the content that was read.
 * The path is first split into a folder that is followed as named and a rest below it; with a
 * fence, the folder is resolved and the split moved up to the fence. The split then goes to the
 * replacement step, which either fills a pending replacement to commit or tells why not.
 */
#include "fix/write_back.hpp"

#include <system_error>

#include "diagnostics/diagnostic.hpp"
#include "sources/paths.hpp"

namespace vesk {

namespace sfs = std::filesystem;

namespace {

// Where a write starts: a folder taken as named and the rest below it.
struct WriteStart {
    sfs::path folder;
    sfs::path below;
};

// A path given whole is split at its file name, after resolving a link. Otherwise the search
// climbs from the parent folder: for a/b/c.xml with a given, the split is a and b/c.xml.
WriteStart write_start(const sfs::path& path, const std::vector<sfs::path>& given) {
    for (const auto& g : given) {
        if (!path_equal(g, path)) continue;
        sfs::path target = path;
        std::error_code ec;
        if (sfs::is_symlink(path, ec)) {
            auto resolved = sfs::weakly_canonical(path, ec);
            if (!ec) target = std::move(resolved);
        }
        return {target.parent_path(), target.filename()};
    }
    // The deepest folder of the path that a given path names too (all of
    // it, or its start).
    for (sfs::path folder = path.parent_path();; folder = folder.parent_path()) {
        for (const auto& g : given)
            if (path_below(g, folder))
                if (auto rest = path_below(path, folder)) return {folder, std::move(*rest)};
        // The parent of a root is the root itself and that of an empty path is empty, so without
        // this test the climb would not end.
        if (folder.empty() || folder == folder.parent_path()) break;
    }
    return {path.root_path(), path.relative_path()};
}

}  // namespace

fs::WriteCheck prepare_fixed_file(const sfs::path& path, std::string_view original, std::string_view fixed,
                                  const std::vector<sfs::path>& given, const std::optional<sfs::path>& fence,
                                  fs::PendingReplacement& pending, std::string* error, bool sync_later) {
    // The lambda holds a view, not a copy, so the original text must outlive its use.
    return prepare_fixed_file(
        path, [original](std::string_view current) { return current == original; }, fixed, given, fence, pending,
        error, sync_later);
}

fs::WriteCheck prepare_fixed_file(const sfs::path& path, const fs::ExpectedContent& original, std::string_view fixed,
                                  const std::vector<sfs::path>& given, const std::optional<sfs::path>& fence,
                                  fs::PendingReplacement& pending, std::string* error, bool sync_later) {
    auto start = write_start(path, given);
    if (fence) {
        // Resolved now, not from a cache of the run: the named part may
        // have been swapped since the paths were checked.
        std::error_code ec;
        auto root = sfs::weakly_canonical(io_path(*fence), ec);
        if (ec) return fs::WriteCheck::Changed;
        auto folder = sfs::weakly_canonical(io_path(start.folder), ec);
        if (ec) return fs::WriteCheck::Changed;
        auto inside = path_below(folder, root);
        if (!inside) return fs::WriteCheck::Changed;
        // Starting at the resolved fence puts the folders between it and the file under the checks
        // made below the start. Fence /w and folder /w/a with b.xml below become /w and a/b.xml.
        start = {root, *inside / start.below};
    }
    return fs::prepare_replacement(start.folder, start.below, original, fixed, pending, error, sync_later);
}

fs::WriteCheck write_fixed_file(const sfs::path& path, std::string_view original, std::string_view fixed,
                                const std::vector<sfs::path>& given, const std::optional<sfs::path>& fence,
                                std::string* error) {
    fs::PendingReplacement pending;
    auto check = prepare_fixed_file(path, original, fixed, given, fence, pending, error);
    // Written from the first step means that a replacement is ready, not yet that the file has
    // changed; the commit decides the final result.
    return check == fs::WriteCheck::Written ? pending.commit(error) : check;
}

namespace {

constexpr std::string_view NOT_THE_FILE_FIXED =
    ": it is no longer the file that was fixed (changed, gone, or a link on its way)\n";

}  // namespace

std::string withheld_write_warning(const sfs::path& path) {
    return "warning: " + path_text(path) + " was not written" + std::string(NOT_THE_FILE_FIXED);
}

std::string left_out_of_diff_warning(const sfs::path& path) {
    return "warning: " + path_text(path) + " is left out of the diff" + std::string(NOT_THE_FILE_FIXED);
}

}  // namespace vesk
