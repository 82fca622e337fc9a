// A second writer changes a file while a fixing run works on it: the run
// applies a file's edits only to the text they were worked out on, so the
// file ends either as the other writer left it or as the fix made it from
// the text it read, never a mix of the two.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fix/write_back.hpp"
#include "main/check_command.hpp"
#include "mcp/lint_service.hpp"
#include "mcp/tools.hpp"
#include "platform/fs.hpp"
#include "scratch.hpp"
#include "settings/settings.hpp"
#include "support/run_process.hpp"
#include "support/stream_text.hpp"
#include "support/waiting_writer.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vesk {
namespace second_writer_test {

namespace sfs = std::filesystem;

const sfs::path FIXTURE = sfs::path(VESK_TEST_DIR) / "fixtures" / "fix_reason";
const std::string MODEL = "fix_reason/models/a.py";
const std::string ORIGINAL =
    "from odoo import fields, models\n"
    "\n"
    "\n"
    "class A(models.Model):\n"
    "    _name = \"a.a\"\n"
    "    _description = \"A\"\n"
    "\n"
    "    reason_id = fields.Many2one(\"res.partner\", string=\"Reason\", help=\"A reason\", required=True)\n";
const std::string FIXED =
    "from odoo import fields, models\n"
    "\n"
    "\n"
    "class A(models.Model):\n"
    "    _name = \"a.a\"\n"
    "    _description = \"A\"\n"
    "\n"
    "    reason_id = fields.Many2one(\"res.partner\", help=\"A reason\", required=True)\n";

std::string replaced(std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// What the other writer puts in place right after the run's first lint.
struct OtherWriter {
    const char* name;
    std::string text;
};

const std::vector<OtherWriter> OTHER_WRITERS = {
    // The same fix made by hand: the old range would cut `help=`.
    {"string already removed", FIXED},
    // A rename above the fix moves its range by a byte.
    {"model renamed above", replaced(ORIGINAL, "\"a.a\"", "\"a.a.x\"")},
    // A line added above: the range is off by a line.
    {"line added above", replaced(ORIGINAL, "    _description", "    _order = \"id\"\n    _description")},
};

struct Project {
    Scratch dir;
    InFolder here{dir.root()};
    Project() { sfs::copy(FIXTURE, dir / "fix_reason", sfs::copy_options::recursive); }
    std::string file(std::string_view rel) const { return dir.read(rel); }

    struct Run {
        int code;
        std::string out, err;
    };
    Run check(CheckOptions options) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        options.paths = {"fix_reason"};
        options.out = out;
        options.err = err;
        Settings settings;
        settings.select = {"MOD009"};
        Run r{run_check(options, settings), test::stream_text(out), test::stream_text(err)};
        std::fclose(out);
        std::fclose(err);
        return r;
    }
};

// Calls `write` once, after the run's `lint`-th lint (1: the first).
std::function<void(const std::vector<sfs::path>&)> after_lint(int lint, std::function<void()> write) {
    auto count = std::make_shared<int>(0);
    return [=](const std::vector<sfs::path>&) {
        if (++*count == lint) write();
    };
}

TEST(SecondWriter, CheckFixLeavesTheOtherWritersTextAlone) {
    for (const auto& other : OTHER_WRITERS) {
        SCOPED_TRACE(other.name);
        Project p;
        CheckOptions o;
        o.fix = true;
        o.after_lint = after_lint(1, [&] { p.dir.write(MODEL, other.text); });
        auto r = p.check(o);
        EXPECT_EQ(p.file(MODEL), other.text);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(withheld_write_warning(test::native(MODEL))), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("Fixed 0 violation(s).\n"), std::string::npos) << r.out;
        // The findings are those of the file as the other writer left it.
        EXPECT_EQ(r.out.find("MOD009") != std::string::npos, other.text != FIXED) << r.out;
    }
}

TEST(SecondWriter, CheckFixOnAnUnchangedFileAppliesTheFix) {
    Project p;
    CheckOptions o;
    o.fix = true;
    o.after_lint = after_lint(1, [] {});
    auto r = p.check(o);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "Fixed 1 violation(s).\n✨ No violations found!\n");
    EXPECT_EQ(p.file(MODEL), FIXED);
}

