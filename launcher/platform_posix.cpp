#ifndef _WIN32

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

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

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, child_argv.data(), environ);
    if (rc != 0) {
        error = os_error(rc);
        return std::nullopt;
    }
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid) {
            break;
        }
        if (errno != EINTR) {
            error = os_error(errno);
            return std::nullopt;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        // The shells' convention for a child ended by a signal.
        return 128 + WTERMSIG(status);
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
