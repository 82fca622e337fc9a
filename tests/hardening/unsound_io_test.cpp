// Files and streams that fail under the program: a source it cannot read
// or decode, a data file behind a link, temporary files of a killed writer,
// a client that went away. None may pass as a clean result.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <istream>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#else
#include <windows.h>
#endif

#include "platform/fs.hpp"
#include "server/lsp_command.hpp"
#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace unsound_io_test {
namespace {

namespace sfs = std::filesystem;

const char* const MANIFEST = "{'name': 'M', 'version': '17.0.1.0.0', 'license': 'LGPL-3', 'depends': ['base']}\n";

// The lines of `out` that report `code`.
std::vector<std::string> findings(const std::string& out, const std::string& code) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.find(" " + code + ": ") != std::string::npos) lines.push_back(line);
    return lines;
}

// Whether a file without permissions still opens (for root; on Windows the
// permission bits only make a file read-only).
bool permissions_ignored() {
#ifndef _WIN32
    return ::geteuid() == 0;
#else
    return true;
#endif
}

// A Python or JavaScript file whose text the rules never see is a finding,
// never "No violations found!".
TEST(UnreadSources, AreReportedAsE0001) {
    vesk::test::TempTree tree;
    tree.write("m/__manifest__.py", MANIFEST);
    tree.write("m/__init__.py", "from . import models\n");
    tree.write("m/models/__init__.py", "");
    tree.write("m/models/plain.py", "x = 1\ny = '\xff'\n");
    tree.write("m/models/declared.py", "# -*- coding: utf-8 -*-\nx = 1\n\ny = '\xe9t\xe9'\n");
    tree.write("m/models/bom.py", "\xEF\xBB\xBFx = '\xff'\n");
    tree.write("m/models/latin.py", "# -*- coding: latin-1 -*-\ny = '\xe9'\n");  // CPython reads it
    tree.write("m/static/src/js/a.js", "/** @odoo-module **/\nconst x = '\xff';\n");
    const std::string plain = sfs::path("m/models/plain.py").make_preferred().string();
    const std::string declared = sfs::path("m/models/declared.py").make_preferred().string();
    const std::string bom = sfs::path("m/models/bom.py").make_preferred().string();
    const std::string js = sfs::path("m/static/src/js/a.js").make_preferred().string();
    std::vector<std::string> expected = {
        bom + ":1:0: E0001: Parsing failed: 'Non-UTF-8 code starting with '\\xff' in file " + bom +
            " on line 1' (syntax-error)",
        declared + ":4:0: E0001: Parsing failed: 'Non-UTF-8 code starting with '\\xe9' in file " + declared +
            " on line 4' (syntax-error)",
        plain + ":2:0: E0001: Parsing failed: 'Non-UTF-8 code starting with '\\xff' in file " + plain +
            " on line 2, but no encoding declared; see https://peps.python.org/pep-0263/ for details' (syntax-error)",
        js + ":2:0: E0001: Parsing failed: ''utf-8' codec can't decode byte 0xff in position 32: invalid start byte' "
             "(syntax-error)",
    };
    std::vector<std::string> args = {VESK_BIN, "check", "m"};
#ifdef __linux__
    // A file every read of which fails, whoever runs the test.
    sfs::create_symlink("/proc/self/mem", tree / "m/models/mem.py");
    args.push_back("m/models/mem.py");
    expected.insert(expected.begin() + 2, "m/models/mem.py:1:0: E0001: cannot read: Input/output error (syntax-error)");
#endif
    if (!permissions_ignored()) {
        tree.write("m/models/locked.py", "x = 1\n");
        sfs::permissions(tree / "m/models/locked.py", sfs::perms::none);
        const std::string locked = sfs::path("m/models/locked.py").make_preferred().string();
        expected.insert(expected.begin() + 2, locked + ":1:0: E0001: cannot read: Permission denied (syntax-error)");
    }
    auto r = vesk::test::run_process(args, {"", tree.root()});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(findings(r.out, "E0001"), expected) << r.out;
    if (!permissions_ignored()) sfs::permissions(tree / "m/models/locked.py", sfs::perms::owner_all);
}

