// zindle.exe on Windows (run under Wine here): the child's command line is
// rebuilt so that vesk.exe gets exactly the launcher's arguments.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_process.hpp"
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

    void add_stub() { fs::copy_file(ZINDLE_STUB_BIN, tree_ / "bin" / "vesk.exe"); }

    vesk::test::ProcessResult run(std::vector<std::string> args, const fs::path& cwd = {}) {
        args.insert(args.begin(), utf8(launcher_));
        vesk::test::ProcessOptions options;
        if (!cwd.empty()) options.directory = cwd;
        auto result = vesk::test::run_process(args, options);
        EXPECT_EQ(result.error, "");
        return result;
    }

    vesk::test::TempTree tree_;
    fs::path launcher_;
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
        EXPECT_EQ(run({"check"}).exit_code, expected) << code;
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

}  // namespace

#endif
