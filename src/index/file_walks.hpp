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
struct WalkEntry {
    std::filesystem::path path;
    bool is_dir = false;
    bool is_symlink = false;
    std::filesystem::path::string_type name;  // the last component of `path`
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
