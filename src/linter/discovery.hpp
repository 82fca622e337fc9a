#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "manifest/manifest.hpp"
#include "sources/paths.hpp"
#include "sources/source_cache.hpp"

namespace vesk {

struct Settings;

using ExtensionTest = std::function<bool(std::string_view)>;

// Gives the pool's workers the large stack of the thread that runs the
// command (parsers and tree walks recurse to a bounded depth); call before
// the first parallel work of the process.
void ensure_worker_stack();

// The extensions `check` lints: py, js, po, pot, xml (case-sensitive).
bool is_lintable(std::string_view extension);

// The extension of a file name: the text after its last point; none for
// names whose only point leads (".flake8") and for "..".
std::optional<std::string_view> file_extension(std::string_view name);
// The result views the name: a temporary name would leave it dangling.
std::optional<std::string_view> file_extension(std::string&&) = delete;

// Files below the paths, sorted as paths and without duplicates. Tool and
// cache folders and `exclude` matches are skipped; files named explicitly
// are listed whatever their extension (excluded only with force-exclude).
// Links are not followed, and listed only when the file test takes their
// name and they lead nowhere or loop; an entry that is no file at all (a
// pipe, a socket, a device) is listed when the file test takes its name
// (each a file that cannot be read, as when named). A folder met again by
// its file system identity
// (a link the system shows as a folder) is walked once, under its shallowest
// path. The paths are spelled in the platform's separator alone.
// `clear_stale_temporaries` (a run that writes): the temporary files of
// writes whose writer no longer runs, met on the way, are removed.
std::vector<std::filesystem::path> walk_paths(const std::vector<std::filesystem::path>& paths,
                                              const Settings& settings, const ExtensionTest& accept,
                                              bool clear_stale_temporaries = false);

// What a path named on the command line stands for: a folder to walk, a
// file to list, or neither (it does not exist, leads nowhere, or is a
// folder that cannot be listed; `reason` says why). A link whose name the
// file test accepts stands for a file wherever it leads: it is read as one,
// and one that cannot be read is a file that cannot be read.
struct NamedPath {
    enum class Kind { Folder, File, Unlisted } kind;
    std::string reason;
};
NamedPath named_path(const std::filesystem::path& path, const ExtensionTest* accept);

// A named path that no walk lists, and why.
struct UnlistedPath {
    std::filesystem::path path;
    std::string reason;
};
// The named paths that are neither a folder to walk nor a file, in the
// order given; `accept` is the command's file test (null: none).
std::vector<UnlistedPath> unlisted_paths(const std::vector<std::filesystem::path>& paths,
                                         const ExtensionTest* accept);

// The folders below `root` that `enter` lets the walk into (not `root`
// itself), one depth at a time; links are not followed, and each folder is
// walked once by its file system identity, under its shallowest path (then
// the first in path order). Unreadable folders are passed over.
std::vector<std::filesystem::path> walk_folders(const std::filesystem::path& root,
                                                const std::function<bool(const std::filesystem::path&)>& enter);

// The folder that holds `folder`, spelled as `folder` is, as the module
// lookup climbs: a relative one through the empty path and ".." ("models"
// -> "", "" and "." -> "..", ".." -> "../.."). None above a root.
std::optional<std::filesystem::path> folder_above(const std::filesystem::path& folder);

// Files to their modules (null: in no module); paths compare as paths.
class ModuleTable {
public:
    // The file's entry, or null when the file is not in the table.
    const ModulePtr* find(const std::filesystem::path& file) const;
    const ModulePtr& at(const std::filesystem::path& file) const;
    void insert_or_assign(const std::filesystem::path& file, ModulePtr module);
    // The same, with the file's `path_key` worked out already.
    void insert_or_assign(std::string key, const std::filesystem::path& file, ModulePtr module);
    void reserve(std::size_t files) {
        index_.reserve(files);
        entries_.reserve(files);
    }
    // In insertion order.
    const std::vector<std::pair<std::filesystem::path, ModulePtr>>& entries() const { return entries_; }

private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::pair<std::filesystem::path, ModulePtr>> entries_;
};

// Each file's module: the nearest folder upward holding a manifest. A
// manifest that does not load, there as no regular file (a link that leads
// nowhere or loops, a pipe, a folder) or as one that cannot be read (no
// permission, not UTF-8), makes a module without a manifest, as one that
// does not parse.
ModuleTable map_files_to_modules(const std::vector<std::filesystem::path>& files, const SourceCache& cache);

// How the module passes spell `file`, a file of `module`: the module folder
// joined with the rest of the file's path below it. None when that is the
// file's own spelling; it differs for a run started below its module, which
// reaches the module through ".." (inside m/views, the file "./v.xml" of the
// module ".." is "../views/v.xml").
std::optional<std::filesystem::path> module_spelling(const std::filesystem::path& file, const Module& module);

// The distinct modules of the files, sorted by folder.
std::vector<ModulePtr> discover_modules(const std::vector<std::filesystem::path>& files, const SourceCache& cache);

// A module that a run passes over without checking it: its manifest is a
// link that leads out of the given paths and of its module (the walk lists
// no link, so the manifest itself is never checked); for the commands that
// find modules on their own, also one whose manifest cannot be read.
struct LeftOutModule {
    std::filesystem::path manifest;               // as the run spells it
    std::optional<std::filesystem::path> target;  // where a link that leads outside leads
    std::string reason;                           // otherwise why the manifest cannot be read
};

// The canonical forms of the given paths, which a link found by a walk may
// lead into.
std::vector<std::filesystem::path> canonical_roots(const std::vector<std::filesystem::path>& paths);

// Where the manifest of `module` leads when it is a link out of its module
// and of the `roots` (canonical_roots); none when it stays inside.
std::optional<std::filesystem::path> manifest_outside(const Module& module,
                                                      const std::vector<std::filesystem::path>& roots);

// The modules of the walked files whose manifest leads outside, with
// `outside_links` (none without): every other manifest that is there makes
// a module, one that does not load included.
std::vector<LeftOutModule> left_out_modules(const std::vector<std::filesystem::path>& files,
                                            const std::vector<std::filesystem::path>& paths,
                                            const SourceCache& cache, bool outside_links);

// Each file's group: its module folder, or the file itself outside modules.
std::map<std::filesystem::path, std::filesystem::path, PathLess> modules_of_files(
    const std::vector<std::filesystem::path>& files, const SourceCache& cache);

}  // namespace vesk
