#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string_view>
#include <vector>

#include "generators/temp_tree.hpp"
#include "main/generator_commands.hpp"
#include "readme/readme.hpp"
#include "support/immutable_file.hpp"
#include "support/run_process.hpp"
#include "support/tree_listing.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vesk::readme {
namespace {

namespace sfs = std::filesystem;
using TempTree = test::GenTree;

const sfs::path FIXTURES = sfs::path(VESK_TEST_DIR) / "fixtures" / "readme";
const std::string MANIFEST = "{'name': 'M'}\n";

std::string fixture(const char* relative) { return fs::read_file(FIXTURES / relative).value_or("<missing>"); }

// The card body of a generated page.
std::string card_body(const std::string& page) {
    const std::string open = "<div class=\"card-body\">";
    auto start = page.find(open) + open.size();
    return page.substr(start, page.find("</div>\n        </div>", start) - start);
}

TEST(BuildReadme, FixtureModuleGivesTheExpectedFiles) {
    TempTree tree;
    sfs::copy(FIXTURES / "modules", tree.root(), sfs::copy_options::recursive);
    auto files = build_readme(tree / "shop_extra");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].path, tree / "shop_extra" / "README.md");
    EXPECT_EQ((*files)[1].path, tree / "shop_extra" / "static" / "description" / "index.html");
    EXPECT_EQ((*files)[0].content, fixture("expected/shop_extra/README.md"));
    EXPECT_EQ((*files)[1].content, fixture("expected/shop_extra/index.html"));
    // The same input gives the same bytes.
    auto again = build_readme(tree / "shop_extra");
    EXPECT_EQ((*again)[1].content, (*files)[1].content);
    EXPECT_FALSE(build_readme(tree / "no_readme"));
}

TEST(BuildReadme, SectionAssembly) {
    TempTree tree;
    tree.write("m/__manifest__.py", MANIFEST);
    sfs::create_directories(tree / "m/readme");
    auto files = build_readme(tree / "m");
    ASSERT_TRUE(files);
    EXPECT_EQ((*files)[0].content, std::string(README_MARKER) + "\n");
    EXPECT_EQ(card_body((*files)[1].content), "");
    EXPECT_TRUE((*files)[1].content.ends_with("</html>"));

    tree.write("m/readme/DESCRIPTION.md", "one\r\ntwo\r\n");
    tree.write("m/readme/CREDITS.md", "\xEF\xBB\xBFthanks\rall");
    tree.write("m/readme/USAGE.md", "  \n\n \t\n");
    tree.write("m/readme/OTHER.md", "never read");
    tree.write("m/readme/HISTORY.md", "caf\xE9");  // not UTF-8
    std::vector<UnreadFragment> unread;
    files = build_readme(tree / "m", nullptr, nullptr, &unread);
    EXPECT_EQ((*files)[0].content, std::string(README_MARKER) +
                                       "\n\n## Introduction\none\ntwo\n\n\n## Credits\n\xEF\xBB\xBFthanks\nall\n");
    // Left out, and named: the caller must not publish the files.
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0].path, tree / "m" / "readme" / "HISTORY.md");
    EXPECT_EQ(unread[0].reason, "not valid UTF-8: 'utf-8' codec can't decode byte 0xe9 in position 3: unexpected end of data");
}

TEST(BuildReadme, MarkdownRendering) {
    EXPECT_EQ(render_markdown("```js\nif (a < b && c > \"d\") {}\n```\n"),
              "<pre lang=\"js\"><code>if (a &lt; b &amp;&amp; c &gt; &quot;d&quot;) {}\n</code></pre>\n");
    EXPECT_EQ(render_markdown("```\nx\n```\n"), "<pre><code>x\n</code></pre>\n");
    EXPECT_EQ(render_markdown("\"quoted\" 'single'\n"), "<p>\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x98single\xE2\x80\x99</p>\n");
    EXPECT_EQ(render_markdown("<div onclick=\"x()\">raw</div>\n"), "<div onclick=\"x()\">raw</div>\n");
    EXPECT_EQ(convert_mermaid_blocks("a<pre lang=\"mermaid\"><code>A --&gt; B &amp;amp; &quot;q&quot; &lt;</code></pre>b"),
              "a<div class=\"mermaid\">\nA --> B &amp; \"q\" <</div>b");
    EXPECT_EQ(convert_mermaid_blocks("<pre lang=\"mermaid\"><code>open"), "<pre lang=\"mermaid\"><code>open");
}

