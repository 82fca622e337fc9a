// The forms of a path: root-relative, absolute, canonical, the user's form
// of an index path, and the names a manifest may use.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "index/addons_index.hpp"
#include "index/module_index.hpp"
#include "rules/module/module_rules.hpp"
#include "settings/path_matcher.hpp"
#include "sources/paths.hpp"
#include "support/temp_tree.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

using test::InFolder;

TEST(PathModel, RelativeToRootWhateverTheWorkingFolder) {
    test::TempTree t;
    t.write("proj/addons/m/views/a.xml", "");
    sfs::create_directory_symlink(t.root() / "proj", t.root() / "link");
    const std::string proj = (t.root() / "proj").string();
    struct Case {
        const char* cwd;  // below the scratch folder
        std::string root;
        std::string path;
        const char* expected;
    };
    const Case cases[] = {
        // The configuration found upward is absolute; the paths are typed.
        {"proj/addons", proj, "m/views/a.xml", "addons/m/views/a.xml"},
        {"proj/addons", proj, "./m/views/a.xml", "addons/m/views/a.xml"},
        {"proj/addons/m", proj, "./views/a.xml", "addons/m/views/a.xml"},
        {"proj/addons/m/views", proj, "../views/a.xml", "addons/m/views/a.xml"},
        {"proj/addons/m/views", proj, "a.xml", "addons/m/views/a.xml"},
        {"", proj, "link/addons/m/views/a.xml", "addons/m/views/a.xml"},
        // `--config vesk.toml` (the empty root) and `--config ../vesk.toml`.
        {"proj", "", "addons/m/views/a.xml", "addons/m/views/a.xml"},
        {"proj", "", "./addons/m/views/a.xml", "addons/m/views/a.xml"},
        {"proj/addons", "..", "m/views/a.xml", "addons/m/views/a.xml"},
        {"proj/addons", "..", proj + "/addons/m", "addons/m"},
        // No configuration: the root is the working folder.
        {"proj/addons", ".", "./m", "m"},
        {"proj/addons", ".", "m", "m"},
        {"proj/addons", ".", proj + "/addons/m", "m"},
        // Outside the root: a relative path loses "./", an absolute one stays.
        {"proj", proj + "/addons/m", "./addons/x.py", "addons/x.py"},
        {"proj", proj + "/addons/m", "/nonexistent-vesk/x.py", "/nonexistent-vesk/x.py"},
        {"proj", proj, proj, ""},
    };
    for (const auto& c : cases) {
        InFolder in(t.root() / c.cwd);
        EXPECT_EQ(relative_to_root(c.root, c.path).generic_string(), c.expected)
            << "in " << c.cwd << ": root " << c.root << ", path " << c.path;
    }
}

TEST(PathModel, FolderForms) {
    test::TempTree t;
    t.mkdir("addons/m/views");
    sfs::create_directory_symlink(t.root() / "addons/m", t.root() / "linked");
    InFolder in(t.root() / "addons/m");
    const sfs::path addons = t.root() / "addons";

    EXPECT_EQ(io_path(""), sfs::path("."));
    EXPECT_EQ(io_path("m"), sfs::path("m"));
    for (const char* dir : {"", ".", "./", "views/..", "../m", "../m/"}) {
        EXPECT_EQ(absolute_form(dir), addons / "m") << dir;
        EXPECT_EQ(containing_folder(dir), addons) << dir;
        EXPECT_EQ(folder_name(dir), "m") << dir;
    }
    EXPECT_EQ(absolute_form("views/", "/x"), sfs::path("/x/views"));
    EXPECT_EQ(canonical_form("../../linked/views"), addons / "m/views");
    EXPECT_EQ(folder_name("../../linked"), "m");  // the folder's own name, as the module's name is
    EXPECT_EQ(containing_folder("../../linked"), t.root());  // beside the link, as the user sees it
    EXPECT_EQ(containing_folder("/"), std::nullopt);
    EXPECT_EQ(folder_name("/"), "");
}

