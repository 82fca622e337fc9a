#include "platform/fs.hpp"

#include <cerrno>
#include <chrono>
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

namespace native {

namespace sfs = std::filesystem;

// The temporary files of a target are named ".NAME.vesk-PID-N.tmp": the
// writer's process id and the file's age let a later write tell the ones
// left by a writer that was killed from the ones being written now.
sfs::path::string_type temporary_prefix(const sfs::path& file_name) {
    return sfs::path(u8"." + file_name.filename().u8string() + u8".vesk-").native();
}

sfs::path::string_type temporary_name(const sfs::path& file_name, unsigned long pid, unsigned number) {
    return temporary_prefix(file_name) +
           sfs::path(std::to_string(pid) + "-" + std::to_string(number) + ".tmp").native();
}

bool stale_temporary(const sfs::path::string_type& name, const sfs::path::string_type& prefix,
                     long long age_seconds) {
    const sfs::path::string_type suffix = sfs::path(".tmp").native();
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    // "PID-N" between the two; a name of another form is not ours to judge.
    const auto middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto dash = middle.find('-');
    if (dash == 0 || dash == middle.npos || dash + 1 == middle.size() || dash > 12) return false;
    unsigned long pid = 0;
    for (std::size_t i = 0; i < middle.size(); ++i) {
        if (i == dash) continue;
        const auto c = middle[i];
        if (c < '0' || c > '9') return false;
        if (i < dash) pid = pid * 10 + static_cast<unsigned long>(c - '0');
    }
    // A writer this process cannot see may still run elsewhere: only its
    // age tells, and a file from the future is not old.
    return pid != current_process_id() && age_seconds > STALE_TEMPORARY_SECONDS && !process_running(pid);
}

std::optional<sfs::path::string_type> temporary_prefix_of(const sfs::path::string_type& name) {
    const sfs::path::string_type marker = sfs::path(".vesk-").native();
    const sfs::path::string_type suffix = sfs::path(".tmp").native();
    if (name.size() < 2 + marker.size() + suffix.size() || name.front() != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const auto at = name.rfind(marker);
    if (at == name.npos || at < 2) return std::nullopt;
    return name.substr(0, at + marker.size());
}

void remove_stale_temporaries(const sfs::path& dir, const sfs::path& target) {
    const auto prefix = temporary_prefix(target);
    std::error_code ec;
    sfs::directory_iterator it(dir.empty() ? sfs::path(".") : dir, ec);
    const auto now = sfs::file_time_type::clock::now();
    for (sfs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().native();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        std::error_code rec;
        if (!sfs::is_regular_file(it->symlink_status(rec)) || rec) continue;
        const auto written = sfs::last_write_time(it->path(), rec);
        if (rec) continue;
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - written).count();
        if (stale_temporary(name, prefix, static_cast<long long>(age))) sfs::remove(it->path(), rec);
    }
}

std::optional<std::vector<std::filesystem::path>> names_below(const std::filesystem::path& below) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : below)
        if (!part.empty() && part != ".") parts.push_back(part);
    if (parts.empty() || below.has_root_path()) return std::nullopt;
    return parts;
}

}  // namespace native

