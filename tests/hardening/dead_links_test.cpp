// A link of a lintable kind that leads nowhere, or loops, met while a
// module is walked is a file that cannot be read: E0001 with the reason, as
// when it is named. Every other link the walk meets stays unlisted.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace dead_links_test {
namespace {

namespace sfs = std::filesystem;
using vesk::test::TempTree;

// The E0001 findings of `vesk check ARGS...` as "PATH: MESSAGE", sorted.
std::vector<std::string> unread(const TempTree& t, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VESK_BIN, "check", "--output-format", "json"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = vesk::test::run_process(argv, {std::string(), t.root()});
    EXPECT_EQ(r.error, "");
    auto parsed = nlohmann::json::parse(r.out, nullptr, false);
    std::vector<std::string> out;
    if (!parsed.is_array()) {
        ADD_FAILURE() << r.out << r.err;
        return out;
    }
    for (const auto& d : parsed)
        if (d["code"] == "E0001")
            out.push_back(d["file_path"].get<std::string>() + ": " + d["message"].get<std::string>());
    std::sort(out.begin(), out.end());
    if (!out.empty()) EXPECT_EQ(r.exit_code, 1);
    return out;
}

void write_module(const TempTree& t) {
    t.write("m/__manifest__.py", "{'name': 'M', 'version': '17.0.1.0.0', 'license': 'LGPL-3', 'depends': ['base']}\n");
    t.write("m/__init__.py", "from . import models\n");
    t.write("m/models/__init__.py", "");
    t.mkdir("m/views");
    t.mkdir("m/i18n");
    t.mkdir("m/static/src/js");
}

const char* const NOWHERE = "No such file or directory";
const char* const LOOP = "Too many levels of symbolic links";

TEST(DeadLinks, EachLintableKindIsReportedWhenWalked) {
    struct Case {
        const char* link;    // below m
        const char* target;  // what it leads to
        const char* reason;
    };
    const Case cases[] = {
        {"models/dead.py", "nowhere.py", NOWHERE},
        {"models/loop.py", "loop.py", LOOP},
        {"views/dead.xml", "../gone/v.xml", NOWHERE},
        {"views/loop.xml", "loop.xml", LOOP},
        {"i18n/fr.po", "nowhere.po", NOWHERE},
        {"i18n/m.pot", "m.pot", LOOP},
        {"static/src/js/dead.js", "nowhere.js", NOWHERE},
        {"lib/loop.js", "loop.js", LOOP},  // outside static/src: still a file that cannot be read
    };
    TempTree t;
    write_module(t);
    t.mkdir("m/lib");
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        sfs::create_symlink(c.target, t / (std::string("m/") + c.link));
        const std::string finding = std::string("m/") + c.link + ": cannot read: " + c.reason;
        expected.push_back(finding);
        // Named, it says the same.
        EXPECT_EQ(unread(t, {std::string("m/") + c.link}), std::vector<std::string>{finding});
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(unread(t, {"m"}), expected);
    EXPECT_EQ(unread(t, {"m/i18n", "m/views"}),
              (std::vector<std::string>{"m/i18n/fr.po: cannot read: No such file or directory",
                                        "m/i18n/m.pot: cannot read: Too many levels of symbolic links",
                                        "m/views/dead.xml: cannot read: No such file or directory",
                                        "m/views/loop.xml: cannot read: Too many levels of symbolic links"}));
}

// Links that lead to a file, links of other kinds, and links in skipped or
// excluded folders stay out of the walk, as before.
TEST(DeadLinks, OtherLinksStayUnlisted) {
    TempTree t;
    write_module(t);
    t.write("outside/o.py", "import os\n");
    t.write("m/models/real.py", "X = 1\n");
    sfs::create_symlink("../../outside/o.py", t / "m/models/out.py");  // leads to a file outside
    sfs::create_symlink("real.py", t / "m/models/alias.py");           // leads to a file inside
    sfs::create_symlink("nowhere.txt", t / "m/models/notes.txt");       // no lintable kind
    sfs::create_symlink("nowhere", t / "m/models/noext");
    t.mkdir("m/node_modules");
    sfs::create_symlink("nowhere.js", t / "m/node_modules/dead.js");  // in a skipped folder
    t.mkdir("m/vendor");
    sfs::create_symlink("nowhere.py", t / "m/vendor/dead.py");  // in an excluded folder
    sfs::create_symlink("nowhere", t / "m/models/sub");         // a dead link without a kind, as a folder would be
    t.write("vesk.toml", "exclude = [\"m/vendor\"]\n");
    EXPECT_EQ(unread(t, {"m"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace dead_links_test

#endif
