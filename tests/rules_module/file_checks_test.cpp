// MOD001, MOD005, MOD006, ODOO002, ODOO003.
#include "module_test_util.hpp"

namespace vesk {
namespace {

using testing::messages;
using testing::ModuleCase;
using Strings = std::vector<std::string>;

// Each row builds its own module, and a reported row expects exactly one diagnostic placed on the
// manifest path. An empty dict, a missing `__init__.py` at 13.0 and a `dict(...)` call instead of
// a literal all count as not loadable. `'installable': False` silences the check even though that
// manifest has no name.
TEST(ManifestSyntaxError, Causes) {
    struct Case {
        const char* manifest;
        bool init;
        bool reported;
    };
    const Case cases[] = {
        {"{}", true, true},
        {"{'name': 'x', 'version': '13.0.1.0.0'}", false, true},
        {"dict(name='x')", true, true},
        {"{'name': 'x', 'installable': False}", true, false},
        {"{'name': 'x'}", true, false},
    };
    for (const auto& c : cases) {
        ModuleCase m(c.manifest, "my_module", {}, c.init);
        auto ds = m.run(&check_manifest_syntax_error);
        // The ASSERT ends the test on a wrong count, so `ds[0]` below is never read from an empty
        // vector.
        ASSERT_EQ(ds.size(), c.reported ? 1u : 0u) << c.manifest;
        if (c.reported) {
            EXPECT_EQ(ds[0].message, "Manifest could not be loaded");
            EXPECT_EQ(ds[0].path, (m.dir() / "__manifest__.py").string());
        }
    }
    // A folder that bears the name `__init__.py` does not count as the file. `with_init` is false
    // here because the constructor would otherwise have written a file at that same path.
    ModuleCase folder("{'name': 'x'}", "my_module", {}, false);
    folder.mkdir("__init__.py");
    EXPECT_EQ(folder.run(&check_manifest_syntax_error).size(), 1u);

    // A data-only module needs no `__init__.py` (the framework's test_data_module,
    // there since 14.0); one with Python code does, and so does any module before.
    for (const char* version : {"17.0.1.0.0", "16.0.1.0.0", "14.0.1.0.0"}) {
        // Both modules of an iteration share this manifest text, so the presence of a Python file
        // is the one thing that can change the outcome.
        const std::string data_only =
            std::string("{'name': 'x', 'version': '") + version + "', 'data': ['data/x.xml']}";
        ModuleCase data(data_only, "my_module", {}, false);
        data.write("data/x.xml", "<odoo/>");
        EXPECT_TRUE(data.run(&check_manifest_syntax_error).empty()) << version;
        ModuleCase code(data_only, "my_module", {}, false);
        // The Python file lies in a subfolder, so a look at the top level of the module alone
        // would miss it.
        code.write("models/x.py", "x = 1\n");
        EXPECT_EQ(code.run(&check_manifest_syntax_error).size(), 1u) << version;
    }
    ModuleCase older("{'name': 'x', 'version': '13.0.1.0.0'}", "my_module", {}, false);
    EXPECT_EQ(older.run(&check_manifest_syntax_error).size(), 1u);
}

TEST(PreferReadmeRst, InstallableModulesWithAReadmeFile) {
    ModuleCase m("{'name': 'x'}");
    m.write("README.md", "# x");
    m.write("README.rst", "x");
    auto ds = m.run(&check_prefer_readme_rst);
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].message, "Prefer README.rst instead of README.md");
    EXPECT_EQ(ds[0].path, (m.dir() / "README.md").string());
    // The README.md below would be reported in an installable module; this manifest is what keeps
    // the check quiet.
    ModuleCase off("{'installable': False}");
    off.write("README.md", "# x");
    EXPECT_TRUE(off.run(&check_prefer_readme_rst).empty());
    // A folder called README.md is not a readme file.
    ModuleCase folder("{'name': 'x'}");
    folder.mkdir("README.md");
    EXPECT_TRUE(folder.run(&check_prefer_readme_rst).empty());
    // `dict()` is a call, the form the syntax error test reports as not loadable, so the readme
    // check is expected to add nothing of its own.
    ModuleCase broken("dict()");
    broken.write("README.md", "# x");
    EXPECT_TRUE(broken.run(&check_prefer_readme_rst).empty());
}