TEST(BuildReadme, ModuleNameFromTheCanonicalFolder) {
    TempTree tree;
    tree.write("named_mod/__manifest__.py", MANIFEST);
    tree.write("named_mod/readme/DESCRIPTION.md", "x");
    auto previous = sfs::current_path();
    sfs::current_path(tree / "named_mod");
    auto files = build_readme(".");
    sfs::current_path(previous);
    ASSERT_TRUE(files);
    EXPECT_EQ((*files)[0].path, sfs::path(".") / "README.md");
    EXPECT_NE((*files)[1].content.find("<title>named_mod Documentation</title>"), std::string::npos);
}

// A folder name is text, never markup, wherever the page shows it; a name
// that looks like a placeholder is not expanded.
TEST(BuildReadme, ModuleNameIsEscapedInThePage) {
    TempTree tree;
#ifdef _WIN32
    // `"`, `<`, `>` and `|` cannot stand in a Windows file name.
    const bool markup_in_names = false;
#else
    const bool markup_in_names = true;
#endif
    for (const char* folder : {"a&b", "x\"<y>'", "{{ content | safe }}"}) {
        if (!markup_in_names && std::string_view(folder).find_first_of("\"<>|") != std::string_view::npos) continue;
        tree.write(std::string(folder) + "/readme/DESCRIPTION.md", "Body {{ module_name }} text");
        auto files = build_readme(tree / folder);
        ASSERT_TRUE(files) << folder;
        const std::string& page = (*files)[1].content;
        EXPECT_NE(page.find("<p>Body {{ module_name }} text</p>"), std::string::npos) << folder;
    }
    const std::string page = (*build_readme(tree / "a&b"))[1].content;
    EXPECT_EQ(page.find("a&b"), std::string::npos);
    EXPECT_NE(page.find("<title>a&amp;b Documentation</title>"), std::string::npos);
    EXPECT_NE(page.find("content=\"Documentation for the a&amp;b Odoo module\""), std::string::npos);
    EXPECT_NE(page.find("<div class=\"card-header\">a&amp;b Documentation</div>"), std::string::npos);
    if (markup_in_names) {
        const std::string quoted = (*build_readme(tree / "x\"<y>'"))[1].content;
        EXPECT_EQ(quoted.find("x\"<y>'"), std::string::npos);
        EXPECT_NE(quoted.find("content=\"x&quot;&lt;y&gt;&#39;, Odoo, module, documentation\""), std::string::npos);
        const std::string braces = (*build_readme(tree / "{{ content | safe }}"))[1].content;
        EXPECT_NE(braces.find("<title>{{ content | safe }} Documentation</title>"), std::string::npos);
        EXPECT_EQ(braces.find("<title><p>"), std::string::npos);
    }
}

