// A run that names a data file the manifest does not list, or a folder
// holding one, reports that file as unlisted on the manifest, as a run over
// the whole module does; naming other files of the module (a hook naming
// the files that changed) reports nothing about it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace named_data_files_test {
namespace {

namespace sfs = std::filesystem;
using vesk::test::TempTree;

// `m` lists views/a.xml alone; views/bad.xml (not even well-formed) and
// security/extra.csv are unlisted, models/x.py is a clean Python file.
void write_module(const TempTree& t) {
    t.write("m/__manifest__.py",
            "{'name': 'M', 'version': '17.0.1.0.0', 'license': 'LGPL-3', 'author': 'Odoo Community Association (OCA)',\n"
            " 'depends': ['base'], 'data': ['views/a.xml']}\n");
    t.write("m/__init__.py", "from . import models\n");
    t.write("m/README.rst", "M\n=\n");
    t.write("m/models/__init__.py", "from . import x\n");
    t.write("m/models/x.py", "X = 1\n");
    t.write("m/views/a.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<odoo />\n");
    t.write("m/views/bad.xml", "<odoo><record\n");
    t.write("m/security/extra.csv", "id,name\n");
}

// Each finding of the run as "PATH CODE MESSAGE", PATH with "/" and
// relative to the working folder; sorted.
std::vector<std::string> findings(const TempTree& t, const std::string& cwd, const std::vector<std::string>& named) {
    std::vector<std::string> argv = {VESK_BIN, "check", "--output-format", "json"};
    argv.insert(argv.end(), named.begin(), named.end());
    auto r = vesk::test::run_process(argv, {std::string(), t / cwd});
    EXPECT_EQ(r.error, "");
    auto parsed = nlohmann::json::parse(r.out, nullptr, false);
    std::vector<std::string> out;
    if (!parsed.is_array()) {
        ADD_FAILURE() << r.out << r.err;
        return out;
    }
    for (const auto& d : parsed) {
        std::string path = d["file_path"].get<std::string>();
        std::replace(path.begin(), path.end(), '\\', '/');
        out.push_back(path + " " + d["code"].get<std::string>() + " " + d["message"].get<std::string>());
    }
    std::sort(out.begin(), out.end());
    EXPECT_EQ(r.exit_code, out.empty() ? 0 : 1) << r.err;
    return out;
}

const std::string BAD = "m/__manifest__.py MOD002 File \"m/views/bad.xml\" is not referenced in the manifest.";
const std::string CSV = "m/__manifest__.py MOD002 File \"m/security/extra.csv\" is not referenced in the manifest.";

TEST(NamedDataFiles, UnlistedFileNamedOrInANamedFolderIsReported) {
    TempTree t;
    write_module(t);
    struct Case {
        std::string cwd;
        std::vector<std::string> named;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {".", {"m"}, {CSV, BAD}},
        {".", {"m/views/bad.xml"}, {BAD}},
        {".", {"m/views"}, {BAD}},
        {".", {"m/views/"}, {BAD}},
        {".", {"m/security/extra.csv"}, {CSV}},
        {".", {"m/security"}, {CSV}},
        // A hook names the files that changed: the unlisted ones alone are
        // reported, and nothing else of the module.
        {".", {"m/models/x.py"}, {}},
        {".", {"m/views/a.xml"}, {}},
        {".", {"m/models/x.py", "m/views/bad.xml"}, {BAD}},
        {".", {"m/views/bad.xml", "m/security/extra.csv"}, {CSV, BAD}},
        // From inside the module, the manifest is reached through "..".
        {"m/views", {"bad.xml"}, {"../__manifest__.py MOD002 File \"m/views/bad.xml\" is not referenced in the manifest."}},
        {"m", {"views"}, {"__manifest__.py MOD002 File \"m/views/bad.xml\" is not referenced in the manifest."}},
    };
    for (const auto& c : cases) {
        std::string trace = c.cwd + ":";
        for (const auto& n : c.named) trace += " " + n;
        SCOPED_TRACE(trace);
        EXPECT_EQ(findings(t, c.cwd, c.named), c.expected);
    }
}

// A file the manifest lists, or that `oca_data_manual` names, is not
// reported when it is named; neither is one outside a data folder.
TEST(NamedDataFiles, ListedOrManualFilesStayQuiet) {
    TempTree t;
    write_module(t);
    t.write("m/__manifest__.py",
            "{'name': 'M', 'version': '17.0.1.0.0', 'license': 'LGPL-3', 'author': 'Odoo Community Association (OCA)',\n"
            " 'depends': ['base'], 'data': ['views/a.xml'], 'oca_data_manual': ['views/bad.xml']}\n");
    t.write("m/other/loose.xml", "<odoo />\n");
    EXPECT_EQ(findings(t, ".", {"m/views/bad.xml"}), std::vector<std::string>{});
    EXPECT_EQ(findings(t, ".", {"m/other/loose.xml"}), std::vector<std::string>{});
    EXPECT_EQ(findings(t, ".", {"m/views", "m/security"}), std::vector<std::string>{CSV});
}

}  // namespace
}  // namespace named_data_files_test