// Paths become relative to the module folder, use forward slashes and are sorted, so the
// expectations depend neither on the temporary folder nor on the order in which files are visited.
// The sort is by byte value, which puts `Node_Modules` before `archive.tar.gz`.
std::vector<std::string> reported_files(const std::vector<Diagnostic>& ds, const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(std::filesystem::path(d.path).lexically_relative(dir).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ModuleUnwantedFile, ExtensionsAndSkippedFolders) {
    ModuleCase m("{'name': 'x'}");
    // `.zip` and `..zip` differ on purpose: std::filesystem treats a name with only a leading dot
    // as having no extension, while `..zip` has the extension `.zip`. The zips under
    // `node_modules`, `.git`, `venv`, `.venv` and `__pycache__` check the skipped folders, and
    // `ignored.zip` checks the exclude setting.
    for (const char* f : {"archive.tar.gz", "data/Dump.SQL", "movie.webm", "notes.txt", ".zip", "Makefile",
                          "node_modules/x.zip", ".git/y.zip", "venv/a.zip", ".venv/a.zip", "__pycache__/a.zip",
                          "Node_Modules/z.zip", "ignored.zip", "..zip"})
        m.write(f, "x");
    m.settings().project_root = m.dir();
    // With the list emptied, the pattern added below is the only configured exclusion, so the
    // skipping of folders such as `node_modules` cannot come from the settings.
    m.settings().exclude.clear();
    auto parsed = PathMatcher::create("ignored.zip");
    // `create` returns a variant. Stopping here on a pattern that did not parse keeps the
    // `std::get` below from throwing.
    ASSERT_TRUE(std::holds_alternative<PathMatcher>(parsed));
    m.settings().exclude.push_back(std::get<PathMatcher>(parsed));
    auto ds = m.run(&check_module_unwanted_file);
    // Where names fold case, Node_Modules is the node_modules folder.
    EXPECT_EQ(reported_files(ds, m.dir()),
              test::names_fold_case(m.dir())
                  ? (Strings{"..zip", "archive.tar.gz", "data/Dump.SQL", "movie.webm"})
                  : (Strings{"..zip", "Node_Modules/z.zip", "archive.tar.gz", "data/Dump.SQL", "movie.webm"}));
    for (const auto& d : ds) {
        // The file is named `Dump.SQL`, yet the message is expected to give the extension in lower
        // case.
        if (d.path.ends_with("Dump.SQL"))
            EXPECT_EQ(d.message, "`.sql` files do not belong in an Odoo module; remove the file");
    }

    // The configured list replaces the default one, so `a.zip` is no longer reported. The entry
    // `.SQL` still matches `data.sql`, because case is ignored on the configured side too.
    ModuleCase only_sql("{'name': 'x'}", "my_module", "[rules.module-unwanted-file]\nextensions = [\".SQL\"]\n");
    only_sql.write("data.sql", "x");
    only_sql.write("a.zip", "x");
    EXPECT_EQ(reported_files(only_sql.run(&check_module_unwanted_file), only_sql.dir()), Strings{"data.sql"});

    // An empty list does not fall back to the defaults; it leaves nothing to report.
    ModuleCase none("{'name': 'x'}", "my_module", "[rules.module-unwanted-file]\nextensions = []\n");
    none.write("a.zip", "x");
    EXPECT_TRUE(none.run(&check_module_unwanted_file).empty());
}

// The framework runs `data/neutralize.sql` of a module when it neutralises a database, and creates a
// database from `base/data/base_data.sql`: those files belong in their module.
TEST(ModuleUnwantedFile, FilesTheFrameworkLoads) {
    // The exemption for `neutralize.sql` holds for the exact path `data/neutralize.sql`: the same
    // name at the top or in a deeper folder is reported. `data/base_data.sql` is reported as well,
    // since this module is not `base`.
    ModuleCase m("{'name': 'x'}", "payment_demo");
    for (const char* f : {"data/neutralize.sql", "data/base_data.sql", "neutralize.sql", "data/sub/neutralize.sql"})
        m.write(f, "UPDATE payment_provider SET state = 'disabled';\n");
    EXPECT_EQ(reported_files(m.run(&check_module_unwanted_file), m.dir()),
              (Strings{"data/base_data.sql", "data/sub/neutralize.sql", "neutralize.sql"}));

    // The folder name `base` is what makes `data/base_data.sql` acceptable; the file that every
    // module may have stays acceptable beside it.
    ModuleCase base("{'name': 'Base'}", "base");
    base.write("data/base_data.sql", "CREATE TABLE ir_actions ();\n");
    base.write("data/neutralize.sql", "UPDATE ir_cron SET active = 'f';\n");
    EXPECT_TRUE(base.run(&check_module_unwanted_file).empty());
}

TEST(ModuleLargeFile, SizesInKibRoundedUp) {
    ModuleCase m("{'name': 'x'}");
    // 1048576 bytes are exactly 1024 KiB and pass, since only a larger size is reported. One byte
    // more rounds up to the 1025 KiB in the message.
    m.write("exact.bin", std::string(1048576, 'x'));
    m.write("over.bin", std::string(1048577, 'x'));
    m.write("node_modules/big.bin", std::string(2000000, 'x'));
    // The link points to the oversized file, but only the file itself may be reported, otherwise
    // one large file would give two findings.
    std::filesystem::create_symlink(m.dir() / "over.bin", m.dir() / "link.bin");
    auto ds = m.run(&check_module_large_file);
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].message, "File is 1025 KiB, larger than 1024 KiB");
    EXPECT_EQ(ds[0].path, (m.dir() / "over.bin").string());

    // With a limit of 0 a single byte is already too much, as it rounds up to 1 KiB. Empty files
    // stay at 0, which is why the `__init__.py` that ModuleCase writes is absent from the result
    // while the manifest is in it.
    ModuleCase zero("{'name': 'x'}", "my_module", "[rules.module-large-file]\nmax-kib = 0\n");
    zero.write("one.txt", "1");
    zero.write("empty.txt", "");
    auto z = zero.run(&check_module_large_file);
    EXPECT_EQ(reported_files(z, zero.dir()), (Strings{"__manifest__.py", "one.txt"}));
}

