#include "linter/discovery.hpp"

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "checker/checker.hpp"
#include "platform/fs.hpp"
#include "platform/pool_sync.hpp"
#include "platform/stack.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"

namespace vesk {
namespace sfs = std::filesystem;

namespace {

constexpr std::string_view SKIPPED_FOLDERS[] = {
    ".bzr", ".direnv", ".eggs", ".git", ".hg", ".mypy_cache", ".nox", ".pytest_cache", ".ruff_cache", ".svn",
    ".tox", ".venv", "__pycache__", "build", "dist", "node_modules", "site-packages", "target", "venv"};

bool skipped_folder(const sfs::path::string_type& name) {
    return std::find(std::begin(SKIPPED_FOLDERS), std::end(SKIPPED_FOLDERS), sfs::path(name).string()) !=
           std::end(SKIPPED_FOLDERS);
}

// The walked entries' paths relative to the project root: the walk root's
// relative form (worked out once) joined with the names below it.
class RootRelative {
public:
    RootRelative(const Settings& settings, const sfs::path& root)
        : active_(!settings.exclude.empty()), root_text_(root.native()) {
        if (active_) relative_root_ = relative_to_root(settings.project_root, root);
    }
    bool active() const { return active_; }
    sfs::path of(const sfs::path::string_type& entry) const {
        std::basic_string_view<sfs::path::value_type> rest(entry);
        rest.remove_prefix(std::min(rest.size(), root_text_.size()));
        while (!rest.empty() && (rest.front() == '/' || rest.front() == sfs::path::preferred_separator))
            rest.remove_prefix(1);
        sfs::path below{sfs::path::string_type(rest)};
        return relative_root_.empty() ? below : relative_root_ / below;
    }

private:
    bool active_;
    sfs::path::string_type root_text_;
    sfs::path relative_root_;
};

// A folder to list: its spelling, and where the walk holds its parent open,
// the parent and its name there (else it is opened by its path).
struct PendingFolder {
    sfs::path::string_type path;
    std::shared_ptr<const fs::Folder> parent;
    sfs::path::string_type name;
};

// Whether the file test accepts the name's extension.
bool accepted(const sfs::path::string_type& name, const ExtensionTest& accept) {
    const auto text = sfs::path(name).string();
    auto ext = file_extension(text);
    return ext && accept(*ext);
}

// One folder's accepted files and the folders below it to walk.
struct Listing {
    std::vector<sfs::path> files;
    std::vector<PendingFolder> folders;
    std::vector<std::optional<fs::FileIdentity>> identities;  // of `folders`, none where unknown
};

// The folder's listing. Each entry's path is the folder's spelling with the
// name appended, and the folder is opened through its parent where the
// walk holds it: no step costs more for a deeper folder.
Listing list_folder(const PendingFolder& dir, const RootRelative& relative, const Settings& settings,
                    const ExtensionTest& accept, fs::KeptFolders& kept, bool clear_stale_temporaries) {
    Listing out;
    // The walk's start is named on the command line and may be a link; the
    // folders below it never are (the listing passes over links).
    auto folder = dir.parent ? dir.parent->open_below(dir.name, false) : fs::Folder::open(dir.path);
    if (!folder) return out;
    std::vector<fs::FolderEntry> entries;
    folder->list(entries);
    std::vector<std::string> keys;
    for (auto& entry : entries) {
        const bool is_dir = entry.type == fs::EntryType::Folder;
        if (is_dir && skipped_folder(entry.name)) continue;
        // A link of an accepted kind that leads nowhere (or loops), and an
        // entry of an accepted kind that is no file at all (a pipe, a socket,
        // a device), are listed: each is a file that cannot be read, as when
        // it is named. Any other link is passed over.
        const bool unreadable =
            (entry.type == fs::EntryType::Other || entry.type == fs::EntryType::Link) && accepted(entry.name, accept) &&
            (entry.type == fs::EntryType::Other || folder->type_of(entry.name, true) == fs::EntryType::Missing);
        if (!is_dir && entry.type != fs::EntryType::File && !unreadable) continue;
        // A killed writer's temporary file is no source, and nobody else
        // would ever remove it.
        if (!is_dir && !unreadable && clear_stale_temporaries && !entry.name.empty() && entry.name.front() == '.' &&
            folder->remove_stale_temporary(entry.name))
            continue;
        sfs::path::string_type path = fs::joined_path(dir.path, entry.name);
        if (relative.active() && is_excluded_relative(settings, relative.of(path))) continue;
        if (is_dir) {
            // Siblings share the folder's path: their names alone order them
            // as their paths.
            keys.push_back(path_order_key(sfs::path(entry.name)));
            out.folders.push_back(PendingFolder{std::move(path), nullptr, std::move(entry.name)});
            continue;
        }
        const auto name = sfs::path(entry.name).string();
        auto ext = file_extension(name);
        if (ext && accept(*ext)) out.files.emplace_back(std::move(path));
    }
    // In path order, so that of two spellings of one folder at one depth
    // the first in that order is kept whatever the listing order.
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<PendingFolder> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(out.folders[i]));
    out.folders = std::move(sorted);
    out.identities.reserve(out.folders.size());
    for (const auto& below : out.folders) out.identities.push_back(folder->identity_of(below.name));
    if (!out.folders.empty()) {
        std::shared_ptr<const fs::Folder> held = kept.keep(std::move(*folder));
        for (auto& below : out.folders) below.parent = held;
    }
    return out;
}

// The accepted files below `root`, one depth at a time, the folders of a
// depth listed in parallel (the order of the files does not matter: the
// caller sorts). A folder is walked once by its file system identity: one
// met again (through a link that the listing shows as a folder, as Windows'
// links and Wine's do, or a mount) is passed over, and the spelling kept is
// the shallowest, then the first in path order. A folder that leads back
// into itself therefore ends the walk there.
void walk_folder(const sfs::path& root, const Settings& settings, const ExtensionTest& accept,
                 std::vector<sfs::path>& out, bool clear_stale_temporaries) {
    ensure_worker_stack();
    const RootRelative relative(settings, root);
    fs::KeptFolders kept;
    std::unordered_set<fs::FileIdentity, fs::FileIdentityHash> walked;
    if (auto id = fs::file_identity(io_path(root))) walked.insert(*id);
    std::vector<PendingFolder> depth;
    depth.push_back(PendingFolder{root.native(), nullptr, {}});
    while (!depth.empty()) {
        std::vector<Listing> listings(depth.size());
        parallel_indices(depth.size(), [&](std::size_t i) {
            listings[i] = list_folder(depth[i], relative, settings, accept, kept, clear_stale_temporaries);
        });
        // The folders listed are released before the next depth is taken.
        depth.clear();
        std::vector<PendingFolder> next;
        for (Listing& listing : listings) {
            out.insert(out.end(), std::make_move_iterator(listing.files.begin()),
                       std::make_move_iterator(listing.files.end()));
            for (std::size_t k = 0; k < listing.folders.size(); ++k) {
                const auto& id = listing.identities[k];
                if (!id || walked.insert(*id).second) next.push_back(std::move(listing.folders[k]));
            }
        }
        listings.clear();
        depth = std::move(next);
    }
}

}  // namespace

