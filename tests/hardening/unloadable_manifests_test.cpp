// A manifest that is there but is no file to read (a link loop, a dangling
// link, a pipe, a folder) or a file that cannot be read (not UTF-8, no
// permission) makes a module whose manifest does not load, as one that does
// not parse: E0001 with the reason and MOD001, in `check`, `upgrade-check`
// and the badge. No run passes such a module as clean.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace unloadable_manifests_test {
namespace {

namespace sfs = std::filesystem;
using vesk::test::TempTree;

// Long enough for any run on a loaded machine; a run still going then
// waits on the pipe.
constexpr int HANG_MS = 120000;

vesk::test::ProcessResult run(const TempTree& t, std::vector<std::string> args) {
    args.insert(args.begin(), VESK_BIN);
    vesk::test::ProcessOptions options{std::string(), t.root()};
    options.kill_after_ms = HANG_MS;
    return vesk::test::run_process(args, options);
}

// The only module, clean but for its manifest.
void write_module(const TempTree& t) {
    t.write("m/__init__.py", "from . import models\n");
    t.write("m/README.rst", "M\n=\n");
    t.write("m/models/__init__.py", "from . import x\n");
    t.write("m/models/x.py", "X = 1\n");
}

struct Kind {
    const char* name;
    std::function<void(const TempTree&)> make;  // makes m/__manifest__.py
    std::string e0001;                          // its E0001 message
    int e0001_line = 1;
};

std::vector<Kind> kinds() {
    const std::string manifest = "m/__manifest__.py";
    std::vector<Kind> out = {
        {"link loop", [=](const TempTree& t) { sfs::create_symlink("__manifest__.py", t / manifest); },
         "cannot read: Too many levels of symbolic links"},
        {"dangling link", [=](const TempTree& t) { sfs::create_symlink("nowhere.py", t / manifest); },
         "cannot read: No such file or directory"},
        {"pipe", [=](const TempTree& t) { EXPECT_EQ(::mkfifo((t / manifest).c_str(), 0600), 0); },
         "cannot read: Not a regular file"},
        {"folder", [=](const TempTree& t) { t.mkdir("m/__manifest__.py"); }, "cannot read: Is a directory"},
        {"not UTF-8", [=](const TempTree& t) { t.write(manifest, "{'name': 'M\xff'}\n"); },
         "Parsing failed: 'Non-UTF-8 code starting with '\\xff' in file m/__manifest__.py on line 1, but no "
         "encoding declared; see https://peps.python.org/pep-0263/ for details'"},
        // The framework decodes a manifest as UTF-8 whatever coding it declares.
        {"not UTF-8, another coding declared",
         [=](const TempTree& t) { t.write(manifest, "# -*- coding: latin-1 -*-\n{'name': 'M\xe9'}\n"); },
         "Parsing failed: ''utf-8' codec can't decode byte 0xe9 in position 37: invalid continuation byte'", 2},
        // What the others follow.
        {"does not parse", [=](const TempTree& t) { t.write("m/__manifest__.py", "{'name': \n"); },
         "Parsing failed: ''{' was never closed'"},
    };
    // Root reads a file whatever its permissions: run as root, this case
    // is left out.
    if (::geteuid() != 0)
        out.push_back({"no permission",
                       [=](const TempTree& t) {
                           t.write(manifest, "{'name': 'M'}\n");
                           sfs::permissions(t / manifest, sfs::perms::none);
                       },
                       "cannot read: Permission denied"});
    return out;
}

TEST(UnloadableManifests, TheModuleFailsEveryRun) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        TempTree t;
        write_module(t);
        kind.make(t);

        auto check = run(t, {"check", "m"});
        EXPECT_EQ(check.exit_code, 1) << check.out << check.err;
        const std::string e0001 = "m/__manifest__.py:" + std::to_string(kind.e0001_line) + ":0: E0001: " +
                                  kind.e0001 + " (syntax-error)\n";
        const std::string mod001 =
            "m/__manifest__.py:1:0: MOD001: Manifest could not be loaded (manifest-syntax-error)\n";
        EXPECT_EQ(check.out, (kind.e0001_line == 1 ? e0001 + mod001 : mod001 + e0001) + "Found 2 violation(s).\n");
        EXPECT_EQ(check.err.find("warning:"), std::string::npos) << check.err;

