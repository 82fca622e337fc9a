#include "index/file_walks.hpp"

#include <system_error>
#include <unordered_set>

#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "sources/paths.hpp"

namespace vesk {

namespace stdfs = std::filesystem;

bool is_skipped_folder(std::string_view name) {
    for (std::string_view s : SKIPPED_FOLDERS)
        if (s == name) return true;
    return false;
}

std::optional<std::string_view> name_extension(std::string_view file_name) {
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return file_name.substr(dot + 1);
}

std::string folder_name_text(const stdfs::path& path) {
    stdfs::path name = path.filename();
    if (name.empty()) name = path;
    return unicode::to_valid_utf8(name.string());
}

std::string WalkEntry::name_text() const { return unicode::to_valid_utf8(stdfs::path(name_).string()); }

namespace {

using WalkedFolders = std::unordered_set<fs::FileIdentity, fs::FileIdentityHash>;

// Folders held open while the walk is below them, at most this many: a deep
// tree may have more folders on the way down than a process may hold open.
// Past that a folder's sub-folders are opened by their paths.
constexpr int HELD_FOLDERS = 128;

struct TreeWalk {
    const std::function<bool(const WalkEntry&)>& visit;
    WalkedFolders walked;
    int held = 0;

    // Lists `folder`, spelled `text`, and walks into what `visit` lets it:
    // each entry's path is the folder's spelling with its name appended,
    // and each folder is opened through its parent, so that no step costs
    // more for a deeper folder. A folder is let go before the walk enters
    // the last folder it lists: a chain of folders holds one at a time.
    void walk(std::optional<fs::Folder> folder, const stdfs::path::string_type& text) {
        std::vector<fs::FolderEntry> entries;
        folder->list(entries);
        std::size_t folders_left = 0;
        for (const auto& entry : entries) folders_left += entry.type == fs::EntryType::Folder;
        bool kept = folders_left > 0 && held < HELD_FOLDERS;
        if (kept) ++held;
        else folder.reset();
        auto let_go = [&] {
            if (!kept) return;
            folder.reset();
            kept = false;
            --held;
        };
        for (auto& entry : entries) {
            const bool link = entry.type == fs::EntryType::Link;
            const bool dir = entry.type == fs::EntryType::Folder;
            // A pipe, a device or a socket is no source: reading one may
            // never end.
            if (!link && !dir && entry.type != fs::EntryType::File) continue;
            stdfs::path::string_type path = fs::joined_path(text, entry.name);
            WalkEntry w(std::move(path), std::move(entry.name), dir, link);
            bool enter = visit(w);
            if (dir && --folders_left == 0 && !enter) let_go();
            if (!w.is_dir || !enter) continue;
            auto below = folder ? folder->open_below(w.name(), false) : fs::Folder::open(w.path());
            if (folders_left == 0) let_go();
            if (!below) continue;
            // A folder met again by its identity (a link that the listing
            // shows as a folder, as on Windows) is not walked twice.
            auto id = below->identity();
            if (!id || walked.insert(*id).second) walk(std::move(below), w.text());
        }
        let_go();
    }
};

}  // namespace

void walk_tree(const stdfs::path& start, const std::function<bool(const WalkEntry&)>& visit) {
    TreeWalk walk{visit, {}, 0};
    if (auto id = fs::file_identity(io_path(start))) walk.walked.insert(*id);
    if (auto folder = fs::Folder::open(start)) walk.walk(std::move(folder), start.native());
}

namespace {

// The common module walk: files (not folders, not links) below `dir`,
// skipped folders left out, the start folder included.
void module_walk(const stdfs::path& dir, const std::function<void(const stdfs::path&, std::string_view)>& file) {
    if (is_skipped_folder(folder_name_text(dir))) return;
    walk_tree(dir, [&](const WalkEntry& e) {
        if (e.is_symlink) return false;
        const std::string name = stdfs::path(e.name()).string();
        if (e.is_dir) return !is_skipped_folder(unicode::to_valid_utf8(name));
        if (auto ext = name_extension(name)) file(e.path(), *ext);
        return false;
    });
}

}  // namespace

std::vector<stdfs::path> python_files(const stdfs::path& dir) {
    std::vector<stdfs::path> out;
    module_walk(dir, [&](const stdfs::path& p, std::string_view ext) {
        if (ext == "py") out.push_back(p);
    });
    return out;
}

std::vector<DataFile> unlisted_data_files(const stdfs::path& dir, const std::vector<stdfs::path>& listed) {
    std::vector<std::string> keys;
    keys.reserve(listed.size());
    for (const auto& p : listed) keys.push_back(path_key(p));
    std::vector<DataFile> out;
    module_walk(dir, [&](const stdfs::path& p, std::string_view ext) {
        if (ext != "xml" && ext != "csv") return;
        std::string key = path_key(p);
        for (const auto& k : keys)
            if (k == key) return;
        out.push_back(DataFile{p, 0});
    });
    return out;
}

}  // namespace vesk
