#include "platform/fs.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <random>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/fs_native.hpp"

namespace vesk::fs {

std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error) {
    std::FILE* file = native::open_read(path);
    if (!file) {
        if (error) *error = native::error_text(errno);
        return std::nullopt;
    }
    // The text is read straight into place: no stream buffer (whose set-up
    // asks the system for the file's size once more).
    std::setvbuf(file, nullptr, _IONBF, 0);
    // The size is a hint (the file may change while it is read): one byte
    // more lets the first read meet the end without growing the text.
    auto hint = native::regular_file_size(file);
    std::string text;
    text.resize(hint && *hint < (std::uintmax_t{1} << 32) ? static_cast<std::size_t>(*hint) + 1 : 65536);
    std::size_t filled = 0;
    std::size_t n;
    while ((n = std::fread(text.data() + filled, 1, text.size() - filled, file)) > 0) {
        filled += n;
        if (std::feof(file)) break;  // a short read met the end: no read more to learn it
        if (filled == text.size()) text.resize(text.size() * 2);
    }
    text.resize(filled);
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

std::optional<std::filesystem::path> user_cache_folder() {
    auto from_env = [](const char* name) -> std::optional<std::filesystem::path> {
        const char* value = std::getenv(name);
        if (!value || !*value) return std::nullopt;
        std::filesystem::path p(value);
        if (!p.is_absolute()) return std::nullopt;
        return p;
    };
#ifdef _WIN32
    return from_env("LOCALAPPDATA");
#else
    if (auto xdg = from_env("XDG_CACHE_HOME")) return xdg;
    if (auto home = from_env("HOME")) return *home / ".cache";
    return std::nullopt;
#endif
}

std::optional<std::filesystem::path> running_program() {
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return std::nullopt;
    buffer.resize(n);
    return std::filesystem::path(buffer);
#else
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
#endif
}

}  // namespace vesk::fs