// `rel` starts at the temporary root, the parent of the module folder, so the rule has to look
// above the module to find the configuration.
void write_git_config(const testing::TempDir& t, std::string_view rel, std::string_view text) { t.write(rel, text); }

TEST(WeblateComponent, RepositoryNameFromTheFirstRemote) {
    // The checked name is repository, `-00.0-` and module. With 40 + 6 + 44 = 90 characters it
    // just fits; the 45 letter module name makes it 91.
    const std::string repo40(40, 'r');
    const std::string module44(44, 'm'), module45(45, 'm');
    {
        ModuleCase m("{'name': 'x'}", module44);
        write_git_config(m.tmp(), ".git/config",
                         "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://github.com/org/" + repo40 + ".git\n");
        EXPECT_TRUE(m.run(&check_weblate_component_too_long).empty());
    }
    {
        // The name of `origin` is expected although the `upstream` section comes first. Taking
        // `other` would give 5 + 6 + 45 = 56 characters and no finding. The url also has no spaces
        // around `=` and ends in `.git/`, both of which must be dropped from the name.
        ModuleCase m("{'name': 'x'}", module45);
        write_git_config(m.tmp(), ".git/config",
                         "[branch \"main\"]\n\turl = https://x/y/ignored-because-of-the-header\n"
                         "[remote \"upstream\"]\n\turl = git@github.com:org/other.git\n"
                         "[remote \"origin\"]\n\turl=https://github.com/org/" + repo40 + ".git/\n\tpushurl = x\n");
        auto ds = m.run(&check_weblate_component_too_long);
        ASSERT_EQ(ds.size(), 1u);
        EXPECT_EQ(ds[0].message, "Repo Name + Odoo version + Module name is too long for weblate component: '" + repo40 +
                                     "-00.0-" + module45 + "' size 91 is longer than 90 characters");
        EXPECT_EQ(ds[0].line, 1u);
    }
    {
        // A linked work tree: `.git` is a file naming the git folder, whose
        // `commondir` leads to the shared configuration.
        ModuleCase m("{'name': 'x'}", std::string(60, 'm'));
        m.tmp().write(".git", "gitdir: main/.git/worktrees/wt\n");
        // Seen from `main/.git/worktrees/wt`, the path `../..` leads to `main/.git`, where the
        // config below is written. The name then has 27 + 6 + 60 = 93 characters.
        m.tmp().write("main/.git/worktrees/wt/commondir", "../..\n");
        m.tmp().write("main/.git/config", "[remote \"origin\"]\n\turl = https://github.com/org/account-financial-reporting.git/\n");
        auto ds = m.run(&check_weblate_component_too_long);
        ASSERT_EQ(ds.size(), 1u);
        EXPECT_NE(ds[0].message.find("'account-financial-reporting-00.0-"), std::string::npos);
    }
    {
        // Non-ASCII letters count once; no git configuration: empty name.
        std::string name;
        // Each letter takes two bytes in UTF-8. With an empty repository name, 6 + 84 = 90
        // characters pass and one more letter makes 91; counted in bytes, the first name would
        // already be far too long.
        for (int i = 0; i < 84; ++i) name += "\xC3\xA9";
        ModuleCase short_one("{'name': 'x'}", name);
        short_one.tmp().write(".git", "not a gitdir line");
        EXPECT_TRUE(short_one.run(&check_weblate_component_too_long).empty());
        ModuleCase long_one("{'name': 'x'}", name + "\xC3\xA9");
        long_one.tmp().write(".git", "not a gitdir line");
        EXPECT_EQ(long_one.run(&check_weblate_component_too_long).size(), 1u);
    }
    // The module name alone has 90 characters, so with the 6 of the middle part it would be too
    // long if the module were installable.
    ModuleCase off("{'installable': False}", module45 + module45);
    EXPECT_TRUE(off.run(&check_weblate_component_too_long).empty());
}

}  // namespace
}  // namespace vesk