// `qweb` and `assets` patterns start with the module's name, so they expand
// where that name leads back to the module.
TEST(PathModel, PatternBase) {
    test::TempTree t;
    t.mkdir("addons/m");
    sfs::create_directory_symlink(t.root() / "addons/m", t.root() / "alias");
    InFolder in(t.root());
    for (const char* dir : {"addons/m", "./addons/m", "addons/m/"})
        EXPECT_EQ(module_files::pattern_base(Module{"m", dir, {}, nullptr}), t.root() / "addons") << dir;
    EXPECT_EQ(module_files::pattern_base(Module{"m", "alias", {}, nullptr}), t.root() / "addons");
    InFolder inside(t.root() / "addons/m");
    EXPECT_EQ(module_files::pattern_base(Module{"m", "", {}, nullptr}), t.root() / "addons");
    EXPECT_EQ(module_files::pattern_base(Module{"m", ".", {}, nullptr}), t.root() / "addons");
}

TEST(PathModel, IndexPathsInTheUsersForm) {
    const sfs::path canonical = "/srv/addons/m";
    EXPECT_EQ(rebase_path("/srv/addons/m/views/a.xml", canonical, "m"), sfs::path("m/views/a.xml"));
    EXPECT_EQ(rebase_path("/srv/addons/m/views/a.xml", canonical, "./m"), sfs::path("./m/views/a.xml"));
    EXPECT_EQ(rebase_path("/srv/addons/m/views/a.xml", canonical, "."), sfs::path("./views/a.xml"));
    EXPECT_EQ(rebase_path("/srv/addons/m/views/a.xml", canonical, ""), sfs::path("views/a.xml"));
    EXPECT_EQ(rebase_path("/srv/addons/m", canonical, "m"), sfs::path("m"));
    // Not below the folder (a sibling whose name extends it): unchanged.
    EXPECT_EQ(rebase_path("/srv/addons/m2/a.xml", canonical, "m"), sfs::path("/srv/addons/m2/a.xml"));
    EXPECT_EQ(path_below("/srv//addons/m/", "/srv/addons"), sfs::path("m"));
    EXPECT_EQ(path_below("addons/m", "./addons"), std::nullopt);  // a leading "." is a component
}

TEST(PathModel, ManifestNames) {
    struct Case {
        const char* text;
        bool inside;
        bool module_name;
    };
    const Case cases[] = {
        {"views/a.xml", true, false},
        {"./views/a.xml", true, false},
        {"views/../data/a.xml", true, false},
        {"../outside.xml", false, false},
        {"../../outside.xml", false, false},
        {"views/../../outside.xml", false, false},
        {"..\\outside.xml", false, false},
        {"/etc/passwd", false, false},
        {"C:/x.xml", false, false},
        {"", false, false},
        {"sale", true, true},
        {"sale_stock", true, true},
        {"..", false, false},
        {".", true, false},
        {"../x/evil", false, false},
        {"x/evil", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(entry_stays_inside(c.text), c.inside) << c.text;
        EXPECT_EQ(is_module_name(c.text), c.module_name) << c.text;
    }
}

// A dependency written as a path is a module that is not found, even when
// the path leads to one; a data entry outside the module is not read.
TEST(PathModel, ManifestPathsStayInTheirModule) {
    test::TempTree t;
    const char* manifest = "{'name': 'M', 'depends': [%s], 'data': ['views/a.xml', '../../outside.xml']}";
    t.write("addons/base/__manifest__.py", "{'name': 'Base'}");
    t.write("elsewhere/evil/__manifest__.py", "{'name': 'Evil'}");
    t.write("outside.xml", "<odoo><record id='r' model='ir.ui.view'/></odoo>");
    t.write("addons/m/views/a.xml", "<odoo/>");
    char text[256];
    std::snprintf(text, sizeof text, manifest, "'base'");
    t.write("addons/m/__manifest__.py", text);
    std::snprintf(text, sizeof text, manifest, "'../elsewhere/evil'");
    t.write("addons/p/__manifest__.py", text);
    t.write("addons/p/views/a.xml", "<odoo/>");

    auto own = module_index(t.root() / "addons/m");
    ASSERT_TRUE(own);
    ASSERT_EQ(own->data_files.size(), 1u);
    EXPECT_EQ(own->data_files[0].path, t.root() / "addons/m/views/a.xml");
    EXPECT_TRUE(own->xml_ids.empty());
    EXPECT_TRUE(AddonsIndex::load(t.root() / "addons/m", {}));
    EXPECT_FALSE(AddonsIndex::load(t.root() / "addons/p", {}));
}

}  // namespace
}  // namespace vesk
