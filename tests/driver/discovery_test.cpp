#include <gtest/gtest.h>

#include <algorithm>

#include "index/file_walks.hpp"
#include "linter/discovery.hpp"
#include "rules/module/module_rules.hpp"
#include "settings/settings.hpp"
#include "support/linked_tree.hpp"
#include "temp_tree.hpp"
#include "relative_paths.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

TEST(Walk, SkipsToolFoldersAndKeepsLintableFiles) {
    TempTree t;
    t.write("m/a.py", "");
    t.write("m/b.txt", "");
    t.write("m/PY.PY", "");
    t.write("m/.flake8", "");
    t.write("m/views/v.xml", "");
    t.write("m/i18n/fr.po", "");
    t.write("m/i18n/m.pot", "");
    t.write("m/static/src/x.js", "");
    t.write("m/node_modules/p/x.js", "");
    t.write("m/.git/hooks/h.py", "");
    t.write("m/sub/__pycache__/c.py", "");
    t.write("m/build/b.py", "");
    t.write("m/.github/w.py", "");  // hidden but not a tool folder
    t.write("m/dist", "");          // a file named like a skipped folder
    t.write("m.b/z.py", "");
    Settings s;
    auto files = walk_paths({t.root()}, s, is_lintable);
    EXPECT_EQ(rel(t, files), (std::vector<std::string>{"m/.github/w.py", "m/a.py", "m/i18n/fr.po", "m/i18n/m.pot",
                                                       "m/static/src/x.js", "m/views/v.xml", "m.b/z.py"}));
}

TEST(Walk, ExplicitFilesAndDuplicates) {
    TempTree t;
    t.write("m/a.py", "");
    t.write("m/notes.txt", "");
    t.write("m/node_modules/x.py", "");
    Settings s;
    auto files = walk_paths({t / "m/notes.txt", t / "m", t / "m/a.py", t / "m/node_modules/x.py",
                             t / "m/node_modules", t / "missing"},
                            s, is_lintable);
    // The file named twice is listed once; a skipped folder given itself is walked.
    EXPECT_EQ(rel(t, files), (std::vector<std::string>{"m/a.py", "m/node_modules/x.py", "m/notes.txt"}));
    InFolder in(t.root());
    auto twice = walk_paths({"./m", "m/a.py"}, s, is_lintable);
    ASSERT_EQ(twice.size(), 2u);  // a leading "." makes a different path
}

TEST(Walk, SymlinkInsideFolderIsNotListed) {
    TempTree t;
    auto target = t.write("elsewhere/t.py", "");
    t.write("m/a.py", "");
    sfs::create_symlink(target, t / "m/link.py");
    sfs::create_directory_symlink(t / "elsewhere", t / "m/linkdir");
    Settings s;
    EXPECT_EQ(rel(t, walk_paths({t / "m"}, s, is_lintable)), (std::vector<std::string>{"m/a.py"}));
}

// A named link whose name the file test takes is a file wherever it leads;
// any other named link is followed, and one that leads nowhere, like a
// missing path, is named as unlisted.
TEST(Walk, NamedLinksAndMissingPaths) {
    TempTree t;
    t.write("elsewhere/t.py", "");
    sfs::create_directory_symlink(t / "elsewhere", t / "folder.xml");
    sfs::create_directory_symlink(t / "elsewhere", t / "addons");
    sfs::create_symlink(t / "nowhere.py", t / "dangling.py");
    sfs::create_symlink(t / "nowhere", t / "dangling");
    Settings s;
    const std::vector<sfs::path> named = {t / "folder.xml", t / "addons", t / "dangling.py", t / "dangling",
                                          t / "missing"};
    EXPECT_EQ(rel(t, walk_paths(named, s, is_lintable)),
              (std::vector<std::string>{"addons/t.py", "dangling.py", "folder.xml"}));
    const ExtensionTest lintable = is_lintable;
    std::vector<std::string> unlisted;
    for (const auto& u : unlisted_paths(named, &lintable)) unlisted.push_back(u.path.filename().string());
    EXPECT_EQ(unlisted, (std::vector<std::string>{"dangling", "missing"}));
    // Without a file test (readme) every link is followed.
    unlisted.clear();
    for (const auto& u : unlisted_paths(named, nullptr)) unlisted.push_back(u.path.filename().string());
    EXPECT_EQ(unlisted, (std::vector<std::string>{"dangling.py", "dangling", "missing"}));
}

