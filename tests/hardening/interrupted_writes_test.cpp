// A command that writes files, interrupted in the middle of its writes
// (Ctrl-C, a cancelled CI job, a closed terminal): the test hook
// VESK_TEST_HOLD_WRITE holds each replacement, its temporary file written,
// until the test lets it go or sends the signal. The run must end by that
// signal, leave no temporary file, and leave each file as it was or as the
// whole run writes it. A run interrupted while it works ends by the signal
// too, however it gets to its end meanwhile.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <dirent.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.hpp"
#include "server/uri.hpp"
#include "support/lsp_frames.hpp"
#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

extern char** environ;

namespace interrupted_writes_test {
namespace {

namespace sfs = std::filesystem;
using Files = std::map<std::string, std::string>;

// A module with work for every writer: six views without the XML header
// (XML002), one of them not indented (format) and with a `<tree>` (the
// upgrade to 18.0), a description (readme) and an external dependency
// (requirements).
void write_module(const vesk::test::TempTree& tree, const std::string& at) {
    std::string data;
    for (int i = 1; i <= 6; ++i) {
        const std::string name = "views/v" + std::to_string(i) + ".xml";
        data += "'" + name + "', ";
        tree.write(at + "/m/" + name, i == 1 ? "<odoo>\n<record id=\"v1\" model=\"ir.ui.view\">\n"
                                               "<field name=\"arch\" type=\"xml\"><tree><field name=\"name\"/></tree>"
                                               "</field>\n</record>\n</odoo>\n"
                                             : "<odoo>\n    <record id=\"v" + std::to_string(i) +
                                                   "\" model=\"ir.ui.view\">\n        <field name=\"name\">v</field>\n"
                                                   "    </record>\n</odoo>\n");
    }
    tree.write(at + "/m/__manifest__.py", "{'name': 'M', 'version': '17.0.1.0.0', 'license': 'LGPL-3', "
                                          "'depends': ['base'], 'data': [" + data + "], "
                                          "'external_dependencies': {'python': ['requests']}}\n");
    tree.write(at + "/m/__init__.py", "");
    tree.write(at + "/m/readme/DESCRIPTION.md", "A module.\n");
}

Files files_below(const sfs::path& root) {
    Files out;
    for (const auto& entry : sfs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            out[entry.path().lexically_relative(root).generic_string()] = vesk::fs::read_file(entry.path()).value_or("");
    return out;
}

std::vector<std::string> temporaries_below(const sfs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : sfs::recursive_directory_iterator(root))
        if (entry.path().filename().string().find(".vesk-") != std::string::npos)
            out.push_back(entry.path().lexically_relative(root).generic_string());
    return out;
}

struct Writer {
    const char* name;
    std::vector<std::string> args;
    std::string input;  // standard input, kept open while the run lasts
    int signal;
    int released;  // holds let go before the signal: the files written by then
};

std::string mcp_fix() {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"fix",)"
           R"("arguments":{"paths":["m"],"select":["XML002"]}}})"
           "\n";
}

std::vector<Writer> writers() {
    const std::vector<std::string> fix = {"check", "--fix", "--select", "XML002", "m"};
    return {
        {"check --fix, SIGINT", fix, "", SIGINT, 2},
        {"check --fix, SIGTERM", fix, "", SIGTERM, 2},
        {"check --fix, SIGHUP", fix, "", SIGHUP, 2},
        {"check --fix, at its first write", fix, "", SIGTERM, 0},
        // What the system sends when the launcher that started vesk ended.
        {"check --fix, the launcher's end", fix, "", vesk::fs::launcher_ended_signal(), 2},
        {"format", {"format", "m"}, "", SIGINT, 0},
        {"readme", {"readme", "m"}, "", SIGTERM, 1},
        {"requirements", {"requirements", "."}, "", SIGHUP, 0},
        {"upgrade-check --fix", {"upgrade-check", "--target", "18.0", "--fix", "m"}, "", SIGTERM, 0},
        {"MCP fix", {"mcp"}, mcp_fix(), SIGINT, 3},
    };
}

struct Child {
    pid_t pid = -1;
    int input = -1;
    std::optional<int> status;  // once it ended
};

// Starts vesk in `folder`, with the default action for the signals (a
// test runner may have ignored some) but `ignored`, and the environment
// given on top of this one's; its output goes to `log`.
Child start(const std::vector<std::string>& args, const sfs::path& folder, const std::vector<std::string>& extra,
            const std::string& input, const sfs::path& log, int ignored = 0) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& given : extra)
            if (entry.compare(0, given.find('=') + 1, given, 0, given.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {VESK_BIN};
    all.insert(all.end(), args.begin(), args.end());
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string dir = folder.string(), out = log.string();
    const int ended_signal = vesk::fs::launcher_ended_signal();
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, ended_signal})
            ::signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
        const struct rlimit no_core {};
        ::setrlimit(RLIMIT_CORE, &no_core);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(pipe_fds[0], 0);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipe_fds[0]);
    child.input = pipe_fds[1];
    if (!input.empty()) (void)!::write(child.input, input.data(), input.size());
    return child;
}