TEST(ReadmeCommand, WritesThenReportsUpToDate) {
    TempTree tree;
    tree.write("addons/b_mod/__manifest__.py", MANIFEST);
    tree.write("addons/b_mod/readme/DESCRIPTION.md", "B");
    tree.write("addons/a_mod/__manifest__.py", MANIFEST);
    tree.write("addons/a_mod/readme/DESCRIPTION.md", "A");
    tree.write("addons/a_mod/inner/__manifest__.py", MANIFEST);
    tree.write("addons/a_mod/inner/readme/DESCRIPTION.md", "I");
    tree.write("addons/node_modules/x/__manifest__.py", MANIFEST);
    tree.write("addons/node_modules/x/readme/DESCRIPTION.md", "X");
    tree.write("addons/.hidden/__manifest__.py", MANIFEST);
    tree.write("addons/.hidden/readme/DESCRIPTION.md", "H");
    tree.write("addons/old/__openerp__.py", MANIFEST);
    tree.write("addons/old/readme/DESCRIPTION.md", "O");
    std::ostringstream err;
    // Paths found by walking, and the files of a module, are joined with the
    // system's separator.
    const auto addons = tree / "addons";
    const auto a = addons / "a_mod", i = a / "inner", b = addons / "b_mod";
    const auto page = [](const sfs::path& m) { return (m / "static" / "description" / "index.html").string(); };
    EXPECT_EQ(run_readme(Readme{{tree / "addons"}, false}, err), 0);
    auto wrote = [&](const sfs::path& m) {
        return "wrote " + (m / "README.md").string() + "\nwrote " + page(m) + "\n";
    };
    EXPECT_EQ(err.str(), wrote(a) + wrote(i) + wrote(b));
    EXPECT_FALSE(tree.exists("addons/node_modules/x/README.md"));
    EXPECT_FALSE(tree.exists("addons/.hidden/README.md"));
    EXPECT_FALSE(tree.exists("addons/old/README.md"));

    err.str("");
    EXPECT_EQ(run_readme(Readme{{tree / "addons"}, true}, err), 0);
    EXPECT_EQ(err.str(), "");

    // A fragment named directly finds its module upward; the report names
    // its files in the system's separator alone, also the part of the path
    // that the user wrote with "/".
    tree.write("addons/b_mod/readme/DESCRIPTION.md", "B changed");
    err.str("");
    EXPECT_EQ(run_readme(Readme{{tree.root() / "addons/b_mod/readme/DESCRIPTION.md"}, true}, err), 1);
    const auto named = tree.root() / "addons" / "b_mod";
    EXPECT_EQ(err.str(), "out of date: " + (named / "README.md").string() + "\nout of date: " + page(named) +
                             "\nRun `vesk readme` to update 2 file(s).\n");
    EXPECT_EQ(tree.read("addons/b_mod/README.md"), std::string(README_MARKER) + "\n\n## Introduction\nB\n");
}

// A README.md or page that vesk did not write is never replaced: the run
// stops before writing anything, in every module, and says which file.
TEST(ReadmeCommand, RefusesFilesItDidNotWrite) {
    TempTree tree;
    for (const char* m : {"a", "b"}) {
        tree.write(std::string(m) + "/__manifest__.py", MANIFEST);
        tree.write(std::string(m) + "/readme/DESCRIPTION.md", "generated");
    }
    std::ostringstream err;
    ASSERT_EQ(run_readme(Readme{{tree.root()}, false}, err), 0);
    tree.write("a/readme/DESCRIPTION.md", "changed");
    tree.write("b/readme/DESCRIPTION.md", "changed");
    const std::string page_of_a = tree.read("a/static/description/index.html");
    ASSERT_TRUE(is_generated_file(page_of_a, true));
    ASSERT_TRUE(is_generated_file(tree.read("a/README.md"), false));

    struct Case {
        const char* file;
        std::string text;
    };
    const Case cases[] = {
        {"b/README.md", "# B\n\nWritten by hand.\n"},
        {"b/README.md", "\n\n## Introduction\ngenerated\n"},  // what an unmarked generator wrote
        {"b/static/description/index.html", "<html><head><title>B</title></head><body>mine</body></html>"},
        {"b/static/description/index.html",
         "<html><head></head><body>" + std::string(PAGE_MARKER) + "</body></html>"},  // marker outside the head
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempTree copy;
        for (const auto& entry : sfs::directory_iterator(tree.root()))
            sfs::copy(entry.path(), copy.root() / entry.path().filename(), sfs::copy_options::recursive);
        copy.write(c.file, c.text);
        for (bool check : {false, true}) {
            err.str("");
            EXPECT_EQ(run_readme(Readme{{copy.root()}, check}, err), 2);
            EXPECT_EQ(err.str(), "error: " + (copy / c.file).string() +
                                     " was not written by vesk; move its text into the fragments of readme/ and "
                                     "remove it to let vesk manage it\n");
        }
        EXPECT_EQ(copy.read(c.file), c.text);
        EXPECT_EQ(copy.read("a/static/description/index.html"), page_of_a);  // nothing written anywhere
    }

    // Its own files, with Windows line ends too, are replaced.
    tree.write("b/README.md", "<!-- generated by vesk readme from the readme/ folder: edit the fragments there -->\r\nold\r\n");
    err.str("");
    EXPECT_EQ(run_readme(Readme{{tree.root()}, false}, err), 0) << err.str();
    EXPECT_EQ(tree.read("b/README.md"), std::string(README_MARKER) + "\n\n## Introduction\nchanged\n");
}

