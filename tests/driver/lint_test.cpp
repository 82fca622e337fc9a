/*
 * Tests a run over many files: walk_paths lists them, and lint_files works out their modules, runs
 * the module and XML rules and returns the findings in an order that must not depend on the
 * threads. Stub rules stand behind descriptors made in each test, and lines_of turns findings into
 * short strings to compare. Several tests lint the same files again after changing the settings,
 * to show which version a rule is held against. What a rule throws is collected in an optional
 * error list. Merging of records from several files is tested directly, with made-up records.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <tbb/task_arena.h>

#include <stdexcept>

#include "checker/checker.hpp"
#include "checker/contexts.hpp"
#include "linter/lint.hpp"
#include "settings/settings.hpp"
#include "temp_tree.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

// A module rule that names every walked Python file of its module.
void report_module(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
    // One finding for each module, placed on its manifest, so the findings show which modules the
    // rule ran on.
    report_file(out, rule_by_code("MOD001"), ctx.module.manifest_path, "module " + ctx.module.name);
}
std::atomic<int> module_calls = 0;  // module rules run in parallel
void count_calls(const ModuleRuleContext&, std::vector<Diagnostic>&) { ++module_calls; }
// Fails only in the module named "boom" and is silent elsewhere, so the number of errors tells how
// often it was reached there.
void throws(const ModuleRuleContext& ctx, std::vector<Diagnostic>&) {
    if (ctx.module.name == "boom") throw std::runtime_error("rule bug");
}
void throws_in_boom_modules(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
    // The module's name goes into the exception text, so that the order of the collected errors
    // can be checked.
    if (ctx.module.name.starts_with("boom")) throw std::runtime_error("rule bug in " + ctx.module.name);
    report_module(ctx, out);
}
// An XML rule that reports every collected file with its section.
void report_xml(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    // The section and the path as the manifest spells it go into the message, which keeps two
    // spellings of one file apart.
    for (const auto& f : ctx.files)
        out.push_back(Diagnostic{f.path, "XML001", "xml-syntax-error",
                                 std::string(f.section) + " " + std::string(f.relative), std::nullopt, 1, 1});
}

// The optional version is the first series the rule applies to; without it the rule is not held
// back by a module's version.
RuleDescriptor module_rule(ModuleCheck fn, std::optional<OdooVersion> since = std::nullopt) {
    return RuleDescriptor{RuleKind::Module, fn, nullptr, "MOD001", "module-name", "", "", since, std::nullopt};
}
RuleDescriptor xml_rule(std::optional<OdooVersion> since = std::nullopt) {
    return RuleDescriptor{RuleKind::Xml, XmlCheck(&report_xml), nullptr, "XML001", "xml-syntax-error", "", "",
                          since, std::nullopt};
}

std::vector<std::string> lines_of(const std::vector<Diagnostic>& ds, const sfs::path& root) {
    std::vector<std::string> out;
    // Paths become relative to the root with forward slashes, so the expected strings hold on each
    // platform and for each temporary folder. The column is left out.
    for (const auto& d : ds)
        out.push_back(sfs::path(d.path).lexically_relative(root).generic_string() + ":" + std::to_string(d.line) + ":" +
                      d.code + ":" + d.message);
    return out;
}

void write_module(const TempTree& t, const std::string& name, const std::string& manifest) {
    t.write(name + "/__manifest__.py", manifest);
    t.write(name + "/__init__.py", "");
    t.write(name + "/models/a.py", "x = 1\n");
}

TEST(Lint, EmptyInputRunsNothing) {
    Settings s;
    SourceCache cache;
    // The counter is shared by the tests of this program, so each one that reads it sets it to
    // zero first.
    module_calls = 0;
    auto rule = module_rule(&count_calls);
    std::vector<const RuleDescriptor*> rules{&rule};
    EXPECT_TRUE(lint_files({}, rules, s, cache).empty());
    EXPECT_EQ(module_calls, 0);
}

TEST(Lint, ModulePassRunsOncePerModuleAndSkipsLooseFiles) {
    TempTree t;
    write_module(t, "a", "{'version': '16.0.1.0.0'}");
    write_module(t, "b", "not a manifest");  // still a module
    t.write("loose.py", "");
    t.write("a/views/v.py", "");
    Settings s;
    SourceCache cache;
    auto rule = module_rule(&report_module);
    std::vector<const RuleDescriptor*> rules{&rule};
    auto files = walk_paths({t.root()}, s, is_lintable);
    auto ds = lint_files(files, rules, s, cache);
    EXPECT_EQ(lines_of(ds, t.root()), (std::vector<std::string>{"a/__manifest__.py:1:MOD001:module a",
                                                                 "b/__manifest__.py:1:MOD001:module b"}));
    module_calls = 0;
    auto counted = module_rule(&count_calls);
    auto counted_twice = module_rule(&count_calls);
    // Two descriptors with the same function: it is called once for each of the modules a and b,
    // so the count is 2 and not 4.
    std::vector<const RuleDescriptor*> both{&counted, &counted_twice};
    lint_files(files, both, s, cache);
    EXPECT_EQ(module_calls, 2);  // one function, two modules
}

TEST(Lint, ModuleSeriesFiltersRules) {
    TempTree t;
    write_module(t, "old", "{'version': '16.0.1.0.0'}");
    write_module(t, "new", "{'version': '17.0.1.0.0'}");
    // With the version 'x' the 17.0 rule stays off, just as it does for 16.0.
    write_module(t, "odd", "{'version': 'x'}");
    Settings s;
    SourceCache cache;
    auto rule = module_rule(&report_module, OdooVersion{17, 0});
    std::vector<const RuleDescriptor*> rules{&rule};
    auto files = walk_paths({t.root()}, s, is_lintable);
    EXPECT_EQ(lines_of(lint_files(files, rules, s, cache), t.root()),
              (std::vector<std::string>{"new/__manifest__.py:1:MOD001:module new"}));
    s.target_explicit = true;  // an explicit target stands for every module
    EXPECT_EQ(lint_files(files, rules, s, cache).size(), 3u);
    s.target_explicit = false;
    // The override, too, stands for every module: 18.0 is not below 17.0, so old and odd are
    // reported along with new.
    s.series_override = OdooVersion{18, 0};
    EXPECT_EQ(lint_files(files, rules, s, cache).size(), 3u);
}

TEST(Lint, ThrowingRuleIsReportedNotFatal) {
    TempTree t;
    write_module(t, "boom", "{}");
    write_module(t, "fine", "{}");
    Settings s;
    SourceCache cache;
    auto bad = module_rule(&throws);
    auto good = module_rule(&report_module);
    std::vector<const RuleDescriptor*> rules{&bad};
    InternalErrors errors;
    auto files = walk_paths({t.root()}, s, is_lintable);
    // The exception does not leave lint_files. It becomes one entry in errors, holding the
    // exception's text and the module's name.
    lint_files(files, rules, s, cache, &errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("rule bug"), std::string::npos);
    EXPECT_NE(errors[0].find("boom"), std::string::npos);
}

TEST(Lint, XmlPassCollectsDeclaredFiles) {
    TempTree t;
    t.write("m/__init__.py", "");
    // Each entry tries one case. The two spellings of views/a.xml are both kept, and data/x.csv is
    // no XML file. The second 'demo' key replaces the first, so old.xml is not looked for. The
    // qweb pattern is expanded to q.xml. Of the assets, the other module's file and the removed
    // one are left out, and a replacement counts by its last path. The missing nope.xml gives
    // nothing, while the missing views/missing.xml is reported.
    t.write("m/__manifest__.py",
            "{'data': ['views/a.xml', 'views//a.xml', 'data/x.csv', 'views/A.XML', 'views/missing.xml'],\n"
            " 'update_xml': ['views/a.xml'], 'demo': ['old.xml'], 'demo': ['demo/d.xml'],\n"
            " 'qweb': ['static/src/xml/*.xml'],\n"
            " 'assets': {'web.assets_backend': ['m/static/src/js/a.js', 'web/static/src/x.xml',\n"
            "            ('remove', 'm/static/src/r.xml'), ('replace', 'x', 'm/static/src/y.xml'),\n"
            "            'm/static/src/nope.xml']}}");
    t.write("m/views/a.xml", "<odoo/>");
    t.write("m/views/A.XML", "<odoo/>");
    t.write("m/demo/d.xml", "<odoo/>");
    t.write("m/static/src/xml/q.xml", "<templates/>");
    t.write("m/static/src/y.xml", "<templates/>");
    t.write("m/static/src/r.xml", "<templates/>");
    t.write("m/static/src/js/a.js", "");
    Settings s;
    SourceCache cache;
    auto rule = xml_rule();
    std::vector<const RuleDescriptor*> rules{&rule};
    auto files = walk_paths({t.root()}, s, is_lintable);
    auto ds = lint_files(files, rules, s, cache);
    // views/A.XML is collected but not walked (the walk is case-sensitive), so its finding is dropped.
    EXPECT_EQ(lines_of(ds, t.root()),
              (std::vector<std::string>{"m/demo/d.xml:1:XML001:demo demo/d.xml",
                                        "m/static/src/xml/q.xml:1:XML001:qweb static/src/xml/q.xml",
                                        "m/static/src/y.xml:1:XML001:assets static/src/y.xml",
                                        "m/views/a.xml:1:XML001:data views//a.xml",
                                        "m/views/a.xml:1:XML001:data views/a.xml",
                                        "m/views/missing.xml:1:XML001:data views/missing.xml"}));
    // Linting one file keeps the findings on that file and on missing files only.
    auto one = lint_files({t / "m/views/a.xml"}, rules, s, cache);
    // The two findings on a.xml share path and position and come in the order of their messages,
    // where "/" sorts before "a", not in manifest order.
    EXPECT_EQ(lines_of(one, t.root()), (std::vector<std::string>{"m/views/a.xml:1:XML001:data views//a.xml",
                                                                 "m/views/a.xml:1:XML001:data views/a.xml",
                                                                 "m/views/missing.xml:1:XML001:data views/missing.xml"}));
}

TEST(Lint, XmlPassSkipsUninstallableAndUsesModuleSeries) {
    TempTree t;
    t.write("m/__init__.py", "");
    // Not installable, so its XML files are never handed to the rule, whatever the version
    // settings say.
    t.write("m/__manifest__.py", "{'data': ['a.xml'], 'installable': False}");
    t.write("m/a.xml", "<odoo");
    t.write("n/__init__.py", "");
    t.write("n/__manifest__.py", "{'data': ['a.xml'], 'version': '16.0.1.0.0'}");
    t.write("n/a.xml", "<odoo/>");
    Settings s;
    s.target_explicit = true;  // does not replace a module's own series here
    s.target_version = {17, 0};
    SourceCache cache;
    auto rule = xml_rule(OdooVersion{17, 0});
    std::vector<const RuleDescriptor*> rules{&rule};
    auto files = walk_paths({t.root()}, s, is_lintable);
    EXPECT_TRUE(lint_files(files, rules, s, cache).empty());
    // Unlike the explicit target, the override replaces the 16.0 of module n, so the 17.0 rule
    // runs there. Module m stays out.
    s.series_override = OdooVersion{17, 0};
    EXPECT_EQ(lines_of(lint_files(files, rules, s, cache), t.root()),
              (std::vector<std::string>{"n/a.xml:1:XML001:data a.xml"}));
}

TEST(Lint, CrossFileRecordsRaiseOneDiagnosticPerRun) {
    // Records are grouped by module and model. The three for res.partner in m form one group;
    // res.users occurs once in m and once in other, so neither is reported.
    std::vector<InheritedClass> records{
        {"m", "res.partner", "m/models/b.py", 4, 4},
        {"m", "res.partner", "m/models/a.py", 7, 4},
        {"m", "res.users", "m/models/a.py", 9, 4},
        {"other", "res.users", "other/x.py", 2, 0},
        {"m", "res.partner", "./m/models/c.py", 1, 0},
    };
    auto ds = merge_inherited_classes(records);
    ASSERT_EQ(ds.size(), 1u);
    // In path order the group is ./m/models/c.py, a.py, b.py. The last one carries the finding and
    // the others are listed in its message.
    EXPECT_EQ(ds[0].path, "m/models/b.py");
    EXPECT_EQ(ds[0].line, 4u);
    // The record's column 4 counts from 0 and the finding's from 1, while the message keeps the
    // record's number.
    EXPECT_EQ(ds[0].column, 5u);
    EXPECT_EQ(ds[0].code, "R8180");
    EXPECT_EQ(ds[0].name, "consider-merging-classes-inherited");
    EXPECT_EQ(ds[0].message, "Consider merging classes inherited to \"res.partner\" from m/models/c.py:1:0, "
                             "m/models/a.py:7:4.");
    // Paths below the working folder are named relative to it.
    auto cwd = sfs::current_path();
    // Neither file is created: the paths are only shortened for the message.
    auto abs = merge_inherited_classes({{cwd / "m", "x", (cwd / "m/a.py").string(), 1, 0},
                                        {cwd / "m", "x", (cwd / "m/b.py").string(), 2, 0}});
    ASSERT_EQ(abs.size(), 1u);
    EXPECT_EQ(abs[0].message, "Consider merging classes inherited to \"x\" from m/a.py:1:0.");
}

TEST(Lint, SameResultWithOneAndEightThreads) {
    TempTree t;
    for (int i = 0; i < 40; ++i) {
        std::string name = "mod" + std::to_string(i);
        t.write(name + "/__init__.py", "");
        t.write(name + "/__manifest__.py", "{'data': ['views/a.xml', 'views/b.xml']}");
        t.write(name + "/views/a.xml", "<odoo/>");
        t.write(name + "/views/b.xml", "<odoo/>");
        t.write(name + "/models/m.py", "x = 1\n");
    }
    Settings s;
    SourceCache cache;
    auto xml = xml_rule();
    auto mod = module_rule(&report_module);
    std::vector<const RuleDescriptor*> rules{&mod, &xml};
    auto files = walk_paths({t.root()}, s, is_lintable);
    std::vector<Diagnostic> one, eight, again;
    // execute returns when the work is done, so the results can be compared below. The arena's
    // number caps how many threads take part.
    tbb::task_arena(1).execute([&] { one = lint_files(files, rules, s, cache); });
    tbb::task_arena(8).execute([&] { eight = lint_files(files, rules, s, cache); });
    tbb::task_arena(8).execute([&] { again = lint_files(files, rules, s, cache); });
    // 40 modules with one module finding and two XML findings each.
    EXPECT_EQ(one.size(), 120u);
    EXPECT_EQ(one, eight);
    EXPECT_EQ(eight, again);
}

// Jobs run costliest first, so the pool's order is not the files' order:
// the walk, the findings and the internal errors must not show it.
TEST(Lint, OrderStaysTheSameWhateverTheJobsSizesAndThreads) {
    TempTree t;
    for (int i = 0; i < 24; ++i) {
        // Of the numbers 0 to 23, 3, 10 and 17 leave 3 when divided by 7, so three modules are
        // named boom.
        std::string name = (i % 7 == 3 ? "boom" : "mod") + std::to_string(i);
        // The sizes jump about instead of growing with i: 0, 16000, 32000 and 4000 blanks for the
        // first four modules, so the order by cost differs from the order by path.
        std::string big(static_cast<std::size_t>((i * 37) % 11) * 4000, ' ');
        t.write(name + "/__init__.py", "");
        t.write(name + "/__manifest__.py", "{'data': ['views/a.xml', 'data/deep/b.xml']}");
        t.write(name + "/views/a.xml", "<odoo>" + big + "</odoo>");
        t.write(name + "/data/deep/b.xml", "<odoo/>");
        t.write(name + "/models/m.py", "x = 1\n" + big);
        t.write(name + "/i18n/fr.po", "");
    }
    Settings s;
    SourceCache cache;
    auto xml = xml_rule();
    auto mod = module_rule(&throws_in_boom_modules);
    std::vector<const RuleDescriptor*> rules{&mod, &xml};
    struct Run {
        std::vector<sfs::path> files;
        std::vector<Diagnostic> findings;
        InternalErrors errors;
    };
    auto run = [&](int threads) {
        Run r;
        // The walk runs inside the arena as well, so its order is tested with the same number of
        // threads.
        tbb::task_arena(threads).execute([&] {
            r.files = walk_paths({t.root()}, s, is_lintable);
            r.findings = lint_files(r.files, rules, s, cache, &r.errors);
        });
        return r;
    };
    const Run one = run(1);
    ASSERT_EQ(one.files.size(), 24u * 6);
    EXPECT_TRUE(std::is_sorted(one.files.begin(), one.files.end(), PathLess{}));
    // Two XML findings for each of the 24 modules, plus a module finding for the 21 whose rule
    // does not throw: 69. A throwing module rule does not cost its module the XML findings.
    EXPECT_EQ(one.findings.size(), 24u * 2 + (24u - 3));
    ASSERT_EQ(one.errors.size(), 3u);
    // Errors follow the order of the names as text, not as numbers: boom10, boom17, boom3.
    EXPECT_NE(one.errors[0].find("boom10: rule bug in boom10"), std::string::npos) << one.errors[0];
    EXPECT_NE(one.errors[2].find("boom3: rule bug in boom3"), std::string::npos) << one.errors[2];
    for (int threads : {2, 8}) {
        const Run many = run(threads);
        EXPECT_EQ(many.files, one.files) << threads;
        EXPECT_EQ(many.findings, one.findings) << threads;
        EXPECT_EQ(many.errors, one.errors) << threads;
    }
}

}  // namespace
}  // namespace vesk
