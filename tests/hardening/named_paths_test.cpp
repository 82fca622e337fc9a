// Paths named on the command line that are not there, or not what they
// seem: each command that takes paths says so and goes on with the others.
// A path that gives nothing fails the run (exit 2), a named file that cannot
// be read is a finding, so is a manifest there as no file, and a module
// whose manifest leads out of the given paths is named in a warning. None
// passes as a clean result.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace named_paths_test {
namespace {

namespace sfs = std::filesystem;

// Long enough for any run on a loaded machine; a run still going then
// waits on a pipe.
constexpr int HANG_MS = 120000;

// The module every run names beside the path of the case: a finding with a
// fix, an XML file to format, a fragment to build a README from and a
// version below the upgrade target.
void write_ok_module(const vesk::test::TempTree& tree) {
    tree.write("ok/__manifest__.py",
               "{'name': 'Ok', 'version': '17.0.1.0.0', 'license': 'LGPL-3', 'depends': ['base'],\n"
               " 'data': ['views/v.xml']}\n");
    tree.write("ok/__init__.py", "");
    tree.write("ok/views/v.xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<odoo><record id=\"r\" model=\"ir.ui.view\"><field name=\"name\">x</field></record></odoo>\n");
    tree.write("ok/readme/DESCRIPTION.md", "Does things.\n");
}

// A module `bad`, clean and already on the upgrade target, that holds the
// case's file.
void write_bad_module(const vesk::test::TempTree& tree) {
    tree.write("bad/__manifest__.py",
               "{'name': 'Bad', 'version': '18.0.1.0.0', 'license': 'LGPL-3', 'depends': ['base']}\n");
    tree.write("bad/__init__.py", "");
    tree.mkdir("bad/views");
}

std::string text(std::string_view rel) { return vesk::test::native(rel).string(); }

struct Command {
    std::vector<std::string> args;
    std::string processed;  // what shows that `ok` was processed (none for requirements, which takes one folder)
};

const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
        {{"check"}, text("ok/views/v.xml") + ":"},
        {{"check", "--fix"}, "Fixed 1 violation(s)."},
        {{"check", "--diff"}, "+++ b/" + text("ok/views/v.xml")},
        {{"check", "--output-format", "sarif"}, "\"ruleId\": \"XML003\""},
        {{"upgrade-check", "--target", "18.0"}, "ok (17.0 \xE2\x86\x92 18.0)"},
        {{"format"}, "formatted " + text("ok/views/v.xml")},
        {{"format", "--check"}, "would format " + text("ok/views/v.xml")},
        {{"readme"}, "wrote " + text("ok/README.md")},
        {{"readme", "--check"}, "out of date: " + text("ok/README.md")},
        {{"badge"}, "% clean\""},
        {{"badge", "--upgrade", "18.0"}, " change"},
        {{"requirements"}, ""},
    };
    return list;
}

// What one command does with the case's path: its exit code, and a text
// that its output or its errors hold (none: nothing to look for).
struct Outcome {
    int exit_code;
    std::string says;
};

struct Case {
    const char* kind;
    std::function<void(const vesk::test::TempTree&)> make;
    std::string named;         // the path named before `ok`
    std::string requirements;  // the folder named to `requirements`
    std::vector<Outcome> outcomes;  // one per command, in the order of commands()
};