// Waits for the held write's marker; false when the run ended or a minute
// went by first.
bool held(Child& child, const sfs::path& marker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (sfs::exists(marker)) return true;
        int status = 0;
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
            child.status = status;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The run's status once it ended; killed and none after a minute.
std::optional<int> ended(Child& child) {
    if (child.status) return child.status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, &status, 0);
    return std::nullopt;
}

TEST(InterruptedWrites, EndBySignalWithEachFileWholeAndNoTemporaryLeft) {
    for (const auto& writer : writers()) {
        SCOPED_TRACE(writer.name);
        vesk::test::TempTree tree;
        write_module(tree, "whole");
        write_module(tree, "cut");
        const std::vector<std::string> env = {"XDG_CACHE_HOME=" + (tree / "cache").string()};
        const Files before = files_below(tree / "cut");

        // What the whole run writes.
        Child whole = start(writer.args, tree / "whole", env, writer.input, tree / "whole.log");
        ASSERT_GT(whole.pid, 0);
        ::close(whole.input);  // the server answers, then ends with its input
        auto whole_status = ended(whole);
        ASSERT_TRUE(whole_status && WIFEXITED(*whole_status)) << vesk::fs::read_file(tree / "whole.log").value_or("");
        const Files after = files_below(tree / "whole");
        ASSERT_NE(after, before) << "the command writes nothing here";

        const auto marker = tree / "held";
        auto hold = env;
        hold.push_back("VESK_TEST_HOLD_WRITE=" + marker.string());
        Child cut = start(writer.args, tree / "cut", hold, writer.input, tree / "cut.log");
        ASSERT_GT(cut.pid, 0);
        bool holding = held(cut, marker);
        for (int i = 0; holding && i < writer.released; ++i) {
            sfs::remove(marker);
            holding = held(cut, marker);
        }
        if (holding) ::kill(cut.pid, writer.signal);
        auto status = ended(cut);
        ::close(cut.input);
        const std::string log = vesk::fs::read_file(tree / "cut.log").value_or("");
        ASSERT_TRUE(holding) << "the run wrote without the hold\n" << log;
        ASSERT_TRUE(status) << "the run did not end at the signal\n" << log;
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == writer.signal)
            << "status " << *status << "\n" << log;
        EXPECT_EQ(temporaries_below(tree.root()), std::vector<std::string>{});
        // The write that the stop refused is no error of its file.
        EXPECT_EQ(log.find("cannot write"), std::string::npos) << log;
        EXPECT_EQ(log.find("Interrupted system call"), std::string::npos) << log;

        const Files now = files_below(tree / "cut");
        int written = 0;
        for (const auto& [rel, text] : now) {
            if (rel.find(".vesk-") != std::string::npos) continue;  // told above
            const auto was = before.find(rel);
            const auto whole_text = after.find(rel);
            const bool original = was != before.end() && was->second == text;
            const bool done = whole_text != after.end() && whole_text->second == text;
            EXPECT_TRUE(original || done) << rel << " is neither as it was nor as the whole run writes it:\n" << text;
            if (done && !original) ++written;
        }
        for (const auto& [rel, text] : before)
            EXPECT_TRUE(now.count(rel) || !after.count(rel)) << rel << " is gone";
        EXPECT_EQ(written, writer.released);
    }
}

