// A second party that changes the tree while a command that writes files
// runs (readme, requirements, format, upgrade-check --bump-version): once
// the command has read and checked a file, and before it writes it, the
// file or a folder on its way becomes a link out of the tree, or the file
// is edited. The command must not write through the link, nor over the
// edit: it leaves that file alone, names it and ends with 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fix/write_back.hpp"
#include "main/cli.hpp"
#include "main/generator_commands.hpp"
#include "main/upgrade_command.hpp"
#include "platform/fs.hpp"
#include "readme/readme.hpp"
#include "requirements/requirements.hpp"
#include "settings/settings.hpp"
#include "support/temp_tree.hpp"
#include "support/tree_listing.hpp"

namespace vesk::swapped_writers_test {
namespace {

namespace sfs = std::filesystem;

struct Tree {
    test::TempTree dir;
    test::InFolder here{dir.root()};
    std::string read(const std::string& rel) const { return fs::read_file(dir / rel).value_or("<missing>"); }
};

bool can_link(const Tree& t) {
    std::error_code ec;
    sfs::create_symlink(t.dir / "probe-target", t.dir / "probe", ec);
    sfs::remove(t.dir / "probe");
    return !ec;
}

std::string listing(const sfs::path& root) { return test::tree_listing(root); }

// What happens to the file `rel` between the command's check and its
// write. The outside copies hold the same text as the tree did: the worst
// case, where a write that follows the link finds what it read.
struct Swap {
    const char* name;
    std::function<void(const Tree&, const std::string& rel)> apply;
    bool edits = false;  // the file keeps its place, with another text
};

void edit(const Tree& t, const std::string& rel) { t.dir.write(rel, "edited\n"); }

void file_to_link(const Tree& t, const std::string& rel) {
    const auto path = t.dir / rel;
    const auto outside = t.dir / "outside" / path.filename();
    sfs::create_directories(outside.parent_path());
    if (sfs::exists(path)) sfs::copy_file(path, outside, sfs::copy_options::overwrite_existing);
    sfs::remove(path);
    sfs::create_symlink(outside, path);  // dangling where the file was not there yet
}

void folder_to_link(const Tree& t, const std::string& rel) {
    const auto folder = (t.dir / rel).parent_path();
    const auto outside = t.dir / "outside" / folder.filename();
    sfs::create_directories(outside);
    if (sfs::exists(folder)) {
        sfs::copy(folder, outside, sfs::copy_options::recursive | sfs::copy_options::overwrite_existing);
        sfs::rename(folder, folder.string() + ".kept");
    }
    sfs::create_directory_symlink(outside, folder);
}

const std::vector<Swap>& swaps() {
    static const std::vector<Swap> all = {
        {"the file becomes a link out", file_to_link},
        {"its folder becomes a link out", folder_to_link},
        {"the file is edited meanwhile", edit, true},
    };
    return all;
}

// The hook of a command: applies `swap` to `rel` when the command is about
// to write it, and keeps what lies outside the tree just after.
struct Hook {
    const Tree& tree;
    const Swap& swap;
    std::string rel;
    std::string outside_after;
    bool ran = false;
    void operator()(const sfs::path& path) {
        if (ran || path.lexically_normal() != test::native(rel)) return;
        ran = true;
        swap.apply(tree, rel);
        outside_after = listing(tree.dir / "outside");
    }
};

// After the command: the hook ran, nothing outside changed since, and the
// edit, where there was one, stands.
void expect_left_alone(const Tree& t, const Hook& hook) {
    EXPECT_TRUE(hook.ran);
    EXPECT_EQ(listing(t.dir / "outside"), hook.outside_after);
    if (hook.swap.edits) EXPECT_EQ(t.read(hook.rel), "edited\n");
}

std::string not_written(const std::string& rel, const char* verb = "written") {
    return "warning: " + test::native(rel).string() + " was not " + verb +
           ": it is no longer the file that was read (changed, gone, or a link on its way)\n";
}

const std::string UGLY_VIEW = "<odoo><record id=\"r\" model=\"res.partner\"><field name=\"name\">A</field></record></odoo>\n";

TEST(SwappedWriters, FormatWritesNoFileThatIsNoLongerTheOneRead) {
    for (const auto& swap : swaps()) {
        SCOPED_TRACE(swap.name);
        Tree t;
        if (!can_link(t)) GTEST_SKIP() << "no symbolic links here";
        t.dir.write("m/__manifest__.py", "{'name': 'M'}\n");
        t.dir.write("m/views/v.xml", UGLY_VIEW);
        t.dir.write("m/views/w.xml", UGLY_VIEW);
        Hook hook{t, swap, "m/views/v.xml"};
        Settings settings;
        std::ostringstream err;
        EXPECT_EQ(run_format(Format{{"m"}}, settings, err, std::ref(hook)), 1) << err.str();
        expect_left_alone(t, hook);
        const bool moved = sfs::exists(t.dir / "m/views.kept");
        // A folder swapped out takes the other file's way along.
        EXPECT_EQ(err.str(), not_written("m/views/v.xml") + (moved ? not_written("m/views/w.xml")
                                                                   : "formatted " + test::native("m/views/w.xml").string() + "\n"));
        if (moved)
            EXPECT_EQ(t.read("m/views.kept/w.xml"), UGLY_VIEW);
        else
            EXPECT_NE(t.read("m/views/w.xml"), UGLY_VIEW);
    }
}

const std::string OLD_MANIFEST = "{'name': 'M', 'version': '16.0.1.0.0', 'depends': ['base']}\n";

TEST(SwappedWriters, BumpVersionWritesNoManifestThatIsNoLongerTheOneRead) {
    for (const auto& swap : swaps()) {
        SCOPED_TRACE(swap.name);
        Tree t;
        if (!can_link(t)) GTEST_SKIP() << "no symbolic links here";
        t.dir.write("m/__manifest__.py", OLD_MANIFEST);
        t.dir.write("m/__init__.py", "");
        Hook hook{t, swap, "m/__manifest__.py"};
        UpgradeCheck command;
        command.paths = {"."};
        command.target = "17.0";
        command.bump_version = true;
        Settings settings;
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        // The report is printed before the bump: the manifest still needs it.
        EXPECT_EQ(run_upgrade_check(command, settings, out, err, std::ref(hook)), 1);
        std::rewind(err);
        std::string text(4096, '\0');
        text.resize(std::fread(text.data(), 1, text.size(), err));
        std::fclose(out);
        std::fclose(err);
        EXPECT_EQ(text, withheld_write_warning(test::native("./m/__manifest__.py")));
        expect_left_alone(t, hook);
    }
}

const std::string HEADER(requirements::REQUIREMENTS_HEADER);

// requirements.txt lies in the folder given: only the file itself can be
// swapped. It is written over, made, or removed (no module declares
// anything any more).
TEST(SwappedWriters, RequirementsWritesNoFileThatIsNoLongerTheOneRead) {
    struct Case {
        const char* name;
        std::string before;  // empty: no requirements.txt yet
        std::string depends;
        const char* verb;
    };
    const Case cases[] = {
        {"written over", HEADER + "zeep\n", "'external_dependencies': {'python': ['lxml']}", "written"},
        {"made", "", "'external_dependencies': {'python': ['lxml']}", "written"},
        {"removed", HEADER + "zeep\n", "'depends': ['base']", "removed"},
    };
    for (const auto& c : cases) {
        for (const auto& swap : swaps()) {
            if (std::string(swap.name) == "its folder becomes a link out") continue;
            if (c.before.empty() && std::string(swap.name) == "the file is edited meanwhile") continue;
            SCOPED_TRACE(std::string(c.name) + ", " + swap.name);
            Tree t;
            if (!can_link(t)) GTEST_SKIP() << "no symbolic links here";
            t.dir.write("d/m/__manifest__.py", "{'name': 'm', " + c.depends + "}\n");
            if (!c.before.empty()) t.dir.write("d/requirements.txt", c.before);
            Hook hook{t, swap, "d/requirements.txt"};
            std::ostringstream err;
            EXPECT_EQ(run_requirements(Requirements{"d"}, err, std::ref(hook)), 1);
            EXPECT_EQ(err.str(), not_written("d/requirements.txt", c.verb));
            expect_left_alone(t, hook);
        }
    }
}

const std::string MANIFEST = "{'name': 'M'}\n";

// README.md and the page are written over or made, the folders of the page
// made where they are missing; the module is walked from the folder given.
TEST(SwappedWriters, ReadmeWritesNoFileThatIsNoLongerTheOneRead) {
    struct Case {
        const char* name;
        const char* rel;
        bool generated_before;  // a run made the files, then a fragment changed
        std::function<void(const Tree&, const std::string& rel)> swap;
        bool edits = false;
    };
    const std::vector<Case> cases = {
        {"README.md becomes a link out", "addons/m/README.md", true, file_to_link},
        {"README.md appears as a link out", "addons/m/README.md", false, file_to_link},
        {"README.md is edited", "addons/m/README.md", true, edit, true},
        {"index.html becomes a link out", "addons/m/static/description/index.html", true, file_to_link},
        {"static/description becomes a link out", "addons/m/static/description/index.html", true, folder_to_link},
        {"static appears as a link out", "addons/m/static/description/index.html", false,
         [](const Tree& t, const std::string&) {
             sfs::create_directories(t.dir / "outside/static/description");
             sfs::create_directory_symlink(t.dir / "outside/static", t.dir / "addons/m/static");
         }},
        {"the module folder becomes a link out", "addons/m/README.md", true, folder_to_link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        if (!can_link(t)) GTEST_SKIP() << "no symbolic links here";
        t.dir.write("addons/m/__manifest__.py", MANIFEST);
        t.dir.write("addons/m/readme/DESCRIPTION.md", "Old.");
        t.dir.mkdir("outside");
        std::ostringstream err;
        if (c.generated_before) ASSERT_EQ(run_readme(Readme{{"addons"}}, err), 0) << err.str();
        t.dir.write("addons/m/readme/DESCRIPTION.md", "New.");
        const Swap swap{c.name, c.swap, c.edits};
        Hook hook{t, swap, c.rel};
        err.str("");
        EXPECT_EQ(run_readme(Readme{{"addons"}}, err, std::ref(hook)), 1);
        EXPECT_NE(err.str().find(not_written(c.rel)), std::string::npos) << err.str();
        expect_left_alone(t, hook);
    }
}

// A fragment, or the module's folder, that turns into a link to a secret
// once the fragment's check found it inside the module: the secret is not
// read into README.md, and the run stops naming the fragment.
TEST(SwappedWriters, ReadmeReadsNoFragmentSwappedForALinkOut) {
    const std::string secret = "TOKEN=s3cr3t\n";
    struct Case {
        const char* name;
        std::function<void(const Tree&)> swap;
        const char* leads_to;  // where the fragment leads then
    };
    const std::vector<Case> cases = {
        {"the fragment",
         [](const Tree& t) {
             sfs::remove(t.dir / "addons/m/readme/USAGE.md");
             sfs::create_symlink(t.dir / "outside/m/readme/USAGE.md", t.dir / "addons/m/readme/USAGE.md");
         },
         "outside/m/readme/USAGE.md"},
        {"the module folder",
         [](const Tree& t) {
             sfs::rename(t.dir / "addons/m", t.dir / "addons/m.kept");
             sfs::create_directory_symlink(t.dir / "outside/m", t.dir / "addons/m");
         },
         "outside/m/readme/USAGE.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        if (!can_link(t)) GTEST_SKIP() << "no symbolic links here";
        t.dir.write("addons/m/__manifest__.py", MANIFEST);
        t.dir.write("addons/m/readme/USAGE.md", "Use it.");
        t.dir.write("outside/m/__manifest__.py", MANIFEST);
        t.dir.write("outside/m/readme/USAGE.md", secret);
        const auto fragment = test::native("addons/m/readme/USAGE.md");
        bool ran = false;
        std::ostringstream err;
        EXPECT_EQ(run_readme(Readme{{"addons"}}, err,
                             [&](const sfs::path& path) {
                                 if (ran || path.lexically_normal() != fragment) return;
                                 ran = true;
                                 c.swap(t);
                             }),
                  2);
        EXPECT_TRUE(ran);
        EXPECT_EQ(err.str(), "error: " + (test::native("addons") / "m/readme/USAGE.md").make_preferred().string() +
                                 " leads outside its module, to " + (t.dir / c.leads_to).string() +
                                 "; vesk readme reads fragments only inside the module\n");
        for (const char* module : {"addons/m", "addons/m.kept", "outside/m"})
            EXPECT_EQ(listing(t.dir / module).find("README.md"), std::string::npos) << module;
    }
}

}  // namespace
}  // namespace vesk::swapped_writers_test
