/*
 * Runs check_file on small files in a temporary tree and compares the findings, or the calls a
 * stub rule recorded, with fixed expectations. The stubs report under codes looked up with
 * rule_by_code, and the tests bind those codes to them in descriptors of their own, so that
 * selection, gates and version limits can be tested without the real checks. Calls are recorded in
 * globals that outlive a single test, so they have to be reset before each measured run. The last
 * test pins the texts of two entries in the rule table.
 */
#include <gtest/gtest.h>

#include "checker/checker.hpp"
#include "checker/contexts.hpp"
#include "linter/lint.hpp"
#include "settings/settings.hpp"
#include "temp_tree.hpp"

namespace vesk {
namespace {

int js_calls = 0;
// Reports under two codes; only the selected ones survive.
void js_rule(const JsRuleContext& ctx, Checker& checker) {
    // Counted before either report, so a run shows even when both findings are dropped.
    ++js_calls;
    // The last four characters are "a.js" for m/src/a.js and "s.js" for yes.js. A path shorter
    // than four would make the subtraction wrap and substr throw.
    checker.report(rule_by_code("ODOO001"), 0, std::string("first ") + std::string(ctx.path.substr(ctx.path.size() - 4)));
    // An offset equal to the size lies one past the last character, so the end of the text has to
    // map to a line too.
    checker.report(rule_by_code("ODOO002"), static_cast<std::uint32_t>(ctx.source.size()), "second");
}

RuleDescriptor js_descriptor(std::string_view code) {
    return RuleDescriptor{RuleKind::Js, JsCheck(&js_rule), nullptr, code, "js", "", "", std::nullopt, std::nullopt};
}

TEST(CheckFile, JavaScriptEligibilityParsingAndSharedFunctions) {
    TempTree t;
    const char* good = "import { x } from \"@web/core\";\nexport const y = x + 1;\n";
    // The first two paths are eligible. The other three hold the same good text but are left out:
    // two lie under a lib folder, one outside static.
    for (const char* rel : {"m/static/src/js/a.js", "m/static/tests/a.js", "m/static/lib/x/src/a.js",
                            "m/static/src/lib/a.js", "m/src/a.js"})
        t.write(rel, good);
    // The path is eligible, so only the failed parse can keep the rule from running here.
    t.write("m/static/src/js/bad.js", "function (\n");
    Settings s;
    SourceCache cache;
    auto one = js_descriptor("ODOO001");
    auto two = js_descriptor("ODOO002");
    // The lists hold pointers, so the descriptors must stay alive and in place while the lists are
    // used.
    std::vector<const RuleDescriptor*> both{&one, &two}, first{&one};
    js_calls = 0;
    auto f = check_file(t / "m/static/src/js/a.js", nullptr, both, s, cache);
    EXPECT_EQ(js_calls, 1);  // one function for both codes
    ASSERT_EQ(f.diagnostics.size(), 2u);
    EXPECT_EQ(f.diagnostics[1].line, 3u);  // the end of the text
    // The function still reports both codes; ODOO002 is not selected, so one finding is left.
    EXPECT_EQ(check_file(t / "m/static/src/js/a.js", nullptr, first, s, cache).diagnostics.size(), 1u);
    EXPECT_EQ(check_file(t / "m/static/tests/a.js", nullptr, both, s, cache).diagnostics.size(), 2u);
    // Empty results alone would not prove that the rule was never called, hence a fresh count.
    js_calls = 0;
    for (const char* rel : {"m/static/lib/x/src/a.js", "m/static/src/lib/a.js", "m/src/a.js", "m/static/src/js/bad.js"})
        EXPECT_TRUE(check_file(t / rel, nullptr, both, s, cache).diagnostics.empty()) << rel;
    EXPECT_EQ(js_calls, 0);
}

std::string call_log;
void logging_rule_a(const JsRuleContext&, Checker&) { call_log += "a"; }
void logging_rule_b(const JsRuleContext&, Checker&) { call_log += "b"; }
bool names_yes(std::string_view text) { return text.find("yes") != std::string_view::npos; }
bool never(std::string_view) { return false; }

// A function runs when one of its rules' gates lets the text through (a rule without a gate always
// does), once, in the order of its first rule; with none to run, a text that does not parse is fine.
TEST(CheckFile, JavaScriptGatesChooseTheFunctionsToRun) {
    TempTree t;
    t.write("m/static/src/yes.js", "export const yes = 1;\n");
    t.write("m/static/src/no.js", "export const no = 1;\n");
    t.write("m/static/src/bad.js", "function (\n");
    Settings s;
    SourceCache cache;
    auto gated = [](std::string_view code, JsCheck fn, JsGate gate) {
        RuleDescriptor r{RuleKind::Js, fn, nullptr, code, "js", "", "", std::nullopt, std::nullopt};
        r.js_gate = gate;
        return r;
    };
    // Three descriptors share logging_rule_a under different gates, so one rule can refuse a text
    // while another lets the same function run.
    auto a_never = gated("ODOO001", &logging_rule_a, never);
    auto b_yes = gated("ODOO002", &logging_rule_b, names_yes);
    auto a_yes = gated("ODOO003", &logging_rule_a, names_yes);
    auto a_open = gated("ODOO004", &logging_rule_a, nullptr);
    struct Case {
        const char* file;
        std::vector<const RuleDescriptor*> rules;
        const char* calls;
    };
    // In the first case a_never refuses the text but holds the first place, and a_yes, third in
    // the list, lets the function run: the log is "ab", not "ba". In the last case a_open would
    // run, but the text does not parse, so nothing is called.
    const std::vector<Case> cases = {
        {"yes.js", {&a_never, &b_yes, &a_yes}, "ab"},  // `a` keeps the place of its first rule
        {"no.js", {&a_never, &b_yes, &a_yes}, ""},
        {"no.js", {&a_never, &b_yes, &a_open}, "a"},
        {"yes.js", {&a_never}, ""},
        {"bad.js", {&b_yes, &a_open}, ""},
    };
    for (const Case& c : cases) {
        call_log.clear();
        check_file(t / "m/static/src" / c.file, nullptr, c.rules, s, cache);
        EXPECT_EQ(call_log, c.calls) << c.file << " with " << c.rules.size() << " rules";
    }
    // A finding of a kept code survives even when its own rule's gate kept the function out.
    js_calls = 0;
    auto first = gated("ODOO001", &js_rule, never);
    auto second = gated("ODOO002", &js_rule, names_yes);
    std::vector<const RuleDescriptor*> both{&first, &second};
    EXPECT_EQ(check_file(t / "m/static/src/yes.js", nullptr, both, s, cache).diagnostics.size(), 2u);
    EXPECT_EQ(js_calls, 1);
}

// XML files are the module pass's; a Python file that cannot be read or
// decoded is E0001 with the reason, never a clean file.
TEST(CheckFile, UnreadableFilesGiveE0001AndXmlFilesNothing) {
    TempTree t;
    t.write("m/a.xml", "<odoo/>");
    // The byte 0xff never occurs in UTF-8, so this file can be opened but not decoded.
    t.write("m/bad.py", std::string("x = '\xff'\n"));
    Settings s;
    SourceCache cache;
    std::vector<const RuleDescriptor*> all;
    // Taken by reference, because the pointers must lead to the entries of RULES and not to a loop
    // copy.
    for (const auto& r : RULES) all.push_back(&r);
    EXPECT_TRUE(check_file(t / "m/a.xml", nullptr, all, s, cache).diagnostics.empty());
    auto message = [&](const char* rel) {
        auto ds = check_file(t / rel, nullptr, all, s, cache).diagnostics;
        // Anything but a single E0001 becomes its count, such as "<0>", which cannot match the
        // prefixes tested below.
        return ds.size() == 1 && ds[0].code == "E0001" ? ds[0].message : "<" + std::to_string(ds.size()) + ">";
    };
    EXPECT_EQ(message("m/bad.py").rfind("Parsing failed: 'Non-UTF-8 code starting with '\\xff' in file ", 0), 0u);
    EXPECT_EQ(message("m/missing.py").rfind("cannot read: ", 0), 0u);
    EXPECT_EQ(message("m").rfind("cannot read: ", 0), 0u);
    // Without E0001 among the rules, nothing.
    std::erase_if(all, [](const RuleDescriptor* r) { return r->code == "E0001"; });
    EXPECT_TRUE(check_file(t / "m/bad.py", nullptr, all, s, cache).diagnostics.empty());
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

void python_rule(const PythonRuleContext& ctx, Checker& checker) {
    // The message shows what the driver handed over: the module's name, or "-" without one, and
    // the number of imports.
    checker.report(rule_by_code("W8116"), 0, std::string("python ") + (ctx.module ? ctx.module->name : "-") + " " +
                                                 std::to_string(ctx.imports.size()));
}
void manifest_rule(const ManifestRuleContext& ctx, Checker& checker) {
    checker.report(rule_by_code("C8101"), ctx.manifest.key_offset("name"), "manifest");
}

TEST(CheckFile, PythonAndManifestDispatch) {
    TempTree t;
    t.write("m/__manifest__.py", "import os  # noqa\n{'name': 'M', 'version': '16.0.1.0.0'}\n");  // not a manifest
    t.write("n/__manifest__.py", "{'name': 'N', 'version': '16.0.1.0.0'}\n");
    t.write("n/__openerp__.py", "{'name': 'N2'}\n");
    t.write("n/a.py", "import os\nfrom odoo import models  # pylint: disable=print-used\n");
    t.write("loose.py", "x = 1\n");
    Settings s;
    SourceCache cache;
    RuleDescriptor py{RuleKind::Python, PythonCheck(&python_rule), nullptr, "W8116", "print-used", "", "",
                      OdooVersion{17, 0}, std::nullopt};
    RuleDescriptor mf{RuleKind::Manifest, ManifestCheck(&manifest_rule), nullptr, "C8101", "manifest-required-author",
                      "", "", std::nullopt, std::nullopt};
    std::vector<const RuleDescriptor*> rules{&mf, &py};
    std::vector<std::filesystem::path> files{t / "m/__manifest__.py", t / "n/__manifest__.py", t / "n/__openerp__.py",
                                             t / "n/a.py", t / "loose.py"};
    auto modules = map_files_to_modules(files, cache);
    // Captures s by reference, so the later changes to the target take effect in the calls after
    // them.
    auto run = [&](const char* rel) {
        auto p = t / rel;
        const ModulePtr* m = modules.find(p);
        std::vector<std::string> out;
        // A missing entry and an empty module pointer both reach check_file as a null module.
        for (const auto& d : check_file(p, m && *m ? m->get() : nullptr, rules, s, cache).diagnostics)
            out.push_back(d.code + " " + d.message + " " + std::to_string(d.line));
        return out;
    };
    using V = std::vector<std::string>;
    // The series of both modules is 16.0: the 17.0 Python rule stays off.
    EXPECT_EQ(run("m/__manifest__.py"), V{});
    EXPECT_EQ(run("n/__manifest__.py"), V{"C8101 manifest 1"});
    EXPECT_EQ(run("n/__openerp__.py"), V{"C8101 manifest 1"});
    EXPECT_EQ(run("loose.py"), V{"W8116 python - 0 1"});  // no module: the target version, 17.0
    // Now the default target, 17.0, stands in for the 16.0 of module n, and the Python rule runs
    // on n/a.py.
    s.target_explicit = true;
    EXPECT_EQ(run("n/a.py"), V{"W8116 python n 2 1"});
    EXPECT_EQ(run("m/__manifest__.py"), V{});                       // noqa on line 1
    s.target_version = {16, 0};
    EXPECT_EQ(run("n/a.py"), V{});
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

TEST(DriverRules, BuiltinEntries) {
    const auto& e = rule_by_code("E0001");
    EXPECT_EQ(e.kind, RuleKind::Builtin);
    EXPECT_EQ(e.name, "syntax-error");
    // Start and end are both pinned, so a text cut short on either side is noticed.
    EXPECT_TRUE(e.doc.starts_with("\n## What it does\n\nReports Python files, including manifests,"));
    // The explanation says what the driver does: comments never silence it.
    EXPECT_NE(e.doc.find("neither `# noqa` nor `# pylint: disable=syntax-error` applies"), std::string::npos);
    EXPECT_TRUE(e.doc.ends_with("`per-file-ignores` for the files concerned.\n"));
    const auto& r = rule_by_code("R8180");
    EXPECT_EQ(r.summary, "Several classes in one module extend the same model.");
    EXPECT_TRUE(r.doc.starts_with("\n## What it does\n\nReports when two or more classes"));
    EXPECT_TRUE(r.doc.ends_with("order of the files.\n"));
}

}  // namespace
}  // namespace vesk
