// A signal to the launcher while the real vesk is in the middle of its
// writes (a cancelled CI job stopping its main process, a parent killing its
// child): vesk gets it too, the launcher waits for it and ends as it ended,
// and nothing is left running or half written. A launcher killed outright
// takes vesk with it, as cleanly.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/held_module.hpp"
#include "support/temp_tree.hpp"

extern char** environ;

namespace launcher_signals_test {
namespace {

namespace sfs = std::filesystem;
using Files = std::map<std::string, std::string>;

std::string slurp(const sfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Files files_below(const sfs::path& root) {
    Files out;
    for (const auto& entry : sfs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) out[entry.path().lexically_relative(root).generic_string()] = slurp(entry.path());
    return out;
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = slurp("/proc/" + name + "/stat");
        // "PID (NAME) STATE PPID ...": the name may hold anything but ends
        // at the last parenthesis.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        if (rest >> state >> ppid && ppid == parent) out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    ::closedir(proc);
    return out;
}

bool running(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    // A process that ended but is not reaped yet is no longer running.
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close + 1, 3, " Z ") != 0;
}

class LauncherSignals : public ::testing::Test {
protected:
    void SetUp() override {
        vesk::test::write_module_of_three_views(tree_);
        // The launcher beside a `vesk` that is the real one.
        sfs::create_directories(tree_ / "bin");
        sfs::copy_file(ZINDLE_BIN, tree_ / "bin/zindle");
        sfs::create_symlink(VESK_BIN, tree_ / "bin/vesk");
    }
    void TearDown() override {
        // Whatever a failed test left behind.
        for (pid_t pid : left_) ::kill(pid, SIGKILL);
        if (launcher_ > 0) {
            ::kill(launcher_, SIGKILL);
            ::waitpid(launcher_, nullptr, 0);
        }
    }

    // Starts `zindle check --fix` with the write hold, the default action for
    // the signals but `ignored`, no signal blocked and no core file.
    void start(const std::vector<int>& ignored = {}) {
        const std::string zindle = (tree_ / "bin/zindle").string(), dir = tree_.root().string(),
                          log = (tree_ / "log").string();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("XDG_CACHE_HOME=" + (tree_ / "cache").string());
        env.push_back("VESK_TEST_HOLD_WRITE=" + marker().string());
        std::vector<std::string> args = {zindle, "check", "--fix", "--select", "XML002", "m"};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        launcher_ = ::fork();
        if (launcher_ == 0) {
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) ::signal(sig, SIG_DFL);
            for (int sig : ignored) ::signal(sig, SIG_IGN);
            const struct rlimit no_core {};
            ::setrlimit(RLIMIT_CORE, &no_core);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            if (::chdir(dir.c_str()) != 0) ::_exit(127);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ASSERT_GT(launcher_, 0);
    }

    sfs::path marker() const { return tree_ / "held"; }

    // Waits until vesk holds a write; false when the launcher ended first or
    // a minute went by.
    bool held() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            if (sfs::exists(marker())) return true;
            int status = 0;
            if (::waitpid(launcher_, &status, WNOHANG) == launcher_) {
                status_ = status;
                launcher_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // The launcher's status once it ended; none after a minute.
    std::optional<int> ended() {
        if (status_) return status_;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(launcher_, &status, WNOHANG) == launcher_) {
                launcher_ = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }

    // Waits until `pid`, no child of ours, ended; false after a minute.
    static bool gone(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (running(pid)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        for (const auto& entry : sfs::recursive_directory_iterator(tree_.root()))
            if (entry.path().filename().string().find(".vesk-") != std::string::npos)
                out.push_back(entry.path().lexically_relative(tree_.root()).generic_string());
        return out;
    }

    vesk::test::TempTree tree_;
    pid_t launcher_ = -1;
    std::optional<int> status_;
    std::vector<pid_t> left_;
};

// Every signal that a process may ignore.
std::vector<int> every_signal() {
    std::vector<int> out;
    for (int sig = 1; sig <= SIGRTMAX; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) out.push_back(sig);
    return out;
}

TEST_F(LauncherSignals, SignalReachesVeskAndTheLauncherEndsAsItEnded) {
    const Files before = files_below(tree_ / "m");
    const std::vector<int> passed = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};
    // SIGKILL cannot be passed on: the launcher ends at once and the system
    // sends vesk the signal that it asked for before vesk started, whatever
    // the launcher's caller ignored (a job runner that ignores SIGTERM).
    const struct {
        const char* name;
        int sig;
        bool waits;
        std::vector<int> ignored;
    } cases[] = {{"SIGINT", SIGINT, true, {}},
                 {"SIGTERM", SIGTERM, true, {}},
                 {"SIGHUP", SIGHUP, true, {}},
                 {"SIGQUIT", SIGQUIT, true, {}},
                 {"SIGUSR1", SIGUSR1, true, {}},
                 {"SIGUSR2", SIGUSR2, true, {}},
                 {"SIGKILL", SIGKILL, false, {}},
                 {"SIGKILL, SIGTERM ignored", SIGKILL, false, {SIGTERM}},
                 {"SIGKILL, the passed signals ignored", SIGKILL, false, passed},
                 {"SIGKILL, every signal ignored", SIGKILL, false, every_signal()}};
    for (const auto& [name, sig, waits, ignored] : cases) {
        SCOPED_TRACE(name);
        start(ignored);
        ASSERT_TRUE(held()) << slurp(tree_ / "log");
        const std::vector<pid_t> vesk = children_of(launcher_);
        ASSERT_EQ(vesk.size(), 1u);
        left_ = vesk;
        ::kill(launcher_, sig);
        const auto status = ended();
        ASSERT_TRUE(status) << "the launcher did not end";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << "status " << *status;
        if (waits) {
            EXPECT_FALSE(running(vesk[0])) << "vesk goes on after the launcher ended";
        } else {
            EXPECT_TRUE(gone(vesk[0])) << "vesk outlives the launcher";
        }
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        // Stops a vesk left behind before the files are compared.
        for (pid_t pid : left_) ::kill(pid, SIGKILL);
        for (int i = 0; i < 5000 && running(vesk[0]); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        left_.clear();
        sfs::remove(marker());
        for (const auto& rest : temporaries()) sfs::remove(tree_ / rest);
        EXPECT_EQ(files_below(tree_ / "m"), before);
        status_.reset();
    }
}

// Started with SIGHUP ignored (nohup): vesk keeps it ignored, even sent to
// it directly, the launcher passes none on, and the run writes all files.
TEST_F(LauncherSignals, IgnoredSignalStaysIgnored) {
    start({SIGHUP});
    ASSERT_TRUE(held()) << slurp(tree_ / "log");
    const std::vector<pid_t> vesk = children_of(launcher_);
    ASSERT_EQ(vesk.size(), 1u);
    left_ = vesk;
    ::kill(launcher_, SIGHUP);
    ::kill(vesk[0], SIGHUP);
    int holds = 1;
    for (; holds < 10; ++holds) {
        sfs::remove(marker());
        if (!held()) break;
    }
    const auto status = ended();
    ASSERT_TRUE(status) << slurp(tree_ / "log");
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n" << slurp(tree_ / "log");
    EXPECT_EQ(holds, 3);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(slurp(tree_ / ("m/views/v" + std::to_string(i) + ".xml")).rfind("<?xml version=", 0), 0u) << i;
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace launcher_signals_test

#endif
