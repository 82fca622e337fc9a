/*
 * Starts a child process with its three standard streams on pipes, feeds it the given input,
 * collects both outputs until they end, then waits for it and reports the exit status. The same
 * function has two bodies behind a platform switch: on Windows two threads drain the outputs while
 * the caller writes the input, and on POSIX one poll loop does all three transfers. Reading goes
 * on during writing because a child blocked on a full output pipe stops taking input, and both
 * sides would then wait forever. A program that cannot be started is reported in the result's
 * error text.
 */
#pragma once
// Runs a program with the given standard input and captures its standard
// output, standard error and exit code. Header-only, for the test programs.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#endif

namespace vesk::test {

struct ProcessResult {
    // Stays -1 when the pipes or the process could not be created; a failed exec on POSIX leaves
    // 127 here together with `error`.
    int exit_code = -1;  // the exit status; 128 + signal number when killed by a signal
    std::string out;
    std::string err;
    std::string error;  // non-empty when the program could not be started
};

struct ProcessOptions {
    std::string input;                               // written to standard input, which is then closed
    std::optional<std::filesystem::path> directory;  // working folder of the child
    // POSIX only: standard input stays open after `input` until the child has
    // closed its output, as a client that does not hang up; a child still
    // running after `kill_after_ms` (0: never) is killed.
    bool keep_input_open = false;
    int kill_after_ms = 0;
};

#ifdef _WIN32

namespace detail {

// Quotes one argument the way the C runtime splits a command line.
inline std::wstring quote_argument(const std::wstring& arg) {
    // Backslashes alone need no quoting, as they are special only before a quote: `C:\a\b` passes
    // unchanged. An empty argument must become `""` or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    // Each turn takes a run of backslashes and the character after it; the loop ends inside, when
    // a run reaches the end of the argument.
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            // The closing quote follows this run, so it is doubled to keep that quote a delimiter:
            // `a b\` becomes `"a b\\"`.
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Doubled for the run itself, plus one to escape the quote: one backslash and a quote
            // become three backslashes and a quote.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(arg[i]);
    }
    out.push_back(L'"');
    return out;
}

inline std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    // The first call only measures. The length is passed explicitly, so no terminator is counted
    // in `n`.
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Reads until the pipe breaks, which happens once every write end is closed, the parent's own
// copies included.
inline void drain(HANDLE handle, std::string& into) {
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

}  // namespace detail

inline ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {}) {
    ProcessResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
    if (!CreatePipe(&in_read, &in_write, &inherit, 0) || !CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !CreatePipe(&err_read, &err_write, &inherit, 0)) {
        result.error = "cannot create pipes";
        return result;
    }
    // The parent's ends must not be inherited: a child holding `in_write` would keep its own
    // standard input from ever ending.
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

    std::wstring command_line;
    for (const auto& arg : argv) {
        if (!command_line.empty()) command_line.push_back(L' ');
        command_line += detail::quote_argument(detail::widen(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_read;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION info{};
    std::wstring directory = options.directory ? options.directory->wstring() : std::wstring();
    // Wine, on a loaded machine, now and then fails to start a process that
    // starts the next time: a few tries before the test is told.
    BOOL started = FALSE;
    // Saved right after the failed call, since later system calls may overwrite the last error.
    DWORD start_error = 0;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) Sleep(200);
        // With no application name given, the program is the first token of the command line. The
        // call may modify that buffer, hence the non-const `data()`.
        started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 directory.empty() ? nullptr : directory.c_str(), &startup, &info);
        if (!started) start_error = GetLastError();
    }
    CloseHandle(in_read);
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!started) {
        CloseHandle(in_write);
        CloseHandle(out_read);
        CloseHandle(err_read);
        result.error = "cannot start " + (argv.empty() ? std::string() : argv.front()) + " (error " +
                       std::to_string(start_error) + ")";
        return result;
    }
    // Both readers run before any input is written. Each fills its own string, which must not be
    // read until the joins below.
    std::thread out_reader([&] { detail::drain(out_read, result.out); });
    std::thread err_reader([&] { detail::drain(err_read, result.err); });
    std::size_t written = 0;
    while (written < options.input.size()) {
        DWORD n = 0;
        auto chunk = static_cast<DWORD>(std::min<std::size_t>(options.input.size() - written, 65536));
        // A failed write means the child no longer takes input; its output and exit code still
        // tell the result.
        if (!WriteFile(in_write, options.input.data() + written, chunk, &n, nullptr)) break;
        written += n;
    }
    // This gives the child its end of input, so it must precede the joins: a child reading to the
    // end would otherwise never close its outputs.
    CloseHandle(in_write);
    out_reader.join();
    err_reader.join();
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    result.exit_code = static_cast<int>(code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    CloseHandle(out_read);
    CloseHandle(err_read);
    return result;
}

#else

inline ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {}) {
    ProcessResult result;
    if (argv.empty()) {
        result.error = "no program given";
        return result;
    }
    // A child that exits before reading its input must not kill the caller.
    signal(SIGPIPE, SIG_IGN);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        result.error = "cannot create pipes";
        return result;
    }
    // The pointers refer to the strings in `argv`. This array and `directory` are built before the
    // fork because the child must not allocate memory.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::string directory = options.directory ? options.directory->string() : std::string();

    pid_t pid = fork();
    if (pid < 0) {
        result.error = "cannot fork";
        return result;
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec.
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The originals go once they are duplicated; a leftover `in_pipe[1]` would keep the
        // child's input open.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);
        // There is no PATH search, and a relative program path is resolved from the new working
        // folder.
        execv(args[0], args.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A write then takes only what fits and returns, leaving the loop free to read output.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

    int in_fd = in_pipe[1];
    std::size_t written = 0;
    if (options.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out_pipe[0], err_fd = err_pipe[0];
    int held_fd = -1;  // input written, kept open
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.kill_after_ms);
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        int wait_ms = -1;
        if (options.kill_after_ms > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                kill(pid, SIGKILL);
                wait_ms = 1000;
            } else {
                // Recomputed on each pass: with a limit of 500 and 200 ms gone, poll waits at most
                // 300.
                wait_ms = static_cast<int>(left.count());
            }
        }
        int ready = poll(fds, static_cast<nfds_t>(n), wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // Hang-ups and errors count too, so the read or write below meets them.
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == in_fd) {
                ssize_t w = write(fd, options.input.data() + written, options.input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // A lasting error, such as the child having closed its input, counts as everything
                // written, so that the branch below retires the descriptor.
                if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
                if (written >= options.input.size()) {
                    if (options.keep_input_open) held_fd = in_fd;
                    else close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            ssize_t r = read(fd, buffer, sizeof buffer);
            if (r > 0) {
                (fd == out_fd ? result.out : result.err).append(buffer, static_cast<std::size_t>(r));
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                close(fd);
                (fd == out_fd ? out_fd : err_fd) = -1;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Held until the child has ended, so that it never sees end of input from here.
    if (held_fd >= 0) close(held_fd);
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = 128 + WTERMSIG(status);
    // A child that fails before exec prints nothing, so a 127 with any output is taken as the
    // program's own status.
    if (result.exit_code == 127 && result.out.empty() && result.err.empty())
        result.error = "cannot start " + argv.front();
    return result;
}

#endif

}  // namespace vesk::test
