// The POSIX launcher; launcher_windows_test.cpp has the Windows one.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A stand-in `vesk` that writes each argument followed by a NUL byte, then
// its working directory, and ends with the code in STUB_CODE.
constexpr const char* kStub =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done\n"
    "printf 'argc=%s\\0' \"$#\"\n"
    "printf 'cwd=%s\\0' \"$(pwd -P)\"\n"
    "if [ -n \"$STUB_STDIN\" ]; then printf 'in=%s\\0' \"$(cat)\"; fi\n"
    "if [ -n \"$STUB_SIGNAL\" ]; then kill -\"$STUB_SIGNAL\" $$; fi\n"
    "exit \"${STUB_CODE:-0}\"\n";

struct Outcome {
    int code = -1;    // the exit code, or -1
    int signal = 0;   // the signal that ended the launcher, or 0
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("zindle-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "bin");
        fs::create_directories(dir_ / "elsewhere");
        // Any name for the launcher's own file.
        launcher_ = dir_ / "bin" / "some-launcher";
        fs::copy_file(ZINDLE_BIN, launcher_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write_stub() {
        fs::path stub = dir_ / "bin" / "vesk";
        std::ofstream(stub, std::ios::binary) << kStub;
        fs::permissions(stub, fs::perms::owner_all);
    }

    // Runs the launcher without a shell, in `cwd`, with extra environment
    // entries and optional standard input text.
    Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            const fs::path& cwd = {}, const std::string& input = {}, bool ignore_sigchld = false) {
        fs::path out = dir_ / "out", err = dir_ / "err", in = dir_ / "in";
        std::ofstream(in, std::ios::binary) << input;
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd_in = ::open(in.c_str(), O_RDONLY);
            int fd_out = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int fd_err = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd_in, 0);
            ::dup2(fd_out, 1);
            ::dup2(fd_err, 2);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
                ::_exit(99);
            }
            if (ignore_sigchld) {
                ::signal(SIGCHLD, SIG_IGN);
            }
            for (const auto& e : env) {
                ::putenv(const_cast<char*>(e.c_str()));
            }
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(launcher_.c_str()));
            for (const auto& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(launcher_.c_str(), argv.data());
            ::_exit(98);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        Outcome r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    static std::vector<std::string> fields(const std::string& out) {
        std::vector<std::string> result;
        std::size_t start = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] == '\0') {
                result.push_back(out.substr(start, i - start));
                start = i + 1;
            }
        }
        return result;
    }

    fs::path dir_;
    fs::path launcher_;
};

TEST_F(Launcher, ArgumentsArriveUnchanged) {
    write_stub();
    const std::vector<std::string> args = {"",
                                           "two words",
                                           "tab\there",
                                           "\"quoted\"",
                                           "back\\slash\\",
                                           "\\\\\"",
                                           "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
                                           "$HOME `x` *",
                                           "--config=a b",
                                           "line\nbreak",
                                           "\xFF\xFE not utf-8"};
    Outcome r = run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    auto got = fields(r.out);
    ASSERT_GE(got.size(), args.size() + 1);
    for (std::size_t i = 0; i < args.size(); ++i) {
        EXPECT_EQ(got[i], args[i]) << i;
    }
    EXPECT_EQ(got[args.size()], "argc=" + std::to_string(args.size()));
}

TEST_F(Launcher, NoArguments) {
    write_stub();
    Outcome r = run({});
    EXPECT_EQ(r.code, 0);
    auto got = fields(r.out);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "argc=0");
}

TEST_F(Launcher, ExitCodesPassThrough) {
    write_stub();
    for (int code : {0, 1, 2, 255}) {
        Outcome r = run({"check"}, {"STUB_CODE=" + std::to_string(code)});
        EXPECT_EQ(r.code, code);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Launcher, StartedWithSigchldIgnored) {
    write_stub();
    Outcome r = run({"a"}, {"STUB_CODE=2"}, {}, {}, true);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "");
}

// The launcher ends as vesk ended, by the same signal.
TEST_F(Launcher, ChildEndedBySignal) {
    write_stub();
    const std::pair<const char*, int> cases[] = {{"TERM", SIGTERM}, {"KILL", SIGKILL}, {"USR1", SIGUSR1}};
    for (const auto& [name, sig] : cases) {
        Outcome r = run({}, {std::string("STUB_SIGNAL=") + name});
        EXPECT_EQ(r.signal, sig) << name;
        EXPECT_EQ(r.code, -1) << name;
        EXPECT_EQ(r.err, "") << name;
    }
}

TEST_F(Launcher, KeepsWorkingDirectoryAndStreams) {
    write_stub();
    fs::path elsewhere = fs::canonical(dir_ / "elsewhere");
    Outcome r = run({"x"}, {"STUB_STDIN=1"}, elsewhere, "piped text");
    EXPECT_EQ(r.code, 0);
    auto got = fields(r.out);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2], "cwd=" + elsewhere.string());
    EXPECT_EQ(got[3], "in=piped text");
}

TEST_F(Launcher, MissingVesk) {
    Outcome r = run({"check"}, {}, dir_ / "elsewhere");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    fs::path self = fs::canonical(launcher_);
    EXPECT_EQ(r.err, "zindle: cannot run " + (self.parent_path() / "vesk").string() +
                         ": No such file or directory (os error 2)\n");
}

TEST_F(Launcher, VeskNotExecutable) {
    fs::path stub = dir_ / "bin" / "vesk";
    std::ofstream(stub) << kStub;
    fs::permissions(stub, fs::perms::owner_read | fs::perms::owner_write);
    Outcome r = run({});
    EXPECT_EQ(r.code, 1);
    fs::path self = fs::canonical(launcher_);
    EXPECT_EQ(r.err, "zindle: cannot run " + (self.parent_path() / "vesk").string() +
                         ": Permission denied (os error 13)\n");
}

}  // namespace

#endif
