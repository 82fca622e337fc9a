// Listed data files, path patterns and MOD002.
#include <algorithm>

#include "index/file_walks.hpp"
#include "module_test_util.hpp"

namespace vesk {
namespace {

using testing::messages;
using testing::ModuleCase;
using testing::TempDir;
using module_files::expand_file_patterns;

using Strings = std::vector<std::string>;

// Every spelling must reduce to the same relative path: backslashes count as separators, a drive
// or leading slash is dropped, x/.. cancels out, and leading .. parts are removed instead of
// climbing out. Empty text stays empty and doesn't turn into ".".
TEST(NormalizeListedPath, LexicalCleanUp) {
    for (const char* text : {"./views/a.xml", "views//a.xml", "views\\a.xml", "x/../views/a.xml", "/views/a.xml",
                             "C:\\views\\a.xml", "../../views/a.xml"})
        EXPECT_EQ(normalize_listed_path(text), "views/a.xml") << text;
    EXPECT_EQ(normalize_listed_path(""), "");
}

TEST(ExpandFilePatterns, SegmentsGlobsAndRecursion) {
    TempDir t;
    for (const char* f : {"a/x.xml", "a/y.csv", "a/.hidden.xml", "a/b/c/deep.xml", "a/b/mid.xml", "a/[x.xml"})
        t.write(f, "");
    struct Case {
        const char* pattern;
        bool recursive;
        Strings found;
    };
    const Case cases[] = {
        {"a/*.xml", false, {"a/[x.xml", "a/x.xml"}},
        {"a/.*.xml", false, {"a/.hidden.xml"}},
        {"a/[x.xml", false, {}},
        {"a/[xy].*", false, {"a/x.xml", "a/y.csv"}},
        {"a/[!x]*.csv", false, {"a/y.csv"}},
        {"a/?.xml", false, {"a/x.xml"}},
        {"a/**/*.xml", false, {"a/b/mid.xml"}},
        {"a/**/*.xml", true, {"a/[x.xml", "a/b/c/deep.xml", "a/b/mid.xml", "a/x.xml"}},
        {"a/b/**", true, {"a/b", "a/b/c", "a/b/c/deep.xml", "a/b/mid.xml"}},
        {"./a/x.xml", false, {"./a/x.xml"}},
        {"a/missing.xml", false, {}},
        {"", false, {}},
        {"a/../a/x.xml", false, {}},
        {"../x", false, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand_file_patterns(t.root(), c.pattern, c.recursive), c.found) << c.pattern << " " << c.recursive;
}

TEST(ExpandFilePatterns, LinksNeverLeadOutOfTheBase) {
    TempDir t;
    t.write("outside/secret.xml", "");
    t.write("base/views/own.xml", "");
    // Three kinds of link: one to a folder outside the base, whose files must not be found; one
    // back to the base, which would make a recursive walk endless if entered; and one to a file
    // inside the base, which is listed like an ordinary file.
    std::filesystem::create_directory_symlink(t / "outside", t / "base/escape");
    std::filesystem::create_directory_symlink(t / "base", t / "base/views/loop");
    std::filesystem::create_symlink(t / "base/views/own.xml", t / "base/views/alias.xml");
    EXPECT_EQ(expand_file_patterns(t / "base", "escape/*.xml", false), Strings{});
    EXPECT_EQ(expand_file_patterns(t / "base", "views/*.xml", false), (Strings{"views/alias.xml", "views/own.xml"}));
    // A link back to an ancestor is listed but not entered.
    EXPECT_EQ(expand_file_patterns(t / "base", "views/**", true),
              (Strings{"views", "views/alias.xml", "views/loop", "views/own.xml"}));
}

TEST(ManifestDataFiles, KeysPatternsAndDuplicates) {
    // The first three 'data' entries normalize to views/a.xml and give one result, but 'demo' and
    // 'assets' list it again because duplicates are dropped per key. Asset paths start with the
    // module name, which is stripped; the path of another module and the ('include', ...) tuple
    // give nothing. Asset ** isn't recursive here: views/sub/c.xml is found and
    // views/sub/deeper/d.xml is not.
    ModuleCase m(
        "{\n"
        "    'data': ['./views/a.xml', 'views\\\\a.xml', 'x/../views/a.xml', 'security/ir.model.access.csv'],\n"
        "    'demo': ['views/a.xml'],\n"
        "    'qweb': ['static/src/xml/*.xml'],\n"
        "    'assets': {'web.assets_backend': ['my_module/views/*.xml', 'my_module/views/**/*.xml',\n"
        "                                      'other_module/views/a.xml', ('include', 'web._assets')]},\n"
        "}");
    for (const char* f : {"views/a.xml", "views/b.xml", "views/sub/c.xml", "views/sub/deeper/d.xml", "static/src/xml/t.xml"})
        m.write(f, "<odoo/>");
    // The file exists, so its absence from the result comes from belonging to another module and
    // not from a failed lookup.
    m.tmp().write("other_module/views/a.xml", "<odoo/>");
    std::vector<std::pair<std::string, std::string>> got;
    // The expected pairs are in manifest order, and files from one pattern are sorted, so this
    // comparison also fixes the order.
    for (const auto& f : manifest_data_files(m.module())) got.emplace_back(f.key, f.path);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"data", "views/a.xml"},
                       {"data", "security/ir.model.access.csv"},
                       {"demo", "views/a.xml"},
                       {"qweb", "static/src/xml/t.xml"},
                       {"assets", "views/a.xml"},
                       {"assets", "views/b.xml"},
                       {"assets", "views/sub/c.xml"},
                   }));
}