namespace {

namespace sfs = std::filesystem;

bool write_through_temporary(const std::filesystem::path& given, std::string_view text, std::string* error,
                             bool sync) {
    std::error_code ec;
    // A link keeps pointing at its target, which gets the new text.
    sfs::path path = given;
    if (sfs::is_symlink(given, ec)) {
        auto target = sfs::weakly_canonical(given, ec);
        if (!ec) path = target;
    }
    auto dir = path.parent_path();
    native::remove_stale_temporaries(dir, path);
    std::random_device rd;
    const unsigned long pid = native::current_process_id();
    sfs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = (dir.empty() ? sfs::path(".") : dir) / sfs::path(native::temporary_name(path, pid, rd()));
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

WriteCheck prepare_replacement(const std::filesystem::path& folder, const std::filesystem::path& below,
                               const ExpectedContent& expected, std::string_view text, PendingReplacement& pending,
                               std::string* error, bool sync_later) {
    std::string failure;
    pending.state_.reset();
    auto result = native::prepare_replacement(folder, below, expected, text, !sync_later, pending.state_, failure);
    if (result == WriteCheck::Failed && error) *error = failure;
    return result;
}

WriteCheck prepare_replacement(const std::filesystem::path& folder, const std::filesystem::path& below,
                               std::string_view expected, std::string_view text, PendingReplacement& pending,
                               std::string* error, bool sync_later) {
    return prepare_replacement(
        folder, below, [expected](std::string_view current) { return current == expected; }, text, pending, error,
        sync_later);
}

std::uint64_t ScratchFile::reserve(std::size_t size) { return end_.fetch_add(size); }

std::optional<std::uint64_t> ScratchFile::append(std::string_view text) {
    const std::uint64_t start = reserve(text.size());
    if (!write_at(start, text)) return std::nullopt;
    return start;
}

bool sync_replacements(const std::vector<const PendingReplacement*>& batch, std::string* error) {
    std::vector<native::PendingState*> states;
    for (const auto* p : batch)
        if (p && p->state_) states.push_back(p->state_.get());
    std::string failure;
    if (native::sync_pending(states, failure)) return true;
    if (error) *error = failure;
    return false;
}

WriteCheck PendingReplacement::commit(std::string* error) {
    std::string failure;
    auto result = state_ ? native::commit_replacement(*state_, failure) : WriteCheck::Failed;
    if (!state_) failure = native::error_text(EINVAL);
    if (result == WriteCheck::Failed && error) *error = failure;
    return result;
}

WriteCheck replace_unchanged_file(const std::filesystem::path& folder, const std::filesystem::path& below,
                                  std::string_view expected, std::string_view text, std::string* error) {
    PendingReplacement pending;
    auto result = prepare_replacement(folder, below, expected, text, pending, error);
    return result == WriteCheck::Written ? pending.commit(error) : result;
}

UnlinkedRead read_unlinked_file(const std::filesystem::path& folder, const std::filesystem::path& below) {
    return native::read_unlinked(folder, below);
}

WriteCheck create_new_file(const std::filesystem::path& folder, const std::filesystem::path& below,
                           std::string_view text, std::string* error) {
    std::string failure;
    auto result = native::create_unlinked(folder, below, text, failure);
    if (result == WriteCheck::Failed && error) *error = failure;
    return result;
}

WriteCheck write_unchanged_file(const std::filesystem::path& folder, const std::filesystem::path& below,
                                const std::optional<std::string_view>& expected, std::string_view text,
                                std::string* error) {
    return expected ? replace_unchanged_file(folder, below, *expected, text, error)
                    : create_new_file(folder, below, text, error);
}

WriteCheck remove_unchanged_file(const std::filesystem::path& folder, const std::filesystem::path& below,
                                 std::string_view expected, std::string* error) {
    std::string failure;
    auto result = native::remove_unchanged(folder, below, expected, failure);
    if (result == WriteCheck::Failed && error) *error = failure;
    return result;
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

std::shared_ptr<const Folder> KeptFolders::keep(Folder&& folder) {
    if (held_.fetch_add(1) >= limit_) {
        held_.fetch_sub(1);
        return nullptr;
    }
    return std::shared_ptr<const Folder>(new Folder(std::move(folder)), [this](const Folder* kept) {
        delete kept;
        held_.fetch_sub(1);
    });
}

std::filesystem::path::string_type joined_path(const std::filesystem::path::string_type& folder,
                                               const std::filesystem::path::string_type& name) {
    using Char = std::filesystem::path::value_type;
    std::filesystem::path::string_type out;
    out.reserve(folder.size() + 1 + name.size());
    out = folder;
    // A separator after a folder name, none after a separator or a drive
    // ("C:" + "a" is "C:a"), none for the empty path.
    const Char last = folder.empty() ? Char(0) : folder.back();
    const bool drive = std::filesystem::path::preferred_separator == Char('\\') && folder.size() == 2 && last == Char(':');
    if (!folder.empty() && last != Char('/') && last != std::filesystem::path::preferred_separator && !drive)
        out.push_back(std::filesystem::path::preferred_separator);
    out += name;
    return out;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) { return native::identity(path); }

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) { return native::stamp(path); }

std::int64_t stamp_time_now() { return native::stamp_time_now(); }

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