// `root`: the tree that the cases' texts name.
std::vector<Case> cases(const sfs::path& root) {
    std::vector<Case> out;
#ifdef _WIN32
    const std::string missing_reason;  // the system's own words
#else
    const std::string missing_reason = "No such file or directory";
#endif
    const std::string missing = "error: cannot list typo: " + missing_reason;
    out.push_back({"missing", [](const vesk::test::TempTree&) {}, "typo", "typo",
                   std::vector<Outcome>(commands().size(), Outcome{2, missing})});
#ifndef _WIN32
    // A named XML file that cannot be read: a finding wherever the command
    // reads files, an error where it would write them.
    auto unreadable = [&](const char* kind, const char* name, const std::string& reason,
                          std::function<void(const vesk::test::TempTree&)> make, Outcome readme,
                          Outcome readme_check, Outcome requirements) {
        const std::string path = std::string("bad/views/") + name;
        const std::string finding = path + ":1:0: E0001: cannot read: " + reason + " (syntax-error)";
        const std::string unformatted = "error: " + path + ": cannot read: " + reason;
        out.push_back({kind,
                       [make](const vesk::test::TempTree& t) {
                           write_bad_module(t);
                           make(t);
                       },
                       path,
                       path,
                       {{1, finding},
                        {1, finding},
                        {1, ""},
                        {1, "\"text\": \"cannot read: " + reason + "\""},
                        {1, "E0001"},
                        {2, unformatted},
                        {2, unformatted},
                        readme,
                        readme_check,
                        {0, ""},
                        {0, "\"2 changes\""},
                        requirements}});
    };
    auto unlisted = [](const std::string& path, const std::string& reason) {
        return Outcome{2, "error: cannot list " + path + ": " + reason};
    };
    unreadable(
        "dangling link", "dangling.xml", "No such file or directory",
        [](const vesk::test::TempTree& t) { sfs::create_symlink("nowhere.xml", t / "bad/views/dangling.xml"); },
        unlisted("bad/views/dangling.xml", "No such file or directory"),
        unlisted("bad/views/dangling.xml", "No such file or directory"),
        unlisted("bad/views/dangling.xml", "No such file or directory"));
    unreadable(
        "link loop", "loop.xml", "Too many levels of symbolic links",
        [](const vesk::test::TempTree& t) { sfs::create_symlink("loop.xml", t / "bad/views/loop.xml"); },
        unlisted("bad/views/loop.xml", "Too many levels of symbolic links"),
        unlisted("bad/views/loop.xml", "Too many levels of symbolic links"),
        unlisted("bad/views/loop.xml", "Too many levels of symbolic links"));
    unreadable(
        "pipe", "pipe.xml", "Not a regular file",
        [](const vesk::test::TempTree& t) { EXPECT_EQ(::mkfifo((t / "bad/views/pipe.xml").c_str(), 0600), 0); },
        // `readme` takes a file for the module it lies in.
        {0, ""}, {1, ""}, unlisted("bad/views/pipe.xml", "Not a directory"));
    unreadable(
        "link to a folder", "folder.xml", "Is a directory",
        [](const vesk::test::TempTree& t) {
            t.mkdir("bad/views/folder");
            sfs::create_symlink("folder", t / "bad/views/folder.xml");
        },
        // `readme` and `requirements` take no files: a folder is walked.
        {0, ""}, {1, ""}, {0, ""});

    // A module whose manifest is a link loop: a module whose manifest does
    // not load, where the command reads manifests; `readme` reads none and
    // warns.
    const std::string loop_finding =
        text("loopy/__manifest__.py") + ":1:0: E0001: cannot read: Too many levels of symbolic links (syntax-error)";
    const std::string loop_warning =
        "warning: " + text("loopy/__manifest__.py") +
        " cannot be read: Too many levels of symbolic links; its module was left out";
    out.push_back({"manifest link loop",
                   [](const vesk::test::TempTree& t) {
                       t.write("loopy/__init__.py", "");
                       sfs::create_symlink("__manifest__.py", t / "loopy/__manifest__.py");
                   },
                   "loopy",
                   ".",
                   {{1, loop_finding},
                    {1, loop_finding},
                    {1, ""},
                    {1, "\"text\": \"cannot read: Too many levels of symbolic links\""},
                    {1, "MOD001"},
                    {0, ""},
                    {1, ""},
                    {0, loop_warning},
                    {1, loop_warning},
                    {0, "\"0% clean\""},
                    {0, "\"3 changes\""},
                    {2, "error: the manifest of module loopy cannot be read"}}});

    // A module whose manifest leads out of the given paths: the module is
    // checked, its manifest is not.
    const std::string outside_warning = "warning: " + text("linked/__manifest__.py") + " is a link to " +
                                        (root / vesk::test::native("outside/linked_manifest.py")).string() +
                                        ", outside the given paths; it was not checked";
    out.push_back({"manifest linked outside",
                   [](const vesk::test::TempTree& t) {
                       t.write("linked/__init__.py", "");
                       t.write("outside/linked_manifest.py",
                               "{'name': 'Linked', 'version': '18.0.1.0.0', 'license': 'LGPL-3'}\n");
                       sfs::create_symlink("../outside/linked_manifest.py", t / "linked/__manifest__.py");
                   },
                   "linked",
                   ".",
                   {{1, outside_warning},
                    {1, outside_warning},
                    {1, outside_warning},
                    {1, outside_warning},
                    {1, ""},
                    {0, ""},
                    {1, ""},
                    {0, ""},
                    {1, ""},
                    {0, outside_warning},
                    {0, ""},
                    {0, ""}}});
#else
    (void)root;
#endif
    return out;
}

TEST(NamedPaths, EachCommandNamesWhatItCannotTake) {
    const std::size_t count = cases({}).size();
    for (std::size_t c = 0; c < count; ++c) {
        for (std::size_t k = 0; k < commands().size(); ++k) {
            const Command& command = commands()[k];
            // A tree of its own for each run: some write.
            vesk::test::TempTree tree;
            write_ok_module(tree);
            const auto here = cases(tree.root())[c];
            SCOPED_TRACE(std::string(here.kind) + ": vesk " + command.args[0] + " " +
                         (command.args.size() > 1 ? command.args[1] : ""));
            here.make(tree);
            std::vector<std::string> args = {VESK_BIN};
            args.insert(args.end(), command.args.begin(), command.args.end());
            if (command.args[0] == "requirements") {
                args.push_back(here.requirements);
            } else {
                args.push_back(here.named);
                args.push_back("ok");
            }
            vesk::test::ProcessOptions options{"", tree.root()};
            options.kill_after_ms = HANG_MS;
            auto r = vesk::test::run_process(args, options);
            ASSERT_EQ(r.error, "");
            const Outcome& expected = here.outcomes[k];
            EXPECT_EQ(r.exit_code, expected.exit_code) << r.out << r.err;
            const std::string both = r.out + r.err;
            EXPECT_NE(both.find(expected.says), std::string::npos) << expected.says << "\n--\n" << both;
            // A badge is published only for a run that took every path.
            if (command.args[0] == "badge" && expected.exit_code == 2) {
                EXPECT_EQ(r.out, "");
                continue;
            }
            // The other path is still processed.
            EXPECT_NE(both.find(command.processed), std::string::npos) << command.processed << "\n--\n" << both;
        }
    }
}

}  // namespace
}  // namespace named_paths_test
