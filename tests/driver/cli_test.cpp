#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "temp_tree.hpp"

namespace {

struct Result {
    int code;
    std::string out;
    std::string err;
};

// Runs the built program in `dir`; standard error goes to a file.
Result vesk(const std::filesystem::path& dir, const std::string& args) {
    auto err_file = dir / ".stderr";
    std::string command = "cd '" + dir.string() + "' && '" VESK_BIN "' " + args + " 2>'" + err_file.string() + "'";
    Result r{0, {}, {}};
    std::FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::FILE* e = std::fopen(err_file.c_str(), "rb");
    while (e && (n = std::fread(buf, 1, sizeof buf, e)) > 0) r.err.append(buf, n);
    if (e) std::fclose(e);
    std::filesystem::remove(err_file);
    return r;
}

const char* MODEL =
    "from odoo import models\n\n\nclass P(models.Model):\n    _inherit = \"res.partner\"\n";

TEST(Cli, CheckTextRoad) {
    TempTree t;
    t.write("m/__manifest__.py", "{'name': 'M'}\n");
    t.write("m/models/a.py", MODEL);
    t.write("m/models/b.py", MODEL);
    auto r = vesk(t.root(), "check m --select R8180");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              "m/models/b.py:5:4: R8180: Consider merging classes inherited to \"res.partner\" from "
              "m/models/a.py:5:4. (consider-merging-classes-inherited)\nFound 1 violation(s).\n");
    EXPECT_NE(r.err.find("🚀 Running vesk check (Odoo 17.0)...\n"), std::string::npos);
    EXPECT_EQ(vesk(t.root(), "check m --select R8180 --exit-zero").code, 0);
    auto ignored = vesk(t.root(), "check m --select R8180 --ignore consider-merging-classes-inherited");
    EXPECT_EQ(ignored.code, 0);
    EXPECT_EQ(ignored.out, "✨ No violations found!\n");
    EXPECT_NE(vesk(t.root(), "check m --odoo-version 16.0").err.find("(Odoo 16.0)"), std::string::npos);
    EXPECT_EQ(vesk(t.root(), "check m --odoo-version nonsense").code, 2);
}

TEST(Cli, CheckForceExclude) {
    TempTree t;
    t.write("vesk.toml", "exclude = [\"legacy\"]\n");
    t.write("legacy/x.py", "def (\n");
    auto r = vesk(t.root(), "check legacy/x.py");
    EXPECT_EQ(r.code, 1);
    auto excluded = vesk(t.root(), "check legacy/x.py --force-exclude");
    EXPECT_EQ(excluded.code, 0);
    EXPECT_EQ(excluded.out, "✨ No violations found!\n");
}

}  // namespace