// Parsers and tree walks recurse (to a bounded depth); workers get the same
// large stack as the thread that runs the command.
void ensure_worker_stack() {
    static tbb::global_control stack(tbb::global_control::thread_stack_size, platform::LARGE_STACK_BYTES);
#ifdef _WIN32
    // A statically linked TBB that is left to its own teardown at exit can
    // wait forever for its workers; end them first. Destroyed before the
    // library's own objects, having been made after them.
    struct WorkersEnd {
        tbb::task_scheduler_handle handle{tbb::attach{}};
        ~WorkersEnd() { tbb::finalize(handle, std::nothrow); }
    };
    static WorkersEnd workers_end;
#endif
}

bool is_lintable(std::string_view ext) {
    return ext == "py" || ext == "js" || ext == "po" || ext == "pot" || ext == "xml";
}

std::optional<std::string_view> file_extension(std::string_view name) {
    if (name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

NamedPath named_path(const sfs::path& path, const ExtensionTest* accept) {
    std::error_code ec;
    const auto status = sfs::status(path, ec);
    if (!ec && !sfs::is_directory(status)) return {NamedPath::Kind::File, {}};
    if (accept) {
        std::error_code link_ec;
        if (sfs::is_symlink(sfs::symlink_status(path, link_ec)) && !link_ec) {
            const auto name = path.filename().string();
            if (auto ext = file_extension(name); ext && (*accept)(*ext)) return {NamedPath::Kind::File, {}};
        }
    }
    if (ec) return {NamedPath::Kind::Unlisted, ec.message()};
    sfs::directory_iterator listing(path, ec);
    if (ec) return {NamedPath::Kind::Unlisted, ec.message()};
    return {NamedPath::Kind::Folder, {}};
}

std::vector<UnlistedPath> unlisted_paths(const std::vector<sfs::path>& paths, const ExtensionTest* accept) {
    std::vector<UnlistedPath> out;
    for (const auto& path : paths) {
        auto named = named_path(path, accept);
        if (named.kind == NamedPath::Kind::Unlisted) out.push_back({path, std::move(named.reason)});
    }
    return out;
}

std::vector<sfs::path> walk_paths(const std::vector<sfs::path>& paths, const Settings& settings,
                                  const ExtensionTest& accept, bool clear_stale_temporaries) {
    std::vector<sfs::path> out;
    for (const auto& given : paths) {
        // Spelled in the platform's separator alone (on Windows a path typed
        // with "/"), as the walk joins the names below it: one separator in
        // every path derived from it, in findings and messages alike.
        sfs::path path = given;
        path.make_preferred();
        const auto named = named_path(path, &accept);
        if (named.kind == NamedPath::Kind::File) {
            bool drop = false;
            if (settings.force_exclude) {
                sfs::path candidate = path;
                for (;;) {
                    if (is_excluded(settings, candidate)) {
                        drop = true;
                        break;
                    }
                    if (candidate.empty()) break;
                    auto parent = candidate.parent_path();
                    if (parent == candidate) break;
                    candidate = parent;
                }
            }
            if (!drop) out.push_back(path);
            continue;
        }
        // One that cannot be listed gives no files; the command names it.
        if (named.kind == NamedPath::Kind::Folder) walk_folder(path, settings, accept, out, clear_stale_temporaries);
    }
    // Sorted as PathLess sorts, and each path once: by the paths' order keys,
    // each made once (comparing the paths themselves splits both at every
    // comparison).
    std::vector<std::string> keys(out.size());
    parallel_indices(out.size(), [&](std::size_t i) { keys[i] = path_order_key(out[i]); });
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<sfs::path> sorted;
    sorted.reserve(out.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        if (k == 0 || keys[order[k]] != keys[order[k - 1]]) sorted.push_back(std::move(out[order[k]]));
    return sorted;
}

std::vector<sfs::path> walk_folders(const sfs::path& root, const std::function<bool(const sfs::path&)>& enter) {
    std::vector<sfs::path> out;
    std::unordered_set<fs::FileIdentity, fs::FileIdentityHash> walked;
    if (auto id = fs::file_identity(io_path(root))) walked.insert(*id);
    std::vector<sfs::path> depth{root};
    while (!depth.empty()) {
        std::vector<sfs::path> next;
        for (const auto& dir : depth) {
            std::vector<sfs::path> below;
            std::error_code ec;
            sfs::directory_iterator it(dir, sfs::directory_options::skip_permission_denied, ec);
            for (sfs::directory_iterator end; !ec && it != end; it.increment(ec)) {
                std::error_code sec;
                auto status = it->symlink_status(sec);
                if (!sec && sfs::is_directory(status) && enter(it->path())) below.push_back(it->path());
            }
            std::sort(below.begin(), below.end(), path_less);
            for (auto& folder : below) {
                auto id = fs::file_identity(folder);
                if (id && !walked.insert(*id).second) continue;
                out.push_back(folder);
                next.push_back(std::move(folder));
            }
        }
        depth = std::move(next);
    }
    return out;
}

const ModulePtr* ModuleTable::find(const sfs::path& file) const {
    auto it = index_.find(path_key(file));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

const ModulePtr& ModuleTable::at(const sfs::path& file) const {
    const ModulePtr* m = find(file);
    if (!m) throw std::out_of_range("file not in the module table");
    return *m;
}

void ModuleTable::insert_or_assign(const sfs::path& file, ModulePtr module) {
    insert_or_assign(path_key(file), file, std::move(module));
}

void ModuleTable::insert_or_assign(std::string key, const sfs::path& file, ModulePtr module) {
    auto [it, inserted] = index_.emplace(std::move(key), entries_.size());
    if (inserted) entries_.emplace_back(file, std::move(module));
    else entries_[it->second].second = std::move(module);
}

namespace {

// The module of `folder` whose manifest `candidate` is there but does not
// load: no regular file (a link that leads nowhere or loops, a pipe, a
// folder), or one that cannot be read (no permission, not UTF-8). A module
// without a manifest, as one whose manifest does not parse.
ModulePtr module_of_unreadable_manifest(const sfs::path& folder, const sfs::path& candidate) {
    auto m = std::make_shared<Module>();
    // The folder exists (it holds the manifest): its canonical form is
    // the resolved one.
    m->name = path_text(canonical_form(io_path(folder)).filename());
    m->dir = folder;
    m->manifest_path = candidate;
    return m;
}

// The module of the regular manifest `candidate` in `folder`.
ModulePtr module_of_manifest(const sfs::path& folder, const sfs::path& candidate, const SourceCache& cache) {
    auto text = cache.read(candidate);
    if (!text) return module_of_unreadable_manifest(folder, candidate);
    auto m = std::make_shared<Module>();
    m->name = path_text(canonical_form(io_path(folder)).filename());
    m->dir = folder;
    m->manifest_path = candidate;
    if (auto parsed = Manifest::parse(*text)) m->manifest = std::make_shared<const Manifest>(std::move(*parsed));
    return m;
}

// The module whose manifest lies in `folder`, or null; `too_long` tells
// that the system takes no path this long. The first name that is a
// regular file (links followed) is the manifest; with none, the first name
// that is there as something else still makes the folder a module.
ModulePtr probe_module(const sfs::path& folder, const SourceCache& cache, bool* too_long = nullptr) {
    // One path for the four names: a deep folder's path is costly to build.
    sfs::path candidate = folder / MANIFEST_NAMES[0];
    std::optional<sfs::path> unreadable;
    for (const char* name : MANIFEST_NAMES) {
        candidate.replace_filename(name);
        std::error_code ec;
        auto entry = sfs::symlink_status(candidate, ec);
        if (too_long && ec == std::errc::filename_too_long) {
            *too_long = true;
            return nullptr;
        }
        if (entry.type() == sfs::file_type::none || entry.type() == sfs::file_type::not_found) continue;
        if (sfs::is_symlink(entry)) entry = sfs::status(candidate, ec);
        if (sfs::is_regular_file(entry)) return module_of_manifest(folder, candidate, cache);
        if (!unreadable) unreadable = candidate;
    }
    return unreadable ? module_of_unreadable_manifest(folder, *unreadable) : nullptr;
}

// Hashes keys and views of keys alike, for lookups by a view.
struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};

// A folder this deep (in names) has the folders above it worked out from
// its spelling's prefixes.
constexpr std::size_t DEEP_FOLDER = 32;

// Which manifest a folder of a descent holds.
constexpr int NO_MANIFEST = -1;    // none
constexpr int NOT_DESCENDED = -2;  // the descent did not reach it (or none was made): ask by path
// UNREADABLE_MANIFEST - i: the name i is there, but no name is a regular file.
constexpr int UNREADABLE_MANIFEST = -3;

// A deep folder and the folders above it that its spelling names: each
// one's spelling and key are prefixes of the deep folder's (up to
// `text_ends[k]` and `key_ends[k]`, the last one the folder itself). Which
// manifest each holds is read, when asked, in one descent from the top,
// each folder opened through the one above it: asking each by its path
// would make the system resolve every folder above it again.
struct Descent {
    std::vector<std::size_t> text_ends;
    std::vector<std::size_t> key_ends;
    std::vector<int> manifests;  // an index into MANIFEST_NAMES, or the above; empty until descended
};

// The prefixes of `folder`, when it is deep and spelled in names alone
// (no ".", "..", doubled or trailing separator), so that the folders above
// it are its prefixes; none otherwise.
std::optional<Descent> prefixes_of(const sfs::path& folder) {
#ifdef _WIN32
    (void)folder;
    return std::nullopt;  // keys are UTF-8, spellings UTF-16
#else
    const std::string& text = folder.native();
    Descent d;
    std::size_t pos = 0, key = 0;
    if (!text.empty() && text.front() == '/') {
        pos = 1;
        key = 2;  // "/" and its end
    }
    if (pos >= text.size()) return std::nullopt;
    while (pos <= text.size()) {
        std::size_t end = text.find('/', pos);
        if (end == std::string::npos) end = text.size();
        const std::string_view name(text.data() + pos, end - pos);
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        key += name.size() + 1;
        d.text_ends.push_back(end);
        d.key_ends.push_back(key);
        pos = end + 1;
    }
    if (d.text_ends.size() < DEEP_FOLDER) return std::nullopt;
    return d;
#endif
}

// Reads which manifest each folder of the descent holds, from the top.
void descend(const sfs::path& folder, Descent& d) {
    d.manifests.assign(d.text_ends.size(), NOT_DESCENDED);
    const auto& text = folder.native();
    const bool absolute = text.front() == '/';
    auto dir = fs::Folder::open(absolute ? sfs::path("/") : sfs::path("."));
    std::size_t start = absolute ? 1 : 0;
    for (std::size_t k = 0; dir && k < d.text_ends.size(); ++k) {
        const sfs::path::string_type name = text.substr(start, d.text_ends[k] - start);
        start = d.text_ends[k] + 1;
        dir = dir->open_below(name, true);
        if (!dir) break;
        d.manifests[k] = NO_MANIFEST;
        for (int i = 0; i < static_cast<int>(std::size(MANIFEST_NAMES)); ++i) {
            const auto name_i = sfs::path(MANIFEST_NAMES[i]).native();
            if (dir->type_of(name_i, true) == fs::EntryType::File) {
                d.manifests[k] = i;
                break;
            }
            if (d.manifests[k] == NO_MANIFEST && dir->type_of(name_i, false) != fs::EntryType::Missing)
                d.manifests[k] = UNREADABLE_MANIFEST - i;
        }
    }
}

// The module of the `k`th folder of a descent, spelled `folder`.
ModulePtr descended_module(const Descent& d, std::size_t k, const sfs::path& folder, const SourceCache& cache) {
    const int manifest = d.manifests.empty() ? NOT_DESCENDED : d.manifests[k];
    if (manifest == NOT_DESCENDED) return probe_module(folder, cache);
    if (manifest == NO_MANIFEST) return nullptr;
    if (manifest <= UNREADABLE_MANIFEST)
        return module_of_unreadable_manifest(folder, folder / MANIFEST_NAMES[UNREADABLE_MANIFEST - manifest]);
    return module_of_manifest(folder, folder / MANIFEST_NAMES[manifest], cache);
}

}  // namespace

// The folder that holds `folder`, spelled as `folder` is: a relative one
// climbs through the empty path (the working folder) and ".." ("models"
// -> "", "" and "." -> "..", ".." -> "../.."), so that a run started inside
// a module still finds it. "models" climbs to "" rather than ".": the
// module passes join the module folder with the rest of each file's path,
// and "" joined with "models/a.py" is the run's own spelling of the file.
// None above a root.
std::optional<sfs::path> folder_above(const sfs::path& folder) {
    // Whether a folder lies above asks the absolute form only where ".."
    // may climb to a root: a spelling with a name and no ".." has a folder
    // above, and its absolute form is costly to build for a deep folder.
    bool named = false, climbs = false;
    for (const auto& part : folder.relative_path()) {
        climbs = climbs || part == ".." || part.empty();
        named = named || (part != "." && part != ".." && !part.empty());
    }
    if ((climbs || !named) && !containing_folder(folder)) return std::nullopt;
    if (folder.is_absolute() || folder.has_root_path()) return folder.parent_path();
    const auto last = folder.filename();
    if (folder.empty() || last == "." || last.empty()) {
        sfs::path up = folder.empty() ? sfs::path() : folder.parent_path();
        return up / "..";
    }
    if (last == "..") return folder / "..";
    return folder.parent_path();
}

ModuleTable map_files_to_modules(const std::vector<sfs::path>& files, const SourceCache& cache) {
    // The files' folders, each once (walked files come sorted: a file's
    // folder is most often the one before's), probed for a manifest in
    // parallel; a folder without one takes its nearest parent's module.
    // Each file's folder and table key, worked out in parallel.
    std::vector<sfs::path> file_folders(files.size());
    std::vector<std::string> keys(files.size());
    parallel_indices(files.size(), [&](std::size_t i) {
        file_folders[i] = files[i].parent_path();
        keys[i] = path_key(files[i]);
    });
    std::vector<sfs::path> folders;
    std::vector<std::string_view> folder_keys;  // into `folder_ids`, whose keys stay put
    std::vector<std::size_t> folder_of(files.size());
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> folder_ids;  // by path_key
    for (std::size_t i = 0; i < files.size(); ++i) {
        sfs::path& folder = file_folders[i];
        if (!folders.empty() && folder.native() == folders[folder_of[i - 1]].native()) {
            folder_of[i] = folder_of[i - 1];
            continue;
        }
        auto [it, added] = folder_ids.emplace(path_key(folder), folders.size());
        if (added) {
            folders.push_back(std::move(folder));
            folder_keys.push_back(it->first);
        }
        folder_of[i] = it->second;
    }
    std::vector<ModulePtr> probed(folders.size());
    // A folder's prefixes, worked out where a climb needs them (deep folders)
    // or the system takes no path this long; descended where the folders
    // above must be asked.
    std::vector<std::optional<Descent>> descents(folders.size());
    std::vector<char> prefixes_made(folders.size(), 0);
    parallel_indices(folders.size(), [&](std::size_t f) {
        bool too_long = false;
        probed[f] = probe_module(folders[f], cache, &too_long);
        if (!too_long) return;
        prefixes_made[f] = 1;
        descents[f] = prefixes_of(folders[f]);
        if (!descents[f]) return;
        descend(folders[f], *descents[f]);
        probed[f] = descended_module(*descents[f], descents[f]->text_ends.size() - 1, folders[f], cache);
    });

    // Each folder's module: its own, else the nearest one above. Folders
    // are taken shallow first, and each folder a climb passes keeps the
    // climb's answer, so that a climb stops at the first folder whose
    // answer is known: a chain of folders is climbed once, not once per
    // folder of it.
    std::vector<ModulePtr> module_of_folder(folders.size());
    std::vector<char> answered(folders.size(), 0);
    // Parents that hold no file of the run, by key, with their answer (null:
    // no module there or above). The keys of a climb are prefixes of the
    // key it starts from (but where it climbs through ".."), and view that
    // text: the parents of a deep folder take the room of its own key, not
    // of a copy per parent.
    std::deque<std::string> climbed_keys;  // keys that are no such prefix
    std::unordered_map<std::string_view, ModulePtr, KeyHash, std::equal_to<>> parents;
    auto module_above = [&](std::size_t start) -> ModulePtr {
        sfs::path folder = folders[start];
        const std::string_view start_key = folder_keys[start];
        std::vector<ModulePtr*> passed;  // answers of the parents climbed through, given at the end
        auto answer = [&](const ModulePtr& module) {
            for (ModulePtr* p : passed) *p = module;
            return module;
        };
        // The answer at a folder of the climb, if it gives one; else the
        // climb goes on above it. `probe` asks the folder for its own module.
        std::optional<ModulePtr> found;
        auto visit = [&](std::string_view key, std::string* own_key, const auto& probe) -> bool {
            if (auto id = folder_ids.find(key); id != folder_ids.end()) {
                if (probed[id->second]) found = probed[id->second];
                else if (answered[id->second]) found = module_of_folder[id->second];
                return found.has_value();
            }
            if (auto known = parents.find(key); known != parents.end()) {
                found = known->second;
                return true;
            }
            std::string_view view = start_key.substr(0, key.size());
            if (view != key) view = climbed_keys.emplace_back(own_key ? std::move(*own_key) : std::string(key));
            auto [it, added] = parents.emplace(view, probe());
            if (it->second) {
                found = it->second;
                return true;
            }
            passed.push_back(&it->second);
            return false;
        };
        if (!prefixes_made[start]) {
            prefixes_made[start] = 1;
            descents[start] = prefixes_of(folder);
        }
        if (auto& d = descents[start]) {
            // The folders above that the spelling names, from its prefixes;
            // the climb goes on above the top one.
            const auto& text = folder.native();
            for (std::size_t k = d->text_ends.size() - 1; k-- > 0;) {
                const std::string_view key = start_key.substr(0, d->key_ends[k]);
                const bool settled = visit(key, nullptr, [&]() -> ModulePtr {
                    if (d->manifests.empty()) descend(folder, *d);
                    if (d->manifests[k] == NO_MANIFEST) return nullptr;
                    return descended_module(*d, k, sfs::path(text.substr(0, d->text_ends[k])), cache);
                });
                if (settled) return answer(*found);
            }
            folder = sfs::path(text.substr(0, d->text_ends[0]));
        }
        for (;;) {
            auto parent = folder_above(folder);
            if (!parent) return answer(nullptr);
            folder = std::move(*parent);
            std::string key = path_key(folder);
            if (visit(key, &key, [&] { return probe_module(folder, cache); })) return answer(*found);
        }
    };
    // Shallow first: a folder's parents have shorter keys (but where a
    // climb goes through "..", which is then climbed as it comes).
    std::vector<std::size_t> order(folders.size());
    for (std::size_t f = 0; f < order.size(); ++f) order[f] = f;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return folder_keys[a].size() < folder_keys[b].size(); });
    for (std::size_t f : order) {
        module_of_folder[f] = probed[f] ? probed[f] : module_above(f);
        answered[f] = 1;
    }

    ModuleTable result;
    result.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        result.insert_or_assign(std::move(keys[i]), files[i], module_of_folder[folder_of[i]]);
    return result;
}

std::optional<sfs::path> module_spelling(const sfs::path& file, const Module& module) {
    if (path_below(file, module.dir)) return std::nullopt;
    const sfs::path cwd = working_folder();
    if (cwd.empty()) return std::nullopt;
    const sfs::path rest = absolute_form(file, cwd).lexically_relative(absolute_form(module.dir, cwd));
    if (rest.empty() || *rest.begin() == "..") return std::nullopt;
    sfs::path out = module.dir;
    for (const auto& part : rest)
        if (!part.empty() && part != ".") out /= part;
    return out;
}

namespace {

// The distinct modules of the table's files in the files' order, the first
// of each folder kept.
std::vector<ModulePtr> distinct_modules_of(const ModuleTable& table) {
    std::vector<ModulePtr> out;
    std::map<sfs::path, bool, PathLess> seen;
    for (const auto& [file, module] : table.entries())
        if (module && seen.emplace(module->dir, true).second) out.push_back(module);
    return out;
}

}  // namespace

std::vector<ModulePtr> discover_modules(const std::vector<sfs::path>& files, const SourceCache& cache) {
    auto out = distinct_modules_of(map_files_to_modules(files, cache));
    std::stable_sort(out.begin(), out.end(), [](const ModulePtr& a, const ModulePtr& b) { return path_less(a->dir, b->dir); });
    return out;
}

std::vector<sfs::path> canonical_roots(const std::vector<sfs::path>& paths) {
    std::vector<sfs::path> roots;
    roots.reserve(paths.size());
    for (const auto& path : paths) roots.push_back(canonical_form(path));
    return roots;
}

std::optional<sfs::path> manifest_outside(const Module& module, const std::vector<sfs::path>& roots) {
    // A link named on the command line is itself a given path.
    sfs::path resolved = canonical_form(module.manifest_path);
    if (path_below(resolved, canonical_form(module.dir))) return std::nullopt;
    for (const auto& root : roots)
        if (path_below(resolved, root)) return std::nullopt;
    return resolved;
}

std::vector<LeftOutModule> left_out_modules(const std::vector<sfs::path>& files, const std::vector<sfs::path>& paths,
                                            const SourceCache& cache, bool outside_links) {
    // Every manifest that is there makes a module, one that does not load
    // included: only a link out of the given paths leaves its module out.
    std::vector<LeftOutModule> out;
    if (!outside_links) return out;
    const auto roots = canonical_roots(paths);
    for (const ModulePtr& module : distinct_modules_of(map_files_to_modules(files, cache))) {
        std::error_code ec;
        if (!sfs::is_symlink(sfs::symlink_status(module->manifest_path, ec))) continue;
        if (auto target = manifest_outside(*module, roots))
            out.push_back({module->manifest_path, std::move(target), {}});
    }
    return out;
}

std::map<sfs::path, sfs::path, PathLess> modules_of_files(const std::vector<sfs::path>& files, const SourceCache& cache) {
    std::map<sfs::path, sfs::path, PathLess> out;
    auto table = map_files_to_modules(files, cache);
    for (const auto& [file, module] : table.entries()) out.insert_or_assign(file, module ? module->dir : file);
    return out;
}

}  // namespace vesk
