// A module whose files lie at the bottom of a long chain of nested folders:
// the check finds them and shows them as the user's path spells them, past
// the length of path the system takes in one call too; links and pipes on
// the way are passed over as they are in a shallow tree.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "index/file_walks.hpp"
#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;
using nlohmann::json;

constexpr char SEPARATOR = static_cast<char>(sfs::path::preferred_separator);

// "d/d/.../d" of `levels` folders, in the platform's separator.
std::string chain_text(int levels) {
    std::string out;
    for (int i = 0; i < levels; ++i) {
        if (i) out += SEPARATOR;
        out += 'd';
    }
    return out;
}

const char* const PYTHON = "import os\nprint(1)\n";

const char* const VIEWS = R"(<?xml version="1.0" encoding="UTF-8" ?>
<odoo>
    <record id="view_a" model="ir.ui.view">
        <field name="name">a</field>
        <field name="model">res.partner</field>
        <field name="arch" type="xml"><form><field name="name"/></form></field>
    </record>
    <record id="view_a" model="ir.ui.view">
        <field name="name">b</field>
        <field name="model">res.partner</field>
        <field name="arch" type="xml"><form><field name="name"/></form></field>
    </record>
</odoo>
)";

// The module `m` in a scratch folder, its chain of `levels` folders made in
// parts that each stay short enough to be named whole (the chain below a
// part is moved under the one above it), with `bottom` written at the end
// of the chain before it moves.
class DeepModule {
    // Folders of a chain made at once.
    static constexpr int PART = 1000;

public:
    DeepModule(int levels, const std::vector<std::pair<std::string, std::string>>& bottom, std::string data = "")
        : levels_(levels) {
        tree_.write("m/__init__.py", "");
        tree_.write("m/__manifest__.py", "{'name': 'M', 'license': 'LGPL-3', 'author': 'Odoo Community Association "
                                         "(OCA)', 'depends': ['base']" + (data.empty() ? "" : ", 'data': [" + data + "]") + "}\n");
        tree_.write("m/README.rst", "M\n");
        // The deepest part first, holding the files; each part above takes
        // the chain made so far into its last folder.
        sfs::path made;
        for (int left = levels, part = 0; left > 0; ++part) {
            const int n = std::min(PART, left);
            left -= n;
            const sfs::path top = tree_.root() / ("part" + std::to_string(part));
            sfs::path bottom_folder = top;
            sfs::create_directory(bottom_folder);
            for (int i = 0; i < n; ++i) sfs::create_directory(bottom_folder /= "d");
            if (made.empty()) {
                for (const auto& [name, text] : bottom)
                    tree_.write(sfs::relative(bottom_folder / name, tree_.root()).generic_string(), text);
            } else {
                // The chain made so far hangs below this part's last folder.
                sfs::rename(made / "d", bottom_folder / "d");
                sfs::remove(made);
            }
            // This part is the chain's top from here; its first folder moves.
            made = top;
        }
        sfs::rename(made / "d", tree_ / "m/d");
        sfs::remove(made);
    }

    // A path longer than the system takes cannot be removed by its path,
    // and removing a deep tree costs a step per folder for each of its
    // entries: the chain is cut into short parts first, each moved to the
    // scratch folder.
    ~DeepModule() {
        constexpr int CUT = 100;
        std::error_code ec;
        sfs::path top = tree_ / "m";
        for (int left = levels_, part = 0; left > CUT && !ec; ++part) {
            const sfs::path rest = tree_.root() / ("rest" + std::to_string(part));
            sfs::rename(top / chain_text(CUT) / "d", rest, ec);
            top = rest;
            left -= CUT + 1;
        }
    }

    const sfs::path& root() const { return tree_.root(); }
    // The bottom folder as the check spells it from the scratch folder.
    std::string bottom() const { return std::string("m") + SEPARATOR + chain_text(levels_); }

private:
    test::TempTree tree_;
    int levels_;
};

// The findings of `vesk check m` from the scratch folder, as "path:line
// CODE".
std::vector<std::string> findings(const DeepModule& module) {
    test::ProcessOptions options;
    options.directory = module.root();
    options.kill_after_ms = 300000;  // a pipe read by mistake would never end
    auto result = test::run_process({VESK_BIN, "check", "--output-format", "json", "m"}, options);
    EXPECT_TRUE(result.error.empty()) << result.error;
    EXPECT_EQ(result.exit_code, 1) << result.err;
    auto parsed = json::parse(result.out, nullptr, false);
    std::vector<std::string> out;
    EXPECT_TRUE(parsed.is_array()) << result.out.substr(0, 2000) << result.err;
    if (!parsed.is_array()) return out;
    for (const auto& d : parsed)
        out.push_back(d["file_path"].get<std::string>() + ":" + std::to_string(d["line"].get<int>()) + " " +
                      d["code"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DeepChain, FilesAtTheBottomOfAThousandFoldersAreCheckedUnderTheirOwnPath) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows' file calls take no path this long";
#endif
    const int levels = 1100;
    std::string entry;
    for (int i = 0; i < levels; ++i) entry += "d/";
    const DeepModule module(levels, {{"a.py", PYTHON}, {"views.xml", VIEWS}}, "'" + entry + "views.xml'");
    const std::string bottom = module.bottom() + SEPARATOR;
    EXPECT_EQ(findings(module), (std::vector<std::string>{bottom + "a.py:2 W8116", bottom + "views.xml:3 XML005"}));
}

TEST(DeepChain, AFileDeeperThanThePathLimitIsStillRead) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows' file calls take no path this long";
#endif
    // 2,100 folders of two bytes each: a path longer than 4,096 bytes.
    const DeepModule module(2100, {{"a.py", PYTHON}});
    ASSERT_GT(module.bottom().size(), 4096u);
    EXPECT_EQ(findings(module), (std::vector<std::string>{module.bottom() + SEPARATOR + "a.py:2 W8116"}));
}

#ifndef _WIN32
TEST(DeepChain, LinksInADeepChainArePassedOverAndAPipeIsUnread) {
    const DeepModule module(1100, {{"a.py", PYTHON}});
    const sfs::path bottom = module.root() / module.bottom();
    // A link to a file, a link back up the chain (a loop if followed), and a
    // pipe that no writer opens: a file that cannot be read.
    sfs::create_symlink("a.py", bottom / "b.py");
    sfs::create_directory_symlink("..", bottom / "up");
    ASSERT_EQ(::mkfifo((bottom / "f.py").c_str(), 0600), 0);

    EXPECT_EQ(findings(module),
              (std::vector<std::string>{module.bottom() + "/a.py:2 W8116", module.bottom() + "/f.py:1 E0001"}));
    // The module-index walk takes the one Python file, through a chain
    // deeper than it may hold folders open.
    std::vector<std::string> python;
    for (const auto& p : python_files(module.root() / "m")) python.push_back(p.string());
    std::sort(python.begin(), python.end());
    const sfs::path m = module.root() / "m";
    EXPECT_EQ(python, (std::vector<std::string>{(m / "__init__.py").string(), (m / "__manifest__.py").string(),
                                                (bottom / "a.py").string()}));
}
#endif

}  // namespace
}  // namespace vesk