TEST(FileNotUsed, UnlistedFilesOfDataFolders) {
    ModuleCase m(
        "{'data': ['views/listed.xml', 'Views/upper.xml', 'views/a.xml'],\n"
        " 'data': ['views/listed.xml', 'Views/x.xml'],\n"
        " 'oca_data_manual': ['data/loaded_by_hook.xml']}");
    // Several of these must stay unreported: notes.txt for its extension, views/sub/a.xml for
    // lying in a subfolder, models/z.xml for its folder, views/.xml for having no name before the
    // dot, and data/loaded_by_hook.xml because the manual list names it. B.XML is reported, so the
    // extension is matched without regard to case.
    for (const char* f : {"views/listed.xml", "views/old.xml", "views/B.XML", "views/notes.txt", "views/sub/a.xml",
                          "data/loaded_by_hook.xml", "data/b.csv", "models/z.xml", "views/.xml", "wizards/w.xml"})
        m.write(f, "");
    // A second folder whose name differs in case only, where names keep their case.
    const bool case_kept = !test::names_fold_case(m.dir());
    if (case_kept)
        for (const char* f : {"Views/x.xml", "Views/y.xml"}) m.write(f, "");
    // A folder with an .xml name must not be taken for an unused file.
    m.mkdir("views/folder.xml");
    auto ds = m.run(&check_file_not_used);
    Strings expected{
        "File \"my_module/data/b.csv\" is not referenced in the manifest.",
        "File \"my_module/views/B.XML\" is not referenced in the manifest.",
        "File \"my_module/views/old.xml\" is not referenced in the manifest.",
        "File \"my_module/wizards/w.xml\" is not referenced in the manifest.",
    };
    // The message goes first because upper-case V sorts before the lower-case d of data.
    if (case_kept) expected.insert(expected.begin(), "File \"my_module/Views/y.xml\" is not referenced in the manifest.");
    EXPECT_EQ(messages(ds), expected);
    ASSERT_FALSE(ds.empty());
    // The finding points at the manifest, where the entry would be added, and the unused file
    // appears in the message alone.
    EXPECT_EQ(ds[0].line, 1u);
    EXPECT_EQ(ds[0].path, path_text(m.dir() / "__manifest__.py"));
}