TEST(ReadmeCommand, HiddenFolderGivenItselfIsSearched) {
    TempTree tree;
    tree.write(".mods/m/__manifest__.py", MANIFEST);
    tree.write(".mods/m/readme/DESCRIPTION.md", "x");
    std::ostringstream err;
    EXPECT_EQ(run_readme(Readme{{tree / ".mods"}, false}, err), 0);
    EXPECT_TRUE(tree.exists(".mods/m/static/description/index.html"));
}

std::string listing(const sfs::path& root) { return test::tree_listing(root); }

// A module's two files are written both or neither: README.md, made
// before the page failed, is taken back.
TEST(ReadmeCommand, FailedWriteStopsWithoutReport) {
    TempTree tree;
    tree.write("m/__manifest__.py", MANIFEST);
    tree.write("m/readme/DESCRIPTION.md", "x");
    tree.write("m/static", "a file where a folder should be");
    std::ostringstream err;
    EXPECT_EQ(run_readme(Readme{{tree / "m"}, false}, err), 2);
    const std::string page = (tree / "m" / "static" / "description" / "index.html").string();
    EXPECT_TRUE(err.str().starts_with("error: cannot write " + page + ": ")) << err.str();
    EXPECT_EQ(err.str().find('\n'), err.str().size() - 1) << err.str();
    EXPECT_FALSE(tree.exists("m/README.md"));
    EXPECT_EQ(listing(tree / "m"), "__manifest__.py: " + MANIFEST + "\nreadme\nreadme/DESCRIPTION.md: x\n"
                                   "static: a file where a folder should be\n");
}

#ifdef __linux__
// A file that the system refuses to write (an immutable file or folder;
// the same path as a full disk): the error names the file, and neither file
// of the module changes, also when the other one was already replaced.
TEST(ReadmeCommand, WriteErrorNamesTheFileAndLeavesTheModuleWhole) {
    struct Case {
        const char* name;
        std::function<void(const TempTree&)> prepare;  // after a first run, the fragment changed since
        const char* immutable;
        const char* named;  // the file the error names
    };
    const std::vector<Case> cases = {
        {"README.md", [](const TempTree&) {}, "m/README.md", "m/README.md"},
        {"index.html", [](const TempTree&) {}, "m/static/description/index.html", "m/static/description/index.html"},
        {"index.html, no README.md", [](const TempTree& t) { sfs::remove(t / "m/README.md"); },
         "m/static/description/index.html", "m/static/description/index.html"},
        // README.md is replaced, then the page cannot be made: README.md is put back.
        {"page folder, no index.html", [](const TempTree& t) { sfs::remove(t / "m/static/description/index.html"); },
         "m/static/description", "m/static/description/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.write("m/__manifest__.py", MANIFEST);
        tree.write("m/readme/DESCRIPTION.md", "Old.");
        auto first = test::run_process({VESK_BIN, "readme", "m"}, {"", tree.root()});
        ASSERT_EQ(first.exit_code, 0) << first.err;
        tree.write("m/readme/DESCRIPTION.md", "New.");
        c.prepare(tree);
        const std::string before = listing(tree / "m");
        test::ImmutableFile locked(tree / c.immutable);
        if (!locked.made()) GTEST_SKIP() << "no immutable files here (needs root and ext4 or the like)";
        auto r = test::run_process({VESK_BIN, "readme", "m"}, {"", tree.root()});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, std::string("error: cannot write ") + c.named + ": Operation not permitted\n");
        EXPECT_EQ(listing(tree / "m"), before);
    }
}
#endif

