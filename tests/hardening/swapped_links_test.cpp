// A second party that changes the tree while a fix runs: between the read
// and the write it turns a fixed file, or a folder on its way, into a link
// out of the tree, or edits the file. The fix must not follow the link out,
// nor overwrite the edit; it leaves that file alone and names it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <nlohmann/json.hpp>

#include "fix/write_back.hpp"
#include "main/check_command.hpp"
#include "mcp/lint_service.hpp"
#include "mcp/server.hpp"
#include "platform/fs.hpp"
#include "settings/settings.hpp"
#include "support/temp_tree.hpp"
#include "support/stream_text.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;
using nlohmann::json;

const std::string MANIFEST =
    "{'name': 'M', 'version': '17.0.1.0.0', 'license': 'LGPL-3', 'depends': ['base'],\n"
    " 'data': ['views/a.xml', 'views/b.xml']}\n";
const std::string VIEW = "<odoo>\n    <record id=\"r\" model=\"res.partner\"/>\n</odoo>\n";
const std::string FIXED_VIEW = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n" + VIEW;

// A module with two views that miss their XML declaration (a safe fix each),
// and outside it a file and a folder that hold the same text, the worst
// case: a write that follows a link finds what it read.
struct Tree {
    test::TempTree dir;
    test::InFolder here{dir.root()};
    Tree() {
        dir.write("m/__manifest__.py", MANIFEST);
        dir.write("m/__init__.py", "");
        dir.write("m/views/a.xml", VIEW);
        dir.write("m/views/b.xml", VIEW);
        dir.write("outside/a.xml", VIEW);
        dir.write("outside/b.xml", VIEW);
    }
    std::string read(const char* rel) const { return fs::read_file(dir / rel).value_or("<missing>"); }
};

bool can_link(const Tree& t) {
    std::error_code ec;
    sfs::create_symlink(t.dir / "outside/a.xml", t.dir / "probe", ec);
    sfs::remove(t.dir / "probe");
    return !ec;
}

// The ways the tree changes between the read and the write of m/views/a.xml.
struct Swap {
    const char* name;
    std::function<void(const Tree&)> apply;
};

const std::vector<Swap>& swaps() {
    static const std::vector<Swap> all = {
        {"the file becomes a link out",
         [](const Tree& t) {
             sfs::remove(t.dir / "m/views/a.xml");
             sfs::create_symlink(t.dir / "outside/a.xml", t.dir / "m/views/a.xml");
         }},
        {"its folder becomes a link out",
         [](const Tree& t) {
             sfs::rename(t.dir / "m/views", t.dir / "m/views.kept");
             sfs::create_directory_symlink(t.dir / "outside", t.dir / "m/views");
         }},
        {"the module folder becomes a link out",
         [](const Tree& t) {
             sfs::rename(t.dir / "m", t.dir / "m.kept");
             t.dir.write("elsewhere/__manifest__.py", MANIFEST);
             t.dir.write("elsewhere/__init__.py", "");
             sfs::create_directory_symlink(t.dir / "outside", t.dir / "elsewhere/views");
             sfs::create_directory_symlink(t.dir / "elsewhere", t.dir / "m");
         }},
        {"the file is edited meanwhile", [](const Tree& t) { t.dir.write("m/views/a.xml", "<odoo/>\n"); }},
#ifndef _WIN32
        {"the file becomes a pipe",
         [](const Tree& t) {
             sfs::remove(t.dir / "m/views/a.xml");
             ASSERT_EQ(::mkfifo((t.dir / "m/views/a.xml").c_str(), 0600), 0);
         }},
#endif
    };
    return all;
}

struct Run {
    int code;
    std::string out, err;
};

Run check_fix(std::vector<sfs::path> paths, std::function<void(const sfs::path&)> before_write) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    CheckOptions options;
    options.paths = std::move(paths);
    options.fix = true;
    options.out = out;
    options.err = err;
    options.before_write = std::move(before_write);
    Settings settings;
    settings.select = {"XML002"};
    Run r{run_check(options, settings), test::stream_text(out), test::stream_text(err)};
    std::fclose(out);
    std::fclose(err);
    return r;
}

const std::string BANNER =
    "🚀 Running vesk check (Odoo 17.0)...\n"
    "⚙️  No config found (vesk.toml or [tool.vesk] in pyproject.toml); using the defaults\n";

