/*
 * Calls the MCP tools directly, without the server around them, and checks the text and error flag
 * they return. A fake lint service supplies diagnostics and fixes and records the paths and the
 * unsafe flag it was handed, while file writes are real and go to temporary directories that
 * remove themselves. Argument handling is looser here than through the server: `check`, `fix` and
 * `rule` take a wrongly typed value as absent, whereas the server tests expect an error for it.
 * `upgrade_check` gets no service and reads a fixture addon from disk.
 */
#include "mcp/tools.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fix/unified_diff.hpp"
#include "checker/registry.hpp"
#include "linter/rule_markdown.hpp"
#include "mcp/fake_lint.hpp"
#include "output/json.hpp"

namespace {

using nlohmann::json;
using vesk::mcp::ToolOutcome;
namespace stdfs = std::filesystem;

// Owns a fresh directory for as long as the object lives. The counter keeps the directories of one
// process apart; paths handed out by path() and write() name nothing once the object is destroyed.
class TempDir {
public:
    TempDir() {
        path_ = stdfs::temp_directory_path() /
                ("vesk-mcp-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 std::to_string(counter()++));
        // Clears what an earlier run with the same seed and counter may have left.
        // create_directories accepts an existing directory, so the test would otherwise see stale
        // files.
        stdfs::remove_all(path_);
        stdfs::create_directories(path_);
    }
    // The error_code overloads report failures without throwing, as an exception leaving a
    // destructor ends the program. Permissions are opened first so that a directory made read-only
    // can still be emptied.
    ~TempDir() {
        std::error_code ec;
        stdfs::permissions(path_, stdfs::perms::all, ec);
        stdfs::remove_all(path_, ec);
    }
    const stdfs::path& path() const { return path_; }
    // rel may hold subdirectories, which are created as needed: "a/x.py" makes a as well. Binary
    // mode keeps line breaks as given on every platform, which the exact comparisons of content
    // rely on. The stream is a temporary, so the file is flushed and closed before the path is
    // returned.
    stdfs::path write(const std::string& rel, const std::string& text) const {
        auto p = path_ / rel;
        stdfs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    stdfs::path path_;
};

// Returns an empty string for a file that cannot be opened as well as for an empty one, so only a
// comparison with non-empty content proves that the file is there.
std::string read(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(McpTools, ToolListShape) {
    json tools = vesk::mcp::tool_list();
    ASSERT_EQ(tools.size(), 4u);
    // Both arrays follow the order of the tool list, so in the loop index 1 is `fix` and 2 is
    // `upgrade_check`. A new tool or argument has to be entered here too.
    const char* names[] = {"check", "fix", "upgrade_check", "rule"};
    const std::size_t property_counts[] = {4, 6, 3, 1};
    for (std::size_t i = 0; i < 4; ++i) {
        const json& t = tools[i];
        EXPECT_EQ(t["name"], names[i]);
        EXPECT_EQ(t.size(), 5u);
        EXPECT_EQ(t["inputSchema"]["type"], "object");
        EXPECT_EQ(t["inputSchema"]["properties"].size(), property_counts[i]) << names[i];
        EXPECT_EQ(t["inputSchema"].contains("required"), i == 2) << names[i];
        // `fix` is the one tool that writes to disk, so it alone must carry the two hints about
        // what a write does.
        EXPECT_EQ(t["annotations"].contains("destructiveHint"), i == 1);
        EXPECT_EQ(t["annotations"].contains("idempotentHint"), i == 1);
        for (const auto& [name, schema] : t["inputSchema"]["properties"].items()) {
            // Defaults are told in the description, as for `paths`, and must not appear as a
            // schema key.
            EXPECT_FALSE(schema.contains("default")) << name;
            EXPECT_EQ(schema.contains("items"), schema["type"] == "array") << name;
        }
    }
    EXPECT_EQ(tools[2]["inputSchema"]["required"], json::array({"target"}));
    EXPECT_EQ(tools[3]["title"], "Explain an vesk rule");
    // The whole entry is compared as one text, so a change of wording or a new key fails here.
    EXPECT_EQ(vesk::json::compact(tools[0]),
              R"({"annotations":{"openWorldHint":false,"readOnlyHint":true},"description":"Lint Odoo addons (Python, manifests, .po/.pot translations) and list the violations, marking the ones `fix` can fix.","inputSchema":{"properties":{"ignore":{"description":"Rules to skip","items":{"type":"string"},"type":"array"},"odoo_version":{"description":"Target Odoo version such as 18.0; default: from the project's configuration","type":"string"},"paths":{"description":"Addon directories or files inside the folder the server was started in; default: the current directory","items":{"type":"string"},"type":"array"},"select":{"description":"Only these rules: codes, names or code prefixes such as PO or C81","items":{"type":"string"},"type":"array"}},"type":"object"},"name":"check","title":"Lint Odoo addons"})");
    EXPECT_EQ(vesk::json::compact(tools[1]["annotations"]),
              R"({"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":false})");
    EXPECT_EQ(tools[1]["inputSchema"]["properties"]["dry_run"]["description"],
              "Return the changes as a diff instead of writing them (default false)");
    EXPECT_EQ(tools[2]["inputSchema"]["properties"]["addons_path"]["description"],
              "Folders with the addons of the target version, Odoo's included: also check views, fields, XML ids "
              "and models against them (only read; they may lie anywhere)");
}

TEST(McpTools, JsonrpcError) {
    // An array is an unusual id; it shows that the id goes into the reply as the JSON it is,
    // without being turned into a string or null.
    EXPECT_EQ(vesk::json::compact(vesk::mcp::jsonrpc_error(json::array({1}), -32601, "Method not found: x")),
              R"({"error":{"code":-32601,"message":"Method not found: x"},"id":[1],"jsonrpc":"2.0"})");
}

TEST(McpTools, ViolationsText) {
    vesk::Settings settings;
    settings.target_version = {17, 0};
    EXPECT_EQ(vesk::mcp::violations_text({}, settings), "No violations found (Odoo 17.0).");

    std::vector<vesk::Diagnostic> ds;
    // The optional bool picks the wording: nullopt means no fix, so no bracket and no count; false
    // means an unsafe fix, counted under "more with `unsafe: true`"; true is counted as fixable.
    ds.push_back(diag("a/x.py", 1, 2, "C8101", "manifest-required-author", "Missing author.", std::nullopt));
    ds.push_back(diag("a/y.py", 3, 4, "W8161", "prefer-env-translation", "Use it.", false, "Use `self.env._`"));
    EXPECT_EQ(vesk::mcp::violations_text(ds, settings),
              "a/x.py:1:2: C8101 Missing author. (manifest-required-author)\n"
              "a/y.py:3:4: W8161 Use it. (prefer-env-translation) [unsafe fix: Use `self.env._`]\n"
              "\n2 violation(s) (Odoo 17.0); 0 fixable with `fix`, 1 more with `unsafe: true`. Use `rule` to read "
              "about a code.");

    // The list stops at 200 lines; the counts cover everything.
    std::vector<vesk::Diagnostic> many;
    for (int i = 0; i < 200; ++i) many.push_back(diag("m.py", i + 1, 1, "C8101", "n", "m", std::nullopt));
    settings.target_version = {18, 0};
    auto text200 = vesk::mcp::violations_text(many, settings);
    // Each of the 200 entries ends in a line break and the blank line before the summary adds one,
    // which makes 201. The summary itself ends without one.
    EXPECT_EQ(std::count(text200.begin(), text200.end(), '\n'), 201);
    EXPECT_EQ(text200.find("... and"), std::string::npos);
    // Entries 201 and 202 fall past the cut, one with each kind of fix. Neither may be listed, yet
    // the summary has to count them as 1 fixable and 1 more.
    many.push_back(diag("z.py", 1, 1, "C8101", "n", "m", true));
    many.push_back(diag("z.py", 2, 1, "C8101", "n", "m", false));
    auto text202 = vesk::mcp::violations_text(many, settings);
    EXPECT_EQ(text202.find("z.py"), std::string::npos);
    // Starting at the last listed entry shows that the note about the 2 left out follows it
    // directly.
    auto tail = text202.substr(text202.find("m.py:200:1:"));
    EXPECT_EQ(tail,
              "m.py:200:1: C8101 m (n)\n... and 2 more; narrow down with `paths` or `select`.\n"
              "\n202 violation(s) (Odoo 18.0); 1 fixable with `fix`, 1 more with `unsafe: true`. Use `rule` to "
              "read about a code.");
}

TEST(McpTools, ArgumentsAndPaths) {
    FakeLint lint;
    TempDir dir;
    auto a = dir.write("a/x.py", "");
    auto b = dir.write("b/y.py", "");

    // Wrong types count as absent; non-string paths are skipped.
    for (const char* args : {R"({})", R"([])", R"(null)", R"({"paths":[]})", R"({"paths":[1,2]})",
                             R"({"paths":"a"})"}) {
        // Each input must end up as the single path `.`; {"paths":[1,2]} gets there because its
        // numbers are dropped and nothing is left.
        auto out = vesk::mcp::tool_check(json::parse(args), lint);
        EXPECT_FALSE(out.is_error) << args;
        EXPECT_EQ(out.text, "No violations found (Odoo 17.0).");
        ASSERT_EQ(lint.last_paths.size(), 1u) << args;
        EXPECT_EQ(lint.last_paths[0], ".");
    }
    // The number between the two strings is dropped, and the others keep their order.
    json args = {{"paths", json::array({a.string(), 7, b.string()})}};
    EXPECT_FALSE(vesk::mcp::tool_check(args, lint, dir.path()).is_error);
    EXPECT_EQ(lint.last_paths, (std::vector<stdfs::path>{a, b}));

    // The first path exists and the other two do not. The reply names just the first missing one,
    // and `fix` must answer as `check` does.
    std::string missing = (dir.path() / "nope").string();
    args = {{"paths", json::array({a.string(), missing, "also-missing"})}};
    auto out = vesk::mcp::tool_check(args, lint, dir.path());
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.text, "Path not found: " + missing);
    EXPECT_EQ(vesk::mcp::tool_fix(args, lint, dir.path()).text, "Path not found: " + missing);
    // Called directly too, a NUL byte never reaches the file system.
    args = {{"paths", json::array({a.string() + std::string(1, '\0') + "x"})}};
    EXPECT_EQ(vesk::mcp::tool_check(args, lint, dir.path()).text,
              "Invalid argument `paths`: text must not contain a NUL character");

    // Overrides reach the settings.
    auto loaded = vesk::mcp::tool_settings(json::parse(R"({"odoo_version":"16.0","select":[],"ignore":["C8101",1]})"));
    // tool_settings returns either the settings or an error text. The assertion is fatal because
    // std::get on the wrong alternative throws.
    ASSERT_TRUE(std::holds_alternative<vesk::mcp::ToolSettings>(loaded));
    const auto& settings = std::get<vesk::mcp::ToolSettings>(loaded).settings;
    EXPECT_EQ(settings.target_version, (vesk::OdooVersion{16, 0}));
    EXPECT_EQ(settings.ignore, std::vector<std::string>{"C8101"});
    EXPECT_EQ(settings.select, std::vector<std::string>{"ALL"});
    // The number 18 counts as absent, so the version is 17.0. "banana" below has the right type
    // but is no version, and that is an error.
    auto selected = vesk::mcp::tool_settings(json::parse(R"({"select":["W8161"],"odoo_version":18})"));
    EXPECT_EQ(std::get<vesk::mcp::ToolSettings>(selected).settings.select, std::vector<std::string>{"W8161"});
    EXPECT_EQ(std::get<vesk::mcp::ToolSettings>(selected).settings.target_version, (vesk::OdooVersion{17, 0}));
    auto bad = vesk::mcp::tool_settings(json::parse(R"({"odoo_version":"banana"})"));
    ASSERT_TRUE(std::holds_alternative<std::string>(bad));
    EXPECT_EQ(std::get<std::string>(bad), "invalid Odoo version 'banana', expected e.g. \"17.0\"");
}

// The steps build on each other, as the files on disk and the changes in the fake carry over:
// nothing to fix, a dry run, a call that may not write, a real write, and a write that fails
// halfway. Moving one changes what the later ones find.
TEST(McpTools, FixDryRunAndWrites) {
    TempDir dir;
    auto a = dir.write("a.py", "old a\n");
    auto b = dir.write("b.py", "old b\n");
    FakeLint lint;
    lint.fix = vesk::mcp::FixResult{};

    EXPECT_EQ(vesk::mcp::tool_fix(json::parse(R"({"dry_run":true})"), lint).text, "No changes.");
    // Without dry_run the reply goes on after the count with the violations that remain, hence the
    // second sentence.
    auto none = vesk::mcp::tool_fix(json::object(), lint);
    EXPECT_EQ(none.text, "Fixed 0 violation(s).\n\nNo violations found (Odoo 17.0).");
    EXPECT_EQ(lint.last_unsafe, false);

    // A change holds path, old text and new text, and the old texts equal what is on disk. fixed
    // counts fixes and not files, so the replies speak of 3 fixes in 2 files.
    lint.fix->changes = {{a, "old a\n", "new a\n"}, {b, "old b\n", "new b\n"}};
    lint.fix->fixed = 3;
    lint.fix->diagnostics = {diag("b.py", 1, 1, "C8101", "n", "m", false, "Do")};
    auto dry = vesk::mcp::tool_fix(json::parse(R"({"dry_run":true,"unsafe":true})"), lint);
    EXPECT_FALSE(dry.is_error);
    EXPECT_EQ(lint.last_unsafe, true);
    // The diffs follow each other in the order of the changes, with nothing between them.
    EXPECT_EQ(dry.text, "3 fix(es) would change 2 file(s):\n\n" + vesk::unified_diff(a.string(), "old a\n", "new a\n") +
                            vesk::unified_diff(b.string(), "old b\n", "new b\n"));
    EXPECT_EQ(read(a), "old a\n");

    // Writes stay inside the workspace: a change outside it is named and
    // left alone.
    auto outside = vesk::mcp::tool_fix(json::object(), lint);
    // Cut at the first blank line, because the remaining violations are listed after it.
    EXPECT_EQ(outside.text.substr(0, outside.text.find("\n\n")),
              "Fixed 3 violation(s).\nNot written, as they changed while the fixes were made (or a link took their "
              "place): " + a.string() + ", " + b.string() + ".");
    EXPECT_EQ(read(a), "old a\n");

    // A string "true" is not a boolean: the changes are written.
    json in_dir = json::parse(R"({"dry_run":"true","unsafe":"true"})");
    // The same directory is passed as the path to fix and as the root, which puts a.py and b.py
    // inside the workspace.
    in_dir["paths"] = {dir.path().string()};
    auto wet = vesk::mcp::tool_fix(in_dir, lint, dir.path());
    // unsafe was true in the dry run, so false here shows that the string "true" was not taken for
    // it.
    EXPECT_EQ(lint.last_unsafe, false);
    EXPECT_FALSE(wet.is_error);
    // The b.py entry is what the fake reports as left over. Its fix is an unsafe one, hence 0
    // fixable and 1 more.
    EXPECT_EQ(wet.text, "Fixed 3 violation(s) in 2 file(s): " + a.string() + ", " + b.string() +
                            ".\n\nb.py:1:1: C8101 m (n) [unsafe fix: Do]\n\n1 violation(s) (Odoo 17.0); 0 fixable "
                            "with `fix`, 1 more with `unsafe: true`. Use `rule` to read about a code.");
    EXPECT_EQ(read(a), "new a\n");
    EXPECT_EQ(read(b), "new b\n");

    // The first failed write stops the tool; earlier files stay written.
    auto c = dir.write("c.py", "old c\n");
    // The second change fails because the directory `gone` does not exist. The third expects "new
    // b\n", which the step before left on disk, so it is the early stop that keeps "z" from being
    // written.
    lint.fix->changes = {{c, "old c\n", "new c\n"}, {dir.path() / "gone" / "d.py", "x", "y"}, {b, "new b\n", "z"}};
    auto failed = vesk::mcp::tool_fix(json{{"paths", {dir.path().string()}}}, lint, dir.path());
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(failed.text.rfind("Cannot write " + (dir.path() / "gone" / "d.py").string() + ": ", 0), 0u)
        << failed.text;
    EXPECT_EQ(read(c), "new c\n");
    EXPECT_EQ(read(b), "new b\n");
}

// A code is found in lower case too, and a rule's name works like its code. An empty string is a
// value and so an unknown rule, while an absent or wrongly typed one asks for the whole list.
TEST(McpTools, Rule) {
    auto one = vesk::mcp::tool_rule(json::parse(R"({"rule":"c8101"})"));
    EXPECT_FALSE(one.is_error);
    EXPECT_EQ(one.text, vesk::rule_markdown(vesk::rule_by_code("C8101")));
    EXPECT_EQ(vesk::mcp::tool_rule(json::parse(R"({"rule":"manifest-required-author"})")).text, one.text);

    auto unknown = vesk::mcp::tool_rule(json::parse(R"({"rule":""})"));
    EXPECT_TRUE(unknown.is_error);
    EXPECT_EQ(unknown.text, "Unknown rule ''. Call `rule` without arguments to list all rules.");

    for (const char* args : {R"({})", R"({"rule":5})", R"([])", R"("C8101")"}) {
        auto all = vesk::mcp::tool_rule(json::parse(args));
        EXPECT_FALSE(all.is_error);
        // Pins the length of the whole list, so a change that adds or removes lines has to update
        // the number.
        EXPECT_EQ(std::count(all.text.begin(), all.text.end(), '\n'), 247) << args;
        EXPECT_EQ(all.text.rfind("C8101 manifest-required-author: " + std::string(vesk::rule_by_code("C8101").summary) +
                                     "\n",
                                 0),
                  0u);
    }
}

// Unlike `check`, this tool tells a missing target from a wrongly typed one even when called
// directly: {} and [] ask for the argument, while 19, null and ["19.0"] are refused for their
// type.
TEST(McpTools, UpgradeCheckArguments) {
    const std::string required = "`target` is required, e.g. \"19.0\"";
    const std::string wrong_type = "Invalid argument `target`: expected a string";
    // A range-for over a braced list needs one element type, so each pair is a const char* with a
    // std::string; that is why both messages are declared as strings above.
    for (auto [args, text] : {std::pair{R"({})", required}, std::pair{R"([])", required},
                              std::pair{R"({"target":19})", wrong_type}, std::pair{R"({"target":null})", wrong_type},
                              std::pair{R"({"target":["19.0"]})", wrong_type}}) {
        auto out = vesk::mcp::tool_upgrade_check(json::parse(args));
        EXPECT_TRUE(out.is_error);
        EXPECT_EQ(out.text, text) << args;
    }
    EXPECT_EQ(vesk::mcp::tool_upgrade_check(json::parse(R"({"target":"x"})")).text,
              "invalid Odoo version 'x', expected e.g. \"17.0\"");
    // "19" without a minor part passes as a version, so the error is about the path.
    EXPECT_EQ(vesk::mcp::tool_upgrade_check(json::parse(R"({"target":"19","paths":["/no/such/place"]})")).text,
              "Path not found: /no/such/place");
    // A report, with the closing sentence naming the target.
    json call = {{"target", "19"}, {"paths", {std::string(VESK_TEST_DIR) + "/fixtures/library_shelf"}}};
    auto report = vesk::mcp::tool_upgrade_check(call, VESK_TEST_DIR);
    EXPECT_FALSE(report.is_error) << report.text;
    // Its code needs no change; its manifest still names 17.0.
    EXPECT_TRUE(report.text.find("manifest version 17.0.1.0.0 \u2192 19.0.1.0.0") != std::string::npos) << report.text;
    // The manifest change still to be made is why the single module counts as 0 ready.
    EXPECT_TRUE(report.text.find("1 module checked for Odoo 19.0: 0 ready") != std::string::npos) << report.text;
    // The target went in as "19" but has to be printed in full as 19.0, so that the suggested
    // command can be copied as it stands.
    EXPECT_TRUE(report.text.ends_with("\nApply the automatic changes with `vesk upgrade-check --target 19.0 --fix` "
                                      "(add `--unsafe-fixes` for the ones to review)."))
        << report.text;
}

}  // namespace