// The framework opens a listed data file by its joined path, links followed.
TEST(LinkedDataFiles, AreFoundWhereTheFrameworkFindsThem) {
    vesk::test::TempTree tree;
    tree.write("shared/views/v.xml", "<odoo/>\n");
    tree.write("shared/d.xml", "<odoo/>\n");
    tree.write("addons/m/__init__.py", "");
    tree.write("addons/m/__manifest__.py",
               "{'name': 'M', 'license': 'LGPL-3', 'depends': ['base'],\n"
               " 'data': ['views/v.xml', 'data/d.xml', 'views/missing.xml', '../n/x.xml']}\n");
    tree.write("addons/n/x.xml", "<odoo/>\n");
    std::error_code ec;
    sfs::create_directory_symlink(tree / "shared/views", tree / "addons/m/views", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    sfs::create_directories(tree / "addons/m/data");
    sfs::create_symlink(tree / "shared/d.xml", tree / "addons/m/data/d.xml");
    auto r = vesk::test::run_process({VESK_BIN, "check", "addons/m", "--select", "F8101"}, {"", tree.root()});
    ASSERT_EQ(r.error, "");
    const std::string manifest = sfs::path("addons/m/__manifest__.py").make_preferred().string();
    EXPECT_EQ(findings(r.out, "F8101"),
              (std::vector<std::string>{
                  manifest + ":2:39: F8101: File \"data\": \"views/missing.xml\" not found. (resource-not-exist)",
                  manifest + ":2:60: F8101: File \"data\": \"../n/x.xml\" not found. (resource-not-exist)"}))
        << r.out;
}

// A writer killed between creating its temporary file and renaming it leaves
// the file behind; the next write of the same target removes it, and only
// the ones of that target whose writer is gone. A process id that this
// process cannot see may be a live writer in another PID namespace (a
// container sharing the tree): only age tells there.
TEST(StaleTemporaries, AreRemovedByTheNextWriteOfTheirTarget) {
    vesk::test::TempTree tree;
    tree.write("views.xml", "old\n");
    const std::string gone = "999999999";  // beyond any process id the system hands out
#ifndef _WIN32
    const std::string alive = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
#else
    const std::string alive;
    const std::string self = std::to_string(GetCurrentProcessId());
#endif
    struct Case {
        std::string name;
        bool old;
        bool removed;
    };
    std::vector<Case> cases = {
        {".views.xml.vesk-" + gone + "-1234.tmp", true, true},
        {".views.xml.vesk-" + gone + "-99.tmp", true, true},
        {".views.xml.vesk-" + gone + "-98.tmp", false, false},       // a writer elsewhere may be at it
        {".views.xml.vesk-" + self + "-5.tmp", true, false},         // this process may be writing it
        {".views.xml.vesk-12345678.tmp", true, false},               // no writer named
        {".views.xml.vesk-" + gone + "-x.tmp", true, false},         // not a name vesk gives
        {".views.xml.vesk-" + gone + "-1.tmp.keep", true, false},    // not a temporary file
        {".other.xml.vesk-" + gone + "-1.tmp", true, false},         // another target's
        {".views.xml.vesk-" + gone + "-2.tmp/", true, false},        // a folder
    };
    if (!alive.empty()) cases.push_back({".views.xml.vesk-" + alive + "-7.tmp", true, false});
    const auto long_ago = sfs::file_time_type::clock::now() - std::chrono::minutes(11);
    for (const auto& c : cases) {
        const bool folder = c.name.ends_with('/');
        const auto path = folder ? tree.mkdir(c.name.substr(0, c.name.size() - 1)) : tree.write(c.name, "partial");
        if (!c.old) continue;
        // Wine refuses a folder's times; an old folder only adds to the case.
        std::error_code ec;
        sfs::last_write_time(path, long_ago, ec);
        if (!folder) ASSERT_FALSE(ec) << c.name << ": " << ec.message();
    }
    // Both writes clean up: the one through a path and the one that
    // checks the file it replaces.
    std::string error;
    ASSERT_TRUE(vesk::fs::write_file_atomic(tree / "views.xml", "new\n", &error)) << error;
    EXPECT_EQ(vesk::fs::read_file(tree / "views.xml"), "new\n");
    for (const auto& c : cases) {
        std::string name = c.name.ends_with('/') ? c.name.substr(0, c.name.size() - 1) : c.name;
        EXPECT_EQ(sfs::exists(tree / name), !c.removed) << c.name;
    }
    tree.write(".views.xml.vesk-" + gone + "-3.tmp", "partial");
    sfs::last_write_time(tree / (".views.xml.vesk-" + gone + "-3.tmp"), long_ago);
    ASSERT_EQ(vesk::fs::replace_unchanged_file(tree.root(), "views.xml", "new\n", "newer\n", &error),
              vesk::fs::WriteCheck::Written)
        << error;
    EXPECT_EQ(vesk::fs::read_file(tree / "views.xml"), "newer\n");
    EXPECT_FALSE(sfs::exists(tree / (".views.xml.vesk-" + gone + "-3.tmp")));
    // The writes left no temporary file of their own.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : sfs::directory_iterator(tree.root())) ++entries;
    EXPECT_EQ(entries, 1 + cases.size() - 2);
}

// A killed writer's temporary files are removed by the next fixing run that
// walks their folder, whether or not it writes their target (which may be
// gone); a run that only reads leaves them, and so does every run the ones
// that a live or unknown writer may still be at.
TEST(StaleTemporaries, AreRemovedByAFixingWalkOfTheirFolder) {
    vesk::test::TempTree tree;
    tree.write("m/__manifest__.py", "{\"name\": \"M\", \"license\": \"LGPL-3\", \"depends\": [\"base\"]}\n");
    tree.write("m/__init__.py", "");
    tree.write("m/views/v.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<odoo/>\n");
    const std::string gone = "999999999";
#ifndef _WIN32
    const std::string alive = std::to_string(::getpid());  // the test, alive while vesk runs
#else
    const std::string alive = std::to_string(GetCurrentProcessId());
#endif
    struct Case {
        std::string name;
        bool old;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"m/views/.v.xml.vesk-" + gone + "-12.tmp", true, true},
        {"m/.gone.py.vesk-" + gone + "-7.tmp", true, true},  // its target no longer exists
        {"m/views/.v.xml.vesk-" + gone + "-13.tmp", false, false},  // a writer elsewhere may be at it
        {"m/views/.v.xml.vesk-" + alive + "-14.tmp", true, false},
        {"m/views/.v.xml.vesk-x-15.tmp", true, false},  // not a name vesk gives
        {"m/views/v.xml.vesk-" + gone + "-16.tmp", true, false},
    };
    const auto long_ago = sfs::file_time_type::clock::now() - std::chrono::minutes(20);
    for (const auto& c : cases) {
        const auto path = tree.write(c.name, "partial");
        if (c.old) sfs::last_write_time(path, long_ago);
    }
    const std::string select = "XML002";
    auto check = vesk::test::run_process({VESK_BIN, "check", "--select", select, "m"}, {"", tree.root()});
    EXPECT_EQ(check.exit_code, 0) << check.err;
    for (const auto& c : cases) EXPECT_TRUE(sfs::exists(tree / c.name)) << c.name;
    auto fix = vesk::test::run_process({VESK_BIN, "check", "--fix", "--select", select, "m"}, {"", tree.root()});
    EXPECT_EQ(fix.exit_code, 0) << fix.err;
    for (const auto& c : cases) EXPECT_EQ(sfs::exists(tree / c.name), !c.removed) << c.name;
}

