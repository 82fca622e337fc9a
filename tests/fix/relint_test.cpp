// The fix loop's relints take the per-file findings of the files whose
// inputs did not change, and run the job again for every file whose text,
// module series or template did.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "checker/checker.hpp"
#include "checker/contexts.hpp"
#include "fix/fix_loop.hpp"
#include "linter/lint.hpp"
#include "rules/po/po_rule_context.hpp"
#include "settings/settings.hpp"
#include "scratch.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

std::mutex calls_mutex;
std::map<std::string, int> job_calls;  // file name -> per-file jobs run

void count_job(std::string_view path) {
    std::lock_guard lock(calls_mutex);
    ++job_calls[sfs::path(path).filename().string()];
}

extern const RuleDescriptor PY_RULE, MANIFEST_RULE, PO_RULE;

// Every Python file: "bad" becomes "good" (a fix on its own text), and a
// finding without a fix that names the series of its module, the one part
// of the module record a file's rules read (as every rule of a file does).
void python_rule(const PythonRuleContext& ctx, Checker& checker) {
    count_job(ctx.path);
    if (auto at = ctx.source.find("bad"); at != std::string_view::npos) {
        Diagnostic& d = checker.report(PY_RULE, static_cast<std::uint32_t>(at), "bad word");
        d.fix = Fix{"Say good", {Edit{"good", std::nullopt, at, at + 3}}, true};
    }
    auto series = run_series(ctx.settings, ctx.module, true);
    checker.report(PY_RULE, 0, "series " + (series ? series->to_string() : std::string("?")));
}

// The manifest: its name 'Old' becomes 'New', its series 16.0 becomes 17.0.
void manifest_rule(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
    auto path = ctx.module.manifest_path;
    auto text = ctx.cache.read(path).value_or("");
    for (auto [from, to] : {std::pair{"'Old'", "'New'"}, std::pair{"'16.0.", "'17.0."}}) {
        auto at = text.find(from);
        if (at == std::string::npos) continue;
        Diagnostic d{path_text(path), "MOD900", "manifest-name", "old manifest", std::nullopt, 1, 1};
        d.fix = Fix{"Renew", {Edit{to, std::nullopt, at, at + std::string_view(from).size()}}, true};
        out.push_back(std::move(d));
    }
}

// The template gains a "# ready" comment; every language catalogue reports,
// without a fix, whether its template has it.
void po_rule(const PoRuleContext& ctx, Checker& checker) {
    count_job(path_text(ctx.path));
    if (ctx.path.extension() == ".pot") {
        if (!ctx.text.starts_with("# ready\n")) {
            Diagnostic& d = checker.report_line(PO_RULE, 1, "template not ready");
            d.fix = Fix{"Mark ready", {Edit{"# ready\n", std::nullopt, 0, 0}}, true};
        }
        return;
    }
    const auto& pot = ctx.template_path();
    auto text = pot ? ctx.read(*pot) : std::nullopt;
    checker.report_line(PO_RULE, 1, text && text->starts_with("# ready\n") ? "template ready" : "template waits");
}

const RuleDescriptor PY_RULE{RuleKind::Python, PythonCheck(&python_rule), nullptr, "PY900", "words", "", "",
                             std::nullopt, std::nullopt};
const RuleDescriptor MANIFEST_RULE{RuleKind::Module, ModuleCheck(&manifest_rule), nullptr, "MOD900", "manifest-name",
                                   "", "", std::nullopt, std::nullopt};
const RuleDescriptor PO_RULE{RuleKind::Po, PoCheck(&po_rule), nullptr, "PO900", "ready", "", "", std::nullopt,
                             std::nullopt};

// Every catalogue of a module of 17.0 or later.
void po_series_rule(const PoRuleContext& ctx, Checker& checker);
const RuleDescriptor PO_SERIES_RULE{RuleKind::Po, PoCheck(&po_series_rule), nullptr, "PO901", "series", "", "",
                                    OdooVersion{17, 0}, std::nullopt};
void po_series_rule(const PoRuleContext&, Checker& checker) { checker.report_line(PO_SERIES_RULE, 1, "of 17.0"); }

const std::string CATALOGUE = "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                              "msgid \"a\"\nmsgstr \"b\"\n";

struct Tree {
    Scratch dir;
    SourceCache cache;
    Settings settings;
    explicit Tree(std::string manifest_name = "Same", std::string series = "17.0") {
        dir.write("m/__manifest__.py", "{'name': '" + manifest_name + "', 'version': '" + series + ".1.0.0'}\n");
        dir.write("m/__init__.py", "");
        dir.write("m/models/a.py", "x = 'fine'\n");
        dir.write("m/models/b.py", "y = 'fine'\n");
        job_calls.clear();
    }
    FixOutcome fix(std::vector<const RuleDescriptor*> rules) { return fix_files({dir / "m"}, rules, settings, false, cache); }
    // What a lint of the final texts finds, every job run.
    std::vector<Diagnostic> fresh(std::vector<const RuleDescriptor*> rules) {
        return lint_files(walk_paths({dir / "m"}, settings, is_lintable), rules, settings, cache);
    }
};

