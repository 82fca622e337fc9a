/*
 * Feeds JSON events to `vesk::run_hook` and checks the JSON it writes back, with `FakeLint`
 * supplying the findings. The fixture builds a fresh tree of empty files per test, and `hook` runs
 * one event through string streams and returns the output, where an empty string means the hook
 * stayed silent. A test sets `lint_.diagnostics` before it calls `hook`, and may then read
 * `lint_.last_paths` to see which path reached the linter.
 */
#include "main/hook_command.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/fake_lint.hpp"

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

class HookTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The seed is 0 unless the tests are shuffled, so the test name is what keeps the trees of
        // two tests apart.
        root_ = stdfs::temp_directory_path() /
                ("vesk-hook-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The same folder name can come back in a later run, and leftovers of a run that ended
        // before `TearDown` would otherwise mix into this tree.
        stdfs::remove_all(root_);
        // The files that the hook must ignore exist too, so their silence comes from their names
        // and not from a missing file.
        for (const char* f : {"addon/__manifest__.py", "addon/models/a.py", "addon/i18n/fr.po", "addon/x.pot",
                              "addon/views/v.xml", "addon/static/src/a.js", "addon/security/a.csv",
                              "addon/models/B.PY", "addon/README", "addon/.py"}) {
            stdfs::create_directories((root_ / f).parent_path());
            std::ofstream(root_ / f) << "";
        }
    }
    void TearDown() override { stdfs::remove_all(root_); }

    std::string hook(const std::string& input) {
        std::istringstream in(input);
        std::ostringstream out;
        // Malformed input must also return 0. `ASSERT_EQ` would not compile here, since it needs a
        // function that returns void.
        EXPECT_EQ(vesk::run_hook(in, out, lint_), 0);
        return out.str();
    }
    std::string hook(const json& event) { return hook(event.dump()); }

    stdfs::path root_;
    FakeLint lint_;
};