// A readme that is there but is no folder to read would leave the module
// without its files, unsaid: the run stops as for a fragment that cannot be
// read, naming the folder and why, and writes nothing in any module.
TEST(ReadmeCommand, ReadmeThatIsNoFolderIsRefused) {
    struct Case {
        const char* name;
        std::function<bool(const TempTree&)> make;  // makes a/readme; false: not here
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"dangling link",
         [](const TempTree& t) {
             sfs::create_directory_symlink("docs", t / "a/readme");
             return true;
         },
         "it is a dangling link to docs"},
        {"link loop",
         [](const TempTree& t) {
             sfs::create_directory_symlink("other", t / "a/readme");
             sfs::create_directory_symlink("readme", t / "a/other");
             return true;
         },
         "its links lead in a loop"},
#ifndef _WIN32
        {"pipe", [](const TempTree& t) { return ::mkfifo((t / "a/readme").c_str(), 0600) == 0; }, "it is a pipe"},
#endif
        {"plain file",
         [](const TempTree& t) {
             t.write("a/readme", "What it does.");
             return true;
         },
         "it is a file, not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        for (const char* m : {"a", "b"}) {
            tree.write(std::string(m) + "/__manifest__.py", MANIFEST);
            tree.write(std::string(m) + "/readme/DESCRIPTION.md", "What it does.");
        }
        std::ostringstream generated;
        ASSERT_EQ(run_readme(Readme{{tree.root()}, false}, generated), 0) << generated.str();
        tree.write("b/readme/DESCRIPTION.md", "What it does well.");  // b's files are out of date
        sfs::remove_all(tree / "a/readme");
        bool made = false;
        try {
            made = c.make(tree);
        } catch (const sfs::filesystem_error& e) {
            GTEST_SKIP() << "symbolic links cannot be made here: " << e.what();
        }
        if (!made) continue;
        const std::string a_before = listing(tree / "a"), b_before = listing(tree / "b");
        for (bool check : {false, true}) {
            std::vector<std::string> args = {VESK_BIN, "readme", "a", "b"};
            if (check) args.push_back("--check");
            auto r = test::run_process(args, {"", tree.root()});
            ASSERT_EQ(r.error, "");
            EXPECT_EQ(r.exit_code, 2) << check;
            EXPECT_EQ(r.err, "error: cannot read " + (sfs::path("a") / "readme").string() + ": " + c.reason +
                                 "; vesk readme writes no README without it\n")
                << check;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(listing(tree / "a"), a_before);
            EXPECT_EQ(listing(tree / "b"), b_before);  // nothing written in any module
        }
    }
}