std::vector<std::string> messages(const std::vector<Diagnostic>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(sfs::path(d.path).filename().string() + ": " + d.message);
    return out;
}

TEST(Relint, OnlyTheChangedFilesJobsRunAgain) {
    Tree m;
    m.dir.write("m/models/a.py", "x = 'bad'\n");
    for (const char* lang : {"fr", "de", "nl"}) m.dir.write(std::string("m/i18n/") + lang + ".po", CATALOGUE);
    std::vector<const RuleDescriptor*> rules{&PY_RULE, &PO_RULE};
    auto outcome = m.fix(rules);
    EXPECT_EQ(outcome.fixed, 1u);
    // The first lint ran every job; the relint only a.py's.
    EXPECT_EQ(job_calls["a.py"], 2);
    EXPECT_EQ(job_calls["b.py"], 1);
    EXPECT_EQ(job_calls["__init__.py"], 1);
    EXPECT_EQ(job_calls["fr.po"], 1);
    EXPECT_EQ(messages(outcome.diagnostics), messages(m.fresh(rules)));
}

TEST(Relint, TextsThatOtherJobsReadRunThemAgain) {
    struct Case {
        const char* label;
        std::string manifest_name, series;
        bool with_template;
        std::vector<std::string> expected;  // of fr.po and b.py
        int b_jobs;                         // runs of b.py's job
    };
    const Case cases[] = {
        // The manifest changes, not its series: the other files' findings stand.
        {"manifest", "Old", "17.0", false, {"fr.po: template waits", "fr.po: of 17.0", "b.py: series 17.0"}, 1},
        // The series changes: every file's rules are chosen by it.
        {"series", "Same", "16.0", false, {"fr.po: template waits", "fr.po: of 17.0", "b.py: series 17.0"}, 2},
        // The template changes: the language catalogues read it.
        {"template", "Same", "17.0", true, {"fr.po: template ready", "fr.po: of 17.0", "b.py: series 17.0"}, 1},
    };
    for (const auto& c : cases) {
        Tree m(c.manifest_name, c.series);
        m.dir.write("m/i18n/fr.po", CATALOGUE);
        if (c.with_template) m.dir.write("m/i18n/m.pot", CATALOGUE);
        std::vector<const RuleDescriptor*> rules{&PY_RULE, &MANIFEST_RULE, &PO_RULE, &PO_SERIES_RULE};
        auto outcome = m.fix(rules);
        EXPECT_EQ(outcome.fixed, 1u) << c.label;
        std::vector<std::string> seen;
        for (const auto& line : messages(outcome.diagnostics))
            if (line.starts_with("b.py") || line.starts_with("fr.po")) seen.push_back(line);
        EXPECT_EQ(seen, c.expected) << c.label;
        EXPECT_EQ(job_calls["b.py"], c.b_jobs) << c.label;
        EXPECT_EQ(messages(outcome.diagnostics), messages(m.fresh(rules))) << c.label;
    }
}

TEST(Relint, MemoDropsWhatAChangeMayReach) {
    Tree m;
    m.dir.write("m/i18n/fr.po", CATALOGUE);
    m.dir.write("m/i18n/m.pot", CATALOGUE);
    auto files = walk_paths({m.dir / "m"}, m.settings, is_lintable);
    std::vector<const RuleDescriptor*> rules{&PY_RULE, &PO_RULE};
    PerFileMemo memo;
    auto first = relint_files(files, rules, m.settings, m.cache, memo);
    // The template has a fix: not kept. The others are.
    EXPECT_EQ(memo.size(), files.size() - 1);
    memo.text_changed(m.dir / "m/models/a.py");
    EXPECT_EQ(memo.size(), files.size() - 2);
    memo.text_changed(m.dir / "m/other.pot");  // no catalogue's template
    EXPECT_EQ(memo.size(), files.size() - 2);
    memo.text_changed(m.dir / "m/i18n/./other.pot");
    EXPECT_EQ(memo.size(), files.size() - 3);  // fr.po
    memo.text_changed(m.dir / "m/models/__manifest__.py");  // no module's manifest
    EXPECT_EQ(memo.size(), files.size() - 3);
    memo.text_changed(m.dir / "m/__manifest__.py");  // its own findings only
    EXPECT_EQ(memo.size(), files.size() - 4);
    job_calls.clear();
    auto again = relint_files(files, rules, m.settings, m.cache, memo);
    EXPECT_EQ(messages(again), messages(first));
    EXPECT_EQ(job_calls["a.py"], 1);
    EXPECT_EQ(job_calls["b.py"], 0);
    EXPECT_EQ(job_calls["fr.po"], 1);
    job_calls.clear();
    EXPECT_EQ(messages(relint_files(files, rules, m.settings, m.cache, memo)), messages(first));
    EXPECT_EQ(job_calls["b.py"], 0);
    EXPECT_EQ(job_calls["m.pot"], 1);
    // Kept again but the template's, the catalogue's findings are dropped
    // again by its template.
    EXPECT_EQ(memo.size(), files.size() - 1);
    memo.text_changed(m.dir / "m/i18n/m.pot");
    EXPECT_EQ(memo.size(), files.size() - 2);
}

}  // namespace
}  // namespace vesk
