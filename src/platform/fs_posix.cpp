#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include "platform/fs_native.hpp"

namespace vesk::fs::native {

// Closes the descriptor it holds when it goes. Outside the anonymous
// namespace: PendingState, declared in the header, holds one.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    void reset(int next) {
        if (fd >= 0) ::close(fd);
        fd = next;
    }
};

namespace {

// The rest of the regular file `fd` (whose status is `st`) into `text`; 0,
// or the errno value of the failure.
int read_regular(int fd, const struct stat& st, std::string& text) {
    // The size is a hint (the file may change while it is read): one byte
    // more lets the first read meet the end without growing the text.
    const bool sized = st.st_size >= 0 && static_cast<unsigned long long>(st.st_size) < (1ull << 32);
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
    text.resize(filled);
    return code;
}

// What a status tells of reading the file: 0 for a regular file, EISDIR,
// or NOT_A_REGULAR_FILE (a pipe, a socket, a device: no end to wait for).
int regular_mode(mode_t mode) {
    if (S_ISREG(mode)) return 0;
    return S_ISDIR(mode) ? EISDIR : NOT_A_REGULAR_FILE;
}

}  // namespace

namespace {

// How the folders on the way are opened: to look names up in alone, where
// the system can (a folder that may be searched but not listed still leads
// on, as it does in a path).
#ifdef O_PATH
constexpr int FOLDER_ON_THE_WAY = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int FOLDER_ON_THE_WAY = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// open(2) of `path`, which the system refuses when the path is longer than
// it takes (ENAMETOOLONG): then opened one folder at a time from the
// path's start, links followed as the system follows them.
int open_path(const char* path, int flags) {
    int fd;
    do fd = ::open(path, flags);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    std::string_view rest(path);
    Descriptor dir(::open(rest.front() == '/' ? "/" : ".", FOLDER_ON_THE_WAY));
    if (dir.fd < 0) return -1;
    std::string name;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        name.assign(rest.substr(0, slash));
        rest.remove_prefix(slash == rest.npos ? rest.size() : slash + 1);
        if (name.empty()) continue;
        // The last name is opened as asked, the folders on the way as folders.
        const bool last = rest.find_first_not_of('/') == rest.npos;
        do fd = ::openat(dir.fd, name.c_str(), last ? flags : FOLDER_ON_THE_WAY);
        while (fd < 0 && errno == EINTR);
        if (fd < 0 || last) return fd;
        dir.reset(fd);
    }
    // A path of folders alone ("/a/b/"): the last folder.
    return ::openat(dir.fd, ".", flags);
}

int read_open(int fd, std::string& text) {
    if (fd < 0) return errno;
    Descriptor file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno ? errno : EIO;
    if (int code = regular_mode(st.st_mode)) return code;
    return read_regular(fd, st, text);
}

// Opens the entry `name` of the folder `dir` for reading, not following a
// link, unless its status tells no regular file: a link, a pipe, a socket or
// a device is not opened. -1 with `code`: ELOOP for a link, EISDIR,
// NOT_A_REGULAR_FILE, or the open's errno.
int open_regular_at(int dir, const char* name, int& code) {
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        code = S_ISLNK(st.st_mode) ? ELOOP : regular_mode(st.st_mode);
        return -1;
    }
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) code = errno;
    return fd;
}

}  // namespace

int read_whole(const std::filesystem::path& path, std::string& text) {
    // The status decides before any open: a pipe, a socket or a device is
    // never opened. One put in its place meanwhile is opened without
    // waiting for a writer (O_NONBLOCK), and its type checked before a read.
    if (int code = regular_status(path); code != 0) return code;
    return read_open(open_path(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), text);
}

int create_new(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool write_sync_close(int fd, std::string_view text, bool sync, [[maybe_unused]] bool flush_later) {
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
#ifdef __linux__
    if (ok && flush_later) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    ok = ok && (!sync || ::fsync(fd) == 0);
    int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok && saved) errno = saved;
    return ok;
}