TEST(SwappedLinks, CheckFixWritesNoFileThatIsNoLongerTheOneRead) {
    for (const auto& swap : swaps()) {
        SCOPED_TRACE(swap.name);
        Tree t;
        if (!can_link(t)) GTEST_SKIP() << "no symbolic links here";
        auto r = check_fix({"m"}, [&](const sfs::path& path) {
            if (path == sfs::path("m/views/a.xml")) swap.apply(t);
        });
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        // A folder swapped out takes the other file's way along: it is
        // left alone too; otherwise it is written.
        const bool moved_module = sfs::exists(t.dir / "m.kept");
        const bool moved_views = sfs::exists(t.dir / "m/views.kept");
        const bool moved = moved_module || moved_views;
        EXPECT_EQ(r.err, BANNER + withheld_write_warning(test::native("m/views/a.xml")) +
                             (moved ? withheld_write_warning(test::native("m/views/b.xml")) : ""));
        // Only the fix written counts; the findings are the disk's, none of
        // them in the file written.
        EXPECT_NE(r.out.find("Fixed " + std::to_string(moved ? 0 : 1) + " violation(s).\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("b.xml"), std::string::npos) << r.out;
        EXPECT_EQ(t.read("outside/a.xml"), VIEW);
        EXPECT_EQ(t.read("outside/b.xml"), VIEW);
        EXPECT_EQ(t.read(moved_module ? "m.kept/views/b.xml" : moved_views ? "m/views.kept/b.xml" : "m/views/b.xml"),
                  moved ? VIEW : FIXED_VIEW);
    }
}

TEST(SwappedLinks, LinksNamedOnTheCommandLineAreStillFollowed) {
    Tree t;
    if (!can_link(t)) GTEST_SKIP() << "no symbolic links here";
    // A file given as a link is written through to its target; a folder
    // given as a link is walked and written inside.
    sfs::remove(t.dir / "m/views/b.xml");
    sfs::create_symlink(t.dir / "outside/b.xml", t.dir / "m/views/b.xml");
    sfs::create_directory_symlink(t.dir / "m", t.dir / "alias");
    auto r = check_fix({"m/views/b.xml", "alias"}, nullptr);
    EXPECT_EQ(r.err, BANNER);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(t.read("outside/b.xml"), FIXED_VIEW);
    EXPECT_TRUE(sfs::is_symlink(t.dir / "m/views/b.xml"));
    EXPECT_EQ(t.read("m/views/a.xml"), FIXED_VIEW);
    EXPECT_EQ(t.read("outside/a.xml"), VIEW);
}

// The real lint service, with the tree changed after the fixes were made
// and before the tool writes them.
class SwappingLint final : public mcp::LintService {
public:
    explicit SwappingLint(std::function<void()> swap) : swap_(std::move(swap)) {}
    std::vector<Diagnostic> lint_paths(const std::vector<sfs::path>& paths, const Settings& settings) const override {
        return mcp::driver_service().lint_paths(paths, settings);
    }
    std::optional<mcp::FixResult> fix_files(const std::vector<sfs::path>& paths, const Settings& settings,
                                            bool unsafe) const override {
        auto result = mcp::driver_service().fix_files(paths, settings, unsafe);
        swap_();
        return result;
    }
    bool in_module(const sfs::path& file) const override { return mcp::driver_service().in_module(file); }

private:
    std::function<void()> swap_;
};

TEST(SwappedLinks, McpFixWritesNoFileThatIsNoLongerTheOneRead) {
    for (const auto& swap : swaps()) {
        SCOPED_TRACE(swap.name);
        Tree t;
        if (!can_link(t)) GTEST_SKIP() << "no symbolic links here";
        SwappingLint lint([&] { swap.apply(t); });
        mcp::ServerOptions options;
        options.lint = &lint;
        options.workspace = t.dir.root();
        json call = {{"jsonrpc", "2.0"},
                     {"id", 1},
                     {"method", "tools/call"},
                     {"params", {{"name", "fix"}, {"arguments", {{"paths", {"m"}}, {"select", {"XML002"}}}}}}};
        std::istringstream in(call.dump() + "\n");
        std::ostringstream out, err;
        EXPECT_EQ(mcp::run_mcp_server(in, out, err, options), 0) << err.str();
        auto reply = json::parse(out.str());
        EXPECT_EQ(reply["result"]["isError"], false) << reply.dump();
        const std::string text = reply["result"]["content"][0]["text"];
        // A moved folder takes b.xml along: its path then leads out too.
        const bool moved = sfs::exists(t.dir / "m.kept") || sfs::exists(t.dir / "m/views.kept");
        const std::string a = test::native("m/views/a.xml").string();
        const std::string b = test::native("m/views/b.xml").string();
        const std::string head = moved ? "Fixed 0 violation(s).\n" : "Fixed 1 violation(s) in 1 file(s): " + b + ".\n";
        EXPECT_EQ(text.substr(0, text.find("\n\n") + 1),
                  head + "Not written, as they changed while the fixes were made (or a link took their place): " +
                      (moved ? a + ", " + b : a) + ".\n")
            << text;
        EXPECT_EQ(t.read("outside/a.xml"), VIEW);
        EXPECT_EQ(t.read("outside/b.xml"), VIEW);
    }
}

}  // namespace
}  // namespace vesk
