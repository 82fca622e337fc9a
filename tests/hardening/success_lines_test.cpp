// What a run tells when a named path gives nothing to check: a path that
// cannot be listed fails the run, which then prints no success line and
// publishes no badge; a named folder holding no module is named in a
// warning, once, and the run goes on as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace success_lines_test {
namespace {

namespace sfs = std::filesystem;

// A module that lints clean and is on the upgrade target, with a view to
// format and a fragment to build a README from; an empty folder; a folder
// of loose Python and XML files.
void write_tree(const vesk::test::TempTree& tree) {
    tree.write("ok/__manifest__.py",
               "{'name': 'Ok', 'version': '18.0.1.0.0', 'license': 'LGPL-3',\n"
               " 'author': 'Odoo Community Association (OCA)', 'depends': ['base'], 'data': ['views/v.xml']}\n");
    tree.write("ok/__init__.py", "");
    tree.write("ok/README.rst", "Ok\n==\n");
    tree.write("ok/readme/DESCRIPTION.md", "Does things.\n");
    tree.write("ok/views/v.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
               "<odoo><record id=\"r\" model=\"res.partner\"><field name=\"name\">A</field></record></odoo>\n");
    tree.mkdir("empty");
    tree.write("loose/a.py", "x = 1\n");
    tree.write("loose/b.xml", "<odoo/>\n");
}

struct Command {
    std::vector<std::string> args;
    // The line that tells the run clean or ready, on standard output; none
    // for the commands that print none (then `processed` shows the module
    // was taken).
    std::optional<std::string> success;
    std::string processed;
};

const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
        {{"check"}, "\xE2\x9C\xA8 No violations found!\n", ""},
        {{"check", "--fix"}, "\xE2\x9C\xA8 No violations found!\n", ""},
        {{"upgrade-check", "--target", "18.0"}, "checked: ready for Odoo 18.0", ""},
        {{"badge"}, "\"schemaVersion\": 1", ""},
        {{"badge", "-o", "b.json"}, "", ""},  // success: the file is written
        {{"format"}, std::nullopt, "formatted " + vesk::test::native("ok/views/v.xml").string()},
        {{"readme"}, std::nullopt, "wrote " + vesk::test::native("ok/README.md").string()},
    };
    return list;
}

struct Case {
    const char* kind;
    std::vector<std::string> named;
    int exit_code;
    bool success;                         // the success line (or badge) is there
    std::vector<std::string> no_module;  // the folders warned about, each once
};

const std::vector<Case>& cases() {
    static const std::vector<Case> list = {
        {"missing path", {"typo"}, 2, false, {}},
        {"empty folder", {"empty"}, 0, true, {"empty"}},
        {"folder without module", {"loose"}, 0, true, {"loose"}},
        {"one of each beside a module", {"typo", "empty", "loose", "ok"}, 2, false, {"empty", "loose"}},
        // Named twice, warned about once.
        {"folder named twice", {"empty", "ok", "empty"}, 0, true, {"empty"}},
        // A file outside modules (a pre-commit run names such files) and a
        // folder inside a module are no folders without a module.
        {"file outside modules, folder in a module", {vesk::test::native("loose/a.py").string(),
                                                        vesk::test::native("ok/views").string()},
         0, true, {}},
    };
    return list;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(SuccessLines, NoneForAFailedRunAndAWarningForAFolderWithoutModule) {
    for (const Case& c : cases()) {
        for (const Command& command : commands()) {
            vesk::test::TempTree tree;  // some commands write
            write_tree(tree);
            std::vector<std::string> args = {VESK_BIN};
            args.insert(args.end(), command.args.begin(), command.args.end());
            args.insert(args.end(), c.named.begin(), c.named.end());
            std::string line;
            for (std::size_t i = 1; i < args.size(); ++i) line += " " + args[i];
            SCOPED_TRACE(std::string(c.kind) + ": vesk" + line);
            auto r = vesk::test::run_process(args, {"", tree.root()});
            ASSERT_EQ(r.error, "");
            EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
            if (c.exit_code == 2) EXPECT_NE(r.err.find("error: cannot list typo: "), std::string::npos) << r.err;
            if (command.success) {
                const bool told = command.success->empty() ? sfs::exists(tree / "b.json")
                                                           : r.out.find(*command.success) != std::string::npos;
                EXPECT_EQ(told, c.success) << r.out << r.err;
                // A badge file left out is not written empty either.
                if (command.success->empty() && !c.success) EXPECT_FALSE(sfs::exists(tree / "b.json"));
            }
            if (command.args[0] == "badge" && !c.success) EXPECT_EQ(r.out, "");
            std::vector<std::string> no_module = c.no_module;
            // `readme` takes a folder for the modules inside it, never for
            // the one it lies in.
            if (command.args[0] == "readme" && c.named.back() == vesk::test::native("ok/views").string())
                no_module.push_back(c.named.back());
            EXPECT_EQ(count(r.err, "warning: no module found in "), no_module.size()) << r.err;
            for (const auto& folder : no_module)
                EXPECT_EQ(count(r.err, "warning: no module found in `" + folder + "`\n"), 1u) << r.err;
            const bool names_ok = std::find(c.named.begin(), c.named.end(), "ok") != c.named.end();
            if (names_ok && !command.processed.empty())
                EXPECT_NE(r.err.find(command.processed), std::string::npos) << r.err;
        }
    }
}

// The findings of the other paths are still printed, with their count line;
// machine-readable documents keep their form, empty, beside the exit code 2.
TEST(SuccessLines, AFailedRunStillReportsTheOtherPaths) {
    vesk::test::TempTree tree;
    write_tree(tree);
    tree.write("ok/views/v.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<odoo/>\n");  // XML003
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), VESK_BIN);
        auto r = vesk::test::run_process(args, {"", tree.root()});
        EXPECT_EQ(r.error, "");
        return r;
    };
    auto r = run({"check", "typo", "ok"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.out.find("XML003"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Found 1 violation(s)."), std::string::npos) << r.out;

    r = run({"check", "--output-format", "json", "typo"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "[]\n");

    r = run({"upgrade-check", "--target", "18.0", "--output-format", "json", "typo"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.out.starts_with("{\n  \"target\": \"18.0\",")) << r.out;
    EXPECT_NE(r.out.find("\"modules\": []\n}\n"), std::string::npos) << r.out;

    // A module still to upgrade keeps its block and the closing count.
    tree.write("ok/__manifest__.py", "{'name': 'Ok', 'version': '17.0.1.0.0', 'license': 'LGPL-3'}\n");
    r = run({"upgrade-check", "--target", "18.0", "typo", "ok"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.out.find("ok (17.0 \xE2\x86\x92 18.0)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 module checked for Odoo 18.0: 0 ready"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace success_lines_test
