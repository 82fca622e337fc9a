#pragma once
// What a folder holds, as one text: for a test that checks that a run
// changed nothing there.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/fs.hpp"

namespace vesk::test {

// Every entry below `root`, in sorted order, links listed as links (not
// followed), with the text of each regular file; empty when there is no
// such folder.
inline std::string tree_listing(const std::filesystem::path& root) {
    namespace sfs = std::filesystem;
    std::string out;
    std::error_code ec;
    std::vector<sfs::path> entries;
    for (auto it = sfs::recursive_directory_iterator(root, ec); !ec && it != sfs::recursive_directory_iterator();
         it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        out += entry.lexically_relative(root).generic_string();
        if (sfs::is_symlink(sfs::symlink_status(entry, ec))) out += " -> " + sfs::read_symlink(entry, ec).generic_string();
        else if (sfs::is_regular_file(entry, ec)) out += ": " + fs::read_file(entry).value_or("<unreadable>");
        out += "\n";
    }
    return out;
}

}  // namespace vesk::test
