// Link resolutions remembered for a run give the answers of resolving
// afresh: whatever the spelling, the working folder, or links on the way.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "index/module_index.hpp"
#include "rules/module/module_paths.hpp"
#include "sources/paths.hpp"
#include "support/temp_tree.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

using test::InFolder;

// What the remembered forms replace.
bool stays_inside_afresh(const sfs::path& folder, const sfs::path& path) {
    std::error_code ec;
    sfs::path root = sfs::weakly_canonical(io_path(folder), ec);
    if (ec) return false;
    sfs::path target = sfs::weakly_canonical(path, ec);
    if (ec) return false;
    auto rel = target.lexically_relative(root);
    if (rel.empty()) return false;
    for (const auto& part : rel)
        if (part == "..") return false;
    return true;
}

TEST(ResolvedForms, StaysInsideWithLinksDotsAndSpellings) {
    test::TempTree t;
    t.write("outside/secret.xml", "");
    t.write("outside/views/a.xml", "");
    t.write("addons/m/views/a.xml", "");
    t.write("addons/m/data/d.xml", "");
    t.write("addons/other/x.xml", "");
    sfs::create_symlink(t / "outside/secret.xml", t / "addons/m/views/escape.xml");
    sfs::create_symlink(t / "outside/gone.xml", t / "addons/m/views/dangling.xml");
    sfs::create_symlink(t / "addons/m/data/d.xml", t / "addons/m/views/alias.xml");
    sfs::create_directory_symlink(t / "outside/views", t / "addons/m/linked_views");
    sfs::create_directory_symlink(t / "addons/m", t / "alias_m");
    InFolder in(t.root());
    struct Case {
        const char* target;  // below the module folder
        bool inside;
    };
    const Case cases[] = {
        {"views/a.xml", true},
        {"views/missing.xml", true},
        {"missing/deeper/x.xml", true},
        {"views/a.xml/below", true},  // below a file: missing, as weakly_canonical sees it
        {"views/escape.xml", false},  // a file link to outside, in a folder seen before
        {"views/dangling.xml", true},  // leads nowhere yet, so to nothing outside
        {"views/alias.xml", true},  // a link that stays inside
        {"linked_views/a.xml", false},
        {"linked_views", false},
        {"views/../data/d.xml", true},
        {"views/../../other/x.xml", false},
        {"views/..", true},
        {"./views/a.xml", true},
        {"views/./a.xml", true},
    };
    const std::string absolute = (t / "addons/m").string();
    for (const std::string folder : {absolute, std::string("addons/m"), std::string("./addons/m/"), std::string("alias_m"),
                                     (t / "alias_m").string(), std::string("addons/other/../m")}) {
        for (const auto& c : cases) {
            const sfs::path target = sfs::path(folder) / c.target;
            // Twice: the second answer comes from what the first remembered.
            for (int round = 0; round < 2; ++round) {
                EXPECT_EQ(stays_inside(folder, target), c.inside) << folder << " " << c.target;
                EXPECT_EQ(stays_inside(folder, target), stays_inside_afresh(folder, target)) << folder << " " << c.target;
            }
        }
    }
    EXPECT_FALSE(path_in_module("addons/m", "linked_views/a.xml"));
    EXPECT_EQ(path_in_module("addons/m", "views/a.xml"), sfs::path("addons/m/views/a.xml"));
    EXPECT_TRUE(is_module_file("alias_m", "views/alias.xml"));
    EXPECT_FALSE(is_module_file("alias_m", "views/escape.xml"));
}