// A module that a setup/ folder links back to, and a folder of the module
// that leads back into it: each file is walked once, under the module's own
// folder, whether the system shows the links as links (POSIX) or as folders
// (Wine), and the module index's walk ends too.
TEST(Walk, ModuleReachedAgainThroughSetupIsWalkedOnce) {
    TempTree scratch;
    auto tree = test::linked_tree(scratch);
    if (!tree) GTEST_SKIP() << "VESK_TEST_LINKED_TREE names no tree (made by scripts/test-windows)";
    auto below = [&](const std::vector<sfs::path>& files, const sfs::path& base) {
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.lexically_relative(base).generic_string());
        std::sort(out.begin(), out.end());
        return out;
    };
    Settings s;
    auto files = walk_paths({*tree}, s, is_lintable);
    EXPECT_EQ(below(files, *tree),
              (std::vector<std::string>{"m/__manifest__.py", "m/models/a.py", "setup/m/setup.py"}));
    SourceCache cache;
    auto modules = discover_modules(files, cache);
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(below({modules[0]->dir}, *tree), std::vector<std::string>{"m"});

    // Named through the link, the module is walked under that spelling.
    const sfs::path linked = *tree / test::native("setup/m/odoo/addons/m");
    EXPECT_EQ(below(walk_paths({linked}, s, is_lintable), linked),
              (std::vector<std::string>{"__manifest__.py", "models/a.py"}));
    EXPECT_EQ(below(python_files(*tree / "m"), *tree / "m"),
              (std::vector<std::string>{"__manifest__.py", "models/a.py"}));
    EXPECT_EQ(below(walk_module_files(*tree / "m", s), *tree / "m"),
              (std::vector<std::string>{"__manifest__.py", "models/a.py"}));
    EXPECT_EQ(below(walk_folders(*tree, [](const sfs::path&) { return true; }), *tree),
              (std::vector<std::string>{"m", "m/models", "setup", "setup/m", "setup/m/odoo", "setup/m/odoo/addons"}));
}

// The walk sorts by order keys: their byte order must be compare_paths'
// order for every pair, equal keys exactly for equal paths.
TEST(PathOrderKey, OrdersAsComparePaths) {
    const char* paths[] = {"",        ".",       "..",       "./a",      "../a",    "a",        "a/",
                           "a//b",    "a/./b",   "a/../b",   "a/b",      "a/b/c",   "a-b",      "a b",
                           "a.b",     "ab",      "-a",       " a",       "!",       "/",        "//x",
                           "/a",      "/a/b",    "/-",       "a/-b",     "a/\xc3\xa9", "a/z",  "A",
                           "a/b-c/d", "a/b/c-d", "a/bc",     "a/b.c"};
    for (const char* x : paths)
        for (const char* y : paths) {
            const int expected = compare_paths(x, y);
            const std::string kx = path_order_key(x), ky = path_order_key(y);
            const int got = kx < ky ? -1 : kx == ky ? 0 : 1;
            EXPECT_EQ(got, expected) << '"' << x << "\" vs \"" << y << '"';
        }
}

// On Windows "/" and "\\" separate alike, the root's separators too: a
// folder given as "/x/m" names the same module as the walk's "\\x\\m".
TEST(PathKey, SeparatorsOfThePlatform) {
    struct Case {
        const char* a;
        const char* b;
        bool same_on_windows;
    };
    const Case cases[] = {
        {"/x/m", "\\x\\m", true},     {"C:/x", "C:\\x", true},   {"//srv/s/a", "\\\\srv\\s\\a", true},
        {"/x", "\\\\x", false},        {"C:x", "C:\\x", false},   {"a\\b", "a/b", true},
    };
    const bool windows = sfs::path::preferred_separator == '\\';
    for (const auto& c : cases) {
        const bool same = path_key(c.a) == path_key(c.b);
        EXPECT_EQ(same, windows && c.same_on_windows) << c.a << " vs " << c.b;
        EXPECT_EQ(path_equal(c.a, c.b), same) << c.a << " vs " << c.b;
        EXPECT_EQ(path_order_key(c.a) == path_order_key(c.b), same) << c.a << " vs " << c.b;
    }
}