#ifndef _WIN32
// A pipe put in the file's place in the window: the write finds the file
// changed and leaves the pipe as it is, never opened.
TEST(SecondWriter, APipePutInTheFilesPlaceIsLeftUnopened) {
    Project p;
    std::unique_ptr<test::WaitingWriter> writer;
    CheckOptions o;
    o.fix = true;
    o.after_lint = after_lint(1, [&] {
        sfs::remove(p.dir / MODEL);
        ASSERT_EQ(::mkfifo((p.dir / MODEL).c_str(), 0600), 0);
        writer = std::make_unique<test::WaitingWriter>(p.dir / MODEL);
    });
    auto r = p.check(o);
    ASSERT_TRUE(writer);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(withheld_write_warning(test::native(MODEL))), std::string::npos) << r.err;
    EXPECT_TRUE(sfs::is_fifo(p.dir / MODEL));
    EXPECT_FALSE(writer->opened());
}
#endif

TEST(SecondWriter, DiffShowsNoChangeWorkedOutOnAnotherText) {
    Project p;
    CheckOptions o;
    o.diff = true;
    o.after_lint = after_lint(1, [&] { p.dir.write(MODEL, OTHER_WRITERS[1].text); });
    auto r = p.check(o);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // A diff writes nothing: it leaves the file out.
    EXPECT_NE(r.err.find("warning: " + test::native(MODEL).string() +
                         " is left out of the diff: it is no longer the file that was fixed (changed, gone, or a link "
                         "on its way)\n0 fix(es) would change 0 file(s).\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("was not written"), std::string::npos) << r.err;
}

TEST(SecondWriter, ExitZeroDoesNotHideAFileLeftUnwritten) {
    // A write (or diff) that did not happen is no finding: exit 1 with
    // --exit-zero too. Without another writer --exit-zero gives 0.
    struct Case {
        const char* name;
        bool diff, after_lint, before_write;
        int code;
    };
    const Case cases[] = {
        {"--fix, changed after the lint", false, true, false, 1},
        {"--fix, changed before the write", false, false, true, 1},
        {"--diff, changed after the lint", true, true, false, 1},
        {"--fix alone", false, false, false, 0},
        {"--diff alone", true, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        CheckOptions o;
        o.exit_zero = true;
        o.fix = !c.diff;
        o.diff = c.diff;
        auto other = [&] { p.dir.write(MODEL, OTHER_WRITERS[1].text); };
        if (c.after_lint) o.after_lint = after_lint(1, other);
        if (c.before_write) o.before_write = [&](const sfs::path&) { other(); };
        auto r = p.check(o);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.err.find("warning: ") != std::string::npos, c.code == 1) << r.err;
    }
}

// A second fixable model file beside MODEL: its path.
std::string write_second_model(Project& p) {
    const std::string second = "fix_reason/models/b.py";
    p.dir.write(second, replaced(ORIGINAL, "class A", "class B"));
    p.dir.write("fix_reason/models/__init__.py", "from . import a\nfrom . import b\n");
    return second;
}

TEST(SecondWriter, CheckFixCountsAndListsOnlyWhatWasWritten) {
    // Two files fixed; the second changes after the run's last lint, before
    // the write: it is not written, its fix is not counted, and its finding
    // is listed as the file holds it.
    Project p;
    const std::string second = write_second_model(p);
    const std::string edited = replaced(ORIGINAL, "class A", "class Edited");
    CheckOptions o;
    o.fix = true;
    o.before_write = [&](const sfs::path& path) {
        if (path.filename() == "b.py") p.dir.write(second, edited);
    };
    auto r = p.check(o);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(p.file(MODEL), FIXED);
    EXPECT_EQ(p.file(second), edited);
    EXPECT_NE(r.out.find("Fixed 1 violation(s).\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(test::native(second).string() + ":8:4: MOD009"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("a.py"), std::string::npos) << r.out;
}

nlohmann::json fix_arguments() { return {{"paths", {"fix_reason"}}, {"select", {"MOD009"}}}; }

TEST(SecondWriter, McpFixLeavesTheOtherWritersTextAlone) {
    for (const auto& other : OTHER_WRITERS) {
        SCOPED_TRACE(other.name);
        Project p;
        FixRunHooks hooks{after_lint(1, [&] { p.dir.write(MODEL, other.text); })};
        auto service = mcp::driver_service_with(hooks);
        auto answer = mcp::tool_fix(fix_arguments(), *service, p.dir.root());
        EXPECT_FALSE(answer.is_error);
        EXPECT_EQ(p.file(MODEL), other.text);
        EXPECT_EQ(answer.text.rfind("Fixed 0 violation(s).\nNot written, as they changed while the fixes were made "
                                    "(or a link took their place): " +
                                        test::native(MODEL).string() + ".\n",
                                    0),
                  0u)
            << answer.text;
        EXPECT_EQ(answer.text.find("MOD009") != std::string::npos, other.text != FIXED) << answer.text;
    }
}

TEST(SecondWriter, McpFixCountsAndListsOnlyWhatWasWritten) {
    // The second file changes after the run's last lint (the fixed texts
    // are the run's own by then): the write withholds it.
    Project p;
    const std::string second = write_second_model(p);
    const std::string edited = replaced(ORIGINAL, "class A", "class Edited");
    FixRunHooks hooks{after_lint(2, [&] { p.dir.write(second, edited); })};
    auto service = mcp::driver_service_with(hooks);
    auto answer = mcp::tool_fix(fix_arguments(), *service, p.dir.root());
    EXPECT_EQ(p.file(MODEL), FIXED);
    EXPECT_EQ(p.file(second), edited);
    EXPECT_EQ(answer.text.rfind("Fixed 1 violation(s) in 1 file(s): " + test::native(MODEL).string() +
                                    ".\nNot written, as they changed while the fixes were made (or a link took "
                                    "their place): " +
                                    test::native(second).string() + ".\n\n" + test::native(second).string() +
                                    ":8:5: MOD009",
                                0),
              0u)
        << answer.text;
}

TEST(SecondWriter, McpDryRunLeavesOutAChangedFile) {
    Project p;
    FixRunHooks hooks{after_lint(1, [&] { p.dir.write(MODEL, OTHER_WRITERS[1].text); })};
    auto service = mcp::driver_service_with(hooks);
    auto arguments = fix_arguments();
    arguments["dry_run"] = true;
    auto answer = mcp::tool_fix(arguments, *service, p.dir.root());
    EXPECT_EQ(answer.text, "No changes.\nLeft out, as they changed while the fixes were made: " +
                               test::native(MODEL).string() + ".\n");
}

// A module with a fix in each kind of file, each of which, made again on
// the text that a run alone writes (or on a text a line longer above it),
// leaves that text unparsable.
struct Kinds {
    Scratch dir;
    InFolder here{dir.root()};
    static constexpr const char* SELECT[] = {"PO007", "XML003", "C8116", "MOD009"};
    Kinds() {
        dir.write("w/__init__.py", "from . import models\n");
        dir.write("w/__manifest__.py",
                  "{\n    \"name\": \"W\",\n    \"version\": \"17.0.1.0.0\",\n    \"license\": \"LGPL-3\",\n"
                  "    \"depends\": [\"base\"],\n    \"application\": False,\n    \"data\": [\"views/v.xml\"],\n}\n");
        dir.write("w/models/__init__.py", "from . import a\n");
        dir.write("w/models/a.py", ORIGINAL);
        dir.write("w/views/v.xml", "<?xml version='1.0' encoding='utf-8'?>\n<odoo>\n    <data/>\n</odoo>\n");
        dir.write("w/i18n/it.po",
                  "msgid \"\"\nmsgstr \"\"\n\"Project-Id-Version: Odoo Server 17.0\\n\"\n\"Language: it\\n\"\n"
                  "\"MIME-Version: 1.0\\n\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                  "\"Content-Transfer-Encoding: \\n\"\n\n#. module: w\n"
                  "#: model:ir.model.fields,field_description:w.field_a_a__reason_id\nmsgid \"Reason\"\n"
                  "msgstr \"Motivo\"\n\n#. module: w\n#: model:ir.model,name:w.model_a_a\nmsgid \"A\"\nmsgstr \"A\"\n");
    }
    Project::Run check(CheckOptions options) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        options.paths = {"w"};
        options.out = out;
        options.err = err;
        Settings settings;
        settings.select.assign(std::begin(SELECT), std::end(SELECT));
        Project::Run r{run_check(options, settings), test::stream_text(out), test::stream_text(err)};
        std::fclose(out);
        std::fclose(err);
        return r;
    }
};

const std::vector<std::string> KIND_FILES = {"w/i18n/it.po", "w/views/v.xml", "w/__manifest__.py", "w/models/a.py"};

// Each file as a run alone leaves it.
std::map<std::string, std::string> fixed_alone() {
    Kinds k;
    CheckOptions o;
    o.fix = true;
    auto r = k.check(o);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    std::map<std::string, std::string> out;
    for (const auto& f : KIND_FILES) out[f] = k.dir.read(f);
    return out;
}

// The other writer replaces one file after the fixes are chosen, before
// the run reads it again to edit it: the run names the file as changed
// under it, and leaves it as the other writer left it.
TEST(SecondWriter, AFileReplacedBeforeItsEditsIsLeftAloneNotCalledUnparsable) {
    const auto alone = fixed_alone();
    const std::map<std::string, std::string> others = {
        {"w/i18n/it.po", alone.at("w/i18n/it.po")},
        {"w/views/v.xml", alone.at("w/views/v.xml")},
        {"w/__manifest__.py", alone.at("w/__manifest__.py")},
        {"w/models/a.py", replaced(ORIGINAL, "    _description", "    _order = \"id\"\n    _description")},
    };
    for (const auto& entry : others) {
        const std::string& file = entry.first;
        const std::string& text = entry.second;
        for (const bool diff : {false, true}) {
            SCOPED_TRACE(file + (diff ? " --diff" : " --fix"));
            Kinds k;
            CheckOptions o;
            o.fix = !diff;
            o.diff = diff;
            bool done = false;
            o.before_edits = [&](const std::vector<sfs::path>&) {
                if (!std::exchange(done, true)) k.dir.write(file, text);
            };
            auto r = k.check(o);
            EXPECT_EQ(r.err.find("unparsable"), std::string::npos) << r.err;
            const sfs::path path = test::native(file);
            EXPECT_NE(r.err.find(diff ? left_out_of_diff_warning(path) : withheld_write_warning(path)),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(k.dir.read(file), text);
            // The other files are fixed as by a run alone.
            if (!diff)
                for (const auto& other : KIND_FILES)
                    if (other != file) EXPECT_EQ(k.dir.read(other), alone.at(other)) << other;
        }
    }
}

#ifndef _WIN32
// Not under Wine: its ReplaceFileW goes through a temporary of its own
// ("rfc….tmp") that two replacements racing on one file can leave behind,
// the loser failing with "Access denied". The in-process second-writer
// tests above hold the rule on Windows too.
// Two real runs on one tree, side by side: whatever their interleaving,
// each file ends as one run alone leaves it (the other run's text is the
// same).
TEST(SecondWriter, TwoCheckFixProcessesLeaveEveryFileAsOneRunAlone) {
    constexpr int MODELS = 24;
    auto make_tree = [&](const Scratch& dir) {
        sfs::copy(FIXTURE, dir / "fix_reason", sfs::copy_options::recursive);
        std::string init;
        for (int i = 0; i < MODELS; ++i) {
            const std::string name = "m" + std::to_string(i);
            init += "from . import " + name + "\n";
            dir.write("fix_reason/models/" + name + ".py", replaced(ORIGINAL, "\"a.a\"", "\"a." + name + "\""));
            dir.write("fix_reason/views/" + name + ".xml",
                      "<odoo>\n    <record id=\"" + name + "\" model=\"ir.ui.view\">\n        <field name=\"name\">" +
                          name + "</field>\n    </record>\n</odoo>\n");
        }
        dir.write("fix_reason/models/__init__.py", init);
    };
    const std::vector<std::string> command = {VESK_BIN, "check", "--fix", "--select", "MOD009,XML002", "fix_reason"};
    auto files_of = [](const Scratch& dir) {
        std::map<std::string, std::string> out;
        for (const auto& entry : sfs::recursive_directory_iterator(dir.root()))
            if (entry.is_regular_file())
                out[entry.path().lexically_relative(dir.root()).generic_string()] =
                    fs::read_file(entry.path()).value_or("<unreadable>");
        return out;
    };
    Scratch alone;
    make_tree(alone);
    test::ProcessOptions in_alone;
    in_alone.directory = alone.root();
    auto single = test::run_process(command, in_alone);
    ASSERT_EQ(single.exit_code, 0) << single.err;
    const auto expected = files_of(alone);
    ASSERT_EQ(expected.at("fix_reason/models/m0.py"), replaced(FIXED, "\"a.a\"", "\"a.m0\""));
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        Scratch dir;
        make_tree(dir);
        test::ProcessOptions here;
        here.directory = dir.root();
        test::ProcessResult first, second;
        std::thread other([&] { second = test::run_process(command, here); });
        first = test::run_process(command, here);
        other.join();
        // Each run ends clean, or names what it left to the other.
        for (const auto* run : {&first, &second})
            EXPECT_TRUE(run->exit_code == 0 || run->exit_code == 1) << run->err;
        EXPECT_EQ(files_of(dir), expected);
    }
}
#endif

}  // namespace second_writer_test
}  // namespace vesk
