/*
 * Pins the glob dialect of the settings and the path rules built on it. The tests work upwards:
 * Glob on plain text, then PathMatcher, which takes paths and may look at the last name alone,
 * then relative_to_root, which turns a path into one below a root, and expand_path_patterns, which
 * turns a list of entries into folders. Where many cases share one check they sit in a table, and
 * a failure prints the pattern with its text. Tests that need real folders or links build them in
 * a TempDir of their own, so no test depends on another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "settings/glob.hpp"
#include "settings/path_matcher.hpp"

using namespace vesk;
namespace sfs = std::filesystem;

namespace {

// A pattern that does not compile is reported as a failure with its error text, so a row that
// expects false cannot pass merely because its pattern is broken.
bool glob_matches(std::string_view pattern, std::string_view text) {
    auto g = Glob::compile(pattern);
    if (auto* e = std::get_if<std::string>(&g)) {
        ADD_FAILURE() << pattern << ": " << *e;
        return false;
    }
    return std::get<Glob>(g).matches(text);
}

// For valid patterns only: std::get throws std::bad_variant_access when create returned an error
// text.
PathMatcher matcher(std::string_view pattern) { return std::get<PathMatcher>(PathMatcher::create(pattern)); }

// Owns one fresh folder for the life of the object. Do not copy it, since the destructor of the
// copy would remove the folder while the first object still uses it.
struct TempDir {
    sfs::path root;
    TempDir() {
        std::random_device rd;
        root = sfs::temp_directory_path() / ("vesk-path-" + std::to_string(rd()) + std::to_string(rd()));
        sfs::create_directories(root);
        // canonical needs an existing path, so it runs after the folder is made. It resolves links
        // in the system's temporary path, so comparisons with paths built from root do not depend
        // on them.
        root = sfs::canonical(root);
    }
    ~TempDir() {
        // With an error_code, remove_all reports failure without throwing; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        sfs::remove_all(root, ec);
    }
    void file(const std::string& rel) {
        // An ofstream does not create folders, so the parents come first.
        sfs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << "x";
    }
    void dir(const std::string& rel) { sfs::create_directories(root / rel); }
};

}  // namespace

TEST(GlobDialect, Matching) {
    struct Case {
        const char* pattern;
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"*.py", "a.py", true},
        {"*.py", "dir/sub/a.py", true},  // "*" crosses "/"
        {"*.py", "a.pyc", false},
        {"a", "ba", false},  // whole text only
        {"?", "a", true},
        {"?", "ab", false},
        {"?", "\xc3\xa9", true},  // one character, not one byte
        {"a?c", "a/c", true},
        {"**", "", true},
        {"**", "a/b/c", true},
        {"**/foo", "foo", true},  // zero components
        {"**/foo", "x/y/foo", true},
        {"**/foo", "xfoo", false},
        {"a/**", "a/b", true},
        {"a/**", "a/b/c", true},
        {"a/**", "a", false},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "a/xb", false},
        {"a/**/**/b", "a/b", true},
        {"a**b", "a/x/b", true},  // "**" inside a component acts as "*"
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[!abc]", "b", false},
        {"[!abc]", "d", true},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]a]", "]", true},
        {"[a-]", "-", true},
        {"[!]]", "]", false},
        {"{a,b}.py", "a.py", true},
        {"{a,b}.py", "b.py", true},
        {"{a,b}.py", "c.py", false},
        {"{,x}y", "y", true},
        {"{*.py,docs/**}", "docs/a/b.md", true},
        {"a,b", "a,b", true},
        {"a\\b", "a/b", true},  // backslash is the separator, not an escape
        {"a/b", "a\\b", true},
        {"\\*", "/x", true},
        {"*.PY", "a.py", false},  // case-sensitive
    };
    for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.text), c.expected) << c.pattern << " vs " << c.text;
}

TEST(GlobDialect, CompileErrors) {
    struct Case {
        const char* pattern;
        const char* error;
    };
    // In "[]" the "]" counts as the first member, so the class never closes. That gives the same
    // error as "[abc".
    const Case cases[] = {
        {"[abc", "unclosed character class; missing ']'"},
        {"[]", "unclosed character class; missing ']'"},
        {"{a,b", "unclosed alternate group; missing '}'"},
        {"a}", "unopened alternate group; missing '{'"},
        {"[z-a]", "invalid range; 'z' > 'a'"},
        {"{a,{b}}", "nested alternate groups are not allowed"},
    };
    for (const auto& c : cases) {
        auto g = Glob::compile(c.pattern);
        ASSERT_TRUE(std::holds_alternative<std::string>(g)) << c.pattern;
        EXPECT_EQ(std::get<std::string>(g), c.error);
    }
}

// The first text has no "b" and the last no "x", so a matcher that tried every way to share the
// text among the stars would hardly ever finish. Nothing measures time here: such a change shows
// up as a test that hangs.
TEST(GlobDialect, NoExponentialBacktracking) {
    std::string text(20000, 'a');
    EXPECT_FALSE(glob_matches("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", text));
    EXPECT_TRUE(glob_matches("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a", text));
    EXPECT_FALSE(glob_matches("**/**/**/**/**/**/**/**/x", std::string(5000, '/')));
}

