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
#include "support/waiting_writer.hpp"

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

using vesk::test::WaitingWriter;

enum class Special { Pipe, Socket, LinkToDevice, Device };

// A pipe, a socket, a link to /dev/null and (where the system lets the test
// make one) a device node, each named in the manifest's `data` or in a data
// folder that the manifest does not list; m/views/v.xml is a regular file.
// A writer waits on every pipe.
struct DataModule {
    struct Entry {
        const char* path;
        Special kind;
        bool listed;
    };
    static constexpr Entry ENTRIES[] = {
        {"m/data/null.csv", Special::LinkToDevice, true},
        {"m/security/ir.model.access.csv", Special::Pipe, true},
        {"m/views/d.xml", Special::Device, true},
        {"m/views/f.xml", Special::Pipe, true},
        {"m/views/null.xml", Special::LinkToDevice, true},
        {"m/views/s.xml", Special::Socket, true},
        {"m/views/u.csv", Special::Pipe, false},
        {"m/views/ud.csv", Special::Device, false},
        {"m/views/un.csv", Special::LinkToDevice, false},
        {"m/views/us.csv", Special::Socket, false},
    };
    vesk::test::TempTree tree;
    std::vector<Entry> made;  // in path order
    std::vector<std::unique_ptr<WaitingWriter>> writers;

    DataModule() {
        tree.write("m/__init__.py", "");
        tree.write("m/views/v.xml", "<odoo/>\n");
        for (const char* folder : {"m/data", "m/security"}) tree.mkdir(folder);
        std::string data = "'views/v.xml'";
        for (const Entry& e : ENTRIES) {
            const sfs::path path = tree / e.path;
            bool ok = true;
            switch (e.kind) {
                case Special::Pipe: ok = ::mkfifo(path.c_str(), 0600) == 0; break;
                case Special::Socket: ok = make_socket(path); break;
                case Special::LinkToDevice: sfs::create_symlink("/dev/null", path); break;
                case Special::Device: ok = ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; break;
            }
            if (!ok) continue;
            made.push_back(e);
            if (e.listed) data += std::string(", '") + (e.path + 2) + "'";
            if (e.kind == Special::Pipe) writers.push_back(std::make_unique<WaitingWriter>(path));
        }
        tree.write("m/__manifest__.py", "{'name': 'M', 'version': '17.0.1.0.0', 'license': 'LGPL-3', 'depends': "
                                        "['base'],\n 'data': [" + data + "]}\n");
    }
    ~DataModule() {
        for (const auto& writer : writers) EXPECT_FALSE(writer->opened()) << writer->pipe() << " was opened";
    }
    vesk::test::ProcessResult run(std::vector<std::string> args, std::string input = "") const {
        return run_in(tree, std::move(args), std::move(input));
    }
};

