// A pipe, a socket or a device named like a source file: opening a pipe
// waits for a writer and a device may never end, so no read waits on one.
// Walked or named, each is a file that cannot be read; every command and
// both servers answer beside it.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fs.hpp"
#include "server/uri.hpp"
#include "sources/source_cache.hpp"
#include "support/lsp_frames.hpp"
#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace {

namespace sfs = std::filesystem;
using nlohmann::json;

// Long enough for any run on a loaded machine; a run still going then
// waits on the pipe.
constexpr int HANG_MS = 120000;

const char* const MANIFEST =
    "{'name': 'M', 'version': '17.0.1.0.0', 'license': 'LGPL-3', 'depends': ['base'],\n"
    " 'data': ['views/v.xml']}\n";

// vesk in the folder of `tree`, killed if it hangs.
vesk::test::ProcessResult run_in(const vesk::test::TempTree& tree, std::vector<std::string> args, std::string input) {
    args.insert(args.begin(), VESK_BIN);
    vesk::test::ProcessOptions options{std::move(input), tree.root()};
    options.kill_after_ms = HANG_MS;
    return vesk::test::run_process(args, options);
}

// m/models/f.py and the unlisted m/views/pipe.xml are pipes; m/models/g.py
// is the file being worked on, with a finding of its own.
struct PipedModule {
    vesk::test::TempTree tree;
    PipedModule() {
        tree.write("m/__manifest__.py", MANIFEST);
        tree.write("m/__init__.py", "from . import models\n");
        tree.write("m/models/__init__.py", "from . import f, g\n");
        tree.write("m/models/g.py",
                   "from odoo import models\n\n\nclass G(models.Model):\n    _name = 'm.g'\n\n    def f(self):\n"
                   "        self.env.cr.execute('select %s' % self.id)\n");
        tree.write("m/views/v.xml", "<odoo/>\n");
        EXPECT_EQ(::mkfifo((tree / "m/models/f.py").c_str(), 0600), 0);
        EXPECT_EQ(::mkfifo((tree / "m/views/pipe.xml").c_str(), 0600), 0);
    }
    vesk::test::ProcessResult run(std::vector<std::string> args, std::string input = "") const {
        return run_in(tree, std::move(args), std::move(input));
    }
};

std::vector<json> lines_of(const std::string& out) {
    std::vector<json> replies;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) replies.push_back(json::parse(line, nullptr, false));
    return replies;
}

