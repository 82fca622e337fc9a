// zindle.exe on Windows (run under Wine here): the child's command line is
// rebuilt so that vesk.exe gets exactly the launcher's arguments.
#ifdef _WIN32

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/held_module.hpp"
#include "support/temp_tree.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> fields(const std::string& out) {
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

std::string utf8(const fs::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

class WindowsLauncher : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tree_ / "bin");
        fs::create_directories(tree_ / "elsewhere");
        // Any name for the launcher's own file.
        launcher_ = tree_ / "bin" / "some launcher.exe";
        fs::copy_file(ZINDLE_BIN, launcher_);
    }

    void add_stub() {
        fs::copy_file(ZINDLE_STUB_BIN, tree_ / "bin" / "vesk.exe");
        stub_ = true;
    }

    vesk::test::ProcessResult run(std::vector<std::string> args, const fs::path& cwd = {}) {
        args.insert(args.begin(), utf8(launcher_));
        vesk::test::ProcessOptions options;
        if (!cwd.empty()) options.directory = cwd;
        // Wine, on a loaded machine, now and then fails to start a process
        // that starts the next time (as the harness's own starts do): with
        // the stub in place, a launcher that could not start it tries again.
        auto result = vesk::test::run_process(args, options);
        for (int attempt = 1; attempt < 3 && stub_ && result.err.starts_with("zindle: cannot run "); ++attempt) {
            Sleep(200);
            result = vesk::test::run_process(args, options);
        }
        EXPECT_EQ(result.error, "");
        return result;
    }

    vesk::test::TempTree tree_;
    fs::path launcher_;
    bool stub_ = false;
};

TEST_F(WindowsLauncher, ArgumentsArriveUnchanged) {
    add_stub();
    const std::vector<std::string> args = {"",
                                           "two words",
                                           "tab\there",
                                           "\"quoted\"",
                                           "say \"hi\" twice",
                                           "back\\slash\\",
                                           "C:\\Program Files\\",
                                           "\\\\\"",
                                           "a\\\\b",
                                           "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
                                           "--config=a b",
                                           "line\nbreak"};
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    auto got = fields(r.out);
    ASSERT_GE(got.size(), args.size() + 1);
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(got[i], args[i]) << i;
    EXPECT_EQ(got[args.size()], "argc=" + std::to_string(args.size()));
}

TEST_F(WindowsLauncher, NoArgumentsAndWorkingDirectory) {
    add_stub();
    auto r = run({}, tree_ / "elsewhere");
    EXPECT_EQ(r.exit_code, 0);
    auto got = fields(r.out);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "argc=0");
    EXPECT_EQ(fs::path(got[1].substr(4)), tree_ / "elsewhere");
}

TEST_F(WindowsLauncher, ExitCodes) {
    add_stub();
    // The low eight bits; a failure whose low byte is 0 still fails.
    const std::vector<std::pair<std::string, int>> cases = {
        {"0", 0}, {"1", 1}, {"2", 2}, {"255", 255}, {"257", 1}, {"256", 1}, {"0xC0000005", 5}, {"0xC0000100", 1}};
    for (const auto& [code, expected] : cases) {
        _putenv_s("STUB_CODE", code.c_str());
        const auto r = run({"check"});
        EXPECT_EQ(r.exit_code, expected) << code << ": " << r.err;
    }
    _putenv_s("STUB_CODE", "");
}

TEST_F(WindowsLauncher, MissingVesk) {
    auto r = run({"check"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    std::string prefix = "zindle: cannot run " + utf8(fs::canonical(tree_ / "bin") / "vesk.exe") + ": ";
    EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
    EXPECT_TRUE(r.err.ends_with(" (os error 2)\n")) << r.err;
}

// The processes whose parent is `parent`.
std::vector<DWORD> children_of(DWORD parent) {
    std::vector<DWORD> out;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == parent) out.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return out;
}

BOOL WINAPI take_no_notice(DWORD) { return TRUE; }

// Ctrl+C while the real vesk.exe holds a write: it reaches vesk.exe,
// which stops its writes and ends with STATUS_CONTROL_C_EXIT; the launcher
// waits for it and ends with that code, leaving no temporary file.
TEST(WindowsLauncherEvents, CtrlCReachesVeskAndTheLauncherWaits) {
    vesk::test::TempTree tree;
    vesk::test::write_module_of_three_views(tree);
    const fs::path marker = tree / "held";

    // The event goes to every process of the console, this one too, which
    // takes no notice of it (a handler is not inherited).
    AllocConsole();
    SetConsoleCtrlHandler(take_no_notice, TRUE);
    // Asked before anything is started: where no event can be sent (no
    // console under Wine), no held vesk.exe is left to clean up.
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        const DWORD error = GetLastError();
        SetConsoleCtrlHandler(take_no_notice, FALSE);
        GTEST_SKIP() << "no console event can be sent here (error " << error << ")";
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    // ZINDLE_BIN lies beside the real vesk.exe.
    std::wstring line = L"\"" + fs::path(ZINDLE_BIN).wstring() + L"\" check --fix --select XML002 m";
    _wputenv_s(L"VESK_TEST_HOLD_WRITE", marker.wstring().c_str());
    PROCESS_INFORMATION launcher{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, tree.root().wstring().c_str(), &startup, &launcher);
    _wputenv_s(L"VESK_TEST_HOLD_WRITE", L"");
    CloseHandle(nul);
    ASSERT_TRUE(started) << GetLastError();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline &&
           WaitForSingleObject(launcher.hProcess, 0) == WAIT_TIMEOUT)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(marker)) << "vesk.exe wrote without the hold";
    const std::vector<DWORD> vesk = children_of(launcher.dwProcessId);
    ASSERT_EQ(vesk.size(), 1u);
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, vesk[0]);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        const DWORD error = GetLastError();
        // vesk.exe first: it holds files of the tree until it ends.
        if (child) {
            TerminateProcess(child, 1);
            WaitForSingleObject(child, 10000);
            CloseHandle(child);
        }
        TerminateProcess(launcher.hProcess, 1);
        WaitForSingleObject(launcher.hProcess, 10000);
        CloseHandle(launcher.hThread);
        CloseHandle(launcher.hProcess);
        SetConsoleCtrlHandler(take_no_notice, FALSE);
        FAIL() << "the console event could be sent once, then not (error " << error << ")";
    }

    const bool ended = WaitForSingleObject(launcher.hProcess, 60000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(launcher.hProcess, 1);
    DWORD code = 0;
    GetExitCodeProcess(launcher.hProcess, &code);
    SetConsoleCtrlHandler(take_no_notice, FALSE);
    const bool child_running = child && WaitForSingleObject(child, 0) == WAIT_TIMEOUT;
    if (child_running) {
        TerminateProcess(child, 1);
        WaitForSingleObject(child, 10000);
    }
    if (child) CloseHandle(child);
    CloseHandle(launcher.hThread);
    CloseHandle(launcher.hProcess);
    EXPECT_TRUE(ended);
    EXPECT_EQ(code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_FALSE(child_running) << "vesk.exe goes on after the launcher ended";
    std::vector<std::string> temporaries;
    for (const auto& entry : fs::recursive_directory_iterator(tree.root()))
        if (entry.path().filename().string().find(".vesk-") != std::string::npos)
            temporaries.push_back(entry.path().filename().string());
    EXPECT_EQ(temporaries, std::vector<std::string>{});
}

}  // namespace

#endif
