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
    std::string text;
    if (int code = native::read_whole(path, text); code != 0) {
        if (error) *error = native::error_text(code);
        return std::nullopt;
    }
    return text;
}

namespace {

bool write_through_temporary(const std::filesystem::path& given, std::string_view text, std::string* error,
                             bool sync) {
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
    if (!native::write_sync_close(fd, text, sync)) {
        int saved = errno;
        if (error) *error = native::error_text(saved ? saved : EIO);
        sfs::remove(temp, ec);
        return false;
    }
    std::string failure;
    if (!native::replace(temp, path, failure, sync)) {
        if (error) *error = failure;
        sfs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace

bool write_file_atomic(const std::filesystem::path& path, std::string_view text, std::string* error) {
    return write_through_temporary(path, text, error, true);
}

bool write_cache_file(const std::filesystem::path& path, std::string_view text) {
    return write_through_temporary(path, text, nullptr, false);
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

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) { return native::identity(path); }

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
