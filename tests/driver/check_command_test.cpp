#include <gtest/gtest.h>

#include <cstdio>

#include "main/check_command.hpp"
#include "settings/settings.hpp"
#include "temp_tree.hpp"
#include "support/stream_text.hpp"

namespace vesk {
namespace {

struct Run {
    int code;
    std::string out, err;
};

Run run(CheckOptions options, Settings settings) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    options.out = out;
    options.err = err;
    Run r{run_check(options, settings), test::stream_text(out), test::stream_text(err)};
    std::fclose(out);
    std::fclose(err);
    return r;
}

TEST(CheckCommand, CleanTextRun) {
    TempTree t;
    t.write("m/__manifest__.py", "{}");
    t.write("m/a.py", "x = 1\n");
    CheckOptions o;
    o.paths = {t.root()};
    o.print_warnings = true;
    Settings s;
    s.select = {"E0001", "R8180"};
    s.warnings = {"'X9' does not match any rule vesk implements"};
    auto r = run(o, s);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "✨ No violations found!\n");
    EXPECT_EQ(r.err,
              "warning: 'X9' does not match any rule vesk implements\n"
              "🚀 Running vesk check (Odoo 17.0)...\n"
              "⚙️  No config found (vesk.toml or [tool.vesk] in pyproject.toml); using the defaults\n");
    s.config_path = t / "vesk.toml";
    s.target_version = {16, 0};
    s.warnings.clear();
    r = run(o, s);
    EXPECT_EQ(r.err, "🚀 Running vesk check (Odoo 16.0)...\n⚙️  Using config " + (t / "vesk.toml").string() + "\n");
}

// A module whose dependency closure is incomplete gets its cross-module
// checks skipped: one warning line says so, when those checks are wanted.
TEST(CheckCommand, MissingDependencyWarnsOncePerModule) {
    TempTree t;
    t.write("base/__manifest__.py", "{'depends': []}");
    t.write("m/__manifest__.py", "{'depends': ['base', 'sale_missing']}");
    t.write("m/a.py", "x = 1\n");
    t.write("m/b.py", "y = 1\n");
    t.write("ok/__manifest__.py", "{'depends': ['base']}");
    CheckOptions o;
    o.paths = {t.root()};
    o.render = [](const std::vector<Diagnostic>&) { return std::string(); };
    const std::string warning =
        "warning: module `m` depends on `sale_missing`, which is found neither beside it nor on the addons path: "
        "its cross-module checks are off\n";
    EXPECT_EQ(run(o, Settings{}).err, warning);
    Settings only_local;
    only_local.select = {"E0001"};
    EXPECT_EQ(run(o, only_local).err, "");
    // Without addons folders and without `base` beside, cross-module checks
    // are not set up at all: nothing to warn about.
    o.paths = {t / "m"};
    std::filesystem::remove_all(t / "base");
    EXPECT_EQ(run(o, Settings{}).err, "");
}

// A dependency of a dependency that is missing: the warning names the
// modules through which it is needed, in the order they need it.
TEST(CheckCommand, MissingDependencyOfADependencyNamesTheWay) {
    TempTree t;
    t.write("base/__manifest__.py", "{'depends': []}");
    t.write("a/__manifest__.py", "{'depends': ['b']}");
    t.write("b/__manifest__.py", "{'depends': ['base', 'gone']}");
    t.write("m/__manifest__.py", "{'depends': ['a']}");
    t.write("m/x.py", "x = 1\n");
    t.write("n/__manifest__.py", "{'depends': ['b', 'a']}");
    t.write("n/x.py", "x = 1\n");
    CheckOptions o;
    o.paths = {t / "m", t / "n"};
    o.render = [](const std::vector<Diagnostic>&) { return std::string(); };
    EXPECT_EQ(run(o, Settings{}).err,
              "warning: module `m` depends through `a`, `b` on `gone`, which is found neither beside it nor on the "
              "addons path: its cross-module checks are off\n"
              "warning: module `n` depends through `b` on `gone`, which is found neither beside it nor on the "
              "addons path: its cross-module checks are off\n");
}

// Every missing module of the closure is named in the module's one line:
// its own dependencies in the order of its `depends`, then those needed on
// the way, each once.
TEST(CheckCommand, MissingDependenciesAreAllNamed) {
    TempTree t;
    t.write("base/__manifest__.py", "{'depends': []}");
    t.write("a/__manifest__.py", "{'depends': ['base', 'gone', 'b_missing']}");
    t.write("m/__manifest__.py", "{'depends': ['b_missing', 'a', 'a_missing']}");
    t.write("m/x.py", "x = 1\n");
    CheckOptions o;
    o.paths = {t / "m"};
    o.render = [](const std::vector<Diagnostic>&) { return std::string(); };
    EXPECT_EQ(run(o, Settings{}).err,
              "warning: module `m` depends on `b_missing`, on `a_missing` and through `a` on `gone`, which are found "
              "neither beside it nor on the addons path: its cross-module checks are off\n");
}

TEST(CheckCommand, MachineFormatPrintsOnlyTheDocument) {
    TempTree t;
    CheckOptions o;
    o.paths = {t.root()};
    o.render = [](const std::vector<Diagnostic>& ds) { return ds.empty() ? std::string("[]\n") : std::string("x"); };
    auto r = run(o, Settings{});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "[]\n");
    // No banner and no count line; only the warning that no module is there.
    EXPECT_EQ(r.err, "warning: no module found in `" + t.root().string() + "`\n");
}

}  // namespace
}  // namespace vesk
