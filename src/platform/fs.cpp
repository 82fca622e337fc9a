#include "platform/fs.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

namespace vesk::fs {

std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (error) *error = std::strerror(errno);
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
        if (error) *error = std::strerror(saved ? saved : EIO);
        return std::nullopt;
    }
    return text;
}

bool write_file_atomic(const std::filesystem::path& path, std::string_view text, std::string* error) {
    namespace sfs = std::filesystem;
    std::error_code ec;
    auto dir = path.parent_path();
    std::random_device rd;
    auto temp = (dir.empty() ? sfs::path(".") : dir) /
                ("." + path.filename().string() + ".vesk-" + std::to_string(rd()) + ".tmp");
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int saved = errno;
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) {
        if (error) *error = std::strerror(saved ? saved : EIO);
        sfs::remove(temp, ec);
        return false;
    }
    auto status = sfs::status(path, ec);
    if (!ec && sfs::exists(status)) {
        // A read-only target stays untouched, as a direct write would fail.
        std::FILE* probe = std::fopen(path.c_str(), "r+b");
        if (!probe) {
            if (error) *error = std::strerror(errno);
            sfs::remove(temp, ec);
            return false;
        }
        std::fclose(probe);
        sfs::permissions(temp, status.permissions(), ec);
    }
    sfs::rename(temp, path, ec);
    if (ec) {
        if (error) *error = ec.message();
        sfs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace vesk::fs