// Each folder on the way is resolved from the folder that holds it: the
// results are weakly_canonical's, links, dots and missing parts included.
TEST(ResolvedForms, EqualToResolvingAfresh) {
    test::TempTree t;
    t.write("a/b/file.xml", "");
    t.write("elsewhere/x/y.xml", "");
    sfs::create_directory_symlink(t / "elsewhere/x", t / "a/b/link");
    sfs::create_directory_symlink(t / "elsewhere", t / "a/up");
    sfs::create_symlink(t / "a/b/file.xml", t / "a/file_link.xml");
    sfs::create_symlink(t / "nowhere", t / "a/dangling");
    InFolder in(t.root());
    const sfs::path cwd = working_folder();
    const char* paths[] = {"a/b/file.xml", "a/b/link/y.xml", "a/b/link/../x/y.xml", "a/up/x/../x/y.xml",
                           "a/b/missing/deeper.xml", "a/b/file.xml/below", "a/file_link.xml", "a/dangling",
                           "a/dangling/below", "a/./b/../b/file.xml", "a/b/", "missing/x", "a", ".", ".."};
    for (int round = 0; round < 2; ++round)
        for (const char* text : paths)
            for (const sfs::path& p : {sfs::path(text), t / text}) {
                std::error_code ec;
                const sfs::path expected = sfs::weakly_canonical(p, ec);
                ASSERT_FALSE(ec) << p;
                EXPECT_EQ(resolved_form(p, cwd), expected) << p;
                EXPECT_EQ(resolved_form(p, cwd, false), expected) << p;
            }
}

// The same relative spellings from two working folders name two trees: in
// the second, `m` is a link, and its `views` a link that leads outside.
TEST(ResolvedForms, RelativeSpellingsFollowTheWorkingFolder) {
    test::TempTree t;
    t.write("one/addons/m/__manifest__.py", "{'name': 'M', 'depends': ['one_dep']}");
    t.write("one/addons/m/views/a.xml", "");
    t.write("real/elsewhere/__manifest__.py", "{'name': 'E', 'depends': ['two_dep']}");
    t.write("real/outside/a.xml", "");
    sfs::create_directories(t / "two/addons");
    sfs::create_directory_symlink(t / "real/elsewhere", t / "two/addons/m");
    sfs::create_directory_symlink(t / "real/outside", t / "real/elsewhere/views");
    struct Expect {
        const char* cwd;
        const char* name;
        bool inside;
        const char* depends;
    };
    for (int round = 0; round < 2; ++round) {
        for (const Expect& e : {Expect{"one", "m", true, "one_dep"}, Expect{"two", "elsewhere", false, "two_dep"}}) {
            InFolder in(t / e.cwd);
            EXPECT_EQ(folder_name("addons/m"), e.name) << e.cwd;
            EXPECT_EQ(canonical_form("addons/m/views"),
                      std::string(e.cwd) == "one" ? t / "one/addons/m/views" : t / "real/outside");
            EXPECT_EQ(stays_inside("addons/m", "addons/m/views/a.xml"), e.inside) << e.cwd;
            auto index = module_index("addons/m");
            ASSERT_TRUE(index) << e.cwd;
            EXPECT_EQ(index->name, e.name);
            ASSERT_EQ(index->depends.size(), 1u);
            EXPECT_EQ(index->depends[0], e.depends);
        }
    }
}

// A language server outlives the files: a folder replaced by a link between
// two calls is seen as the link.
TEST(ResolvedForms, ServerModeSeesLinksThatChange) {
    // Server mode cannot be switched off again: a child process, started
    // afresh so the leak checker sees the pool threads of earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = false;
            {
                // Gone before the exit, which runs no destructor of this scope.
                test::TempTree t;
                t.write("addons/m/views/a.xml", "");
                t.write("outside/views/a.xml", "");
                t.write("outside/named/x.xml", "");
                set_server_mode();
                const sfs::path m = t / "addons/m";
                ok = stays_inside(m, m / "views/a.xml") && folder_name(m / "views") == "views";
                sfs::remove_all(m / "views");
                sfs::create_directory_symlink(t / "outside/views", m / "views");
                ok = ok && !stays_inside(m, m / "views/a.xml");
                sfs::remove(m / "views");
                sfs::create_directory_symlink(t / "outside/named", m / "views");
                ok = ok && folder_name(m / "views") == "named";
            }
            std::fprintf(stderr, ok ? "fresh\n" : "stale\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "fresh");
}

}  // namespace
}  // namespace vesk