// A replacement made ready puts its text in place only while the file is
// still the one read, unchanged, on the same way; dropped or refused, it
// leaves no temporary file.
TEST(UnsoundIo, PendingReplacementsCheckAgainWhenCommitted) {
    using vesk::fs::WriteCheck;
    using vesk::test::TempTree;
    struct Case {
        const char* name;
        std::function<void(TempTree&)> between;
        WriteCheck want;
        const char* left;  // the text of m/views.xml at the end
    };
    const std::vector<Case> cases = {
        {"nothing", [](TempTree&) {}, WriteCheck::Written, "new\n"},
        {"rewritten in place", [](TempTree& t) { t.write("m/views.xml", "edited meanwhile\n"); }, WriteCheck::Changed,
         "edited meanwhile\n"},
        {"replaced", [](TempTree& t) {
             t.write("m/other.xml", "replacement\n");
             sfs::rename(t / "m/other.xml", t / "m/views.xml");
         }, WriteCheck::Changed, "replacement\n"},
        {"removed", [](TempTree& t) { sfs::remove(t / "m/views.xml"); }, WriteCheck::Changed, nullptr},
        {"folder moved", [](TempTree& t) {
             sfs::rename(t / "m", t / "m.kept");
             t.write("m/views.xml", "old\n");
         }, WriteCheck::Changed, "old\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.write("m/views.xml", "old\n");
        sfs::last_write_time(tree / "m/views.xml", sfs::file_time_type::clock::now() - std::chrono::hours(2));
        vesk::fs::PendingReplacement pending;
        std::string error;
        ASSERT_EQ(vesk::fs::prepare_replacement(tree.root(), "m/views.xml", "old\n", "new\n", pending, &error),
                  WriteCheck::Written)
            << error;
        EXPECT_EQ(vesk::fs::read_file(tree / "m/views.xml"), "old\n");
        c.between(tree);
        EXPECT_EQ(pending.commit(&error), c.want) << error;
        if (c.left) EXPECT_EQ(vesk::fs::read_file(tree / "m/views.xml"), c.left);
        else EXPECT_FALSE(sfs::exists(tree / "m/views.xml"));
        EXPECT_EQ(pending.commit(&error), WriteCheck::Failed);  // once only
        pending = {};  // what it kept beside the file goes with it
#ifdef _WIN32
        // Reached by its path there: the temporary file of a folder moved
        // away stays, for a later write in it to remove as stale.
        if (std::string_view(c.name) == "folder moved") continue;
#endif
        for (const auto& entry : sfs::recursive_directory_iterator(tree.root()))
            EXPECT_EQ(entry.path().filename().string().find(".vesk-"), std::string::npos) << entry.path();
    }
    // Dropped uncommitted: the target stays, the temporary file goes.
    TempTree tree;
    tree.write("views.xml", "old\n");
    // Prepared to reach the disk later: committed only once it did.
    {
        tree.write("later.xml", "old\n");
        vesk::fs::PendingReplacement a, b;
        ASSERT_EQ(vesk::fs::prepare_replacement(tree.root(), "later.xml", "old\n", "new\n", a, nullptr, true),
                  WriteCheck::Written);
        EXPECT_EQ(a.commit(), WriteCheck::Failed);
        EXPECT_EQ(vesk::fs::read_file(tree / "later.xml"), "old\n");
        ASSERT_EQ(vesk::fs::prepare_replacement(tree.root(), "later.xml", "old\n", "new\n", a, nullptr, true),
                  WriteCheck::Written);
        ASSERT_EQ(vesk::fs::prepare_replacement(tree.root(), "views.xml", "old\n", "new\n", b, nullptr, true),
                  WriteCheck::Written);
        std::string error;
        ASSERT_TRUE(vesk::fs::sync_replacements({&a, &b}, &error)) << error;
        EXPECT_EQ(a.commit(), WriteCheck::Written);
        EXPECT_EQ(vesk::fs::read_file(tree / "later.xml"), "new\n");
        sfs::remove(tree / "later.xml");
    }  // b dropped uncommitted
    {
        vesk::fs::PendingReplacement pending;
        ASSERT_EQ(vesk::fs::prepare_replacement(tree.root(), "views.xml", "old\n", "new\n", pending),
                  WriteCheck::Written);
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : sfs::directory_iterator(tree.root())) ++entries;
        EXPECT_EQ(entries, 2u);
    }
    EXPECT_EQ(vesk::fs::read_file(tree / "views.xml"), "old\n");
    // Committed, it may hold the replaced file apart until it goes: as a
    // temporary file of the target's, never under another name.
    {
        TempTree held;
        held.write("views.xml", "old\n");
        vesk::fs::PendingReplacement pending;
        ASSERT_EQ(vesk::fs::prepare_replacement(held.root(), "views.xml", "old\n", "new\n", pending),
                  WriteCheck::Written);
        ASSERT_EQ(pending.commit(), WriteCheck::Written);
        for (const auto& entry : sfs::directory_iterator(held.root())) {
            const auto name = entry.path().filename().string();
            if (name == "views.xml") continue;
            EXPECT_EQ(name.rfind(".views.xml.vesk-", 0), 0u) << name;
            EXPECT_EQ(vesk::fs::read_file(entry.path()), "old\n");
        }
        pending = {};
        std::size_t left = 0;
        for ([[maybe_unused]] const auto& entry : sfs::directory_iterator(held.root())) ++left;
        EXPECT_EQ(left, 1u);
        EXPECT_EQ(vesk::fs::read_file(held / "views.xml"), "new\n");
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : sfs::directory_iterator(tree.root())) ++entries;
    EXPECT_EQ(entries, 1u);
}