TEST(FileNotUsed, NotInstallableModulesAndPlainStringManualList) {
    ModuleCase off("{'installable': False}");
    off.write("views/a.xml", "");
    EXPECT_TRUE(off.run(&check_file_not_used).empty());
    ModuleCase no_init("{'name': 'x'}", "my_module", {}, false);
    no_init.write("views/a.xml", "");
    EXPECT_TRUE(no_init.run(&check_file_not_used).empty());
    // The manual list is given as a plain string and not as a list, so it excuses nothing and
    // data/a.xml is still reported.
    ModuleCase plain("{'oca_data_manual': 'data/a.xml'}");
    plain.write("data/a.xml", "");
    EXPECT_EQ(plain.run(&check_file_not_used).size(), 1u);
}

// A file that the module's Python loads itself is used (pos_session.py of 17.0).
TEST(FileNotUsed, FilesThatThePythonCodeLoads) {
    // The module name matters here, because the Python code below passes it to convert_file and
    // also uses it as a path prefix.
    ModuleCase m("{'name': 'x'}", "point_of_sale");
    for (const char* f : {"data/point_of_sale_onboarding.xml", "data/main_config.xml", "data/other.xml",
                          "data/mentioned.xml"})
        m.write(f, "<odoo/>");
    // One call gives a path relative to the module and the other a path starting with the module
    // name; both must count as use. A path in a comment must not, so data/mentioned.xml is
    // reported along with data/other.xml, which no code names.
    m.write("models/pos_session.py",
            "from odoo.tools import convert\n"
            "def _load_onboarding_data(self):\n"
            "    convert.convert_file(self.env, 'point_of_sale', 'data/point_of_sale_onboarding.xml', None,\n"
            "                         mode='init', noupdate=True, kind='data')\n"
            "    convert.convert_file(self.env, 'point_of_sale', \"point_of_sale/data/main_config.xml\", None)\n"
            "# data/mentioned.xml in a comment loads nothing\n");
    EXPECT_EQ(messages(m.run(&check_file_not_used)),
              (Strings{"File \"point_of_sale/data/mentioned.xml\" is not referenced in the manifest.",
                       "File \"point_of_sale/data/other.xml\" is not referenced in the manifest."}));
}

// The walks read file types from the folder listing: a link is never a
// module file of its own, and MOD002 follows links as the data folders do.
TEST(ModuleWalks, LinksInTheListing) {
    ModuleCase m("{'data': ['views/listed.xml']}");
    m.tmp().write("outside/views/far.xml", "");
    m.tmp().write("outside/file.xml", "");
    m.write("views/listed.xml", "");
    m.write("views/own.xml", "");
    m.write("models/a.py", "");
    // File and folder links are both covered, pointing inside and outside the module. The two
    // walks must leave out all four, while the unused-file check must report views/linked.xml and
    // enter the linked data folder to find far.xml.
    std::filesystem::create_symlink(m.tmp() / "outside/file.xml", m.dir() / "views/linked.xml");
    std::filesystem::create_symlink(m.dir() / "models/a.py", m.dir() / "alias.py");
    std::filesystem::create_directory_symlink(m.tmp() / "outside/views", m.dir() / "data");
    std::filesystem::create_directory_symlink(m.dir() / "models", m.dir() / "more_models");
    Strings walked;
    for (const auto& p : walk_module_files(m.dir(), m.settings()))
        walked.push_back(p.lexically_relative(m.dir()).generic_string());
    // Sorting keeps the test independent of the order in which the walk returns files.
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(walked, (Strings{"__init__.py", "__manifest__.py", "models/a.py", "views/listed.xml", "views/own.xml"}));
    Strings python;
    for (const auto& p : python_files(m.dir())) python.push_back(p.lexically_relative(m.dir()).generic_string());
    std::sort(python.begin(), python.end());
    EXPECT_EQ(python, (Strings{"__init__.py", "__manifest__.py", "models/a.py"}));
    EXPECT_EQ(messages(m.run(&check_file_not_used)), (Strings{
                                                         "File \"my_module/data/far.xml\" is not referenced in the manifest.",
                                                         "File \"my_module/views/linked.xml\" is not referenced in the manifest.",
                                                         "File \"my_module/views/own.xml\" is not referenced in the manifest.",
                                                     }));
}

}  // namespace
}  // namespace vesk