TEST_F(HookTest, ReportsFindings) {
    // The last argument of `diag` decides the mark after a finding: true gives "[fixable]",
    // `std::nullopt` gives none. The columns, 5 and 1, do not show in the message.
    lint_.diagnostics = {
        diag("addon/models/a.py", 3, 5, "W8161", "prefer-env-translation", "Use `self.env._`.", true),
        diag("addon/models/a.py", 7, 1, "C8101", "manifest-required-author", "No author.", std::nullopt),
    };
    std::string out = hook(json{{"hook_event_name", "AfterEdit"},
                                {"cwd", root_.string()},
                                {"tool_input", {{"file_path", "addon/models/a.py"}}}});
    const std::string path = (root_ / "addon/models/a.py").make_preferred().string();
    json expected = {{"hookSpecificOutput",
                      {{"additionalContext", "vesk found 2 issue(s) in " + path +
                                                 ":\n"
                                                 "  line 3: W8161 Use `self.env._`. (prefer-env-translation) [fixable]\n"
                                                 "  line 7: C8101 No author. (manifest-required-author)\n"
                                                 "Apply the safe fixes: `vesk check --fix " + path + "`\n"
                                                 "Explain a code with `vesk rule <code>`."},
                       {"hookEventName", "AfterEdit"}}}};
    // Compares the exact bytes, including the single newline that ends the output.
    EXPECT_EQ(out, expected.dump() + "\n");
    // Spells out the start by hand, so key order and spacing are pinned without relying on `dump`.
    // It stops before the path, whose separators may need escaping.
    EXPECT_EQ(out.rfind(R"({"hookSpecificOutput":{"additionalContext":"vesk found 2 issue(s) in )", 0), 0u);
    ASSERT_EQ(lint_.last_paths.size(), 1u);
    EXPECT_EQ(lint_.last_paths[0], root_ / "addon/models/a.py");
}

TEST_F(HookTest, FixMarksAndHints) {
    const std::string path = (root_ / "addon/models/a.py").string();
    lint_.diagnostics = {diag("addon/models/a.py", 2, 1, "W8161", "n", "m", false)};
    // The path sits at the top level here, and an event name that is not a string falls back to
    // "PostToolUse".
    json event = {{"file_path", path}, {"hook_event_name", 5}};
    json out = json::parse(hook(event));
    EXPECT_EQ(out["hookSpecificOutput"]["hookEventName"], "PostToolUse");
    EXPECT_EQ(out["hookSpecificOutput"]["additionalContext"],
              "vesk found 1 issue(s) in " + path + ":\n  line 2: W8161 m (n) [unsafe fix]\n"
              "Unsafe fixes can change behaviour; review with `vesk check --diff --unsafe-fixes " + path + "`\n"
              "Explain a code with `vesk rule <code>`.");

    // With no fix at all, both hint lines about fixes disappear and only the "Explain" line stays.
    lint_.diagnostics = {diag("addon/models/a.py", 2, 1, "W8161", "n", "m", std::nullopt)};
    out = json::parse(hook(event));
    EXPECT_EQ(out["hookSpecificOutput"]["additionalContext"],
              "vesk found 1 issue(s) in " + path + ":\n  line 2: W8161 m (n)\nExplain a code with `vesk rule <code>`.");
}

TEST_F(HookTest, WhereThePathIsFound) {
    lint_.diagnostics = {diag("a.py", 1, 1, "C8101", "n", "m")};
    const std::string abs = (root_ / "addon/models/a.py").string();
    // The path may come under `tool_input`, `input` or the event itself, as `file_path`,
    // `filePath` or `path`. A value of the wrong type is passed over: with `file_path` 3, the
    // string in `path` is used.
    const json reported[] = {
        {{"input", {{"file_path", abs}}}},
        {{"tool_input", {{"filePath", abs}}}},
        {{"tool_input", {{"path", abs}}}},
        {{"tool_input", {{"file_path", 3}, {"path", abs}}}},
        {{"path", abs}},
        {{"cwd", "/elsewhere"}, {"tool_input", {{"file_path", abs}}}},
        {{"tool_input", {{"file_path", abs}}}, {"input", "ignored"}},
    };
    for (const auto& event : reported) EXPECT_NE(hook(event), "") << event.dump();
    // The absolute path is kept as given, whatever `cwd` says.
    EXPECT_EQ(lint_.last_paths.back(), abs);

    // A `tool_input` that is not an object ends the search, even when `input` holds a good path.
    // The suffix is matched by case, so `B.PY` is ignored, and `.py` alone is a name without an
    // extension.
    const json silent[] = {
        {{"tool_input", "x"}, {"input", {{"file_path", abs}}}},
        {{"tool_input", {{"file_path", 3}}}},
        {{"tool_input", {{"other", abs}}}},
        {{"tool_input", {{"file_path", (root_ / "addon/static/src/a.js").string()}}}},
        {{"tool_input", {{"file_path", (root_ / "addon/security/a.csv").string()}}}},
        {{"tool_input", {{"file_path", (root_ / "addon/models/B.PY").string()}}}},
        {{"tool_input", {{"file_path", (root_ / "addon/README").string()}}}},
        {{"tool_input", {{"file_path", (root_ / "addon/.py").string()}}}},
        {{"tool_input", {{"file_path", (root_ / "addon/missing.py").string()}}}},
        {{"tool_input", {{"file_path", (root_ / "addon/dir.py").string()}}}},
    };
    // A folder named like a Python file exists but must stay silent; the events hold only its path
    // text, so creating it before the loop is enough.
    stdfs::create_directories(root_ / "addon/dir.py");
    for (const auto& event : silent) EXPECT_EQ(hook(event), "") << event.dump();

    EXPECT_NE(hook(json{{"path", (root_ / "addon/i18n/fr.po").string()}}), "");
    EXPECT_NE(hook(json{{"path", (root_ / "addon/x.pot").string()}}), "");
    EXPECT_NE(hook(json{{"path", (root_ / "addon/views/v.xml").string()}}), "");
}

// `cwd` and a relative path are joined as paths are: "." components
// dropped, ".." kept, one separator after a folder that ends with one; the
// joined path is the one linted, told and put in the suggested command.
TEST_F(HookTest, JoinsCwdAndPathAsPaths) {
    lint_.diagnostics = {diag("a.py", 1, 1, "W8161", "n", "m", true)};
    const std::string root = root_.string();
    const std::string sep(1, static_cast<char>(stdfs::path::preferred_separator));
    const std::string abs = (root_ / "addon/models/a.py").make_preferred().string();
    struct Case {
        std::string cwd, file, shown;  // `shown` with "/" for the platform's separator
    };
    // A `cwd` of "." stays at the front while the file's own "." parts go: "addon" with
    // "./models/./a.py" gives "addon/models/a.py".
    const Case cases[] = {
        {".", "./addon/models/a.py", "./addon/models/a.py"},
        {".", "addon/models/a.py", "./addon/models/a.py"},
        {"./", "./addon/models/a.py", "./addon/models/a.py"},
        {"addon", "./models/./a.py", "addon/models/a.py"},
        {root, "addon/models/a.py", root + "/addon/models/a.py"},
        {root + sep, "./addon/models/a.py", root + "/addon/models/a.py"},
        {root, "addon/../addon/models/a.py", root + "/addon/../addon/models/a.py"},
        {"/elsewhere", abs, abs},
    };
    // The relative `cwd` values resolve only from `root_`. `was` is initialized before the
    // constructor body changes folder, and the destructor restores it even when an `ASSERT_NE`
    // returns early, before `TearDown` deletes the tree.
    struct InFolder {
        stdfs::path was = stdfs::current_path();
        explicit InFolder(const stdfs::path& dir) { stdfs::current_path(dir); }
        ~InFolder() { stdfs::current_path(was); }
    } in_root(root_);
    for (const auto& c : cases) {
        const json event = {{"cwd", c.cwd}, {"tool_input", {{"file_path", c.file}}}};
        const std::string out = hook(event);
        ASSERT_NE(out, "") << event.dump();
        const std::string shown = stdfs::path(c.shown).make_preferred().string();
        const std::string context = json::parse(out)["hookSpecificOutput"]["additionalContext"];
        EXPECT_EQ(context.substr(0, context.find('\n')), "vesk found 1 issue(s) in " + shown + ":") << event.dump();
        EXPECT_NE(context.find("`vesk check --fix " + shown + "`\n"), std::string::npos) << context;
        // Compared as strings, because path equality would overlook a doubled separator.
        EXPECT_EQ(lint_.last_paths.at(0).string(), shown) << event.dump();
    }
}

TEST_F(HookTest, SilentCases) {
    // Findings are waiting, so silence on the inputs below comes from the input itself.
    lint_.diagnostics = {diag("a.py", 1, 1, "C8101", "n", "m")};
    const std::string abs = (root_ / "addon/models/a.py").string();
    // The explicit `std::string` is needed because a `const char*` converts equally well to both
    // overloads of `hook`.
    for (const char* input : {"", "   ", "{", "[1]", "[{\"path\":\"x\"}]", "null", "\"x.py\"", "{\"path\":1} x"})
        EXPECT_EQ(hook(std::string(input)), "") << input;
    // Invalid bytes after a complete event spoil the whole input. It is built as text because
    // `dump` throws on invalid UTF-8.
    EXPECT_EQ(hook("{\"path\":\"" + abs + "\"}\n\xff"), "");

    lint_.module = false;
    EXPECT_EQ(hook(json{{"path", abs}}), "");
    // Restored so that the next silence can come only from the empty list of findings.
    lint_.module = true;
    lint_.diagnostics.clear();
    EXPECT_EQ(hook(json{{"path", abs}}), "");
}

}  // namespace
