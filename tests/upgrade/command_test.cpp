/*
 * Tests the upgrade-check command: its exit codes, its text and JSON reports, and what it writes
 * to disk. Most tests fill in a request, call the command function directly with temporary streams
 * as its outputs, and compare the captured text. The two symbolic link tests run the built program
 * instead, in a scratch working folder, so that relative paths are handled as on a command line.
 * The expected counts and versions depend on the fixture addons, so a change there has to be
 * carried into several tests.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "main/upgrade_command.hpp"
#include "platform/fs.hpp"
#include "support/run_process.hpp"
#include "support/temp_tree.hpp"
#include "fixture_addons.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

// A scratch copy of the fixture addons, removed afterwards.
struct Tree {
    sfs::path root = sfs::temp_directory_path() / "vesk_upgrade_command";
    Tree() {
        // Clears what an interrupted run left under this fixed name; the copy below does not
        // overwrite and would fail on files already there.
        sfs::remove_all(root);
        sfs::create_directories(root);
        sfs::copy(ADDONS, root / "addons", sfs::copy_options::recursive);
    }
    ~Tree() { sfs::remove_all(root); }
    // A missing file reads as empty text, so a search in it fails the expectation instead of
    // throwing.
    std::string read(const std::string& rel) const { return fs::read_file(root / "addons" / rel).value_or(""); }
};

// Two temporary files that stand in for the command's standard output and error, and vanish when
// closed. Use a new one for each run: the text is read from the start, so a second run would be
// appended to the first.
struct Output {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ~Output() {
        std::fclose(out);
        std::fclose(err);
    }
    static std::string text(std::FILE* f) {
        // The flush and rewind are also what C requires between writing to a stream and reading
        // from it.
        std::fflush(f);
        std::rewind(f);
        std::string s;
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
        return s;
    }
};

// A request over the whole copied addons folder. It names a settings file that exists only after
// `write_config`, so a test that expects a normal run calls that first.
UpgradeCheck command(const Tree& tree, std::string target) {
    UpgradeCheck c;
    c.paths = {tree.root / "addons"};
    c.target = std::move(target);
    c.config = tree.root / "vesk.toml";
    return c;
}

// Opening for writing creates the file and nothing is put in it: an empty configuration is enough
// for the command.
void write_config(const Tree& tree) {
    std::FILE* f = std::fopen((tree.root / "vesk.toml").string().c_str(), "wb");
    std::fclose(f);
}

TEST(UpgradeCheckCommand, InvalidTargetBeforeTheSettings) {
    Tree tree;
    UpgradeCheck c = command(tree, "nineteen");
    // The settings file is missing as well, so an error that names `--target` shows that the
    // target is checked first.
    c.config = tree.root / "missing.toml";
    Output o;
    EXPECT_EQ(upgrade_check_command(c, o.out, o.err), 2);
    std::string err = Output::text(o.err);
    EXPECT_TRUE(err.starts_with("error: --target: ")) << err;
    EXPECT_EQ(Output::text(o.out), "");

    // Now the target is good and the same missing settings file is what fails.
    c.target = "18";
    Output broken;
    EXPECT_EQ(upgrade_check_command(c, broken.out, broken.err), 2);  // the configuration cannot be read
    EXPECT_TRUE(Output::text(broken.err).starts_with("error: "));
}

TEST(UpgradeCheckCommand, ReportAndJson) {
    Tree tree;
    write_config(tree);
    // The short form `18` is reported as 18.0 in both the text and the JSON.
    UpgradeCheck c = command(tree, "18");
    Output o;
    // 1 means that modules are not ready, as opposed to 0 for nothing left to do and 2 for a run
    // that could not be made.
    EXPECT_EQ(upgrade_check_command(c, o.out, o.err), 1);
    std::string out = Output::text(o.out);
    EXPECT_TRUE(out.starts_with("legacy_shop (16.0 \u2192 18.0)\n")) << out;
    // Two manifests still name an older series: each bump is one automatic change.
    EXPECT_NE(out.find("  manifest version 16.0.1.0.0 \u2192 18.0.1.0.0  1 automatic (`--bump-version` makes it)\n"),
              std::string::npos)
        << out;
    // The five automatic changes are the three code fixes and two version bumps that the fixing
    // test below counts separately; with two by hand they make the seven that the JSON repeats.
    EXPECT_NE(out.find("3 to upgrade (7 changes: 5 automatic, 2 by hand).\n"), std::string::npos) << out;
    EXPECT_EQ(Output::text(o.err), "");

    c.output_format = ReportFormat::Json;
    Output j;
    EXPECT_EQ(upgrade_check_command(c, j.out, j.err), 1);
    std::string json = Output::text(j.out);
    EXPECT_TRUE(json.starts_with("{\n  \"target\": \"18.0\",\n  \"scope\": \"code\",\n  \"changes\": 7,")) << json;
    // The search text stops before the line number, so only the presence of that key is checked,
    // not its value.
    EXPECT_NE(json.find("\"version_bump\": {\n        \"manifest\": \"__manifest__.py\",\n        \"line\": "),
              std::string::npos)
        << json;
    EXPECT_TRUE(json.ends_with("\n}\n"));

    // A folder without modules is a success, and still gives a complete JSON document with an
    // empty list.
    UpgradeCheck empty = command(tree, "18.0");
    sfs::create_directories(tree.root / "nothing");
    empty.paths = {tree.root / "nothing"};
    empty.output_format = ReportFormat::Json;
    Output e;
    EXPECT_EQ(upgrade_check_command(empty, e.out, e.err), 0);
    EXPECT_NE(Output::text(e.out).find("\"modules\": []\n}\n"), std::string::npos);
}

// With addons folders the run checks references across modules; a module
// whose closure misses modules is told, all of them named, as `check` tells it.
TEST(UpgradeCheckCommand, MissingDependenciesAreNamedWithAddonsFolders) {
    test::TempTree t;
    t.write("framework/base/__manifest__.py", "{'depends': []}");
    // `base` stands between the two missing names, to show that the search goes on past the first
    // missing one and that a module found on the addons path is not named.
    t.write("project/m/__manifest__.py", "{'version': '17.0.1.0.0', 'depends': ['a_missing', 'base', 'b_missing']}");
    t.write("project/m/models/x.py", "x = 1\n");
    t.write("project/vesk.toml", "");
    UpgradeCheck c;
    c.paths = {t / "project"};
    c.target = "18.0";
    c.config = t / "project" / "vesk.toml";
    Output plain;
    upgrade_check_command(c, plain.out, plain.err);
    EXPECT_EQ(Output::text(plain.err), "");  // no cross-module checks without addons folders
    // The only change between the two runs, so the warning must come from having addons folders.
    // `base` lives in this one, outside the given path.
    c.addons_path = std::vector<std::string>{(t / "framework").string()};
    Output o;
    upgrade_check_command(c, o.out, o.err);
    EXPECT_EQ(Output::text(o.err),
              "warning: module `m` depends on `a_missing` and on `b_missing`, which are found neither beside it nor on "
              "the addons path: its cross-module checks are off\n");
}

TEST(UpgradeCheckCommand, DiffMergesFixesAndBumpsAndWritesNothing) {
    Tree tree;
    write_config(tree);
    const std::string before = tree.read("legacy_shop/views/views.xml");
    UpgradeCheck c = command(tree, "18.0");
    c.diff = true;
    c.bump_version = true;
    Output o;
    EXPECT_EQ(upgrade_check_command(c, o.out, o.err), 1);
    std::string out = Output::text(o.out);
    // The changed view and the bumped manifest have to appear in the same diff, since both options
    // are set.
    EXPECT_NE(out.find("+    <record id=\"legacy_channel\" model=\"discuss.channel\">"), std::string::npos) << out;
    EXPECT_NE(out.find("+    \"version\": \"18.0.1.0.0\","), std::string::npos) << out;
    EXPECT_NE(out.find("mail.mail_channel_member_menu"), std::string::npos);
    // Four files: two changed by fixes and two manifests changed by the bump. The next test sees
    // the same split as 2 and 2.
    EXPECT_EQ(Output::text(o.err), "3 fix(es) would change 4 file(s).\n");
    // The file on disk still has its old text, although the diff showed it changed.
    EXPECT_EQ(tree.read("legacy_shop/views/views.xml"), before);
}

TEST(UpgradeCheckCommand, FixThenReportThenBump) {
    Tree tree;
    write_config(tree);
    UpgradeCheck c = command(tree, "18.0");
    c.fix = true;
    c.bump_version = true;
    Output o;
    EXPECT_EQ(upgrade_check_command(c, o.out, o.err), 1);  // the removed model stays
    EXPECT_EQ(Output::text(o.err),
              "Fixed 3 finding(s) in 2 file(s).\nSet the version of 2 module(s) to 18.0.1.0.0.\n");
    std::string out = Output::text(o.out);
    // The report shows what is left, with the versions before the bump.
    EXPECT_TRUE(out.starts_with("legacy_shop (16.0 \u2192 18.0)\n"
                                "  17.0  U1791   upgrade-removed-17                          1  1 by hand\n"))
        << out;
    EXPECT_NE(tree.read("legacy_shop/views/views.xml").find("model=\"discuss.channel\""), std::string::npos);
    EXPECT_NE(tree.read("legacy_shop/__manifest__.py").find("\"version\": \"18.0.1.0.0\""), std::string::npos);
    EXPECT_NE(tree.read("shop_helper/__openerp__.py").find("\"version\": \"18.0.1.0.0\""), std::string::npos);
    // A version that is not plain numbers is left as written, and is not among the two modules
    // counted above.
    EXPECT_NE(tree.read("odd_version/__manifest__.py").find("17.0-beta"), std::string::npos);

    // The bumped module is at 18.0 now: its 17.0 finding no longer counts,
    // and a second bump finds nothing to do.
    Output again;
    // `bump_version` stays set, so the empty error text shows that the bump itself had nothing to
    // write.
    c.fix = false;
    EXPECT_EQ(upgrade_check_command(c, again.out, again.err), 0);
    EXPECT_EQ(Output::text(again.err), "");
}

// A 17.0 module has nothing to change for 16.0, and is not ready for it.
TEST(UpgradeCheckCommand, AModulePastTheTargetIsNotReady) {
    Tree tree;
    write_config(tree);
    UpgradeCheck c = command(tree, "16.0");
    // Only this module is given, so the summary line counts it alone.
    c.paths = {tree.root / "addons" / "shop_helper"};
    Output o;
    // Not ready gives 1 even though there is no change to list.
    EXPECT_EQ(upgrade_check_command(c, o.out, o.err), 1);
    EXPECT_EQ(Output::text(o.out),
              "shop_helper (17.0 \u2192 16.0)\n"
              "  already past Odoo 16.0; vesk checks upgrades, not downgrades\n\n"
              "1 module checked for Odoo 16.0: 0 ready (code only; dependencies not checked), 1 already past it.\n");
}

// A manifest that the walk finds as a link leading out of the tree is left
// as it is, as `check --fix` leaves such a file, and its module keeps the
// change in the report; a manifest link named on the command line is a
// given path and is bumped through.
TEST(UpgradeCheckCommand, BumpLeavesAWalkedManifestLinkAlone) {
    // `m` gets its manifest only through a link to `outside`, which is not under the given path
    // `tree`; `n` is an ordinary module that shows the bump still works beside it.
    test::TempTree scratch;
    const std::string old_manifest = "{'name': 'M', 'version': '16.0.1.0.0', 'depends': ['base']}\n";
    scratch.write("outside/__manifest__.py", old_manifest);
    scratch.write("tree/m/__init__.py", "");
    scratch.write("tree/m/models/a.py", "x = 1\n");
    scratch.write("tree/n/__manifest__.py", "{'name': 'N', 'version': '16.0.1.0.0', 'depends': ['base']}\n");
    scratch.write("tree/n/__init__.py", "");
    scratch.write("vesk.toml", "");
    try {
        // A relative link is resolved from the folder that holds it: from `tree/m`, two steps up
        // is the scratch root.
        sfs::create_symlink("../../outside/__manifest__.py", scratch / "tree/m/__manifest__.py");
    } catch (const sfs::filesystem_error& e) {
        GTEST_SKIP() << "symbolic links cannot be made here: " << e.what();
    }
    // Runs in the scratch root, so `vesk.toml` and `path` are relative to it. The last braces fill
    // the process options by position, input first and then working folder, so they depend on the
    // order of those fields.
    auto run = [&](const std::string& path) {
        return test::run_process({VESK_BIN, "upgrade-check", "--target", "17.0", "--bump-version", "--config",
                                  "vesk.toml", path},
                                 {"", scratch.root()});
    };

    auto r = run("tree");
    // Stops here if the program did not start, as the checks below would only add noise.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.exit_code, 1);  // m still needs its bump
    // The link appears as it was walked, relative to the working folder, but its target as a
    // resolved path. The comparison works because the scratch root is made canonical when it is
    // created.
    EXPECT_EQ(r.err, "warning: tree/m/__manifest__.py is a link to " + (scratch / "outside/__manifest__.py").string() +
                         ", outside the given paths; its version was not set\n"
                         "Set the version of 1 module(s) to 17.0.1.0.0.\n");
    EXPECT_EQ(fs::read_file(scratch / "outside/__manifest__.py"), old_manifest);
    EXPECT_NE(fs::read_file(scratch / "tree/n/__manifest__.py").value_or("").find("'17.0.1.0.0'"), std::string::npos);
    EXPECT_NE(r.out.find("m (16.0 \u2192 17.0)\n  manifest version 16.0.1.0.0 \u2192 17.0.1.0.0"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("n (16.0"), std::string::npos) << r.out;  // bumped: nothing left to do
    // `symlink_status` looks at the link itself; a plain status would follow it and could not tell
    // whether the link had been replaced by a file.
    EXPECT_TRUE(sfs::is_symlink(sfs::symlink_status(scratch / "tree/m/__manifest__.py")));

    // The same link, now given by name: the file outside is changed through it, with no warning
    // and nothing left to do.
    r = run("tree/m/__manifest__.py");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "Set the version of 1 module(s) to 17.0.1.0.0.\n");
    EXPECT_NE(fs::read_file(scratch / "outside/__manifest__.py").value_or("").find("'17.0.1.0.0'"), std::string::npos);
    EXPECT_TRUE(sfs::is_symlink(sfs::symlink_status(scratch / "tree/m/__manifest__.py")));
}

// A manifest that is a link staying inside its module is bumped where it
// led when it was read; the link stays.
TEST(UpgradeCheckCommand, BumpWritesThroughAManifestLinkInsideTheModule) {
    test::TempTree scratch;
    // The real manifest lies in a subfolder of the module, so the link made below never leaves
    // `tree/m`.
    scratch.write("tree/m/real/manifest.py", "{'name': 'M', 'version': '16.0.1.0.0', 'depends': ['base']}\n");
    scratch.write("tree/m/__init__.py", "");
    scratch.write("vesk.toml", "");
    try {
        sfs::create_symlink("real/manifest.py", scratch / "tree/m/__manifest__.py");
    } catch (const sfs::filesystem_error& e) {
        GTEST_SKIP() << "symbolic links cannot be made here: " << e.what();
    }
    // The link is found by walking `tree`, not named, yet it is bumped without a warning: what
    // counts is where it leads.
    auto r = test::run_process(
        {VESK_BIN, "upgrade-check", "--target", "17.0", "--bump-version", "--config", "vesk.toml", "tree"},
        {"", scratch.root()});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "Set the version of 1 module(s) to 17.0.1.0.0.\n");
    // The whole text is compared, so a bump that touched anything but the version would fail here.
    EXPECT_EQ(fs::read_file(scratch / "tree/m/real/manifest.py"),
              "{'name': 'M', 'version': '17.0.1.0.0', 'depends': ['base']}\n");
    // The new text went into the target; writing a regular file in place of the link would fail
    // this.
    EXPECT_TRUE(sfs::is_symlink(sfs::symlink_status(scratch / "tree/m/__manifest__.py")));
}

}  // namespace
}  // namespace vesk
