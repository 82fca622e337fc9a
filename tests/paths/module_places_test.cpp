// Where a file sits in its module (models/, tests/, migrations/<version>/,
// controllers/, static/src/) decides which rules apply to it, and a run
// reports the files it names. Both must hold from every folder a run starts
// in and for every spelling of the paths: each row's findings are those of
// the run on the whole module, restricted to the files the row names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/json_findings.hpp"
#include "support/temp_tree.hpp"

namespace vesk {
namespace module_places_test {
namespace {

namespace sfs = std::filesystem;

// One module whose findings depend on the folder of each file.
class PlacesModule {
public:
    PlacesModule() {
        tree_.write("addons/base/__manifest__.py", "{'name': 'Base', 'version': '18.0.1.0.0', 'license': 'LGPL-3'}\n");
        tree_.write("addons/base/__init__.py", "");
        tree_.write("addons/m/__manifest__.py",
                    "{\n    'name': 'M',\n    'version': '18.0.1.0.0',\n    'license': 'LGPL-3',\n"
                    "    'depends': ['base'],\n    'data': ['views/v.xml', 'report/templates.xml'],\n}\n");
        tree_.write("addons/m/__init__.py", "from . import models, controllers\n");
        tree_.write("addons/m/README.md", "# M\n");  // MOD005: a module-level finding
        tree_.write("addons/m/models/__init__.py", "from . import wizard\n");
        // C8113 in a models folder; W8161 with a fix in a model method.
        tree_.write("addons/m/models/wizard.py",
                    "from odoo import _, models\n\n\nclass W(models.TransientModel):\n    _name = 'm.w'\n\n"
                    "    def act(self):\n        return _('Done')\n");
        // Below tests/: W8150 of a top-level import and C8107 of message_post are exempt; C8107 of a
        // raise is not.
        tree_.write("addons/m/tests/__init__.py", "from . import test_flow\n");
        tree_.write("addons/m/tests/test_flow.py",
                    "from odoo.addons.m.models import wizard\nfrom odoo.exceptions import UserError\n\n\n"
                    "def test_post(record):\n    record.message_post(body='Done')\n    raise UserError('Locked')\n");
        // Below migrations/<version>/: W8150 is exempt; C8107 is not.
        tree_.write("addons/m/migrations/18.0.1.1/pre-migrate.py",
                    "from odoo.addons.m.models import wizard\nfrom odoo.exceptions import UserError\n\n\n"
                    "def migrate(cr, version):\n    raise UserError('Stop')\n");
        tree_.write("addons/m/hooks/helpers.py", "from odoo.addons.m.models import wizard\n");  // W8150
        // A function of a controllers folder translates with the request's environment (W8161).
        tree_.write("addons/m/controllers/__init__.py", "from . import main\n");
        tree_.write("addons/m/controllers/main.py", "from odoo import _\n\n\ndef label():\n    return _('Label')\n");
        // Client code of static/src is read by the JavaScript rules (U1722); vendored code is not.
        tree_.write("addons/m/static/src/js/a.js", "patch(Foo.prototype, \"m\", {});\n");
        tree_.write("addons/m/static/src/lib/v.js", "patch(Foo.prototype, \"m\", {});\n");
        const std::string view =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<odoo>\n"
            "    <record id=\"{id}\" model=\"ir.ui.view\">\n        <field name=\"name\">x</field>\n"
            "        <field name=\"inherit_id\" ref=\"m.{ref}\"/>\n"
            "        <field name=\"arch\" type=\"xml\"><data/></field>\n    </record>\n</odoo>\n";
        auto with = [&](std::string text, const std::string& id, const std::string& ref) {
            text.replace(text.find("{id}"), 4, id);
            text.replace(text.find("{ref}"), 5, ref);
            return text;
        };
        tree_.write("addons/m/views/v.xml", with(view, "v", "missing_view"));             // ODOO005
        tree_.write("addons/m/report/templates.xml", with(view, "t", "missing_report"));  // ODOO005
        for (const char* folder : {"models", "tests", "migrations/18.0.1.1", "controllers", "static/src/js", "views"})
            sfs::create_directories(module() / folder / "below");
    }

    sfs::path module() const { return tree_ / "addons/m"; }

