#ifndef _WIN32

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iterator>

#include "platform.hpp"

extern char** environ;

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
constexpr int kPassed[] = {SIGINT, SIGTERM, SIGHUP};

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
    // The child starts with the mask we inherited; exec gives it the
    // default action for the signals handled here.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &original);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), nullptr, &attributes, child_argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        // A signal that came meanwhile acts on the launcher as it would have.
        for (std::size_t i = 0; i < std::size(kPassed); ++i) {
            ::sigaction(kPassed[i], &inherited[i], nullptr);
        }
        ::sigprocmask(SIG_SETMASK, &original, nullptr);
        error = os_error(rc);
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