// An output whose every write fails as a pipe without a reader does, and
// which tells when the first write was tried.
class BrokenPipe : public std::streambuf {
public:
    std::atomic<bool> tried{false};

protected:
    int_type overflow(int_type) override { return fail(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return fail(); }

private:
    int fail() {
#ifdef EPIPE
        errno = EPIPE;
#endif
        tried = true;
        return traits_type::eof();
    }
};

// Hands out `head`, then, once the server has tried to write, `tail`.
class InputAfterAWrite : public std::streambuf {
public:
    InputAfterAWrite(std::string head, std::string tail, const BrokenPipe& out)
        : head_(std::move(head)), tail_(std::move(tail)), out_(out) {
        setg(head_.data(), head_.data(), head_.data() + head_.size());
    }

protected:
    int_type underflow() override {
        if (served_tail_) return traits_type::eof();
        while (!out_.tried) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        served_tail_ = true;
        setg(tail_.data(), tail_.data(), tail_.data() + tail_.size());
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string head_, tail_;
    const BrokenPipe& out_;
    bool served_tail_ = false;
};

std::string frame(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A client that went away is a broken pipe, said as such.
TEST(LanguageServer, VanishedClientIsABrokenPipe) {
#ifndef EPIPE
    GTEST_SKIP() << "no EPIPE here";
#endif
    std::string tail = frame(R"({"jsonrpc":"2.0","method":"initialized"})");
    for (int i = 1; i <= 50; ++i)
        tail += frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"workspace/symbol","params":{}})");
    // The transport's threads may outlive the call: the streams live on,
    // held from a static so that the leak checker sees them reachable.
    struct Streams {
        BrokenPipe out_buffer;
        InputAfterAWrite in_buffer;
        std::istream in{&in_buffer};
        std::ostream out{&out_buffer};
        explicit Streams(const std::string& tail)
            : in_buffer(frame(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{}}})"), tail,
                        out_buffer) {}
    };
    static Streams* streams = nullptr;
    streams = new Streams(tail);
    std::istream* in = &streams->in;
    std::ostream* out = &streams->out;
    std::ostringstream err;
    vesk::server::ServerOptions options;
    options.log = &err;
    EXPECT_EQ(vesk::server::run_lsp_connection(*in, *out, err, options), 2);
    EXPECT_EQ(err.str(), "error: failed to write to the output: " + std::generic_category().message(EPIPE) + "\n");
}

}  // namespace
}  // namespace unsound_io_test
