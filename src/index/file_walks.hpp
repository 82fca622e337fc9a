#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// Folders that the module walks and the module fingerprint leave out.
inline constexpr std::string_view SKIPPED_FOLDERS[] = {"tests", "static", "upgrades", "migrations",
                                                       "i18n",  "i18n_extra", "__pycache__", "node_modules"};

bool is_skipped_folder(std::string_view name);

// One data file of a module: its path and its 1-based position in the
// manifest's load order (0: the manifest does not load it).
struct DataFile {
    std::filesystem::path path;
    std::uint64_t order = 0;
    friend bool operator==(const DataFile&, const DataFile&) = default;
};

// The text after the last point of a file name, when that point is not the
// name's first character.
std::optional<std::string_view> name_extension(std::string_view file_name);
// The result views the name: a temporary name would leave it dangling.
std::optional<std::string_view> name_extension(std::string&&) = delete;

// The last component of a path as UTF-8 text (invalid sequences replaced);
// the whole path when it has no file name.
std::string folder_name_text(const std::filesystem::path& path);

// One entry met by `walk_tree`.
class WalkEntry {
public:
    WalkEntry(std::filesystem::path::string_type text, std::filesystem::path::string_type name, bool is_dir,
              bool is_symlink)
        : is_dir(is_dir), is_symlink(is_symlink), text_(std::move(text)), name_(std::move(name)) {}

    // The entry's path: the start's spelling with the names below it
    // appended. Made on the first call, as a path object splits its text
    // into every folder on the way: a cost that grows with the depth.
    const std::filesystem::path& path() const {
        if (!path_) path_.emplace(text_);
        return *path_;
    }
    const std::filesystem::path::string_type& text() const { return text_; }
    // The last component of the path.
    const std::filesystem::path::string_type& name() const { return name_; }
    // The name as UTF-8 text, as folder_name_text gives it.
    std::string name_text() const;

    bool is_dir = false;
    bool is_symlink = false;

private:
    std::filesystem::path::string_type text_;
    std::filesystem::path::string_type name_;
    mutable std::optional<std::filesystem::path> path_;
};

// Depth first in the listing order of the operating system, each folder
// once by its file system identity (the first path met to it); symbolic links
// below the start are reported but never entered; unreadable entries, and
// entries that are neither folders, links nor regular files (pipes,
// devices, sockets), are skipped. `visit` returns false to keep the walk out of a folder.
void walk_tree(const std::filesystem::path& start, const std::function<bool(const WalkEntry&)>& visit);

// The Python files below a module folder, skipped folders left out.
std::vector<std::filesystem::path> python_files(const std::filesystem::path& dir);

// The XML and CSV files below a module folder that are not among `listed`
// (compared as paths), each with order 0.
std::vector<DataFile> unlisted_data_files(const std::filesystem::path& dir,
                                          const std::vector<std::filesystem::path>& listed);

}  // namespace vesk
