/*
 * Runs the checker over small Odoo module trees and compares findings, exit codes and printed
 * text. Two model sources, written into temporary folders, trigger the finding about classes that
 * extend the same model in different files of one module. Some tests go through `check`, which
 * captures both output streams, and others call `check_paths` for the bare diagnostics. Expected
 * positions depend on the exact lines of the model sources, so an edit there shifts them.
 */
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "linter/lint.hpp"
#include "main/check_command.hpp"
#include "settings/settings.hpp"
#include "temp_tree.hpp"
#include "support/stream_text.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

const char* MODEL_A =
    "from odoo import fields, models\n"
    "\n"
    "\n"
    "class PartnerA(models.Model):\n"
    "    _inherit = \"res.partner\"\n"
    "\n"
    "    a = fields.Char()\n";

// A printf format with one %s on the `_inherit` line of PartnerB, so a literal percent sign added
// here would have to be doubled. Only PartnerB is expected to be reported, even though it is
// nested; Named sets its own `_name` and Listed gives a list.
const char* MODEL_B =
    "from odoo import models\n"
    "\n"
    "\n"
    "class Wrapper:\n"
    "    class PartnerB(models.Model):\n"
    "        _inherit = \"res.partner\"%s\n"
    "\n"
    "\n"
    "class Named(models.Model):\n"
    "    _name = \"x.y\"\n"
    "    _inherit = \"res.partner\"\n"
    "\n"
    "\n"
    "class Listed(models.Model):\n"
    "    _inherit = [\"res.partner\"]\n";

std::string model_b(const char* comment) {
    char buf[1024];
    // snprintf cuts off what does not fit, so the template and its comment together must stay
    // below 1024 bytes.
    std::snprintf(buf, sizeof buf, MODEL_B, comment);
    return buf;
}

// Module m holds the pair of files that should clash, with the comment under test placed in b.py.
void addon(const TempTree& t, const std::string& b_comment) {
    t.write("addons/m/__init__.py", "from . import models\n");
    t.write("addons/m/__manifest__.py", "{'name': 'M', 'version': '17.0.1.0.0'}\n");
    t.write("addons/m/models/a.py", MODEL_A);
    t.write("addons/m/models/b.py", model_b(b_comment.c_str()));
    // The same model extended in another module raises nothing there.
    t.write("addons/n/__manifest__.py", "{}");
    t.write("addons/n/c.py", MODEL_A);
}

struct Output {
    int code;
    std::string out, err;
};

Output check(std::vector<sfs::path> paths, Settings settings) {
    CheckOptions o;
    o.paths = std::move(paths);
    o.out = std::tmpfile();
    o.err = std::tmpfile();
    // Braced initializers are evaluated from left to right, so the run has ended before either
    // stream is read; the streams are closed only after that.
    Output r{run_check(o, settings), test::stream_text(o.out), test::stream_text(o.err)};
    std::fclose(o.out);
    std::fclose(o.err);
    return r;
}

TEST(PythonDriver, CrossFileClassesOfOneModule) {
    TempTree t;
    addon(t, "");
    // The checked path is relative to the tree root, and so are the paths in the expected output.
    InFolder in(t.root());
    Settings s;
    s.select = {"R8180"};
    auto r = check({"addons"}, s);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              "addons/m/models/b.py:6:8: R8180: Consider merging classes inherited to \"res.partner\" from "
              "addons/m/models/a.py:5:4. (consider-merging-classes-inherited)\n"
              "Found 1 violation(s).\n");
}

// Three spellings each silence the finding: by rule name, by code, and a bare noqa. With nothing
// left, the exit code is 0.
TEST(PythonDriver, SuppressionOnTheInheritLine) {
    for (const char* comment : {"  # pylint: disable=consider-merging-classes-inherited", "  # noqa: R8180",
                                "  # noqa"}) {
        TempTree t;
        addon(t, comment);
        InFolder in(t.root());
        Settings s;
        s.select = {"R8180"};
        auto r = check({"addons"}, s);
        EXPECT_EQ(r.code, 0) << comment;
        EXPECT_EQ(r.out, "✨ No violations found!\n") << comment;
    }
}

TEST(PythonDriver, SyntaxErrorIsOneFinding) {
    TempTree t;
    t.write("m/__manifest__.py", "{}");
    t.write("m/broken.py", "def f(:  # noqa\n    pass\n");
    t.write("m/eof.py", "# pylint: disable=syntax-error\nx = (1,\n");
    InFolder in(t.root());
    Settings s;
    s.select = {"E0001", "R8180"};
    auto r = check({"m"}, s);
    EXPECT_EQ(r.code, 1);
    // Neither the noqa comment on the broken line nor a disable comment
    // silences E0001.
    EXPECT_EQ(r.out,
              "m/broken.py:1:5: E0001: Parsing failed: ''(' was never closed' (syntax-error)\n"
              "m/eof.py:2:4: E0001: Parsing failed: ''(' was never closed' (syntax-error)\n"
              "Found 2 violation(s).\n");
    // Every reported position lies inside its file.
    SourceCache cache;
    for (const auto& d : check_paths({"m"}, s)) EXPECT_LE(d.line, 3u) << d.path;
    // `ignore` wins over `select`, so unlike the comments it does silence E0001.
    s.ignore = {"E0001"};
    EXPECT_EQ(check({"m"}, s).code, 0);
}

