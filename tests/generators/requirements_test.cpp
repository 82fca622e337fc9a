/*
 * Checks how pip requirements are gathered from the manifests of a folder of modules, and how the
 * requirements command keeps requirements.txt in step with them. Entries go from manifest text
 * through name mapping or pyproject.toml overrides and two filters to callbacks, which the first
 * tests read directly. The later tests run the command on a scratch tree, either in process
 * through run_requirements or as the built binary in a chosen working folder. Exit code 0 means
 * done or up to date, 1 means check mode found a difference, and 2 means an error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "generators/temp_tree.hpp"
#include "main/generator_commands.hpp"
#include "requirements/requirements.hpp"
#include "support/immutable_file.hpp"
#include "support/run_process.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vesk::requirements {
namespace {

namespace sfs = std::filesystem;
using TempTree = test::GenTree;

// Sorting makes the expected lists independent of the order in which the folders are visited.
// Duplicates stay in. The result of module_requirements is dropped and no callback for left-out
// entries is given, so tests that care about either call it themselves.
std::vector<std::string> collect(const sfs::path& dir) {
    std::vector<std::string> out;
    module_requirements(dir, [&](std::string e) { out.push_back(std::move(e)); });
    std::sort(out.begin(), out.end());
    return out;
}

// The fixed start is 14 bytes long, and the byte position expected for the non-UTF-8 manifest
// further down counts on that. The body holds further 'key': value pairs without the outer braces.
std::string manifest(const std::string& body) { return "{'name': 'm', " + body + "}\n"; }

TEST(KeepRequirement, Table) {
    // Blank entries are dropped, and so is Odoo itself, whatever version or marker follows the
    // name. Packaged addons go too: odoo, optional digits, a separator, addon and another
    // separator, in upper or lower case. 'odoo-addons-foo' stays because an s follows 'addon'
    // where a separator has to be, and 'odoo.16-addon-x' because a dot comes before the digits.
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"  \t", false},
        {"odoo", false},
        {"Odoo>=16", false},
        {"odoo ; python_version>'3'", false},
        {"odoo14-addon-sale_extra", false},
        {"odoo_addon_x", false},
        {"odoo-addon-x", false},
        {"ODOO16_addon.x", false},
        {"odoo.16-addon-x", true},
        {"odoo-tools", true},
        {"odoo-addons-foo", true},
        {"odoorpc", true},
        {"python-dateutil>=2.8", true},
        {" requests ", true},
    };
    for (const auto& [entry, kept] : cases) EXPECT_EQ(keep_requirement(entry), kept) << "'" << entry << "'";
}

TEST(ModuleRequirements, ManifestShapes) {
    TempTree tree;
    // A tuple works like a list. 'dateutil' and 'Crypto.Cipher.DES3' turn into python-dateutil and
    // pycrypto, while the lower-case spelling passes through unchanged, so the lookup heeds case.
    // Odoo, the blank and the number 3 yield nothing, and the two adjacent literals join to
    // 'requests'.
    tree.write("a/__manifest__.py", manifest("'external_dependencies': {'python': ('dateutil', 'Crypto.Cipher.DES3', "
                                             "'crypto.cipher.des3', 'odoo', ' ', 'req' 'uests', 3)}"));
    tree.write("b/__manifest__.py", manifest("'installable': False, 'external_dependencies': {'python': ['never']}"));
    // A bare string in place of the list yields nothing; it is not taken as a single requirement.
    tree.write("c/__manifest__.py", manifest("'installable': True, 'external_dependencies': {'python': 'plain'}"));
    // Repeated keys are settled differently at the two levels: the later 'external_dependencies'
    // is used, and inside it the earlier 'python', which leaves just 'last'.
    tree.write("d/__manifest__.py", manifest("'external_dependencies': {'python': ['first']}, "
                                             "'external_dependencies': {'python': ['last'], 'python': ['second']}"));
    // Bytes that do not decode send the search on to __openerp__.py in the same folder.
    tree.write("e/__manifest__.py", "\xFF\xFE not utf-8");
    tree.write("e/__openerp__.py", manifest("'external_dependencies': {'python': ['from_openerp']}"));
    // Text that decodes but does not parse ends the search instead, so the __openerp__.py beside
    // it must add nothing.
    tree.write("f/__manifest__.py", "this is not a manifest(");
    tree.write("f/__openerp__.py", manifest("'external_dependencies': {'python': ['never_tried']}"));
    tree.write("g/__manifest__.py", manifest("'external_dependencies': {'bin': ['x']}"));
    // The listed folder is not a module itself: a manifest directly in it is passed over, and its
    // subfolders are what counts.
    tree.write("__manifest__.py", manifest("'external_dependencies': {'python': ['own_folder']}"));
    EXPECT_EQ(collect(tree.root()),
              (std::vector<std::string>{"crypto.cipher.des3", "from_openerp", "last", "pycrypto", "python-dateutil",
                                        "requests"}));
    EXPECT_TRUE(collect(tree / "missing").empty());
    // The result is true on failure, here because the folder cannot be listed. A listing that
    // merely leaves entries out gives false, as UnsafeEntriesAreLeftOutAndNamed expects.
    EXPECT_TRUE(module_requirements(tree / "missing", [](std::string) {}));
}

TEST(UnsafeRequirement, Table) {
    // An entry is refused when its first non-blank character is a dash, when it holds a line break
    // of any of the kinds below, or when it ends in a backslash, which pip reads as a line
    // continuation. A dash further in, as in 'a-b', is fine. In the hex escapes the next letter
    // must not be a hex digit: the s of 'six' ends the escape, but a word starting with a to f
    // would be swallowed by it.
    const std::pair<const char*, bool> cases[] = {
        {"requests", false},
        {"python-dateutil>=2.8 ; python_version>'3'", false},
        {"pkg @ https://example.com/pkg.zip", false},
        {"a-b", false},
        {"--extra-index-url=https://evil.example/simple", true},
        {"-e git+https://evil.example/x.git", true},
        {"  -r other.txt", true},
        {"zeep\n--index-url=https://evil.example", true},
        {"zeep\r", true},
        {"zeep\x0bsix", true},
        {"zeep\xE2\x80\xA8six", true},  // U+2028
        {"zeep\xC2\x85six", true},       // U+0085
        {"zeep \\", true},
    };
    for (const auto& [entry, unsafe] : cases) EXPECT_EQ(unsafe_requirement(entry).has_value(), unsafe) << entry;
}

TEST(ModuleRequirements, UnsafeEntriesAreLeftOutAndNamed) {
    TempTree tree;
    // The doubled backslash puts the two characters \n into the manifest, and reading the Python
    // literal turns them into a real line break. That is why the entries expected below hold one.
    tree.write("shop/__manifest__.py",
               manifest("'external_dependencies': {'python': ['zeep', '-e git+https://x/y.git', "
                        "'six\\n--extra-index-url=https://x', 'odoo\\n-e x', 'sub']}"));
    // Replacements from the override are checked like manifest entries: of the two for 'sub', one
    // is kept and the other reported under the module's name.
    tree.write("shop/pyproject.toml",
               "[tool.whool.external_dependencies_override.python]\nsub = [\"ok\", \"--index-url=https://x\"]\n");
    std::vector<std::string> kept;
    std::vector<std::string> skipped;
    // The second callback gets what was refused. The odoo entry with a line break must reach
    // neither callback, because Odoo entries are dropped silently. With a single module the order
    // is that of the manifest, so nothing is sorted here.
    auto listing = module_requirements(
        tree.root(), [&](std::string e) { kept.push_back(std::move(e)); },
        [&](SkippedRequirement s) { skipped.push_back(s.module + "|" + s.entry); });
    // Left-out entries are no failure of the listing.
    EXPECT_FALSE(listing);
    EXPECT_EQ(kept, (std::vector<std::string>{"zeep", "ok"}));
    EXPECT_EQ(skipped, (std::vector<std::string>{"shop|-e git+https://x/y.git", "shop|six\n--extra-index-url=https://x",
                                                 "shop|--index-url=https://x"}));
}

TEST(ModuleRequirements, PyprojectOverrides) {
    TempTree tree;
    tree.write("m/__manifest__.py",
               manifest("'external_dependencies': {'python': ['dateutil', 'ldap', 'serial', 'suds']}"));
    // An override wins over the built-in name: a list may give several requirements or, when
    // empty, none, and a string counts as one. A value of another type, such as 3, is ignored, so
    // 'serial' still becomes pyserial.
    tree.write("m/pyproject.toml",
               "[tool.whool.external_dependencies_override.python]\n"
               "dateutil = [\"python-dateutil>=2\", \"six\"]\n"
               "ldap = []\n"
               "serial = 3\n"
               "suds = \"suds-community\"\n");
    EXPECT_EQ(collect(tree.root()),
              (std::vector<std::string>{"pyserial", "python-dateutil>=2", "six", "suds-community"}));
    // When 'python' is not a table, no override applies and the four entries get their built-in
    // names.
    tree.write("m/pyproject.toml", "[tool.whool.external_dependencies_override]\npython = 1\n");
    EXPECT_EQ(collect(tree.root()),
              (std::vector<std::string>{"pyserial", "python-dateutil", "python-ldap", "suds-jurko"}));
    // A file that is not valid TOML is ignored as a whole, leaving one requirement for each of the
    // four manifest entries.
    tree.write("m/pyproject.toml", "[[[ broken");
    EXPECT_EQ(collect(tree.root()).size(), 4u);
}

TEST(RequirementsCommand, WriteRemoveAndCheck) {
    TempTree tree;
    const auto target = (tree.root() / "requirements.txt").string();
    std::ostringstream err;
    // The second member is the check flag. It is switched on and off below so that the same
    // command object goes through the whole life of the file.
    Requirements command{tree.root(), false};
    // With nothing to list and no file in place there is nothing to do, so no file holding just
    // the header appears.
    EXPECT_EQ(run_requirements(command, err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_FALSE(tree.exists("requirements.txt"));

    tree.write("a/__manifest__.py", manifest("'external_dependencies': {'python': ['zeep', 'Babel', 'zeep']}"));
    tree.write("b/__manifest__.py", manifest("'external_dependencies': {'python': ['zeep', ' zeep']}"));
    command.check = true;
    // Check mode reports the difference through exit code 1 and leaves the disk alone, even when
    // the file does not exist yet.
    EXPECT_EQ(run_requirements(command, err), 1);
    EXPECT_EQ(err.str(), "out of date: " + target + "\nRun `vesk requirements` to update it.\n");
    EXPECT_FALSE(tree.exists("requirements.txt"));

    // The stream gathers the messages of successive runs, so it is emptied before each exact
    // comparison that follows a run with output.
    err.str("");
    command.check = false;
    EXPECT_EQ(run_requirements(command, err), 0);
    EXPECT_EQ(err.str(), "wrote " + target + "\n");
    // Duplicates across modules collapse, but entries are compared as written, so ' zeep' and
    // 'zeep' both stay. The order is by byte value: the space (0x20) comes before B (0x42), and B
    // before z (0x7A).
    EXPECT_EQ(tree.read("requirements.txt"), "# generated from manifests external_dependencies\n zeep\nBabel\nzeep\n");

    err.str("");
    // A file that is up to date gives no message in either mode; the stream is compared once,
    // after both runs.
    EXPECT_EQ(run_requirements(command, err), 0);
    command.check = true;
    EXPECT_EQ(run_requirements(command, err), 0);
    EXPECT_EQ(err.str(), "");

    sfs::remove_all(tree / "a");
    sfs::remove_all(tree / "b");
    // With both modules gone the generated file itself is what is out of date, which check mode
    // reports with 1 before the plain run removes it.
    EXPECT_EQ(run_requirements(command, err), 1);
    err.str("");
    command.check = false;
    EXPECT_EQ(run_requirements(command, err), 0);
    EXPECT_EQ(err.str(), "removed " + target + "\n");
    EXPECT_FALSE(tree.exists("requirements.txt"));
}

TEST(RequirementsCommand, FailedWrite) {
    TempTree tree;
    tree.write("a/__manifest__.py", manifest("'external_dependencies': {'python': ['zeep']}"));
    sfs::create_directories(tree / "requirements.txt");  // a folder in the way
    std::ostringstream err;
    // Exit code 2 tells a failed write from the 1 of an outdated file. Just the start of the
    // message is compared.
    EXPECT_EQ(run_requirements(Requirements{tree.root(), false}, err), 2);
    EXPECT_TRUE(err.str().starts_with("error: ")) << err.str();
}

#ifdef __linux__
// A requirements.txt that the system refuses to change (immutable): the
// error names it, for a write and for a removal alike.
TEST(RequirementsCommand, WriteErrorNamesTheFile) {
    // The header marks the file as generated; without it the command would refuse the file as
    // hand-written before trying to change it.
    const std::string stale = std::string(REQUIREMENTS_HEADER) + "zeep\n";
    // The first body lists a requirement other than zeep, so the file has to be written anew. The
    // second lists none, so the file has to be removed.
    const std::pair<const char*, const char*> cases[] = {
        {"'external_dependencies': {'python': ['requests']}", "write"},
        {"'depends': ['base']", "remove"},
    };
    for (const auto& [body, verb] : cases) {
        SCOPED_TRACE(verb);
        TempTree tree;
        tree.write("d/a/__manifest__.py", manifest(body));
        tree.write("d/requirements.txt", stale);
        // Declared after the tree, so it is destroyed before it: a folder cannot be deleted while
        // it holds an immutable file.
        test::ImmutableFile locked(tree / "d/requirements.txt");
        if (!locked.made()) GTEST_SKIP() << "no immutable files here (needs root and ext4 or the like)";
        // Running the binary from the scratch root with the relative folder d makes the path in
        // the message relative as well.
        auto r = test::run_process({VESK_BIN, "requirements", "d"}, {"", tree.root()});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, std::string("error: cannot ") + verb + " d/requirements.txt: Operation not permitted\n");
        EXPECT_EQ(tree.read("d/requirements.txt"), stale);
    }
}
#endif

// A requirements.txt without the header line belongs to the user: it is
// neither rewritten nor removed, in either mode.
TEST(RequirementsCommand, HandWrittenFileIsKept) {
    TempTree tree;
    const auto target = (tree.root() / "requirements.txt").string();
    const std::string own = "requests==2.31\n-e ./local\n";
    const std::string refusal =
        "error: " + target + " was not written by vesk; remove it or add the header line to let vesk manage it\n";
    tree.write("requirements.txt", own);
    // Without modules the command would want to remove the file, with module a it would want to
    // write it, so both paths meet the refusal. The order counts: module a stays in the tree after
    // the loop and supplies the 'zeep' expected below.
    for (bool with_modules : {false, true}) {
        if (with_modules) tree.write("a/__manifest__.py", manifest("'external_dependencies': {'python': ['zeep']}"));
        for (bool check : {false, true}) {
            std::ostringstream err;
            EXPECT_EQ(run_requirements(Requirements{tree.root(), check}, err), 2);
            EXPECT_EQ(err.str(), refusal);
            EXPECT_EQ(tree.read("requirements.txt"), own);
        }
    }
    // The header as first line, with a Windows line end too, hands the file to vesk.
    tree.write("requirements.txt", "# generated from manifests external_dependencies\r\nold\r\n");
    std::ostringstream err;
    EXPECT_EQ(run_requirements(Requirements{tree.root(), false}, err), 0);
    EXPECT_EQ(err.str(), "wrote " + target + "\n");
    // The old entry is gone and the line ends are plain newlines, so nothing of the previous text
    // is carried over.
    EXPECT_EQ(tree.read("requirements.txt"), "# generated from manifests external_dependencies\nzeep\n");
    // The header text followed by more on its line is not the header line.
    tree.write("requirements.txt", "# generated from manifests external_dependencies by hand\nzeep\n");
    // The requirements below the near-header are already right, yet the run must refuse: who owns
    // the file is settled by its first line, not by whether the content matches.
    err.str("");
    EXPECT_EQ(run_requirements(Requirements{tree.root(), false}, err), 2);
    EXPECT_EQ(err.str().find("error: "), 0u);
}

// A module whose manifest does not parse has unknown dependencies: the file
// is left as it is, whatever the mode, and the module and the error named.
TEST(RequirementsCommand, UnparsableManifestWritesNothing) {
    TempTree tree;
    const auto target = (tree.root() / "requirements.txt").string();
    const std::string before = "# generated from manifests external_dependencies\nzeep\n";
    tree.write("requirements.txt", before);
    // Module a parses and its 'requests' differs from the file, so a run that merely skipped
    // module b would rewrite it and be caught.
    tree.write("a/__manifest__.py", manifest("'external_dependencies': {'python': ['requests']}"));
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"{'name': 'b',\n 'external_dependencies': {'python': ['zeep']}\n", "'{' was never closed (line 1)"},
        {"manifest = {'name': 'b'}\n", "it is not one dict of literal values"},
    };
    for (const auto& c : cases) {
        tree.write("b/__manifest__.py", c.text);
        for (bool check : {false, true}) {
            std::ostringstream err;
            // Check mode gives 2 here rather than 1, since it cannot tell whether the file is out
            // of date.
            EXPECT_EQ(run_requirements(Requirements{tree.root(), check}, err), 2);
            EXPECT_EQ(err.str(), "error: the manifest of module b does not parse: __manifest__.py: " + c.error + "; " +
                                     target + " was not written\n");
            EXPECT_EQ(tree.read("requirements.txt"), before);
        }
    }
    // Without a file to keep, none is made either.
    std::filesystem::remove(tree / "requirements.txt");
    std::ostringstream err;
    EXPECT_EQ(run_requirements(Requirements{tree.root(), false}, err), 2);
    EXPECT_FALSE(tree.exists("requirements.txt"));
}

TEST(RequirementsCommand, UnlistableFolderIsAnError) {
    TempTree tree;
    tree.write("not_a_folder", "x");
    for (const char* dir : {"missing", "not_a_folder"}) {
        std::ostringstream err;
        EXPECT_EQ(run_requirements(Requirements{tree / dir, false}, err), 2) << dir;
        const std::string expected = "error: cannot list " + (tree / dir).string() + ": ";
        // The reason after the colon is the system's own text, so just the fixed prefix is
        // compared.
        EXPECT_EQ(err.str().substr(0, expected.size()), expected);
        // One character beyond the prefix could be the line end alone; asking for more proves that
        // a reason is there.
        EXPECT_GT(err.str().size(), expected.size() + 1);  // the system's reason follows
    }
    EXPECT_FALSE(tree.exists("missing"));
    EXPECT_EQ(tree.read("not_a_folder"), "x");
}

TEST(RequirementsCommand, UnsafeEntriesAreWarnedAbout) {
    TempTree tree;
    tree.write("shop/__manifest__.py",
               manifest("'external_dependencies': {'python': ['zeep', '--extra-index-url=https://x', 'a\\nb']}"));
    std::ostringstream err;
    // Left-out entries bring warnings but do not fail the run, and the remaining ones are still
    // written. The line break inside an entry is shown as \n, which keeps each warning on one
    // line.
    EXPECT_EQ(run_requirements(Requirements{tree.root(), false}, err), 0);
    EXPECT_EQ(err.str(),
              "warning: shop: external_dependencies entry \"--extra-index-url=https://x\" left out: it begins with "
              "\"-\", which pip reads as an option\n"
              "warning: shop: external_dependencies entry \"a\\nb\" left out: it holds a line break\n"
              "wrote " + (tree.root() / "requirements.txt").string() + "\n");
    EXPECT_EQ(tree.read("requirements.txt"), "# generated from manifests external_dependencies\nzeep\n");
}

// A manifest that is there but cannot be read, or is not UTF-8 text, hides
// the module's dependencies as one that does not parse does: the run stops
// naming the module and the reason, and the file stays as it was.
TEST(RequirementsCommand, UnreadableOrUndecodableManifestWritesNothing) {
    const std::string before = "# generated from manifests external_dependencies\nzeep\n";
    struct Case {
        const char* name;
        // Runs after an empty folder b has been made. Returning false skips the case, for instance
        // under root, whom file permissions do not stop.
        std::function<bool(const TempTree&)> make;  // gives module b its manifest; false: not here
        std::string fault;
    };
    // The byte order is that of the machine. The expected byte 0xff at position 0 is the mark
    // U+FEFF stored low byte first, as on little-endian systems.
    std::u16string utf16 = u"\uFEFF{'name': 'b', 'external_dependencies': {'python': ['zeep', 'lxml']}}\n";
    // The length is passed explicitly because in UTF-16 each ASCII character has a zero byte,
    // which would end a plain C string.
    const std::string utf16_bytes(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2);
    const std::vector<Case> cases = {
        {"a byte that is not UTF-8",
         [](const TempTree& t) {
             // Position 55 in the message is the 14 bytes that manifest() puts in front plus the
             // 41 bytes of the body before \xff. Changing either text moves it.
             t.write("b/__manifest__.py", manifest("'external_dependencies': {'python': ['caf\xff']}"));
             return true;
         },
         "is not UTF-8 text: __manifest__.py: 'utf-8' codec can't decode byte 0xff in position 55: invalid start "
         "byte"},
        {"UTF-16",
         [&](const TempTree& t) {
             t.write("b/__manifest__.py", utf16_bytes);
             return true;
         },
         "is not UTF-8 text: __manifest__.py: 'utf-8' codec can't decode byte 0xff in position 0: invalid start "
         "byte"},
#ifdef __linux__
        // A file every read of which fails, whoever runs the test (root reads
        // a file of mode 0000).
        {"a read that fails",
         [](const TempTree& t) {
             // The link leads to what counts as a regular file, so the file type check passes and
             // the failure comes from the read itself: nothing is mapped at address 0 of the
             // process.
             sfs::create_symlink("/proc/self/mem", t / "b/__manifest__.py");
             return true;
         },
         "cannot be read: __manifest__.py: Input/output error"},
#endif
#ifndef _WIN32
        // Whatever is there under the name: no text, or none to wait for.
        {"a pipe",
         [](const TempTree& t) { return ::mkfifo((t / "b/__manifest__.py").c_str(), 0600) == 0; },
         "cannot be read: __manifest__.py: Not a regular file"},
        {"a device",
         [](const TempTree& t) {
             sfs::create_symlink("/dev/null", t / "b/__manifest__.py");
             return true;
         },
         "cannot be read: __manifest__.py: Not a regular file"},
        {"a dangling link",
         [](const TempTree& t) {
             // The link itself exists, so the module has a manifest that cannot be read, and must
             // not be treated as a folder without one.
             sfs::create_symlink("gone.py", t / "b/__manifest__.py");
             return true;
         },
         "cannot be read: __manifest__.py: No such file or directory"},
        {"a module folder that is a link to itself",
         [](const TempTree& t) {
             // The empty folder has to go first, as the link takes its name.
             sfs::remove(t / "b");
             sfs::create_directory_symlink("b", t / "b");
             return true;
         },
         "cannot be read: __manifest__.py: Too many levels of symbolic links"},
        {"a module folder that cannot be searched",
         [](const TempTree& t) {
             if (::geteuid() == 0) return false;
             t.write("b/__manifest__.py", manifest("'external_dependencies': {'python': ['lxml']}"));
             // Permissions are taken away last, because the manifest could not be written into the
             // closed folder.
             sfs::permissions(t / "b", sfs::perms::none);
             return true;
         },
         "cannot be read: __manifest__.py: Permission denied"},
        {"a folder",
         [](const TempTree& t) {
             t.mkdir("b/__manifest__.py");
             return true;
         },
         "cannot be read: __manifest__.py: Is a directory"},
        {"mode 0000",
         [](const TempTree& t) {
             if (::geteuid() == 0) return false;
             t.write("b/__manifest__.py", manifest("'external_dependencies': {'python': ['lxml']}"));
             sfs::permissions(t / "b/__manifest__.py", sfs::perms::none);
             return true;
         },
         "cannot be read: __manifest__.py: Permission denied"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.write("requirements.txt", before);
        // A readable module whose requirement differs from the file: if b were ignored, the file
        // would change.
        tree.write("a/__manifest__.py", manifest("'external_dependencies': {'python': ['requests']}"));
        tree.mkdir("b");
        if (!c.make(tree)) continue;
        for (bool check : {false, true}) {
            std::vector<std::string> args = {VESK_BIN, "requirements"};
            if (check) args.push_back("--check");
            auto r = test::run_process(args, {"", tree.root()});
            ASSERT_EQ(r.error, "");
            EXPECT_EQ(r.exit_code, 2);
            // Without a folder argument the command works on '.', and building the path here gives
            // the separator of the platform.
            const std::string target = (sfs::path(".") / "requirements.txt").string();
            EXPECT_EQ(r.err, "error: the manifest of module b " + c.fault + "; " + target + " was not written\n");
            EXPECT_EQ(tree.read("requirements.txt"), before);
        }
        // Only what a case made unreadable is opened again: a link (to
        // /dev/null, say) is never followed to its target's mode.
        std::error_code ec;
        // The folder comes before the file in it, since a closed folder hides its contents even
        // from a status query. Errors go into ec and are ignored: in some cases the manifest
        // cannot be reached, as below a link that leads to itself.
        for (const auto& p : {tree / "b", tree / "b/__manifest__.py"})
            if (!sfs::is_symlink(sfs::symlink_status(p, ec)))
                sfs::permissions(p, sfs::perms::owner_all, ec);
    }
}

// requirements.txt as a link, wherever it leads and whatever it holds, is
// not written through: the run stops naming it.
TEST(RequirementsCommand, LinkInPlaceOfTheFileIsRefused) {
    // Both targets carry the header, so ownership alone would allow the write, and the lxml of
    // module m makes one due. What stops the run is that requirements.txt is a link.
    const std::string generated = "# generated from manifests external_dependencies\nzeep\n";
    // Targets are relative to the folder of the link, d: the first leads out of the folder the
    // command is given, the second stays inside it.
    for (const char* target : {"../out/requirements.txt", "docs/requirements.txt"}) {
        SCOPED_TRACE(target);
        TempTree tree;
        tree.write("d/m/__manifest__.py", manifest("'external_dependencies': {'python': ['lxml']}"));
        tree.write("out/requirements.txt", generated);
        tree.write("d/docs/requirements.txt", generated);
        try {
            sfs::create_symlink(target, tree / "d/requirements.txt");
        } catch (const sfs::filesystem_error& e) {
            GTEST_SKIP() << "symbolic links cannot be made here: " << e.what();
        }
        for (bool check : {false, true}) {
            std::vector<std::string> args = {VESK_BIN, "requirements", "d"};
            if (check) args.push_back("--check");
            auto r = test::run_process(args, {"", tree.root()});
            ASSERT_EQ(r.error, "");
            EXPECT_EQ(r.exit_code, 2);
            // The message quotes the link's target as stored, not resolved to a full path.
            EXPECT_EQ(r.err, "error: " + (sfs::path("d") / "requirements.txt").string() + " is a link to " + target +
                                 "; vesk requirements writes requirements.txt only as a regular file\n");
        }
        EXPECT_EQ(tree.read("out/requirements.txt"), generated);
        EXPECT_EQ(tree.read("d/docs/requirements.txt"), generated);
        // symlink_status looks at the link itself, so this fails if the link was replaced by a
        // regular file, which the content checks above would miss.
        EXPECT_TRUE(sfs::is_symlink(sfs::symlink_status(tree / "d/requirements.txt")));
    }
}

}  // namespace
}  // namespace vesk::requirements