        auto upgrade = run(t, {"upgrade-check", "--target", "18.0", "m"});
        EXPECT_EQ(upgrade.exit_code, 1) << upgrade.out << upgrade.err;
        EXPECT_NE(upgrade.out.find("1 module checked for Odoo 18.0: 0 ready"), std::string::npos) << upgrade.out;
        EXPECT_NE(upgrade.out.find("MOD001"), std::string::npos) << upgrade.out;
        // No version to set: the module still counts, and nothing is written.
        auto bump = run(t, {"upgrade-check", "--target", "18.0", "--bump-version", "m"});
        EXPECT_EQ(bump.exit_code, 1) << bump.out << bump.err;
        EXPECT_NE(bump.out.find("1 module checked for Odoo 18.0: 0 ready"), std::string::npos) << bump.out;
        EXPECT_EQ(bump.err.find("Set the version"), std::string::npos) << bump.err;

        auto badge = run(t, {"badge", "m"});
        EXPECT_EQ(badge.exit_code, 0) << badge.err;
        EXPECT_NE(badge.out.find("\"message\": \"0% clean\""), std::string::npos) << badge.out;
        auto upgrade_badge = run(t, {"badge", "--upgrade", "18.0", "m"});
        EXPECT_NE(upgrade_badge.out.find("\"message\": \"2 changes\""), std::string::npos) << upgrade_badge.out;
    }
}

// A run that names a file of such a module says what it says for one whose
// manifest does not parse: the manifest is not part of the run.
TEST(UnloadableManifests, NamedFileOfTheModule) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        TempTree t;
        write_module(t);
        kind.make(t);
        auto check = run(t, {"check", "m/models/x.py"});
        EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
        EXPECT_EQ(check.err.find("warning:"), std::string::npos) << check.err;
    }
}

// The first name that is a regular file is the manifest: a folder of the
// first name and a readable second one make a module that loads.
TEST(UnloadableManifests, ALaterNameThatReadsIsTheManifest) {
    TempTree t;
    write_module(t);
    t.mkdir("m/__manifest__.py");
    t.write("m/__openerp__.py",
            "{'name': 'M', 'version': '17.0.1.0.0', 'license': 'LGPL-3', 'author': 'Odoo Community Association (OCA)',"
            " 'depends': ['base']}\n");
    auto check = run(t, {"check", "m"});
    // Its one finding is that of the old manifest name.
    EXPECT_EQ(check.out.find("E0001"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("MOD001"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("m/__openerp__.py:1:0: U1720:"), std::string::npos) << check.out;
}

// A manifest that leads out of the given paths is read where it leads, and
// named in a warning, as the walk does not list it.
TEST(UnloadableManifests, ManifestLinkedOutsideKeepsItsWarning) {
    TempTree t;
    write_module(t);
    t.write("outside/manifest.py",
            "{'name': 'M', 'version': '17.0.1.0.0', 'license': 'LGPL-3', 'author': 'Odoo Community Association (OCA)',"
            " 'depends': ['base']}\n");
    sfs::create_symlink("../outside/manifest.py", t / "m/__manifest__.py");
    const std::string warning = "warning: m/__manifest__.py is a link to " + (t / "outside/manifest.py").string() +
                                ", outside the given paths; it was not checked\n";
    auto check = run(t, {"check", "m"});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_NE(check.err.find(warning), std::string::npos) << check.err;
    EXPECT_EQ(check.out.find("E0001"), std::string::npos) << check.out;
    auto badge = run(t, {"badge", "m"});
    EXPECT_NE(badge.err.find(warning), std::string::npos) << badge.err;
    EXPECT_NE(badge.out.find("\"message\": \"100% clean\""), std::string::npos) << badge.out;
}

}  // namespace
}  // namespace unloadable_manifests_test

#endif