// A contribution can carry links: `readme` reads a fragment, or the
// fragment folder, only where it resolves inside the module, and writes
// README.md and the page only as regular files whose folders stay inside
// it. Anything else stops the run before anything is written, in any
// module, and names the path.
TEST(ReadmeCommand, LinksOutOfTheModuleAreRefused) {
    const std::string secret = "TOKEN=s3cr3t\n";
    struct Case {
        const char* name;
        std::function<void(const TempTree&)> make;  // gives module b its link
        std::string error;                          // after "error: ", with {out} for the outside folder
    };
    const std::string reads = "; vesk readme reads fragments only inside the module";
    const std::string writes = "; vesk readme writes only inside the module";
    const std::string regular = "; vesk readme writes README.md and index.html only as regular files";
    const std::vector<Case> cases = {
        {"fragment", [](const TempTree& t) { sfs::create_symlink("../../out/secret.md", t / "b/readme/DESCRIPTION.md"); },
         "b/readme/DESCRIPTION.md leads outside its module, to {out}/secret.md" + reads},
        {"fragment folder",
         [](const TempTree& t) {
             sfs::remove_all(t / "b/readme");
             sfs::create_directory_symlink("../out", t / "b/readme");
         },
         "b/readme leads outside its module, to {out}" + reads},
        {"static folder", [](const TempTree& t) { sfs::create_directory_symlink("../out", t / "b/static"); },
         "b/static leads outside its module, to {out}" + writes},
        {"description folder",
         [](const TempTree& t) {
             t.mkdir("b/static");
             sfs::create_directory_symlink("../../out", t / "b/static/description");
         },
         "b/static/description leads outside its module, to {out}" + writes},
        {"dangling static folder", [](const TempTree& t) { sfs::create_directory_symlink("../out/new", t / "b/static"); },
         "b/static leads outside its module, to {out}/new" + writes},
        {"README.md", [](const TempTree& t) { sfs::create_symlink("../out/OTHER.md", t / "b/README.md"); },
         "b/README.md is a link to ../out/OTHER.md" + regular},
        {"README.md inside",  // a link is no regular file, wherever it points
         [](const TempTree& t) {
             t.write("b/docs/README.md", std::string(README_MARKER));
             sfs::create_symlink("docs/README.md", t / "b/README.md");
         },
         "b/README.md is a link to docs/README.md" + regular},
        {"index.html",
         [](const TempTree& t) {
             t.mkdir("b/static/description");
             sfs::create_symlink("../../../out/page.html", t / "b/static/description/index.html");
         },
         "b/static/description/index.html is a link to ../../../out/page.html" + regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        for (const char* m : {"a", "b"}) {
            tree.write(std::string(m) + "/__manifest__.py", MANIFEST);
            tree.write(std::string(m) + "/readme/USAGE.md", "Use it.");
        }
        tree.write("out/secret.md", secret);
        tree.write("out/DESCRIPTION.md", secret);
        // The marker line that lets vesk replace a README.md it wrote.
        tree.write("out/OTHER.md", std::string(README_MARKER) + secret);
        tree.write("out/page.html", "<html><head>" + std::string(PAGE_MARKER) + "</head><body></body></html>");
        try {
            c.make(tree);
        } catch (const sfs::filesystem_error& e) {
            GTEST_SKIP() << "symbolic links cannot be made here: " << e.what();
        }
        const std::string outside_before = listing(tree / "out");
        const std::string b_before = listing(tree / "b");
        std::string error = c.error;
        if (auto at = error.find("{out}"); at != std::string::npos) error.replace(at, 5, (tree / "out").string());
        for (bool check : {true, false}) {
            std::vector<std::string> args = {VESK_BIN, "readme", "a", "b"};
            if (check) args.push_back("--check");
            auto r = test::run_process(args, {"", tree.root()});
            ASSERT_EQ(r.error, "");
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_EQ(r.err, "error: " + error + "\n");
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(tree.exists("a/README.md"));  // nothing written in any module
            EXPECT_EQ(listing(tree / "b"), b_before);
            EXPECT_EQ(listing(tree / "out"), outside_before);
        }
    }
}

// A fragment that is there but holds no text to read would leave its
// section out of the published README: the run stops as for a fragment
// that leads out, naming the fragment and why, and writes nothing, in any
// module; `--check` says the same rather than "out of date". A pipe is
// refused without waiting for a writer.
TEST(ReadmeCommand, FragmentsThatCannotBeReadAreRefused) {
    struct Case {
        const char* name;
        std::function<bool(const TempTree&)> make;  // breaks a/readme/DESCRIPTION.md; false: not here
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"not UTF-8",
         [](const TempTree& t) {
             t.write("a/readme/DESCRIPTION.md", "Caf\xE9 au lait");
             return true;
         },
         "not valid UTF-8: 'utf-8' codec can't decode byte 0xe9 in position 3: invalid continuation byte"},
        {"UTF-16",
         [](const TempTree& t) {
             t.write("a/readme/DESCRIPTION.md", std::string("\xFF\xFEH\0i\0", 6));
             return true;
         },
         "not valid UTF-8: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
        {"folder",
         [](const TempTree& t) {
             t.mkdir("a/readme/DESCRIPTION.md");
             return true;
         },
         "it is a folder"},
#ifndef _WIN32
        {"pipe", [](const TempTree& t) { return ::mkfifo((t / "a/readme/DESCRIPTION.md").c_str(), 0600) == 0; },
         "it is a pipe"},
        {"mode 0000",
         [](const TempTree& t) {
             if (::geteuid() == 0) return false;  // root reads it
             t.write("a/readme/DESCRIPTION.md", "Hidden.");
             sfs::permissions(t / "a/readme/DESCRIPTION.md", sfs::perms::none);
             return true;
         },
         "Permission denied"},
#endif
        {"link to itself",
         [](const TempTree& t) {
             sfs::create_symlink("DESCRIPTION.md", t / "a/readme/DESCRIPTION.md");
             return true;
         },
         "its links lead in a loop"},
        {"link loop",
         [](const TempTree& t) {
             sfs::create_symlink("other.md", t / "a/readme/DESCRIPTION.md");
             sfs::create_symlink("DESCRIPTION.md", t / "a/readme/other.md");
             return true;
         },
         "its links lead in a loop"},
        {"dangling link",
         [](const TempTree& t) {
             sfs::create_symlink("../docs/gone.md", t / "a/readme/DESCRIPTION.md");
             return true;
         },
         "it is a dangling link to ../docs/gone.md"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        for (const char* m : {"a", "b"}) {
            tree.write(std::string(m) + "/__manifest__.py", MANIFEST);
            tree.write(std::string(m) + "/readme/DESCRIPTION.md", "What it does.");
            tree.write(std::string(m) + "/readme/USAGE.md", "Use it.");
        }
        std::ostringstream generated;
        ASSERT_EQ(run_readme(Readme{{tree.root()}, false}, generated), 0) << generated.str();
        tree.write("b/readme/USAGE.md", "Use it well.");  // b's files are out of date
        sfs::remove(tree / "a/readme/DESCRIPTION.md");
        bool made = false;
        try {
            made = c.make(tree);
        } catch (const sfs::filesystem_error& e) {
            GTEST_SKIP() << "symbolic links cannot be made here: " << e.what();
        }
        if (!made) continue;
        const std::string a_before = listing(tree / "a"), b_before = listing(tree / "b");
        const std::string readme_a = tree.read("a/README.md"), page_a = tree.read("a/static/description/index.html");
        const std::string readme_b = tree.read("b/README.md");
        for (bool check : {false, true}) {
            std::vector<std::string> args = {VESK_BIN, "readme", "a", "b"};
            if (check) args.push_back("--check");
            auto r = test::run_process(args, {"", tree.root()});
            ASSERT_EQ(r.error, "");
            EXPECT_EQ(r.exit_code, 2) << check;
            EXPECT_EQ(r.err, "error: cannot read " + (sfs::path("a") / "readme" / "DESCRIPTION.md").string() + ": " +
                                 c.reason + "; vesk readme writes no README without it\n")
                << check;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(tree.read("a/README.md"), readme_a);
            EXPECT_EQ(tree.read("a/static/description/index.html"), page_a);
            EXPECT_EQ(tree.read("b/README.md"), readme_b);  // nothing written in any module
            EXPECT_EQ(listing(tree / "a"), a_before);
            EXPECT_EQ(listing(tree / "b"), b_before);
        }
#ifndef _WIN32
        if (std::string_view(c.name) == "mode 0000")
            sfs::permissions(tree / "a/readme/DESCRIPTION.md", sfs::perms::owner_all);
#endif
    }
}

#ifdef __linux__
// What a CI job would publish: its own environment.
TEST(ReadmeCommand, LinkToTheEnvironmentIsNotRead) {
    TempTree tree;
    tree.write("m/__manifest__.py", MANIFEST);
    tree.mkdir("m/readme");
    sfs::create_symlink("/proc/self/environ", tree / "m/readme/DESCRIPTION.md");
    auto r = test::run_process({VESK_BIN, "readme", "m"}, {"", tree.root()});
    EXPECT_EQ(r.exit_code, 2);
    // Named where it leads: the reading process's own folder of /proc.
    EXPECT_TRUE(r.err.starts_with("error: m/readme/DESCRIPTION.md leads outside its module, to /proc/")) << r.err;
    EXPECT_TRUE(r.err.ends_with("/environ; vesk readme reads fragments only inside the module\n")) << r.err;
    EXPECT_FALSE(tree.exists("m/README.md"));
    EXPECT_FALSE(tree.exists("m/static"));
}
#endif

// Links that stay inside the module are followed, for reading and for
// writing, and a module named from its own folder (the empty path that the
// search upward ends at) gets its files too.
TEST(ReadmeCommand, LinksInsideTheModuleAreFollowed) {
    TempTree tree;
    tree.write("m/__manifest__.py", MANIFEST);
    tree.write("m/docs/intro.md", "From the docs.");
    tree.mkdir("m/readme");
    tree.mkdir("m/assets");
    try {
        sfs::create_symlink("../docs/intro.md", tree / "m/readme/DESCRIPTION.md");
        sfs::create_directory_symlink("assets", tree / "m/static");
    } catch (const sfs::filesystem_error& e) {
        GTEST_SKIP() << "symbolic links cannot be made here: " << e.what();
    }
    auto r = test::run_process({VESK_BIN, "readme", "readme/DESCRIPTION.md"}, {"", tree / "m"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "wrote README.md\nwrote static/description/index.html\n");
    EXPECT_EQ(tree.read("m/README.md"), std::string(README_MARKER) + "\n\n## Introduction\nFrom the docs.\n");
    EXPECT_TRUE(sfs::is_regular_file(tree / "m/assets/description/index.html"));
    EXPECT_TRUE(sfs::is_symlink(tree / "m/static"));
}

}  // namespace
}  // namespace vesk::readme
