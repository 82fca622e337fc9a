#include "platform/fs.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <unordered_map>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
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
    native::RecordedTemporary recorded;
    {
        native::WriteStep step;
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
        recorded.record(-1, temp.native());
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
    }
    // A cache file is nobody's file: the test hook holds the user's writes.
    if (sync) native::hold_for_test();
    native::WriteStep step;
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

RegularFileStatus regular_file_status(const std::filesystem::path& path) {
    const int code = native::regular_status(path);
    if (code == 0) return {RegularFileStatus::Kind::Regular, {}};
    if (code == native::UNKNOWN_FILE_TYPE) return {};
    return {code == native::NOT_A_REGULAR_FILE ? RegularFileStatus::Kind::Special : RegularFileStatus::Kind::Unreadable,
            native::error_text(code)};
}

bool is_special_file(const std::filesystem::path& path) {
    return native::regular_status(path) == native::NOT_A_REGULAR_FILE;
}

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

namespace vesk::fs::native {

namespace interruption {

struct Recorded {
    int dir = -1;
    std::filesystem::path::string_type name;
};

// The writes of the process: the steps that run and the temporary files
// that exist. Never destroyed: an interruption may come while the
// program's statics go.
struct Writes {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    bool stopped = false;
    unsigned long long next_id = 0;
    std::unordered_map<unsigned long long, Recorded> temporaries;
};

Writes& writes() {
    static Writes* all = new Writes;
    return *all;
}

// Read without the lock by a held write (hold_for_test).
std::atomic<bool> stopped{false};

// How long an interruption waits for the steps that run: a step is one
// file's write or one rename, and one that takes longer is stuck (a file
// system that no longer answers); the files recorded are removed then all
// the same.
constexpr auto LONGEST_STEP = std::chrono::seconds(10);

void remove_recorded(const Recorded& file) {
#ifdef _WIN32
    ::DeleteFileW(file.name.c_str());
#else
    if (file.dir >= 0)
        ::unlinkat(file.dir, file.name.c_str(), 0);
    else
        ::unlink(file.name.c_str());
#endif
}

// Admits no step more, waits for those that run, and removes the temporary
// files. Runs on a thread that takes no step (the thread that waits for the
// signals; on Windows the system's thread of the console event).
void stop_writes() {
    auto& w = writes();
    std::unique_lock lock(w.mutex);
    w.stopped = true;
    stopped.store(true);
    w.idle.wait_for(lock, LONGEST_STEP, [&] { return w.running == 0; });
    for (const auto& [id, file] : w.temporaries) remove_recorded(file);
    // What the writes refused from now on forget is gone already.
    w.temporaries.clear();
}

}  // namespace interruption

WriteStep::WriteStep() {
    auto& w = interruption::writes();
    std::unique_lock lock(w.mutex);
    if (w.stopped) {
        // The process ends by the interruption: the write that it refused
        // is no failure of its file, and nothing is to say about it.
        lock.unlock();
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    ++w.running;
}

WriteStep::~WriteStep() {
    auto& w = interruption::writes();
    std::lock_guard lock(w.mutex);
    if (--w.running == 0) w.idle.notify_all();
}

void RecordedTemporary::record(int dir, const std::filesystem::path::string_type& name) {
    forget();
    auto& w = interruption::writes();
    std::lock_guard lock(w.mutex);
    id_ = ++w.next_id;
    w.temporaries.emplace(id_, interruption::Recorded{dir, name});
}

void RecordedTemporary::forget() {
    if (id_ == 0) return;
    auto& w = interruption::writes();
    std::lock_guard lock(w.mutex);
    w.temporaries.erase(id_);
    id_ = 0;
}

void hold_for_test() {
    static const char* const marker = std::getenv("VESK_TEST_HOLD_WRITE");
    if (!marker || !*marker) return;
    if (std::FILE* made = std::fopen(marker, "wb")) std::fclose(made);
    const std::filesystem::path path(marker);
    std::error_code ec;
    while (!interruption::stopped.load() && std::filesystem::exists(path, ec))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace vesk::fs::native

namespace vesk::fs {

#ifdef _WIN32

namespace {

// Taken by the interruption, or by the end with the process's own status,
// whichever comes first, and never let go: the other waits for the end.
std::mutex& ending() {
    static std::mutex* taken = new std::mutex;
    return *taken;
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    ending().lock();
    native::interruption::stop_writes();
    // The code the system's own handler ends the process with.
    ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

}  // namespace

void end_cleanly_on_interrupt() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

void yield_to_interruption() { ending().lock(); }

#else

namespace {

// Sent by the end of the process to the thread that waits for the signals,
// which lets it end with its own status unless an interruption came first:
// that thread alone tells which came first. Blocked as the interruptions are.
int exit_asked_signal() { return SIGRTMAX - 2; }

struct SignalWaiter {
    pthread_t thread{};
    sigset_t interruptions{};
    std::atomic<bool> exit_asked{false};
    std::atomic<bool> exit_allowed{false};
};

// Set once the thread waits; never destroyed.
std::atomic<SignalWaiter*> signal_waiter{nullptr};

[[noreturn]] void end_by_interruption(int sig) {
    native::interruption::stop_writes();
    // Ends as the signal ends a process: the shell tells 128 + its number.
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

[[noreturn]] void wait_for_interrupt(SignalWaiter* waiter) {
    sigset_t waited = waiter->interruptions;
    sigaddset(&waited, exit_asked_signal());
    for (;;) {
        int sig = 0;
        if (::sigwait(&waited, &sig) != 0) continue;
        if (sig != exit_asked_signal()) end_by_interruption(sig);
        // Sent by another process: the end did not ask.
        if (!waiter->exit_asked.load()) continue;
        // An interruption sent before the end asked may still wait: the
        // system hands out a thread's own signals before the process's.
        const struct timespec now {};
        while ((sig = ::sigtimedwait(&waiter->interruptions, nullptr, &now)) < 0 && errno == EINTR) {
        }
        if (sig > 0) end_by_interruption(sig);
        waiter->exit_allowed.store(true);
        waiter->exit_allowed.notify_all();
    }
}

}  // namespace

int launcher_ended_signal() { return SIGRTMAX - 1; }

void end_cleanly_on_interrupt() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto* waiter = new SignalWaiter;
        sigemptyset(&waiter->interruptions);
        int taken = 0;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, launcher_ended_signal()}) {
            struct sigaction now {};
            if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
            sigaddset(&waiter->interruptions, sig);
            ++taken;
        }
        if (taken == 0) {
            delete waiter;
            return;
        }
        // Ours alone, whatever the caller ignored (an ignored signal may be
        // discarded, blocked or not).
        ::signal(exit_asked_signal(), SIG_DFL);
        sigset_t blocked = waiter->interruptions;
        sigaddset(&blocked, exit_asked_signal());
        // Blocked in this thread before any other starts, so in all of them:
        // the signals reach the one thread that waits for them, which may
        // take locks and wait for the writes, as a handler may not.
        sigset_t before;
        if (::pthread_sigmask(SIG_BLOCK, &blocked, &before) != 0) {
            delete waiter;
            return;
        }
        try {
            std::thread thread(wait_for_interrupt, waiter);
            waiter->thread = thread.native_handle();
            thread.detach();
            signal_waiter.store(waiter);
        } catch (const std::system_error&) {
            ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
            delete waiter;
        }
    });
}

void yield_to_interruption() {
    SignalWaiter* waiter = signal_waiter.load();
    if (!waiter) return;
    waiter->exit_asked.store(true);
    if (::pthread_kill(waiter->thread, exit_asked_signal()) != 0) return;
    // Never done where an interruption was taken: it ends the process.
    waiter->exit_allowed.wait(false);
}

#endif

}  // namespace vesk::fs
