#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs_native.hpp"

namespace vesk::fs::native {

int read_whole(const std::filesystem::path& path, std::string& text) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    // The size is a hint (the file may change while it is read): one byte
    // more lets the first read meet the end without growing the text.
    struct stat st;
    const bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
                       static_cast<unsigned long long>(st.st_size) < (1ull << 32);
    const std::size_t size = sized ? static_cast<std::size_t>(st.st_size) : 0;
    text.resize(sized ? size + 1 : 65536);
    std::size_t filled = 0;
    int code = 0;
    for (;;) {
        ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            code = errno ? errno : EIO;
            break;
        }
        if (n == 0) break;
        const bool short_read = static_cast<std::size_t>(n) < text.size() - filled;
        filled += static_cast<std::size_t>(n);
        // A short read that brings the text to the file's size met the end:
        // no read more to learn it.
        if (short_read && sized && filled == size) break;
        if (filled == text.size()) text.resize(text.size() * 2);
    }
    ::close(fd);
    text.resize(filled);
    return code;
}

int create_new(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool write_sync_close(int fd, std::string_view text, bool sync) {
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
    ok = ok && (!sync || ::fsync(fd) == 0);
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

bool replace(const std::filesystem::path& temp, const std::filesystem::path& target, std::string& error, bool) {
    if (::rename(temp.c_str(), target.c_str()) == 0) return true;
    error = error_text(errno);
    return false;
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

bool process_running(unsigned long pid) {
    const auto id = static_cast<pid_t>(pid);
    if (id <= 0 || static_cast<unsigned long>(id) != pid) return true;
    // EPERM: it runs, as another user.
    return ::kill(id, 0) == 0 || errno != ESRCH;
}

std::optional<FileIdentity> identity(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileStamp> stamp(const std::filesystem::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec,
                     static_cast<std::uint64_t>(st.st_ino)};
}

std::int64_t stamp_time_now() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string error_text(int code) { return std::strerror(code); }

}  // namespace vesk::fs::native

#endif
