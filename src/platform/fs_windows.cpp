#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <chrono>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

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

// Binary mode everywhere: bytes are read and written as they are, with no
// CR LF translation.

int read_whole(const std::filesystem::path& path, std::string& text) {
    std::FILE* file = ::_wfopen(path.c_str(), L"rb");
    if (!file) return errno ? errno : ENOENT;
    // A device (a name such as CON or NUL.py) or a pipe: no end to wait for.
    struct _stat64 st;
    const bool status = ::_fstat64(::_fileno(file), &st) == 0;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    if (!status || (st.st_mode & _S_IFMT) != _S_IFREG || ::GetFileType(handle) != FILE_TYPE_DISK) {
        std::fclose(file);
        return status && (st.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : NOT_A_REGULAR_FILE;
    }
    // The size is a hint (the file may change while it is read): one byte
    // more lets the first read meet the end without growing the text.
    const bool sized = st.st_size >= 0 && static_cast<unsigned long long>(st.st_size) < (1ull << 32);
    text.resize(sized ? static_cast<std::size_t>(st.st_size) + 1 : 65536);
    std::size_t filled = 0;
    std::size_t n;
    while ((n = std::fread(text.data() + filled, 1, text.size() - filled, file)) > 0) {
        filled += n;
        if (filled == text.size()) text.resize(text.size() * 2);
    }
    text.resize(filled);
    bool failed = std::ferror(file);
    int saved = errno;
    std::fclose(file);
    return failed ? (saved ? saved : EIO) : 0;
}

int create_new(const std::filesystem::path& path) {
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

bool write_sync_close(int fd, std::string_view text, bool sync, bool /*flush_later*/) {
    bool ok = true;
    while (ok && !text.empty()) {
        auto chunk = static_cast<unsigned>(std::min<std::size_t>(text.size(), 1u << 30));
        int n = ::_write(fd, text.data(), chunk);
        if (n <= 0) {
            if (n == 0) errno = EIO;
            ok = false;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    ok = ok && (!sync || ::_commit(fd) == 0);
    int saved = errno;
    ok = ::_close(fd) == 0 && ok;
    if (!ok && saved) errno = saved;
    return ok;
}

namespace {

// The message of the thread's last system error, without its line break.
std::string last_error_text() {
    std::string text = std::system_category().message(static_cast<int>(::GetLastError()));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

bool can_write(const std::filesystem::path& path) {
    int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_BINARY);
    if (fd < 0) return false;
    ::_close(fd);
    return true;
}

// The replacement below keeps the target's attributes, security descriptor
// and owner; nothing to copy beforehand.
void copy_metadata(const std::filesystem::path&, int) {}

bool replace(const std::filesystem::path& temp, const std::filesystem::path& target, std::string& error,
             bool sync) {
    DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return true;
    // A new file, or a volume that cannot replace: a plain move.
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | (sync ? MOVEFILE_WRITE_THROUGH : 0);
    if (::MoveFileExW(temp.c_str(), target.c_str(), flags)) return true;
    error = last_error_text();
    return false;
}

unsigned long current_process_id() { return GetCurrentProcessId(); }

bool process_running(unsigned long pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // No such process gives ERROR_INVALID_PARAMETER; any other refusal means it exists.
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

std::optional<FileIdentity> identity(const std::filesystem::path& path) {
    // Folders open only with backup semantics; no access beyond the
    // attributes is asked, so that a file open elsewhere still answers.
    HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<FileIdentity> out;
    // The 128-bit id where the volume has one (ReFS), the 64-bit index
    // where it does not answer; one volume always answers the same way.
    FILE_ID_INFO id{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        FileIdentity found{id.VolumeSerialNumber, 0, 0};
        std::memcpy(&found.low, id.FileId.Identifier, sizeof found.low);
        std::memcpy(&found.high, id.FileId.Identifier + sizeof found.low, sizeof found.high);
        out = found;
    } else if (::GetFileInformationByHandle(handle, &info)) {
        out = FileIdentity{info.dwVolumeSerialNumber, 0,
                           (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    }
    ::CloseHandle(handle);
    return out;
}

int regular_status(const std::filesystem::path&) {
    // The status does not tell a device (CON, NUL.py: names, not entries of
    // the file system): read_whole asks the open handle.
    return UNKNOWN_FILE_TYPE;
}

std::optional<FileStamp> stamp(const std::filesystem::path& path) {
    // Follows a link to its target, as stat does.
    HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(handle, &info);
    ::CloseHandle(handle);
    if (!ok) return std::nullopt;
    const std::uint64_t time = (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                               info.ftLastWriteTime.dwLowDateTime;
    return FileStamp{(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                     static_cast<std::int64_t>(time), 0,
                     (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::int64_t stamp_time_now() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

std::string error_text(int code) {
    if (code == NOT_A_REGULAR_FILE) return "Not a regular file";
    return std::strerror(code);
}

namespace {

// What the entry at `path` is, not following a link (a reparse point).
enum class EntryKind { Missing, Link, Folder, File, Other, Unknown };

EntryKind entry_kind(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? EntryKind::Missing : EntryKind::Unknown;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
    return EntryKind::File;
}

// What tells a file and its last change apart: its volume, its index, its
// size and the time it was last written.
struct FileMark {
    DWORD volume = 0, index_high = 0, index_low = 0, size_high = 0, size_low = 0;
    FILETIME written{};
    bool operator==(const FileMark& o) const {
        return volume == o.volume && index_high == o.index_high && index_low == o.index_low &&
               size_high == o.size_high && size_low == o.size_low &&
               written.dwLowDateTime == o.written.dwLowDateTime && written.dwHighDateTime == o.written.dwHighDateTime;
    }
};

FileMark mark_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, info.nFileSizeHigh,
            info.nFileSizeLow, info.ftLastWriteTime};
}

// The mark of the regular file at `path`, a reparse point not followed.
std::optional<FileMark> regular_mark(const std::filesystem::path& path) {
    HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<FileMark> out;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
        out = mark_of(info);
    ::CloseHandle(handle);
    return out;
}

// The whole content of the regular file at `path`, opened without following
// a reparse point, and its mark; none when it is no such file.
std::optional<std::string> regular_content(const std::filesystem::path& path, bool& failed, std::string& error,
                                           FileMark* mark = nullptr) {
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        failed = code != ERROR_FILE_NOT_FOUND;
        if (failed) error = last_error_text();
        return std::nullopt;
    }
    std::optional<std::string> out;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        if (mark) *mark = mark_of(info);
        std::string text;
        char buffer[65536];
        DWORD n = 0;
        for (;;) {
            if (!::ReadFile(handle, buffer, sizeof buffer, &n, nullptr)) {
                failed = true;
                error = last_error_text();
                break;
            }
            if (n == 0) {
                out = std::move(text);
                break;
            }
            text.append(buffer, n);
        }
    }
    ::CloseHandle(handle);
    return out;
}

}  // namespace

namespace {

// Whether the folders that `parts` (all but the last) name below `folder`
// are still folders and no links: none when they are.
std::optional<WriteCheck> folders_hold(const std::filesystem::path& folder,
                                       const std::vector<std::filesystem::path>& parts, std::string& error) {
    std::filesystem::path at = folder.empty() ? std::filesystem::path(".") : folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at /= parts[i];
        switch (entry_kind(at)) {
        case EntryKind::Folder: break;
        case EntryKind::Link: return WriteCheck::Changed;
        default:
            error = error_text(ENOTDIR);
            return WriteCheck::Failed;
        }
    }
    return std::nullopt;
}

}  // namespace

struct PendingState {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> parts;
    std::filesystem::path target;
    std::filesystem::path temp;  // empty until it is made
    FileMark compared;           // the file whose text was compared
    bool sync = true;
    bool tried = false;  // committed, or refused
    bool done = false;   // moved into place
    RecordedTemporary temp_record;

    ~PendingState() {
        std::error_code ec;
        if (!done && !temp.empty()) std::filesystem::remove(temp, ec);
    }
};

// No relative calls here: the tests run on the paths, once more just before
// the replacement.
WriteCheck prepare_replacement(const std::filesystem::path& folder, const std::filesystem::path& below,
                               const ExpectedContent& expected, std::string_view text, bool sync,
                               std::shared_ptr<PendingState>& pending, std::string& error) {
    auto state = std::make_shared<PendingState>();
    state->folder = folder;
    state->sync = sync;
    for (const auto& part : below)
        if (!part.empty() && part != ".") state->parts.push_back(part);
    if (state->parts.empty() || below.has_root_path()) {
        error = error_text(EINVAL);
        return WriteCheck::Failed;
    }
    if (auto refused = folders_hold(folder, state->parts, error)) return *refused;
    std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    for (std::size_t i = 0; i + 1 < state->parts.size(); ++i) dir /= state->parts[i];
    state->target = dir / state->parts.back();
    bool failed = false;
    auto current = regular_content(state->target, failed, error, &state->compared);
    if (failed) return WriteCheck::Failed;
    if (!current || !expected(*current)) return WriteCheck::Changed;
    if (!can_write(state->target)) {
        error = error_text(errno);
        return WriteCheck::Failed;
    }
    remove_stale_temporaries(dir, state->target);
    // An open file cannot be removed here: the step lasts until it is closed.
    WriteStep step;
    std::random_device rd;
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = dir / std::filesystem::path(temporary_name(state->target, current_process_id(), rd()));
        fd = create_new(temp);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = error_text(errno);
        return WriteCheck::Failed;
    }
    state->temp = std::move(temp);
    state->temp_record.record(-1, state->temp.native());
    if (!write_sync_close(fd, text, sync)) {
        error = error_text(errno ? errno : EIO);
        return WriteCheck::Failed;
    }
    pending = std::move(state);
    return WriteCheck::Written;
}

bool sync_pending(const std::vector<PendingState*>& pending, std::string& error) {
    // No flush of a whole volume here: each file is forced on its own.
    for (PendingState* p : pending) {
        if (p->sync || p->done) continue;
        WriteStep step;
        int fd = ::_wopen(p->temp.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT);
        bool ok = fd >= 0 && ::_commit(fd) == 0;
        int saved = errno;
        if (fd >= 0) ::_close(fd);
        if (!ok) {
            error = error_text(saved ? saved : EIO);
            return false;
        }
        p->sync = true;
    }
    return true;
}

WriteCheck commit_replacement(PendingState& pending, std::string& error) {
    if (pending.tried || !pending.sync) {
        error = error_text(EINVAL);
        return WriteCheck::Failed;
    }
    pending.tried = true;
    hold_for_test();
    if (auto refused = folders_hold(pending.folder, pending.parts, error))
        return *refused == WriteCheck::Failed ? WriteCheck::Changed : *refused;
    if (entry_kind(pending.target) != EntryKind::File || regular_mark(pending.target) != pending.compared)
        return WriteCheck::Changed;
    WriteStep step;
    if (!replace(pending.temp, pending.target, error, pending.sync)) return WriteCheck::Failed;
    pending.done = true;
    pending.temp_record.forget();
    return WriteCheck::Written;
}

namespace {

// The folder that `parts` (all but the last) name below `folder`, each a
// folder and no link, made where it is missing when `make` asks; none when
// a link is on the way (`check` Changed) or a step fails (`check` Failed,
// `error` set; `missing` tells a folder that is not there).
std::optional<std::filesystem::path> folder_below(const std::filesystem::path& folder,
                                                  const std::vector<std::filesystem::path>& parts, bool make,
                                                  WriteCheck& check, std::string& error, bool& missing) {
    std::filesystem::path at = folder.empty() ? std::filesystem::path(".") : folder;
    missing = false;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at /= parts[i];
        EntryKind kind = entry_kind(at);
        if (kind == EntryKind::Missing && make) {
            if (!::CreateDirectoryW(at.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
                check = WriteCheck::Failed;
                error = last_error_text();
                return std::nullopt;
            }
            kind = entry_kind(at);
        }
        switch (kind) {
        case EntryKind::Folder: break;
        case EntryKind::Link: check = WriteCheck::Changed; return std::nullopt;
        default:
            missing = kind == EntryKind::Missing || kind == EntryKind::File;
            check = WriteCheck::Failed;
            error = error_text(kind == EntryKind::Missing ? ENOENT : ENOTDIR);
            return std::nullopt;
        }
    }
    return at;
}

}  // namespace

UnlinkedRead read_unlinked(const std::filesystem::path& folder, const std::filesystem::path& below) {
    UnlinkedRead out;
    auto parts = names_below(below);
    if (!parts) {
        out.error = error_text(EINVAL);
        return out;
    }
    WriteCheck check = WriteCheck::Written;
    bool missing = false;
    auto dir = folder_below(folder, *parts, false, check, out.error, missing);
    if (!dir) {
        out.kind = check == WriteCheck::Changed ? ReadBelow::Link : missing ? ReadBelow::Missing : ReadBelow::Failed;
        return out;
    }
    const auto target = *dir / parts->back();
    switch (entry_kind(target)) {
    case EntryKind::Missing: out.kind = ReadBelow::Missing; return out;
    case EntryKind::Link: out.kind = ReadBelow::Link; return out;
    case EntryKind::Folder:
        out.kind = ReadBelow::Other;
        out.error = error_text(EISDIR);
        return out;
    case EntryKind::Other:
        out.kind = ReadBelow::Other;
        out.error = error_text(NOT_A_REGULAR_FILE);
        return out;
    default: break;
    }
    bool failed = false;
    auto text = regular_content(target, failed, out.error);
    if (text) {
        out.kind = ReadBelow::Read;
        out.text = std::move(*text);
    } else if (failed) {
        out.kind = ReadBelow::Failed;
    } else {
        out.kind = ReadBelow::Other;
        out.error = error_text(NOT_A_REGULAR_FILE);
    }
    return out;
}

WriteCheck create_unlinked(const std::filesystem::path& folder, const std::filesystem::path& below,
                           std::string_view text, std::string& error) {
    auto parts = names_below(below);
    if (!parts) {
        error = error_text(EINVAL);
        return WriteCheck::Failed;
    }
    WriteCheck check = WriteCheck::Written;
    bool missing = false;
    auto dir = folder_below(folder, *parts, true, check, error, missing);
    if (!dir) return check;
    const auto target = *dir / parts->back();
    if (entry_kind(target) != EntryKind::Missing) return WriteCheck::Changed;
    remove_stale_temporaries(*dir, target);
    std::random_device rd;
    std::filesystem::path temp;
    std::error_code ec;
    RecordedTemporary recorded;
    {
        WriteStep step;
        int fd = -1;
        for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
            temp = *dir / std::filesystem::path(temporary_name(target, current_process_id(), rd()));
            fd = create_new(temp);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            error = error_text(errno);
            return WriteCheck::Failed;
        }
        recorded.record(-1, temp.native());
        if (!write_sync_close(fd, text)) {
            error = error_text(errno ? errno : EIO);
            std::filesystem::remove(temp, ec);
            return WriteCheck::Failed;
        }
    }
    hold_for_test();
    WriteStep step;
    // The folders once more just before the move, which never replaces.
    std::string refused;
    if (!folder_below(folder, *parts, false, check, refused, missing)) {
        std::filesystem::remove(temp, ec);
        return WriteCheck::Changed;
    }
    if (::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return WriteCheck::Written;
    const DWORD code = ::GetLastError();
    std::filesystem::remove(temp, ec);
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return WriteCheck::Changed;
    ::SetLastError(code);
    error = last_error_text();
    return WriteCheck::Failed;
}

WriteCheck remove_unchanged(const std::filesystem::path& folder, const std::filesystem::path& below,
                            std::string_view expected, std::string& error) {
    auto parts = names_below(below);
    if (!parts) {
        error = error_text(EINVAL);
        return WriteCheck::Failed;
    }
    WriteCheck check = WriteCheck::Written;
    bool missing = false;
    auto dir = folder_below(folder, *parts, false, check, error, missing);
    if (!dir) return check == WriteCheck::Failed && !missing ? check : WriteCheck::Changed;
    const auto target = *dir / parts->back();
    if (entry_kind(target) != EntryKind::File) return WriteCheck::Changed;
    bool failed = false;
    FileMark mark;
    auto current = regular_content(target, failed, error, &mark);
    if (failed) return WriteCheck::Failed;
    if (!current || *current != expected) return WriteCheck::Changed;
    // Still that file just before it goes; DeleteFileW removes a link
    // itself, never what it leads to.
    if (entry_kind(target) != EntryKind::File || regular_mark(target) != mark) return WriteCheck::Changed;
    WriteStep step;
    if (::DeleteFileW(target.c_str())) return WriteCheck::Written;
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return WriteCheck::Changed;
    error = last_error_text();
    return WriteCheck::Failed;
}

}  // namespace vesk::fs::native

namespace vesk::fs {

// Windows asks by path: the folder keeps its own.

namespace {

EntryType type_of_status(const std::filesystem::file_status& status) {
    if (std::filesystem::is_symlink(status)) return EntryType::Link;
    if (std::filesystem::is_directory(status)) return EntryType::Folder;
    if (std::filesystem::is_regular_file(status)) return EntryType::File;
    if (!std::filesystem::exists(status)) return EntryType::Missing;
    return EntryType::Other;
}

}  // namespace

std::optional<Folder> Folder::open(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return std::nullopt;
    return Folder(path);
}

Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

std::optional<Folder> Folder::open_below(const std::filesystem::path::string_type& name, bool follow_link) const {
    std::filesystem::path below = path_ / name;
    std::error_code ec;
    const auto status = follow_link ? std::filesystem::status(below, ec) : std::filesystem::symlink_status(below, ec);
    if (ec || !std::filesystem::is_directory(status)) return std::nullopt;
    return Folder(std::move(below));
}

bool Folder::list(std::vector<FolderEntry>& entries) const {
    std::error_code ec;
    std::filesystem::directory_iterator it(path_, ec);
    if (ec) return false;
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return false;
        std::error_code sec;
        const auto status = it->symlink_status(sec);
        if (sec) continue;
        entries.push_back(FolderEntry{it->path().filename().native(), type_of_status(status)});
    }
    return !ec;
}

EntryType Folder::type_of(const std::filesystem::path::string_type& name, bool follow_link) const {
    std::error_code ec;
    const std::filesystem::path entry = path_ / name;
    const auto status = follow_link ? std::filesystem::status(entry, ec) : std::filesystem::symlink_status(entry, ec);
    if (ec) return EntryType::Missing;
    return type_of_status(status);
}

std::optional<FileIdentity> Folder::identity() const { return native::identity(path_); }

std::optional<FileIdentity> Folder::identity_of(const std::filesystem::path::string_type& name) const {
    return native::identity(path_ / name);
}

std::optional<std::string> Folder::read_file(const std::filesystem::path::string_type& name,
                                             std::string* error) const {
    return fs::read_file(path_ / name, error);
}

bool Folder::remove_stale_temporary(const std::filesystem::path::string_type& name) const {
    const auto prefix = native::temporary_prefix_of(name);
    if (!prefix) return false;
    const auto path = path_ / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)) || ec) return false;
    const auto written = std::filesystem::last_write_time(path, ec);
    if (ec) return false;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(
                         std::filesystem::file_time_type::clock::now() - written)
                         .count();
    if (!native::stale_temporary(name, *prefix, static_cast<long long>(age))) return false;
    return std::filesystem::remove(path, ec);
}

std::unique_ptr<ScratchFile> ScratchFile::create() {
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    if (ec) return nullptr;
    std::random_device rd;
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto name = folder / ("vesk-scratch-" + std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(rd()) + ".tmp");
        // Deleted by the system when the last handle closes.
        int fd = ::_wopen(name.c_str(),
                          _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY | _O_SHORT_LIVED,
                          _S_IREAD | _S_IWRITE);
        if (fd >= 0) return std::unique_ptr<ScratchFile>(new ScratchFile(fd));
        if (errno != EEXIST) break;
    }
    return nullptr;
}

ScratchFile::~ScratchFile() { ::_close(fd_); }

void ScratchFile::write_back() {}

bool ScratchFile::write_at(std::uint64_t offset, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (::_lseeki64(fd_, static_cast<long long>(offset), SEEK_SET) < 0) return false;
    while (!text.empty()) {
        auto chunk = static_cast<unsigned>(std::min<std::size_t>(text.size(), 1u << 30));
        int n = ::_write(fd_, text.data(), chunk);
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> ScratchFile::read(std::uint64_t offset, std::size_t size) const {
    std::lock_guard lock(mutex_);
    if (::_lseeki64(fd_, static_cast<long long>(offset), SEEK_SET) < 0) return std::nullopt;
    std::string out(size, '\0');
    std::size_t filled = 0;
    while (filled < size) {
        auto chunk = static_cast<unsigned>(std::min<std::size_t>(size - filled, 1u << 30));
        int n = ::_read(fd_, out.data() + filled, chunk);
        if (n <= 0) return std::nullopt;
        filled += static_cast<std::size_t>(n);
    }
    return out;
}

}  // namespace vesk::fs

// MinGW's thread_local variables live in emulated TLS, freed by one
// thread-exit destructor, while the destructors of thread_local objects run
// from another, registered later: the variables were freed before their
// destructors read them (a per-thread parser or match block crashed its
// thread on exit). Both are destructors of thread keys, run in the order
// the keys were made: registering one object destructor before any
// thread_local is touched makes the objects' key first. It sits here
// because every program links this file.
#if defined(__MINGW32__) && !defined(__clang__)
extern "C" int __cxa_thread_atexit(void (*)(void*), void*, void*);
extern "C" char __dso_handle;
namespace {
void nothing_at_thread_exit(void*) {}
__attribute__((constructor(101))) void order_thread_exit_destructors() {
    __cxa_thread_atexit(nothing_at_thread_exit, nullptr, &__dso_handle);
}
}  // namespace
#endif

#endif
