#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs_native.hpp"

namespace vesk::fs::native {

std::FILE* open_read(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

std::optional<std::uintmax_t> regular_file_size(std::FILE* file) {
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uintmax_t>(st.st_size);
}

int create_new(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool write_sync_close(int fd, std::string_view text) {
    bool ok = true;
    while (ok && !text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            ok = false;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    ok = ok && ::fsync(fd) == 0;
    int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok && saved) errno = saved;
    return ok;
}

bool can_write(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void copy_metadata(const std::filesystem::path& target, int fd) {
    struct stat st;
    if (::stat(target.c_str(), &st) != 0) return;
    // The new file belongs to whoever runs the fix (root in a container or
    // CI); the fixed file keeps its owner and group where the process may
    // set them, and quietly does not where it may not (EPERM).
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0 && st.st_gid != ::getegid())
            (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    }
    // After the owner: a change of owner may clear the set-id bits.
    (void)!::fchmod(fd, st.st_mode & 07777);
}

bool replace(const std::filesystem::path& temp, const std::filesystem::path& target, std::string& error) {
    if (::rename(temp.c_str(), target.c_str()) == 0) return true;
    error = error_text(errno);
    return false;
}

std::string error_text(int code) { return std::strerror(code); }

}  // namespace vesk::fs::native

#endif