// A socket at `path`, left there when the descriptor is closed.
bool make_socket(const sfs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

TEST(SpecialFiles, CheckReportsThemAndHookLintsBesideThem) {
    PipedModule m;
    // A pipe of each lintable kind, and a socket, met by the walk.
    m.tree.mkdir("m/i18n");
    m.tree.mkdir("m/static/src/js");
    EXPECT_EQ(::mkfifo((m.tree / "m/i18n/fr.po").c_str(), 0600), 0);
    EXPECT_EQ(::mkfifo((m.tree / "m/static/src/js/p.js").c_str(), 0600), 0);
    std::vector<std::string> walked_files = {"m/i18n/fr.po", "m/models/f.py", "m/static/src/js/p.js",
                                             "m/views/pipe.xml"};
    if (make_socket(m.tree / "m/models/s.py")) walked_files.insert(walked_files.begin() + 2, "m/models/s.py");
    std::string expected;
    for (const auto& file : walked_files)
        expected += file + ":1:0: E0001: cannot read: Not a regular file (syntax-error)\n";
    expected += "Found " + std::to_string(walked_files.size()) + " violation(s).\n";
    auto walked = m.run({"check", "--select", "E0001", "m"});
    ASSERT_EQ(walked.error, "");
    EXPECT_EQ(walked.exit_code, 1) << walked.err;
    EXPECT_EQ(walked.out, expected);
    // Beside the other findings, which stay.
    auto all = m.run({"check", "m"});
    EXPECT_EQ(all.exit_code, 1) << all.err;
    EXPECT_NE(all.out.find("m/models/g.py:8:"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("m/models/f.py:1:0: E0001"), std::string::npos) << all.out;

    // Named, a pipe or a device is a file that cannot be read.
    sfs::create_symlink("/dev/zero", m.tree / "m/models/zero.py");
    auto named = m.run({"check", "--select", "E0001", "m/models/f.py", "m/models/zero.py"});
    EXPECT_EQ(named.exit_code, 1) << named.err;
    EXPECT_EQ(named.out,
              "m/models/f.py:1:0: E0001: cannot read: Not a regular file (syntax-error)\n"
              "m/models/zero.py:1:0: E0001: cannot read: Not a regular file (syntax-error)\n"
              "Found 2 violation(s).\n")
        << named.out;

    auto hook = m.run({"hook"}, json{{"tool_input", {{"file_path", "m/models/g.py"}}}}.dump());
    EXPECT_EQ(hook.exit_code, 0) << hook.err;
    EXPECT_NE(hook.out.find("E8103"), std::string::npos) << hook.out;
}

// A writer that waits on a pipe for its reader: whoever opens the pipe
// for reading, even without waiting, lets it go on. Let go at the end.
class WaitingWriter {
public:
    explicit WaitingWriter(sfs::path pipe) : pipe_(std::move(pipe)) {
        thread_ = std::thread([this] {
            const int fd = ::open(pipe_.c_str(), O_WRONLY | O_CLOEXEC);
            if (!letting_go_) opened_ = true;
            if (fd >= 0) ::close(fd);
        });
    }
    ~WaitingWriter() {
        letting_go_ = true;
        const int fd = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        thread_.join();
        if (fd >= 0) ::close(fd);
    }
    bool opened() const { return opened_; }
    const sfs::path& pipe() const { return pipe_; }

private:
    sfs::path pipe_;
    std::atomic<bool> letting_go_{false}, opened_{false};
    std::thread thread_;
};

// Every read of a file asks its status first: a pipe, a socket or a
// device is refused unopened ("No such device or address" would tell an
// opened socket).
TEST(SpecialFiles, EveryReadRefusesThemUnopened) {
    vesk::test::TempTree tree;
    ASSERT_EQ(::mkfifo((tree / "pipe.xml").c_str(), 0600), 0);
    WaitingWriter writer(tree / "pipe.xml");
    std::vector<std::string> names = {"pipe.xml", "null.xml"};
    sfs::create_symlink("/dev/null", tree / "null.xml");
    if (make_socket(tree / "socket.xml")) names.push_back("socket.xml");
    const vesk::SourceCache cache;
    const auto folder = vesk::fs::Folder::open(tree.root());
    ASSERT_TRUE(folder);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        std::string by_path, by_cache, by_folder;
        EXPECT_FALSE(vesk::fs::read_file(tree / name, &by_path));
        EXPECT_FALSE(cache.read_bytes(tree / name, &by_cache));
        EXPECT_FALSE(folder->read_file(sfs::path(name).native(), &by_folder));
        EXPECT_EQ(by_path, "Not a regular file");
        EXPECT_EQ(by_cache, "Not a regular file");
        EXPECT_EQ(by_folder, "Not a regular file");
        // Below a folder no link is followed.
        const auto below = vesk::fs::read_unlinked_file(tree.root(), name);
        if (name == "null.xml") {
            EXPECT_EQ(below.kind, vesk::fs::ReadBelow::Link);
        } else {
            EXPECT_EQ(below.kind, vesk::fs::ReadBelow::Other);
            EXPECT_EQ(below.error, "Not a regular file");
        }
    }
    EXPECT_FALSE(writer.opened());
}

TEST(SpecialFiles, McpServerAnswersEveryRequest) {
    PipedModule m;
    std::string input;
    auto request = [&](int id, const std::string& method, json params) {
        input += json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}.dump() + "\n";
    };
    request(0, "initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}});
    request(1, "tools/call", {{"name", "check"}, {"arguments", {{"paths", {"m"}}}}});
    request(2, "tools/call", {{"name", "fix"}, {"arguments", {{"paths", {"m/models/g.py"}}, {"dry_run", true}}}});
    request(3, "tools/call", {{"name", "upgrade_check"}, {"arguments", {{"paths", {"m"}}, {"target", "18.0"}}}});
    auto r = m.run({"mcp"}, input);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto replies = lines_of(r.out);
    ASSERT_EQ(replies.size(), 4u) << r.out;
    for (int id = 1; id <= 3; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(replies[id]["id"], id);
        EXPECT_EQ(replies[id]["result"]["isError"], false) << replies[id].dump();
    }
    const std::string checked = replies[1]["result"]["content"][0]["text"];
    EXPECT_NE(checked.find("m/models/f.py:1:1: E0001 cannot read: Not a regular file"), std::string::npos) << checked;
}

using vesk::test::frame;

// A language server session that opens `document` with `text`, then ends.
std::string lsp_session(const sfs::path& root, const sfs::path& document, const std::string& text) {
    std::string input =
        frame({{"jsonrpc", "2.0"},
               {"id", 0},
               {"method", "initialize"},
               {"params", {{"processId", nullptr}, {"rootUri", vesk::server::path_to_uri(root)},
                           {"capabilities", json::object()}}}});
    input += frame({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}});
    input += frame({{"jsonrpc", "2.0"},
                    {"method", "textDocument/didOpen"},
                    {"params", {{"textDocument", {{"uri", vesk::server::path_to_uri(document)}, {"languageId", "python"},
                                                  {"version", 1}, {"text", text}}}}}});
    input += frame({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "shutdown"}});
    input += frame({{"jsonrpc", "2.0"}, {"method", "exit"}});
    return input;
}

TEST(SpecialFiles, LanguageServerPublishesBesideThem) {
    PipedModule m;
    const std::string input = lsp_session(m.tree.root(), m.tree / "m/models/g.py", "from odoo import models\n");
    auto r = m.run({"server"}, input);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\"textDocument/publishDiagnostics\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"id\":1"), std::string::npos) << r.out;
}

}  // namespace

#endif