bool can_write(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

namespace {

void apply_metadata(const struct stat& st, int fd) {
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

}  // namespace

void copy_metadata(const std::filesystem::path& target, int fd) {
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) apply_metadata(st, fd);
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

namespace {

// stat(2), or for a path longer than the system takes, fstat of the file
// opened one folder at a time.
int stat_path(const char* path, struct stat& st) {
    if (::stat(path, &st) == 0) return 0;
    if (errno != ENAMETOOLONG) return -1;
#ifdef O_PATH
    Descriptor file(open_path(path, O_PATH | O_CLOEXEC));
#else
    Descriptor file(open_path(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
#endif
    if (file.fd < 0) return -1;
    return ::fstat(file.fd, &st);
}

}  // namespace

std::optional<FileIdentity> identity(const std::filesystem::path& path) {
    struct stat st;
    if (stat_path(path.c_str(), st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
}

int regular_status(const std::filesystem::path& path) {
    struct stat st;
    if (stat_path(path.c_str(), st) != 0) return errno ? errno : EIO;
    return regular_mode(st.st_mode);
}

std::optional<FileStamp> stamp(const std::filesystem::path& path) {
    struct stat st;
    if (stat_path(path.c_str(), st) != 0) return std::nullopt;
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

std::string error_text(int code) {
    if (code == NOT_A_REGULAR_FILE) return "Not a regular file";
    return std::strerror(code);
}

namespace {

// Whether the entry `name` of the folder `dir` is a symbolic link.
bool is_link_at(int dir, const char* name) {
    struct stat st;
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Removes the stale temporary files of `name` in the open folder `dir`.
void remove_stale_temporaries_at(int dir, const std::filesystem::path& name) {
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* stream = ::fdopendir(listed);
    if (!stream) {
        ::close(listed);
        return;
    }
    const auto prefix = temporary_prefix(name);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    while (const dirent* entry = ::readdir(stream)) {
        const std::string candidate = entry->d_name;
        if (candidate.compare(0, prefix.size(), prefix) != 0) continue;
        struct stat st;
        if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (stale_temporary(candidate, prefix, static_cast<long long>(now.tv_sec - st.st_mtim.tv_sec)))
            ::unlinkat(dir, entry->d_name, 0);
    }
    ::closedir(stream);
}

// A new temporary file for `name` in the open folder `dir`, open for
// writing, its name in `temp`; -1 with errno set.
int create_temporary_at(int dir, const std::filesystem::path& name, std::filesystem::path::string_type& temp) {
    std::random_device rd;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = temporary_name(name, current_process_id(), rd());
        // Never reuse a file that happens to have the name.
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    return fd;
}

}  // namespace

namespace {

// Opens `dir` as the folder `parts` (all but the last) lead to from
// `folder`, without following a link below it: Written when it is open,
// Changed when a link is on the way.
WriteCheck open_folders(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& parts,
                        Descriptor& dir, int& code) {
    dir.reset(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        code = errno;
        return WriteCheck::Failed;
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = ::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            code = errno;
            if (code == ELOOP || is_link_at(dir.fd, parts[i].c_str())) return WriteCheck::Changed;
            return WriteCheck::Failed;
        }
        dir.reset(next);
    }
    return WriteCheck::Written;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

struct PendingState {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> parts;
    Descriptor dir{-1};
    std::filesystem::path::string_type temp;  // empty until it is made
    struct stat compared {};                  // the file whose text was compared
    // After the rename: a second name that the replaced file kept, so that
    // the rename only swaps an entry; freeing the old file's blocks, what
    // costs there (ext4), waits for the state to go.
    std::filesystem::path::string_type replaced;
    bool synced = false;
    bool tried = false;  // committed, or refused
    bool done = false;   // renamed into place
    // Forgotten before `dir` closes.
    RecordedTemporary temp_record, replaced_record;

    ~PendingState() {
        if (!done && !temp.empty()) ::unlinkat(dir.fd, temp.c_str(), 0);
        if (!replaced.empty()) ::unlinkat(dir.fd, replaced.c_str(), 0);
    }
};

WriteCheck prepare_replacement(const std::filesystem::path& folder, const std::filesystem::path& below,
                               const ExpectedContent& expected, std::string_view text, bool sync,
                               std::shared_ptr<PendingState>& pending, std::string& error) {
    auto fail = [&](int code) {
        error = error_text(code ? code : EIO);
        return WriteCheck::Failed;
    };
    auto state = std::make_shared<PendingState>();
    state->folder = folder;
    for (const auto& part : below)
        if (!part.empty() && part != ".") state->parts.push_back(part);
    if (state->parts.empty() || below.has_root_path()) return fail(EINVAL);
    int code = 0;
    if (auto opened = open_folders(folder, state->parts, state->dir, code); opened != WriteCheck::Written)
        return opened == WriteCheck::Changed ? opened : fail(code);
    const int dir = state->dir.fd;
    const char* name = state->parts.back().c_str();
    Descriptor file(open_regular_at(dir, name, code));
    if (file.fd < 0) {
        if (code == ENOENT || code == ELOOP || code == EISDIR || code == NOT_A_REGULAR_FILE || is_link_at(dir, name))
            return WriteCheck::Changed;
        return fail(code);
    }
    struct stat& st = state->compared;
    if (::fstat(file.fd, &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return WriteCheck::Changed;
    std::string current;
    if ((code = read_regular(file.fd, st, current)) != 0) return fail(code);
    if (!expected(current)) return WriteCheck::Changed;
    // A target that cannot be opened for writing stays untouched, as a
    // direct write would fail.
    if (int w = ::openat(dir, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); w >= 0)
        ::close(w);
    else
        return fail(errno);
    remove_stale_temporaries_at(dir, state->parts.back());
    WriteStep step;
    std::filesystem::path::string_type temp;
    const int fd = create_temporary_at(dir, state->parts.back(), temp);
    if (fd < 0) return fail(errno);
    state->temp = std::move(temp);
    state->temp_record.record(dir, state->temp);
    apply_metadata(st, fd);
    if (!write_sync_close(fd, text, sync, !sync)) return fail(errno);
    state->synced = sync;
    pending = std::move(state);
    return WriteCheck::Written;
}

bool sync_pending(const std::vector<PendingState*>& pending, std::string& error) {
#ifdef __linux__
    // One flush per file system: many small files each forced to the disk
    // wait for the journal one after another.
    std::vector<dev_t> flushed;
    for (PendingState* p : pending) {
        if (p->synced || p->done) continue;
        if (std::find(flushed.begin(), flushed.end(), p->compared.st_dev) == flushed.end()) {
            if (::syncfs(p->dir.fd) != 0) {
                error = error_text(errno);
                return false;
            }
            flushed.push_back(p->compared.st_dev);
        }
    }
    for (PendingState* p : pending) p->synced = true;
#else
    for (PendingState* p : pending) {
        if (p->synced || p->done) continue;
        Descriptor temp(::openat(p->dir.fd, p->temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (temp.fd < 0 || ::fsync(temp.fd) != 0) {
            error = error_text(errno);
            return false;
        }
        p->synced = true;
    }
#endif
    return true;
}

WriteCheck commit_replacement(PendingState& pending, std::string& error) {
    auto fail = [&](int code) {
        error = error_text(code ? code : EIO);
        return WriteCheck::Failed;
    };
    if (pending.tried || !pending.synced) return fail(EINVAL);
    pending.tried = true;
    hold_for_test();
    // The folders are still those opened, reached the same way, and the
    // entry still the file that was read, unchanged since: just before the
    // rename (which replaces an entry, never follows it).
    Descriptor again(-1);
    int code = 0;
    switch (open_folders(pending.folder, pending.parts, again, code)) {
    case WriteCheck::Written: break;
    case WriteCheck::Changed: return WriteCheck::Changed;
    case WriteCheck::Failed:
        if (code == ENOENT || code == ENOTDIR) return WriteCheck::Changed;
        return fail(code);
    }
    struct stat reached, held, now;
    if (::fstat(again.fd, &reached) != 0 || ::fstat(pending.dir.fd, &held) != 0) return fail(errno);
    const char* name = pending.parts.back().c_str();
    if (!same_file(reached, held) || ::fstatat(pending.dir.fd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(now.st_mode) || !same_file(now, pending.compared) || now.st_size != pending.compared.st_size ||
        now.st_mtim.tv_sec != pending.compared.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != pending.compared.st_mtim.tv_nsec)
        return WriteCheck::Changed;
    WriteStep step;
    // The second name has the temporary files' form: one left by a crash
    // goes as a stale temporary file. Where the system makes no such link
    // the rename frees the old file itself.
    std::filesystem::path::string_type second;
    std::random_device rd;
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto candidate = temporary_name(pending.parts.back(), current_process_id(), rd());
        if (::linkat(pending.dir.fd, name, pending.dir.fd, candidate.c_str(), 0) == 0) {
            second = std::move(candidate);
            pending.replaced_record.record(pending.dir.fd, second);
            break;
        }
        if (errno != EEXIST) break;
    }
    if (::renameat(pending.dir.fd, pending.temp.c_str(), pending.dir.fd, name) != 0) {
        const int code = errno;
        if (!second.empty()) ::unlinkat(pending.dir.fd, second.c_str(), 0);
        pending.replaced_record.forget();
        return fail(code);
    }
    pending.done = true;
    pending.temp_record.forget();
    pending.replaced = std::move(second);
    return WriteCheck::Written;
}

namespace {

// open_folders, making the folders on the way that are missing.
WriteCheck open_or_make_folders(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& parts,
                                Descriptor& dir, int& code) {
    dir.reset(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        code = errno;
        return WriteCheck::Failed;
    }
    constexpr int FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = ::openat(dir.fd, parts[i].c_str(), FLAGS);
        if (next < 0 && errno == ENOENT) {
            if (::mkdirat(dir.fd, parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
                code = errno;
                return WriteCheck::Failed;
            }
            next = ::openat(dir.fd, parts[i].c_str(), FLAGS);
        }
        if (next < 0) {
            code = errno;
            if (code == ELOOP || is_link_at(dir.fd, parts[i].c_str())) return WriteCheck::Changed;
            return WriteCheck::Failed;
        }
        dir.reset(next);
    }
    return WriteCheck::Written;
}

// Moves the temporary file `temp` of the open folder `dir` to `name` only
// while nothing has that name; 0, EEXIST when something has, or the errno
// value of the failure.
int move_to_free_name(int dir, const char* temp, const char* name) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(dir, temp, dir, name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    // A second name then the temporary one dropped: a link fails where the
    // name is taken, where a rename would replace.
    if (::linkat(dir, temp, dir, name, 0) == 0) {
        ::unlinkat(dir, temp, 0);
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // No second names on this file system: the rename, once the name is
    // seen free.
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(dir, temp, dir, name) == 0 ? 0 : errno;
}

}  // namespace

UnlinkedRead read_unlinked(const std::filesystem::path& folder, const std::filesystem::path& below) {
    UnlinkedRead out;
    auto failed = [&](int code, ReadBelow kind = ReadBelow::Failed) {
        out.kind = kind;
        out.error = error_text(code ? code : EIO);
        return out;
    };
    auto parts = names_below(below);
    if (!parts) return failed(EINVAL);
    Descriptor dir(-1);
    int code = 0;
    switch (open_folders(folder, *parts, dir, code)) {
    case WriteCheck::Written: break;
    case WriteCheck::Changed: out.kind = ReadBelow::Link; return out;
    case WriteCheck::Failed:
        if (code == ENOENT || code == ENOTDIR) {
            out.kind = ReadBelow::Missing;
            return out;
        }
        return failed(code);
    }
    const char* name = parts->back().c_str();
    Descriptor file(open_regular_at(dir.fd, name, code));
    if (file.fd < 0) {
        if (code == ELOOP || is_link_at(dir.fd, name)) {
            out.kind = ReadBelow::Link;
        } else if (code == ENOENT) {
            out.kind = ReadBelow::Missing;
        } else if (code == EISDIR || code == NOT_A_REGULAR_FILE) {
            return failed(code, ReadBelow::Other);
        } else {
            return failed(code);
        }
        return out;
    }
    struct stat st;
    if (::fstat(file.fd, &st) != 0) return failed(errno);
    if (S_ISDIR(st.st_mode)) return failed(EISDIR, ReadBelow::Other);
    if (!S_ISREG(st.st_mode)) return failed(NOT_A_REGULAR_FILE, ReadBelow::Other);
    if ((code = read_regular(file.fd, st, out.text)) != 0) return failed(code);
    out.kind = ReadBelow::Read;
    return out;
}

WriteCheck create_unlinked(const std::filesystem::path& folder, const std::filesystem::path& below,
                           std::string_view text, std::string& error) {
    auto fail = [&](int code) {
        error = error_text(code ? code : EIO);
        return WriteCheck::Failed;
    };
    auto parts = names_below(below);
    if (!parts) return fail(EINVAL);
    Descriptor dir(-1);
    int code = 0;
    if (auto opened = open_or_make_folders(folder, *parts, dir, code); opened != WriteCheck::Written)
        return opened == WriteCheck::Changed ? opened : fail(code);
    const char* name = parts->back().c_str();
    struct stat st;
    if (::fstatat(dir.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return WriteCheck::Changed;
    if (errno != ENOENT) return fail(errno);
    remove_stale_temporaries_at(dir.fd, parts->back());
    std::filesystem::path::string_type temp;
    RecordedTemporary recorded;
    {
        WriteStep step;
        const int fd = create_temporary_at(dir.fd, parts->back(), temp);
        if (fd < 0) return fail(errno);
        recorded.record(dir.fd, temp);
        if (!write_sync_close(fd, text)) {
            code = errno;
            ::unlinkat(dir.fd, temp.c_str(), 0);
            return fail(code);
        }
    }
    hold_for_test();
    WriteStep step;
    code = move_to_free_name(dir.fd, temp.c_str(), name);
    if (code == 0) return WriteCheck::Written;
    ::unlinkat(dir.fd, temp.c_str(), 0);
    return code == EEXIST ? WriteCheck::Changed : fail(code);
}

WriteCheck remove_unchanged(const std::filesystem::path& folder, const std::filesystem::path& below,
                            std::string_view expected, std::string& error) {
    auto fail = [&](int code) {
        error = error_text(code ? code : EIO);
        return WriteCheck::Failed;
    };
    auto parts = names_below(below);
    if (!parts) return fail(EINVAL);
    Descriptor dir(-1);
    int code = 0;
    switch (open_folders(folder, *parts, dir, code)) {
    case WriteCheck::Written: break;
    case WriteCheck::Changed: return WriteCheck::Changed;
    case WriteCheck::Failed:
        if (code == ENOENT || code == ENOTDIR) return WriteCheck::Changed;
        return fail(code);
    }
    const char* name = parts->back().c_str();
    Descriptor file(open_regular_at(dir.fd, name, code));
    if (file.fd < 0) {
        if (code == ENOENT || code == ELOOP || code == EISDIR || code == NOT_A_REGULAR_FILE ||
            is_link_at(dir.fd, name))
            return WriteCheck::Changed;
        return fail(code);
    }
    struct stat st;
    if (::fstat(file.fd, &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return WriteCheck::Changed;
    std::string current;
    if ((code = read_regular(file.fd, st, current)) != 0) return fail(code);
    if (current != expected) return WriteCheck::Changed;
    // Still that file, unchanged, just before its name goes (a name that
    // another entry took meanwhile stays: the removal never follows it).
    struct stat now;
    if (::fstatat(dir.fd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(now.st_mode) || !same_file(now, st) ||
        now.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != st.st_mtim.tv_nsec)
        return WriteCheck::Changed;
    WriteStep step;
    if (::unlinkat(dir.fd, name, 0) != 0) return errno == ENOENT ? WriteCheck::Changed : fail(errno);
    return WriteCheck::Written;
}

}  // namespace vesk::fs::native

namespace vesk::fs {

namespace {

EntryType type_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return EntryType::File;
    if (S_ISDIR(mode)) return EntryType::Folder;
    if (S_ISLNK(mode)) return EntryType::Link;
    return EntryType::Other;
}

}  // namespace

std::optional<Folder> Folder::open(const std::filesystem::path& path) {
    const int fd = native::open_path(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return Folder(fd);
}

Folder::Folder(Folder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<Folder> Folder::open_below(const std::filesystem::path::string_type& name, bool follow_link) const {
    int fd;
    do fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    return Folder(fd);
}

bool Folder::list(std::vector<FolderEntry>& entries) const {
    // The stream takes a descriptor of its own: this one stays open.
    const int listed = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return false;
    DIR* stream = ::fdopendir(listed);
    if (!stream) {
        ::close(listed);
        return false;
    }
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        EntryType type = EntryType::Other;
        switch (entry->d_type) {
        case DT_REG: type = EntryType::File; break;
        case DT_DIR: type = EntryType::Folder; break;
        case DT_LNK: type = EntryType::Link; break;
        case DT_UNKNOWN: {
            // The listing does not tell (some file systems): ask the entry.
            struct stat st;
            if (::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = type_of_mode(st.st_mode);
            break;
        }
        default: break;
        }
        entries.push_back(FolderEntry{name, type});
    }
    ::closedir(stream);
    return ok;
}

EntryType Folder::type_of(const std::filesystem::path::string_type& name, bool follow_link) const {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return EntryType::Missing;
    return type_of_mode(st.st_mode);
}

std::optional<FileIdentity> Folder::identity() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileIdentity> Folder::identity_of(const std::filesystem::path::string_type& name) const {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, 0) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<std::string> Folder::read_file(const std::filesystem::path::string_type& name,
                                             std::string* error) const {
    // The status decides before any open, as for fs::read_file.
    struct stat st;
    int code = ::fstatat(fd_, name.c_str(), &st, 0) != 0 ? (errno ? errno : EIO) : native::regular_mode(st.st_mode);
    std::string text;
    if (code == 0) {
        int fd;
        do fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        while (fd < 0 && errno == EINTR);
        code = native::read_open(fd, text);
    }
    if (code != 0) {
        if (error) *error = native::error_text(code);
        return std::nullopt;
    }
    return text;
}

bool Folder::remove_stale_temporary(const std::filesystem::path::string_type& name) const {
    const auto prefix = native::temporary_prefix_of(name);
    if (!prefix) return false;
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (!native::stale_temporary(name, *prefix, static_cast<long long>(now.tv_sec - st.st_mtim.tv_sec))) return false;
    return ::unlinkat(fd_, name.c_str(), 0) == 0;
}

std::unique_ptr<ScratchFile> ScratchFile::create() {
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    if (ec) return nullptr;
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
        // No unnamed files here: a private name, gone at once.
        std::string name = (folder / "vesk-scratch-XXXXXX").string();
        fd = ::mkstemp(name.data());
        if (fd < 0) return nullptr;
        ::unlink(name.c_str());
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return std::unique_ptr<ScratchFile>(new ScratchFile(fd));
}

ScratchFile::~ScratchFile() {
    if (writing_back_.joinable()) writing_back_.join();
    ::close(fd_);
}

void ScratchFile::write_back() {
#ifdef __linux__
    if (writing_back_.joinable()) writing_back_.join();
    try {
        // Blocks while the disk takes the pages: beside the work, not in it.
        writing_back_ = std::thread([fd = fd_] { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); });
    } catch (const std::system_error&) {
    }
#endif
}

bool ScratchFile::write_at(std::uint64_t offset, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::pwrite(fd_, text.data(), text.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::optional<std::string> ScratchFile::read(std::uint64_t offset, std::size_t size) const {
    std::string out(size, '\0');
    std::size_t filled = 0;
    while (filled < size) {
        ssize_t n = ::pread(fd_, out.data() + filled, size - filled, static_cast<off_t>(offset + filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

}  // namespace vesk::fs

#endif
