#include "platform/fs.hpp"

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/fs_native.hpp"

namespace vesk::fs {

std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error) {
    std::FILE* file = native::open_read(path);
    if (!file) {
        if (error) *error = native::error_text(errno);
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    bool failed = std::ferror(file);
    int saved = errno;
    std::fclose(file);
    if (failed) {
        if (error) *error = native::error_text(saved ? saved : EIO);
        return std::nullopt;
    }
    return text;
}

bool write_file_atomic(const std::filesystem::path& given, std::string_view text, std::string* error) {
    namespace sfs = std::filesystem;
    std::error_code ec;
    // A link keeps pointing at its target, which gets the new text.
    sfs::path path = given;
    if (sfs::is_symlink(given, ec)) {
        auto target = sfs::weakly_canonical(given, ec);
        if (!ec) path = target;
    }
    auto dir = path.parent_path();
    std::random_device rd;
    sfs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = (dir.empty() ? sfs::path(".") : dir) /
               sfs::path(u8"." + path.filename().u8string() + u8".vesk-" +
                         sfs::path(std::to_string(rd())).u8string() + u8".tmp");
        // Never reuse a file that happens to have the name.
        fd = native::create_new(temp);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        if (error) *error = native::error_text(errno);
        return false;
    }
    if (sfs::exists(sfs::status(path, ec))) {
        // A target that cannot be opened for writing stays untouched, as a
        // direct write would fail.
        if (!native::can_write(path)) {
            if (error) *error = native::error_text(errno);
            native::write_sync_close(fd, {});
            sfs::remove(temp, ec);
            return false;
        }
        native::copy_metadata(path, fd);
    }
    if (!native::write_sync_close(fd, text)) {
        int saved = errno;
        if (error) *error = native::error_text(saved ? saved : EIO);
        sfs::remove(temp, ec);
        return false;
    }
    std::string failure;
    if (!native::replace(temp, path, failure)) {
        if (error) *error = failure;
        sfs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace vesk::fs
