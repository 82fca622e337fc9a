#ifndef _WIN32

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <iterator>

#include "platform.hpp"

namespace zindle {

namespace {

std::string os_error(int code) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = strerror_r(code, buffer, sizeof buffer);
#else
    const char* text = strerror_r(code, buffer, sizeof buffer) == 0 ? buffer : "Unknown error";
#endif
    return std::string(text) + " (os error " + std::to_string(code) + ")";
}

// The signals that end a run.
constexpr int kPassed[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

#ifdef __linux__
// What the system sends vesk when the launcher ends, which vesk takes as an
// interruption: a real-time signal of the launcher's own, none of those that
// its caller may have ignored to mean something to the launcher.
int parent_ended_signal() { return SIGRTMAX - 1; }
#endif

std::atomic<pid_t> child{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void forward_to_child(int sig) {
    int saved = errno;
    pid_t pid = child.load();
    if (pid > 0) {
        ::kill(pid, sig);
    }
    errno = saved;
}

// Ends the launcher as the child ended: by the same signal, with its
// default action (without a core file of the launcher's own); by the
// shells' code for it should the signal not end a process.
[[noreturn]] void end_by_signal(int sig) {
    struct rlimit no_core {};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void close_both(const int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
}

// Starts `program` with `argv` and gives its id, or -1 with `error` set.
// Called with the passed signals blocked; the child gets the default action
// for those in `handled` (a handler of ours would swallow one that comes
// before the exec) and then `mask`. On Linux the child is sent the
// parent-ended signal when the launcher ends, however it ends, so that
// vesk's own interruption handling runs and a write in progress leaves
// nothing behind; its default action and unblocked, whatever the launcher
// inherited, so that it ends a child that has not taken it over yet.
pid_t start_child(const char* program, char* const argv[], sigset_t mask, const sigset_t& handled,
                  std::string& error) {
    // A failed exec sends its errno through the pipe; a successful one
    // closes it unwritten.
    int report[2];
    if (::pipe(report) != 0) {
        error = os_error(errno);
        return -1;
    }
    if (::fcntl(report[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(report[1], F_SETFD, FD_CLOEXEC) != 0) {
        error = os_error(errno);
        close_both(report);
        return -1;
    }
    [[maybe_unused]] const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = os_error(errno);
        close_both(report);
        return -1;
    }
    if (pid == 0) {
        ::close(report[0]);
        for (int sig : kPassed) {
            if (sigismember(&handled, sig)) {
                ::signal(sig, SIG_DFL);
            }
        }
#ifdef __linux__
        const int ended = parent_ended_signal();
        ::signal(ended, SIG_DFL);
        sigdelset(&mask, ended);
        ::prctl(PR_SET_PDEATHSIG, ended);
        // The launcher may have ended before the request was made.
        if (::getppid() != parent) {
            ::_exit(128 + ended);
        }
#endif
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        ::execv(program, argv);
        const int code = errno;
        while (::write(report[1], &code, sizeof code) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    ::close(report[1]);
    int code = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof code)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        error = os_error(code);
        return -1;
    }
    return pid;
}

}  // namespace

std::optional<NativeString> executable_path(std::string& error) {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            error = os_error(errno);
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

NativeString executable_suffix() { return ""; }

bool is_separator(char c) { return c == '/'; }

std::string display(const NativeString& path) { return path; }

std::optional<int> run_and_wait(const NativeString& program, const std::vector<NativeString>& args,
                                std::string& error) {
    std::vector<char*> child_argv;
    child_argv.reserve(args.size() + 2);
    child_argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) {
        child_argv.push_back(const_cast<char*>(arg.c_str()));
    }
    child_argv.push_back(nullptr);

    // An ignored SIGCHLD (inherited from whoever started us) would let the
    // system reap the child on its own and make the wait below fail.
    ::signal(SIGCHLD, SIG_DFL);

    // The signals that end a run are passed on to the child. They are
    // blocked from before the child starts until the handlers know it, so
    // none that comes in between is lost. One that we inherited ignored
    // (nohup) stays ignored: the child inherits it so and nothing is passed.
    sigset_t passed;
    sigemptyset(&passed);
    struct sigaction inherited[std::size(kPassed)] = {};
    for (std::size_t i = 0; i < std::size(kPassed); ++i) {
        ::sigaction(kPassed[i], nullptr, &inherited[i]);
        if (inherited[i].sa_handler != SIG_IGN) {
            sigaddset(&passed, kPassed[i]);
        }
    }
    sigset_t original;
    ::sigprocmask(SIG_BLOCK, &passed, &original);
    struct sigaction forward {};
    forward.sa_handler = forward_to_child;
    forward.sa_mask = passed;
    for (int sig : kPassed) {
        if (sigismember(&passed, sig)) {
            ::sigaction(sig, &forward, nullptr);
        }
    }
    // The child starts with the mask we inherited.
    const pid_t pid = start_child(program.c_str(), child_argv.data(), original, passed, error);
    if (pid < 0) {
        // A signal that came meanwhile acts on the launcher as it would have.
        for (std::size_t i = 0; i < std::size(kPassed); ++i) {
            ::sigaction(kPassed[i], &inherited[i], nullptr);
        }
        ::sigprocmask(SIG_SETMASK, &original, nullptr);
        return std::nullopt;
    }
    child.store(pid);
    ::sigprocmask(SIG_SETMASK, &original, nullptr);

    // Waits for the end without reaping the child, so that a signal passed
    // on meanwhile never reaches a process that took over its id.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            error = os_error(errno);
            return std::nullopt;
        }
    }
    ::sigprocmask(SIG_BLOCK, &passed, nullptr);
    child.store(0);
    int status = 0;
    while (::waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR) {
            error = os_error(errno);
            return std::nullopt;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        end_by_signal(WTERMSIG(status));
    }
    error = os_error(ECHILD);
    return std::nullopt;
}

void write_error(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace zindle

int main(int argc, char** argv) {
    std::vector<zindle::NativeString> args(argv, argv + argc);
    return zindle::launch(args);
}

#endif