    // The run's findings as "module-relative path:line:column CODE", sorted.
    std::vector<std::string> findings(const std::string& cwd, const std::vector<std::string>& paths) const {
        std::vector<std::string> argv{VESK_BIN, "check", "--output-format", "json", "--addons-path",
                                      (tree_ / "addons").string()};
        argv.insert(argv.end(), paths.begin(), paths.end());
        return test::json_findings(argv, (module() / cwd).lexically_normal(), module(), true);
    }

private:
    test::TempTree tree_;
};

bool has(const std::vector<std::string>& findings, const std::string& file, const std::string& code) {
    return std::any_of(findings.begin(), findings.end(), [&](const std::string& f) {
        return f.starts_with(file + ":") && f.ends_with(" " + code);
    });
}

// The findings of `all` on the files below the module-relative paths.
std::vector<std::string> restricted(const std::vector<std::string>& all, const std::vector<std::string>& named) {
    std::vector<std::string> out;
    for (const auto& f : all)
        if (std::any_of(named.begin(), named.end(), [&](const std::string& n) {
                return n == "." || f.starts_with(n + ":") || f.starts_with(n + "/");
            }))
            out.push_back(f);
    return out;
}

// A folder of the module and the file names in it that rows name one by one.
struct Place {
    std::string folder;
    std::vector<std::string> files;
};

TEST(ModulePlaces, EveryStartFolderAndSpellingGivesTheModuleRunsFindingsOfTheNamedFiles) {
    PlacesModule m;
    const auto whole = m.findings("..", {"m"});
    // The module run itself, rule family by folder.
    EXPECT_TRUE(has(whole, "models/wizard.py", "C8113"));
    EXPECT_TRUE(has(whole, "models/wizard.py", "W8161"));
    EXPECT_TRUE(has(whole, "tests/test_flow.py", "C8107"));  // the raise
    EXPECT_EQ(std::count_if(whole.begin(), whole.end(),
                            [](const std::string& f) { return f.starts_with("tests/test_flow.py:") && f.ends_with("C8107"); }),
              1);
    EXPECT_FALSE(has(whole, "tests/test_flow.py", "W8150"));
    EXPECT_FALSE(has(whole, "migrations/18.0.1.1/pre-migrate.py", "W8150"));
    EXPECT_TRUE(has(whole, "migrations/18.0.1.1/pre-migrate.py", "C8107"));
    EXPECT_TRUE(has(whole, "hooks/helpers.py", "W8150"));
    EXPECT_TRUE(has(whole, "controllers/main.py", "W8161"));
    EXPECT_TRUE(has(whole, "static/src/js/a.js", "U1722"));
    EXPECT_FALSE(has(whole, "static/src/lib/v.js", "U1722"));
    EXPECT_TRUE(has(whole, "views/v.xml", "ODOO005"));
    EXPECT_TRUE(has(whole, "report/templates.xml", "ODOO005"));
    EXPECT_TRUE(has(whole, "README.md", "MOD005"));
    EXPECT_EQ(m.findings(".", {"."}), whole);

    const std::vector<Place> places = {
        {"models", {"wizard.py"}},     {"tests", {"test_flow.py"}},    {"migrations/18.0.1.1", {"pre-migrate.py"}},
        {"controllers", {"main.py"}},  {"static/src/js", {"a.js"}},    {"views", {"v.xml"}},
    };
    for (const Place& place : places) {
        const std::string& f = place.folder;
        const std::string last = sfs::path(f).filename().string();
        const std::string above = sfs::path(f).has_parent_path() ? sfs::path(f).parent_path().string() : ".";
        const auto expected = restricted(whole, {f});
        ASSERT_FALSE(expected.empty()) << f;
        struct Row {
            std::string cwd;
            std::vector<std::string> paths;
        };
        std::vector<Row> rows = {
            {f, {"."}},
            {f + "/below", {".."}},
            {f, {"../" + last}},
            {f, {(m.module() / f).string()}},
            {above, {"./" + last + "/../" + last}},
            {".", {f}},
            {"..", {"m/" + f}},
        };
        Row files{f, {}}, from_module{".", {}};
        for (const auto& name : place.files) {
            files.paths.push_back(name);
            from_module.paths.push_back(f + "/" + name);
        }
        rows.push_back(files);
        rows.push_back(from_module);
        for (const Row& row : rows) {
            std::string label = "from " + row.cwd + ":";
            for (const auto& p : row.paths) label += " " + p;
            EXPECT_EQ(m.findings(row.cwd, row.paths), expected) << label;
        }
    }
    // One file of a folder, and a file with a folder elsewhere in the module.
    EXPECT_EQ(m.findings("views", {"v.xml"}), restricted(whole, {"views/v.xml"}));
    EXPECT_EQ(m.findings(".", {"views/v.xml", "models"}), restricted(whole, {"views/v.xml", "models"}));
    EXPECT_EQ(m.findings(".", {"__manifest__.py"}), restricted(whole, {"__manifest__.py"}));
}

}  // namespace
}  // namespace module_places_test
}  // namespace vesk