TEST(PythonDriver, PerFileIgnoresSilenceSyntaxErrors) {
    TempTree t;
    // The config selects by code and ignores by rule name; both must lead to the same rule.
    t.write("vesk.toml", "select = [\"E0001\"]\n[per-file-ignores]\n\"m/broken.py\" = [\"syntax-error\"]\n");
    t.write("m/__manifest__.py", "{}");
    t.write("m/broken.py", "def f(:\n");
    t.write("m/other.py", "def f(:\n");
    InFolder in(t.root());
    auto loaded = load_settings("m", std::nullopt, {});
    // The result holds either the settings or an error text. The streamed std::get runs only on
    // failure, when the text is the one held.
    ASSERT_TRUE(std::holds_alternative<Settings>(loaded)) << std::get<std::string>(loaded);
    auto r = check({"m"}, std::get<Settings>(loaded));
    EXPECT_EQ(r.out,
              "m/other.py:1:5: E0001: Parsing failed: ''(' was never closed' (syntax-error)\n"
              "Found 1 violation(s).\n");
    // The notice about the config goes to the error stream, which keeps the findings output free
    // of it.
    EXPECT_NE(r.err.find("Using config"), std::string::npos);
}

// The unclosed manifest yields its own E0001, but a.py and b.py must still be grouped as one
// module, or the R8180 on b.py would vanish.
TEST(PythonDriver, ManifestThatDoesNotParseStillMakesAModule) {
    TempTree t;
    t.write("m/__manifest__.py", "{'name': 'M',\n");
    t.write("m/a.py", MODEL_A);
    t.write("m/b.py", MODEL_A);
    InFolder in(t.root());
    Settings s;
    s.select = {"E0001", "R8180"};
    auto ds = check_paths({"m"}, s);
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[0].path, "m/__manifest__.py");
    EXPECT_EQ(ds[0].code, "E0001");
    EXPECT_EQ(ds[1].code, "R8180");
    EXPECT_EQ(ds[1].path, "m/b.py");
}

TEST(PythonDriver, DeepNestingAndBadBytesDoNotStopTheRun) {
    TempTree t;
    // Nesting this deep would exhaust the stack of a parser that recursed without a limit; it has
    // to end as an ordinary syntax error.
    t.write("m/__manifest__.py", std::string(100000, '[') + "\n");
    t.write("m/deep.py", "x = " + std::string(200000, '(') + "\n");
    t.write("m/bad.py", std::string("x = '\xff'\n"));
    t.write("m/ok.py", MODEL_A);
    t.write("m/ok2.py", MODEL_A);
    InFolder in(t.root());
    Settings s;
    InternalErrors errors;
    auto ds = check_paths({"m"}, s, &errors);
    // Bad input must come back as findings, not as internal errors.
    EXPECT_TRUE(errors.empty());
    std::size_t syntax = 0, merge = 0;
    for (const auto& d : ds) {
        // Each comparison adds 0 or 1. Counting by code leaves room for findings of other rules,
        // since the default settings are used.
        syntax += d.code == "E0001";
        merge += d.code == "R8180";
    }
    EXPECT_EQ(syntax, 3u);  // the manifest, deep.py and bad.py (not UTF-8)
    // The pair ok.py and ok2.py shows that the rest of the module was still checked.
    EXPECT_EQ(merge, 1u);
}

TEST(PythonDriver, SameOutputOverRunsAndThreadCounts) {
    TempTree t;
    for (int i = 0; i < 30; ++i) {
        std::string m = "addons/m" + std::to_string(i);
        t.write(m + "/__manifest__.py", "{}");
        for (int f = 0; f < 4; ++f) t.write(m + "/models/f" + std::to_string(f) + ".py", MODEL_A);
        t.write(m + "/broken.py", "def (\n");
    }
    Settings s;
    std::vector<Diagnostic> one, eight, again;
    // An arena caps how many threads take part: one here, eight next, and the surrounding default
    // for the last run.
    tbb::task_arena(1).execute([&] { one = check_paths({t / "addons"}, s); });
    tbb::task_arena(8).execute([&] { eight = check_paths({t / "addons"}, s); });
    again = check_paths({t / "addons"}, s);
    // Thirty modules with one broken file and one merge finding each give at least 60, so the
    // comparisons below cannot pass on empty lists.
    EXPECT_GE(one.size(), 60u);  // E0001 and R8180 per module, plus whatever else the rules find
    // Vectors compare element by element, so the order of findings must not depend on scheduling
    // either.
    EXPECT_EQ(one, eight);
    EXPECT_EQ(one, again);
}

}  // namespace
}  // namespace vesk