// The held write goes on once the signal came, and the stop refuses its
// next step while the run is ending: nothing is said about that write (the
// run ends by its signal). The end races with the refused write, so the
// stop is made at the same place many times.
TEST(InterruptedWrites, WriteRefusedByTheStopIsNoError) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        vesk::test::TempTree tree;
        write_module(tree, "w");
        const auto marker = tree / "held";
        Child run = start({"check", "--fix", "--select", "XML002", "m"}, tree / "w",
                          {"XDG_CACHE_HOME=" + (tree / "cache").string(), "VESK_TEST_HOLD_WRITE=" + marker.string()},
                          "", tree / "w.log");
        ASSERT_GT(run.pid, 0);
        bool holding = held(run, marker);
        if (holding) {
            sfs::remove(marker);  // the first file is written, the second held
            holding = held(run, marker);
        }
        if (holding) ::kill(run.pid, SIGTERM);
        auto status = ended(run);
        ::close(run.input);
        const std::string log = vesk::fs::read_file(tree / "w.log").value_or("");
        ASSERT_TRUE(holding) << log;
        ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << log;
        ASSERT_EQ(log.find("cannot write"), std::string::npos) << log;
        ASSERT_EQ(log.find("Interrupted system call"), std::string::npos) << log;
    }
}

// A signal ignored when the run starts (nohup, a background job) stays
// ignored: the run writes all its files and ends as usual.
TEST(InterruptedWrites, SignalIgnoredFromTheStartStaysIgnored) {
    vesk::test::TempTree tree;
    write_module(tree, "w");
    const Files before = files_below(tree / "w");
    const auto marker = tree / "held";
    Child run = start({"check", "--fix", "--select", "XML002", "m"}, tree / "w",
                      {"XDG_CACHE_HOME=" + (tree / "cache").string(), "VESK_TEST_HOLD_WRITE=" + marker.string()}, "",
                      tree / "w.log", SIGHUP);
    ASSERT_GT(run.pid, 0);
    ASSERT_TRUE(held(run, marker));
    ::kill(run.pid, SIGHUP);
    int holds = 1;
    for (; holds < 20; ++holds) {
        sfs::remove(marker);
        if (!held(run, marker)) break;
    }
    auto status = ended(run);
    ::close(run.input);
    const std::string log = vesk::fs::read_file(tree / "w.log").value_or("");
    ASSERT_TRUE(status) << log;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n" << log;
    EXPECT_EQ(holds, 6);
    const Files after = files_below(tree / "w");
    for (int i = 1; i <= 6; ++i) {
        const std::string rel = "m/views/v" + std::to_string(i) + ".xml";
        EXPECT_EQ(after.at(rel), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n" + before.at(rel));
    }
    EXPECT_EQ(temporaries_below(tree.root()), std::vector<std::string>{});
}

#ifdef __linux__

// The thread of `pid` that waits for the signals, in sigtimedwait; 0 when
// none shows within a minute.
pid_t signal_thread(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    const std::string waiting = std::to_string(SYS_rt_sigtimedwait) + " ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (DIR* dir = ::opendir(tasks.c_str())) {
            pid_t found = 0;
            while (dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(pid)) continue;
                const auto call = vesk::fs::read_file(tasks + "/" + name + "/syscall").value_or("");
                if (call.rfind(waiting, 0) == 0) found = static_cast<pid_t>(std::stol(name));
            }
            ::closedir(dir);
            if (found) return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

// One thread of a child held stopped while the others run, as a core too
// busy to run it leaves it: the signal thread that has not yet taken the
// signal sent.
class StoppedThread {
public:
    explicit StoppedThread(pid_t tid) : tid_(tid) {
        if (::ptrace(PTRACE_SEIZE, tid_, nullptr, nullptr) != 0) return;
        int status = 0;
        if (::ptrace(PTRACE_INTERRUPT, tid_, nullptr, nullptr) == 0 && ::waitpid(tid_, &status, __WALL) == tid_ &&
            WIFSTOPPED(status)) {
            stopped_ = true;
            return;
        }
        ::ptrace(PTRACE_DETACH, tid_, nullptr, nullptr);
    }
    StoppedThread(const StoppedThread&) = delete;
    StoppedThread& operator=(const StoppedThread&) = delete;
    ~StoppedThread() { resume(); }

    bool stopped() const { return stopped_; }

    // Whether the thread ended (its process did) within `wait`.
    bool ended_within(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (stopped_ && !ended_) {
            int status = 0;
            if (::waitpid(tid_, &status, __WALL | WNOHANG) == tid_ && (WIFEXITED(status) || WIFSIGNALED(status)))
                ended_ = true;
            else if (std::chrono::steady_clock::now() >= deadline)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return ended_;
    }

    // Lets it run on; an ended one is reaped, so that its process's end is
    // told.
    void resume() {
        if (!stopped_) return;
        stopped_ = false;
        if (ended_ || ::ptrace(PTRACE_DETACH, tid_, nullptr, nullptr) == 0) return;
        int status = 0;
        while (::waitpid(tid_, &status, __WALL) == tid_ && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        }
    }

private:
    pid_t tid_;
    bool stopped_ = false;
    bool ended_ = false;
};

// The language server's requests up to a fix-all of the module's first view.
std::string lsp_fix_all(const sfs::path& module) {
    const sfs::path view = module / "views/v1.xml";
    const std::string uri = vesk::server::path_to_uri(view);
    return vesk::test::frame(vesk::test::request(1, "initialize",
                                                 {{"processId", nullptr},
                                                  {"rootUri", vesk::server::path_to_uri(module)},
                                                  {"capabilities", nlohmann::json::object()}})) +
           vesk::test::frame(vesk::test::notification("initialized", nlohmann::json::object())) +
           vesk::test::frame(vesk::test::notification(
               "textDocument/didOpen",
               {{"textDocument",
                 {{"uri", uri}, {"languageId", "xml"}, {"version", 1}, {"text", *vesk::fs::read_file(view)}}}})) +
           vesk::test::frame(vesk::test::request(
               2, "textDocument/codeAction",
               {{"textDocument", {{"uri", uri}}},
                {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}},
                {"context", {{"diagnostics", nlohmann::json::array()}, {"only", {"source.fixAll.vesk"}}}}}));
}

// A run given a signal while it works: once the signal came it ends by it,
// whatever it does after (a check that gets to its end, a server whose
// request is done and whose input then ends). The thread that takes the
// signals is held stopped meanwhile, so that the run gets to its end before
// the signal is even taken (as on a busy core); it ends by the signal all
// the same.
TEST(InterruptedWrites, BusyRunEndsByTheSignalThatCameBeforeItsEnd) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string answer;  // the server's answer to the request it is given
    } runs[] = {
        {"server", {"server"}, "\"id\":2"},
        {"mcp", {"mcp"}, "\"id\":1"},
        {"check", {"check", "--select", "XML002", "m"}, ""},
    };
    for (const auto& [name, args, answer] : runs) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) {
            SCOPED_TRACE(std::string(name) + ", " + sigabbrev_np(sig));
            vesk::test::TempTree tree;
            write_module(tree, "w");
            Child run = start(args, tree / "w", {"XDG_CACHE_HOME=" + (tree / "cache").string()}, "", tree / "w.log");
            ASSERT_GT(run.pid, 0);
            const pid_t waiter = signal_thread(run.pid);
            if (!waiter) {
                ::kill(run.pid, SIGKILL);
                ended(run);
            }
            ASSERT_NE(waiter, 0) << "no thread waits for the signals";
            StoppedThread held(waiter);
            if (!held.stopped()) {
                ::kill(run.pid, SIGKILL);
                ended(run);
                GTEST_SKIP() << "a thread of a child cannot be traced here";
            }
            const std::string request =
                answer.empty() ? "" : args[0] == "server" ? lsp_fix_all(tree / "w/m") : mcp_fix();
            (void)!::write(run.input, request.data(), request.size());
            ::kill(run.pid, sig);
            // The request is answered, then the input ends.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (vesk::fs::read_file(tree / "w.log").value_or("").find(answer) == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ::close(run.input);
            const bool ended_first = held.ended_within(std::chrono::milliseconds(300));
            held.resume();
            auto status = ended(run);
            const std::string log = vesk::fs::read_file(tree / "w.log").value_or("");
            ASSERT_NE(log.find(answer), std::string::npos) << "the request was not answered\n" << log;
            EXPECT_FALSE(ended_first) << "the run ended before it took the signal";
            ASSERT_TRUE(status) << log;
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << "status " << *status << "\n" << log;
        }
    }
}

#endif

}  // namespace
}  // namespace interrupted_writes_test

#endif