// Walked or named in the manifest, a pipe, a socket or a device is a file
// that cannot be read, in each command's form, and never opened: listed
// where a regular file is listed, never called missing.
TEST(SpecialFiles, DataFilesAreReportedAsUnreadableInEveryCommand) {
    DataModule m;
    const std::string unread = "cannot read: Not a regular file";
    auto walked = [](const DataModule::Entry& e) { return e.kind != Special::LinkToDevice; };
    auto csv = [](const DataModule::Entry& e) { return std::string_view(e.path).ends_with(".csv"); };
    // `check`: E0001 where a regular file would be read (a listed CSV file,
    // links followed; a walked XML file), MOD002 where it would be listed.
    std::string expected;
    std::size_t count = 0;
    for (const auto& e : m.made) {
        if (e.listed) continue;
        expected += std::string("m/__manifest__.py:1:0: MOD002: File \"") + e.path +
                    "\" is not referenced in the manifest. (file-not-used)\n";
        ++count;
    }
    for (const auto& e : m.made) {
        if (!e.listed || (!csv(e) && !walked(e))) continue;
        expected += std::string(e.path) + ":1:0: E0001: " + unread + " (syntax-error)\n";
        ++count;
    }
    expected += "Found " + std::to_string(count) + " violation(s).\n";
    auto checked = m.run({"check", "--select", "E0001,F8101,MOD002,MOD003,MOD004,XML001", "m"});
    ASSERT_EQ(checked.error, "");
    EXPECT_EQ(checked.exit_code, 1) << checked.err;
    EXPECT_EQ(checked.out, expected);

    // `format`: an error line for each walked one, and for one named.
    expected.clear();
    for (const auto& e : m.made)
        if (walked(e) && !csv(e)) expected += std::string("error: ") + e.path + ": " + unread + "\n";
    auto formatted = m.run({"format", "--check", "m"});
    EXPECT_EQ(formatted.exit_code, 2);
    EXPECT_EQ(formatted.err, expected);
    auto named = m.run({"format", "--check", "m/views/null.xml"});
    EXPECT_EQ(named.exit_code, 2);
    EXPECT_EQ(named.err, "error: m/views/null.xml: " + unread + "\n");

    // `hook`: the finding, as `check` gives it for the file.
    for (const auto& e : m.made) {
        if (csv(e)) continue;
        SCOPED_TRACE(e.path);
        auto hook = m.run({"hook"}, json{{"tool_input", {{"file_path", e.path}}}}.dump());
        EXPECT_EQ(hook.exit_code, 0) << hook.err;
        const std::string context = std::string("vesk found 1 issue(s) in ") + e.path + ":\n  line 1: E0001 " +
                                    unread + " (syntax-error)\nExplain a code with `vesk rule <code>`.";
        const json answer = {{"hookSpecificOutput", {{"additionalContext", context}, {"hookEventName", "PostToolUse"}}}};
        EXPECT_EQ(hook.out, answer.dump() + "\n");
    }
}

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

// Both servers give the same findings: a data file that cannot be read is
// E0001 for the MCP check, and the manifest open in the editor calls none
// missing and lists the unlisted ones.
TEST(SpecialFiles, ServersReportDataFilesAsUnreadable) {
    DataModule m;
    std::string input =
        json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"}, {"params", {{"protocolVersion", "2025-06-18"}}}}
            .dump() +
        "\n";
    input += json{{"jsonrpc", "2.0"},
                  {"id", 1},
                  {"method", "tools/call"},
                  {"params", {{"name", "check"}, {"arguments", {{"paths", {"m"}}}}}}}
                 .dump() +
             "\n";
    auto mcp = m.run({"mcp"}, input);
    ASSERT_EQ(mcp.error, "");
    auto replies = lines_of(mcp.out);
    ASSERT_EQ(replies.size(), 2u) << mcp.out;
    const std::string checked = replies[1]["result"]["content"][0]["text"];
    for (const char* file : {"m/security/ir.model.access.csv", "m/views/f.xml"})
        EXPECT_NE(checked.find(std::string(file) + ":1:1: E0001 cannot read: Not a regular file"), std::string::npos)
            << checked;
    for (const char* code : {"F8101", "MOD003", "XML001"}) EXPECT_EQ(checked.find(code), std::string::npos) << checked;

    const sfs::path manifest = m.tree / "m/__manifest__.py";
    const std::string uri = vesk::server::path_to_uri(manifest);
    std::string text;
    {
        std::ifstream in(manifest);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    auto server = m.run({"server"}, lsp_session(m.tree.root(), manifest, text));
    ASSERT_EQ(server.error, "");
    EXPECT_EQ(server.exit_code, 0) << server.err;
    std::vector<std::string> messages;
    for (const auto& message : vesk::test::frames(server.out))
        if (message.value("method", "") == "textDocument/publishDiagnostics" && message["params"]["uri"] == uri)
            for (const auto& d : message["params"]["diagnostics"])
                messages.push_back(d["code"].get<std::string>() + " " + d["message"].get<std::string>());
    ASSERT_FALSE(messages.empty()) << server.out;
    for (const auto& message : messages) EXPECT_FALSE(message.starts_with("F8101")) << message;
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "MOD002 File \"m/views/u.csv\" is not referenced in the manifest. (file-not-used)"),
              messages.end());
}

}  // namespace

#endif