TEST(Walk, SortedAndOnceWhateverTheSpelling) {
    TempTree t;
    t.write("m/a-b.py", "");
    t.write("m/a/b.py", "");
    t.write("m/a.py", "");
    t.write("m/ab.py", "");
    Settings s;
    auto files = walk_paths({t / "m", t / "m/a.py", t / "m/./a.py", t / "m"}, s, is_lintable);
    EXPECT_EQ(rel(t, files), (std::vector<std::string>{"m/a/b.py", "m/a-b.py", "m/a.py", "m/ab.py"}));
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end(), PathLess{}));
}

TEST(Modules, NearestManifestUpward) {
    TempTree t;
    t.write("m/__manifest__.py", "{'name': 'M', 'version': '16.0.1.0.0'}");
    t.write("m/__openerp__.py", "{'name': 'old'}");
    t.write("m/models/a.py", "");
    t.write("m/views/v.xml", "");
    t.write("m/sub/__openerp__.py", "{'name': 'Sub'}");
    t.write("m/sub/b.py", "");
    t.write("n/__manifest__.py", "{**other}");
    t.write("n/c.py", "");
    t.write("bad/__manifest__.py", std::string("{'a': '\xff'}"));
    t.write("bad/__openerp__.py", "{}");
    t.write("bad/d.py", "");
    t.write("loose.py", "");
    SourceCache cache;
    std::vector<sfs::path> files{t / "m/models/a.py", t / "m/views/v.xml", t / "m/sub/b.py", t / "n/c.py",
                                 t / "bad/d.py", t / "loose.py"};
    auto table = map_files_to_modules(files, cache);
    auto a = table.at(t / "m/models/a.py");
    ASSERT_TRUE(a);
    EXPECT_EQ(a, table.at(t / "m/views/v.xml"));  // one shared module
    EXPECT_EQ(a->dir, t / "m");
    EXPECT_EQ(a->name, "m");
    EXPECT_EQ(a->manifest_path, t / "m/__manifest__.py");
    ASSERT_TRUE(a->manifest);
    EXPECT_EQ(a->manifest->get_str("name"), "M");
    EXPECT_EQ(table.at(t / "m/sub/b.py")->name, "sub");
    auto n = table.at(t / "n/c.py");
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->manifest);  // a spread makes no manifest, but still a module
    // A manifest that cannot be read makes a module that does not load; the
    // later name is not tried.
    auto bad = table.at(t / "bad/d.py");
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->manifest);
    EXPECT_EQ(bad->manifest_path, t / "bad/__manifest__.py");
    EXPECT_FALSE(table.at(t / "loose.py"));

    auto modules = discover_modules(files, cache);
    ASSERT_EQ(modules.size(), 4u);
    EXPECT_EQ(modules[0]->dir, t / "bad");
    EXPECT_EQ(modules[1]->dir, t / "m");
    EXPECT_EQ(modules[2]->dir, t / "m/sub");
    EXPECT_EQ(modules[3]->dir, t / "n");
    auto groups = modules_of_files(files, cache);
    EXPECT_EQ(groups.at(t / "loose.py"), t / "loose.py");
    EXPECT_EQ(groups.at(t / "m/views/v.xml"), t / "m");
}

TEST(Modules, OneModuleWhateverOrderAndSpellingTheFilesComeIn) {
    TempTree t;
    t.write("m/__manifest__.py", "{'name': 'M'}");
    t.write("m/models/a.py", "");
    t.write("m/models/b.py", "");
    t.write("m/static/src/deep/c.js", "");
    SourceCache cache;
    std::vector<sfs::path> files{t / "m/models/a.py", t / "m/static/src/deep/c.js", t / "m/__manifest__.py",
                                 t / "m/models/b.py", t / "m/./models/b.py", t / "m//models/a.py"};
    auto table = map_files_to_modules(files, cache);
    auto m = table.at(t / "m/__manifest__.py");
    ASSERT_TRUE(m);
    for (const auto& f : files) EXPECT_EQ(table.at(f), m) << f;
    EXPECT_EQ(table.entries().size(), 4u);  // the two respellings name files already there
}