TEST(PathMatcherTest, InvalidGlobText) {
    auto m = PathMatcher::create("src/[abc");
    ASSERT_TRUE(std::holds_alternative<std::string>(m));
    EXPECT_EQ(std::get<std::string>(m), "invalid glob 'src/[abc': unclosed character class; missing ']'");
}

TEST(PathMatcherTest, BareNamesMatchInAnyFolder) {
    struct Case {
        const char* pattern;
        const char* path;
        bool expected;
    };
    const Case cases[] = {
        {"tests", "addons/tests", true},
        {"tests", "addons/tests/test_a.py", false},
        {"tests/*", "tests/a/b.py", true},
        {"tests/*", "addons/tests/a.py", false},
        {"*.po", "/abs/outside/i18n/fr.po", true},
        {"i18n/*.po", "/abs/outside/i18n/fr.po", false},
        {"x", "", false},  // the root itself has no last name
        {"a", "a/b/..", false},
        {"b", "a/b/", true},
        {"setup.py", "pkg\\setup.py", true},
        {"**/migrations/**", "migrations/1.0/pre.py", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matcher(c.pattern).matches(sfs::path(c.path)), c.expected) << c.pattern << " vs " << c.path;
    EXPECT_TRUE(matcher("tests").match_file_name());
    EXPECT_TRUE(matcher("a\\tests").match_file_name());  // only "/" counts
    EXPECT_FALSE(matcher("a/tests").match_file_name());
}

TEST(RelativeToRoot, Rules) {
    struct Case {
        const char* root;
        const char* path;
        const char* expected;
    };
    // A path under the root loses the root, and the root itself becomes the empty path. A path
    // outside comes back unchanged. A relative path under an absolute root counts as relative to
    // it already and loses only a leading "./".
    const Case cases[] = {
        {".", "./a/b.py", "a/b.py"},
        {".", "a/b.py", "a/b.py"},
        {"/proj", "/proj/a/b.py", "a/b.py"},
        {"/proj", "/proj", ""},
        {"/proj", "/nonexistent-vesk/x.py", "/nonexistent-vesk/x.py"},
        {"/proj", "a/b.py", "a/b.py"},
        {"/proj", "./a/b.py", "a/b.py"},
        {"proj", "proj/a.py", "a.py"},
        {"", "a/b.py", "a/b.py"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relative_to_root(c.root, c.path).generic_string(), c.expected) << c.root << " + " << c.path;
}

TEST(RelativeToRoot, AbsolutePathThroughALink) {
    TempDir t;
    t.file("real/addons/a.py");
    sfs::create_directory_symlink(t.root / "real", t.root / "link");
    // The text of this path does not start with the root's, so cutting off a prefix would return
    // it unchanged. The result needs the link resolved.
    EXPECT_EQ(relative_to_root(t.root / "real", t.root / "link/addons/a.py").generic_string(), "addons/a.py");
}

TEST(AddonsPathExpansion, Entries) {
    TempDir t;
    t.dir("repos/b");
    t.dir("repos/a");
    t.dir("repos/c.d");
    t.file("repos/file.txt");
    t.dir("elsewhere/z");
    sfs::create_directory_symlink(t.root / "elsewhere/z", t.root / "repos/linked");

    EXPECT_TRUE(expand_path_patterns(t.root, {}).empty());
    // An entry without wildcards is joined to the root and kept even if nothing exists there.
    auto plain = expand_path_patterns(t.root, {"missing"});
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0], t.root / "missing");

    // Matches of one glob come sorted by name, although "b" was created before "a". file.txt is
    // dropped because it is no folder, while the link to a folder stays under its own name.
    // Entries keep their order and duplicates remain, so "repos/a" appears twice.
    auto globbed = expand_path_patterns(t.root, {"repos/*", "repos/a"});
    std::vector<sfs::path> expected{t.root / "repos/a", t.root / "repos/b", t.root / "repos/c.d",
                                    t.root / "repos/linked", t.root / "repos/a"};
    EXPECT_EQ(globbed, expected);

    EXPECT_EQ(expand_path_patterns(t.root, {"repos/[ab]"}),
              (std::vector<sfs::path>{t.root / "repos/a", t.root / "repos/b"}));
    EXPECT_TRUE(expand_path_patterns(t.root, {"rep*s/a"}).empty());  // literal parent does not exist
    EXPECT_TRUE(expand_path_patterns(t.root, {"repos/["}).empty());  // bad glob: nothing, no error
    EXPECT_TRUE(expand_path_patterns(t.root, {"nope/*"}).empty());
    // The root is joined as given: "." yields "./plain", which differs from "plain" when paths are
    // compared.
    EXPECT_EQ(expand_path_patterns(".", {"plain"}), (std::vector<sfs::path>{"./plain"}));
    // An absolute entry replaces the root. "?" takes names of one character, so "c.d" and "linked"
    // stay out.
    EXPECT_EQ(expand_path_patterns(t.root, {(t.root / "repos/?").string()}),
              (std::vector<sfs::path>{t.root / "repos/a", t.root / "repos/b"}));
}
