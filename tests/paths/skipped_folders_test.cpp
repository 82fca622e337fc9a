// The walk of a run passes over build, packaging and tool folders by name,
// and lints nothing there; the module rules still look at the files there
// as files (ODOO003's size), from whichever folder the run names the
// module. The user's `exclude` and links still hide them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/json_findings.hpp"
#include "support/temp_tree.hpp"

namespace vesk {
namespace skipped_folders_test {
namespace {

namespace sfs = std::filesystem;

// Folders the lint walk skips by name: those ODOO003's own walk enters, and
// those it does not enter either.
const std::vector<std::string> ENTERED = {"build", "dist", "target", "site-packages", ".mypy_cache", ".tox", ".eggs"};
const std::vector<std::string> NOT_ENTERED = {"node_modules", ".venv", "__pycache__"};

// A module `m` whose static/lib/x holds, in a folder of each name, a large
// script, and a Python file that does not parse; without `own_script`,
// static/ holds nothing else, and a run naming it lists no file.
class VendoredModule {
public:
    explicit VendoredModule(bool own_script = true) {
        tree_.write("addons/m/__manifest__.py", "{'name': 'M', 'version': '17.0.1.0.0', 'license': 'LGPL-3'}\n");
        tree_.write("addons/m/__init__.py", "");
        if (own_script) tree_.write("addons/m/static/src/js/a.js", "const a = 1;\n");
        std::string large;
        while (large.size() < 1'700'000) large += "var vendored = 1;\n";
        for (const auto* names : {&ENTERED, &NOT_ENTERED})
            for (const auto& name : *names) {
                tree_.write("addons/m/static/lib/x/" + name + "/big.js", large);
                tree_.write("addons/m/static/lib/x/" + name + "/broken.py", "def (:\n");
            }
    }

    sfs::path module() const { return tree_ / "addons/m"; }
    const test::TempTree& tree() const { return tree_; }

    // The run's findings as "module-relative path CODE", sorted.
    std::vector<std::string> findings(const std::string& cwd, const std::string& named) const {
        return test::json_findings({VESK_BIN, "check", "--output-format", "json", named},
                                   (module() / cwd).lexically_normal(), module(), false);
    }

private:
    test::TempTree tree_;
};

bool has(const std::vector<std::string>& findings, const std::string& finding) {
    return std::find(findings.begin(), findings.end(), finding) != findings.end();
}

// Whether some finding names a file below the folder.
bool any_below(const std::vector<std::string>& findings, const std::string& folder) {
    return std::any_of(findings.begin(), findings.end(), [&](const std::string& f) { return f.starts_with(folder + "/"); });
}

struct Naming {
    std::string cwd;  // module-relative
    std::string named;
};
const std::vector<Naming> NAMINGS = {{"..", "m"}, {".", "."}, {"..", "m/static"}};

TEST(SkippedFolders, ModuleRulesSeeTheFilesTheWalkPassesOverButLintNothingThere) {
    for (bool own_script : {true, false}) {
        VendoredModule m(own_script);
        for (const Naming& n : NAMINGS) {
            const auto found = m.findings(n.cwd, n.named);
            const std::string label = std::string(own_script ? "" : "no script, ") + "from " + n.cwd + ": " + n.named;
            for (const auto& name : ENTERED) {
                const std::string folder = "static/lib/x/" + name;
                EXPECT_TRUE(has(found, folder + "/big.js ODOO003")) << label << ", " << name;
                // Only the module rules' finding: neither file is linted.
                EXPECT_EQ(std::count_if(found.begin(), found.end(),
                                        [&](const std::string& f) { return f.starts_with(folder + "/"); }),
                          1)
                    << label << ", " << name;
            }
            for (const auto& name : NOT_ENTERED) EXPECT_FALSE(any_below(found, "static/lib/x/" + name)) << label << ", " << name;
        }
    }
}

// And so do links: a link to a large script, and a linked folder holding one.
TEST(SkippedFolders, TheUsersExcludeStillHidesThem) {
    VendoredModule m;
    std::error_code ec;
    sfs::create_directory_symlink(m.module() / "static/lib/x/dist", m.module() / "static/lib/x/linked", ec);
    const bool links = !ec;  // some systems (Wine) make no links
    if (links) sfs::create_symlink(m.module() / "static/lib/x/dist/big.js", m.module() / "static/lib/x/big.js", ec);
    struct Case {
        std::string exclude;
        std::vector<std::string> hidden, shown;  // module-relative folders
    };
    const std::vector<Case> cases = {
        {"", {}, {"static/lib/x/build", "static/lib/x/dist"}},
        {"addons/m/static/lib/x/build", {"static/lib/x/build"}, {"static/lib/x/dist"}},  // the folder
        {"*/dist/*", {"static/lib/x/dist"}, {"static/lib/x/build"}},                     // its files
        {"target", {"static/lib/x/target"}, {"static/lib/x/build"}},                     // a name anywhere
        {"addons/m/static", {"static/lib"}, {}},                                         // a folder above
    };
    for (const Case& c : cases) {
        m.tree().write("vesk.toml", c.exclude.empty() ? "" : "exclude = [\"" + c.exclude + "\"]\n");
        for (const Naming& n : NAMINGS) {
            const auto found = m.findings(n.cwd, n.named);
            const std::string label = "exclude " + c.exclude + ", from " + n.cwd + ": " + n.named;
            // A folder the run names is walked though excluded, and so is what lies below it.
            const bool named_excluded = c.exclude == "addons/m/static" && n.named == "m/static";
            for (const auto& folder : c.hidden)
                EXPECT_EQ(any_below(found, folder), named_excluded) << label << ", " << folder;
            for (const auto& folder : c.shown) EXPECT_TRUE(has(found, folder + "/big.js ODOO003")) << label << ", " << folder;
            if (links) {
                EXPECT_FALSE(any_below(found, "static/lib/x/linked")) << label;
                EXPECT_FALSE(has(found, "static/lib/x/big.js ODOO003")) << label;
            }
        }
    }
}

}  // namespace
}  // namespace skipped_folders_test
}  // namespace vesk