TEST(Modules, BareNameInCurrentModuleFolder) {
    TempTree t;
    t.write("mod/__manifest__.py", "{}");
    t.write("mod/a.py", "");
    InFolder in(t / "mod");
    SourceCache cache;
    auto table = map_files_to_modules({"a.py"}, cache);
    auto m = table.at("a.py");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->dir, sfs::path());
    EXPECT_EQ(m->name, "mod");
    EXPECT_EQ(m->manifest_path, sfs::path("__manifest__.py"));
}

// A run started inside a module's subfolder climbs out of it through ".."
// and "." and finds the module, however the files are spelled.
TEST(Modules, FoundFromInsideASubfolder) {
    TempTree t;
    t.write("mod/__manifest__.py", "{}");
    t.write("mod/models/deep/a.py", "");
    t.write("mod/models/b.py", "");
    t.write("loose/c.py", "");
    struct Case {
        const char* cwd;
        const char* file;
        const char* module_dir;
    };
    const Case cases[] = {
        {"mod/models", "b.py", ".."},
        {"mod/models", "./b.py", ".."},
        {"mod/models", "deep/a.py", ".."},
        {"mod/models/deep", "a.py", "../.."},
        {"mod/models/deep", "../b.py", "../.."},
        {"mod", "models/b.py", ""},  // so that the module joins back to the file's own spelling
    };
    for (const auto& c : cases) {
        InFolder in(t / c.cwd);
        SourceCache cache;
        auto table = map_files_to_modules({c.file}, cache);
        auto m = table.at(c.file);
        ASSERT_TRUE(m) << c.cwd << " " << c.file;
        EXPECT_EQ(m->name, "mod") << c.cwd << " " << c.file;
        EXPECT_EQ(m->dir, sfs::path(c.module_dir)) << c.cwd << " " << c.file;
        EXPECT_TRUE(sfs::equivalent(m->dir.empty() ? sfs::path(".") : m->dir, t / "mod")) << c.cwd << " " << c.file;
    }
    InFolder in(t / "loose");
    SourceCache cache;
    EXPECT_FALSE(map_files_to_modules({"c.py"}, cache).at("c.py"));  // up to the root, no module
}

TEST(Modules, ManifestTextComesFromTheCache) {
    TempTree t;
    auto manifest = t.write("m/__manifest__.py", "not a manifest(");
    t.write("m/a.py", "");
    SourceCache cache;
    cache.insert(manifest, "{'version': '15.0.1.0.0'}");
    auto m = map_files_to_modules({t / "m/a.py"}, cache).at(t / "m/a.py");
    ASSERT_TRUE(m && m->manifest);
    EXPECT_EQ(module_series(m->manifest.get(), {17, 0}), (OdooVersion{15, 0}));
}

// A folder whose manifest is there but cannot be read is a module whose
// manifest does not load, inside another module or not: the run leaves
// none of them out.
TEST(Modules, ManifestsThatCannotBeReadMakeModules) {
    TempTree t;
    t.write("m/__manifest__.py", "{'name': 'M'}\n");
    t.write("m/sub/__manifest__.py", "{'name': '\xff'}\n");
    t.write("m/sub/a.py", "");
    t.write("o/__manifest__.py", "{'name': '\xff'}\n");
    t.write("o/views/v.xml", "");
    t.mkdir("n/__manifest__.py");
    t.write("n/__openerp__.py", "{'name': 'N'}\n");
    t.write("n/b.py", "");
    SourceCache cache;
    const std::vector<sfs::path> files = {t / "m/sub/a.py", t / "n/b.py", t / "o/views/v.xml"};
    EXPECT_EQ(left_out_modules(files, {t.root()}, cache, true).size(), 0u);
    auto table = map_files_to_modules(files, cache);
    const std::pair<const char*, const char*> cases[] = {{"m/sub/a.py", "m/sub"}, {"o/views/v.xml", "o"}};
    for (const auto& [file, dir] : cases) {
        SCOPED_TRACE(file);
        const ModulePtr& module = table.at(t / file);
        ASSERT_TRUE(module);
        EXPECT_FALSE(module->manifest);
        EXPECT_EQ(module->dir, t / dir);
        EXPECT_EQ(module->manifest_path, t / dir / "__manifest__.py");
    }
    ASSERT_TRUE(table.at(t / "n/b.py"));
    EXPECT_EQ(table.at(t / "n/b.py")->manifest_path, t / "n/__openerp__.py");
}

}  // namespace
}  // namespace vesk
