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

namespace {

using WalkedFolders = std::unordered_set<fs::FileIdentity, fs::FileIdentityHash>;

void walk_folder(const stdfs::path& folder, const std::function<bool(const WalkEntry&)>& visit, WalkedFolders& walked) {
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    if (ec) return;
    for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const stdfs::directory_entry& entry = *it;
        // The listing's own file types: a stat only where it has none.
        std::error_code sec;
        bool link = entry.is_symlink(sec);
        if (sec) continue;
        bool dir = !link && entry.is_directory(sec);
        if (sec) continue;
        // A pipe, a device or a socket is no source: reading one may never
        // end.
        if (!link && !dir && (!entry.is_regular_file(sec) || sec)) continue;
        WalkEntry w{entry.path(), dir, link};
        bool enter = visit(w);
        if (!w.is_dir || !enter) continue;
        // A folder met again by its identity (a link that the listing
        // shows as a folder, as on Windows) is not walked twice.
        auto id = fs::file_identity(w.path);
        if (!id || walked.insert(*id).second) walk_folder(w.path, visit, walked);
    }
}

}  // namespace

void walk_tree(const stdfs::path& start, const std::function<bool(const WalkEntry&)>& visit) {
    WalkedFolders walked;
    if (auto id = fs::file_identity(io_path(start))) walked.insert(*id);
    walk_folder(start, visit, walked);
}

namespace {

// The common module walk: files (not folders, not links) below `dir`,
// skipped folders left out, the start folder included.
void module_walk(const stdfs::path& dir, const std::function<void(const stdfs::path&, std::string_view)>& file) {
    if (is_skipped_folder(folder_name_text(dir))) return;
    walk_tree(dir, [&](const WalkEntry& e) {
        if (e.is_symlink) return false;
        if (e.is_dir) return !is_skipped_folder(folder_name_text(e.path));
        std::string name = e.path.filename().string();
        if (auto ext = name_extension(name)) file(e.path, *ext);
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
