/*
 * Checks an upgrade run from the choice of rules to the finished report. The first tests work on
 * values in memory: which findings count for a module's series, and which rule codes a target and
 * the settings lead to. Later ones turn loaded settings into a separate set for the run, group
 * findings by module and step, and build reports straight from addon folders. Several share the
 * three modules under ADDONS, so a change to those fixtures moves counts in more than one test.
 * Expected rule codes are partly derived from the registry itself, partly spelled out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "checker/registry.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"
#include "sources/source_cache.hpp"
#include "upgrade/upgrade.hpp"
#include "fixture_addons.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

// The name is filled in only when the code is in the registry, so a made-up code such as NOPE1
// gives a finding without one. The line stays at its default, since the tests using this helper
// look at path, code and fix only.
Diagnostic finding(std::string path, std::string code, std::optional<Fix> fix = std::nullopt) {
    Diagnostic d;
    d.path = std::move(path);
    d.code = std::move(code);
    if (const RuleDescriptor* r = find_rule(d.code)) d.name = std::string(r->name);
    d.message = "m";
    d.fix = std::move(fix);
    return d;
}

TEST(KeepForUpgrade, Cases) {
    ModuleSeriesMap series;
    series[path_key("a/m16")] = OdooVersion{16, 0};
    series[path_key("a/m17")] = OdooVersion{17, 0};
    // An entry without a series differs from a missing entry: this module keeps U1590, while a
    // path in no module loses U1790.
    series[path_key("a/unknown")] = std::nullopt;
    struct Row {
        std::string path, code;
        bool keep;
    } rows[] = {
        {"a/m16/models/x.py", "U1790", true},   // upgrade rule of a later step
        {"a/m16/views/v.xml", "U1690", true},   // upgrade rule of the module's own series
        {"a/m16/views/v.xml", "U1590", false},  // upgrade rule of an earlier step
        {"a/m16/views/v.xml", "XML015", true},  // other rule, first version 18.0 above 16.0
        {"a/m16/views/v.xml", "OWL001", false}, // other rule at the module's own series
        {"a/m17/models/x.py", "E8146", false},
        {"a/m17/models/x.py", "E8149", true},
        {"a/m17/models/x.py", "W8165", true},
        {"a/m17/models/x.py", "W8161", false},  // style: `_()` still works in 18.0
        {"a/m17/models/x.py", "U1701", true},
        {"a/m17/models/x.py", "e8149", true},   // looked up ignoring case
        {"a/unknown/x.py", "U1590", true},      // unknown series keeps everything versioned
        {"a/unknown/x.py", "C8101", false},     // no first version
        {"a/m16/x.py", "NOPE1", false},         // not in the registry
        {"elsewhere/x.py", "U1790", false},     // in no module
        {"elsewhere/x.py", "ODOO005", true},    // cross-reference rules always
        {"a/m16/deep/er/x.py", "U1891", true},
        {"a/m16", "U1790", false},              // the folder itself holds no file of the module
        {"a/m17/models/x.py", "E0001", true},   // a file that does not parse: the module does not load
        {"a/m16/views/v.xml", "XML001", true},
        {"a/m17/__manifest__.py", "MOD001", true},
        {"elsewhere/x.py", "E0001", true},      // dropped later by the plan, as cross-reference findings
    };
    for (const auto& r : rows) EXPECT_EQ(keep_for_upgrade(series, finding(r.path, r.code)), r.keep) << r.path << " " << r.code;
}

// Checks the codes for a target three ways: by default, with addons paths given, and with select
// or ignore set.
TEST(UpgradeRuleCodes, Choice) {
    Settings s;
    auto codes = upgrade_rule_codes(s, OdooVersion{17, 0});
    ASSERT_FALSE(codes.empty());
    // Registry order, every first version up to the target, and of the
    // unversioned rules only the load failures.
    std::vector<std::string> expected;
    // The expected list is computed from the registry, so a new versioned rule needs no edit here,
    // while a further unversioned rule in the choice would fail the comparison.
    for (const RuleDescriptor& r : RULES)
        if ((r.since && *r.since <= OdooVersion{17, 0}) || r.code == "E0001" || r.code == "MOD001" ||
            r.code == "XML001")
            expected.emplace_back(r.code);
    EXPECT_EQ(codes, expected);
    // The cross-reference rules are left out while the settings give no addons path, and U1890
    // belongs to a step above the 17.0 target.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "ODOO005"), 0);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "U1890"), 0);

    // Giving an addons path on the command line is enough to bring in the cross-reference rules.
    // ODOO012 stays out even then.
    s.command_addons_paths = std::vector<sfs::path>{"addons"};
    codes = upgrade_rule_codes(s, OdooVersion{17, 0});
    for (const char* c : {"ODOO004", "ODOO005", "ODOO011", "ODOO013"})
        EXPECT_EQ(std::count(codes.begin(), codes.end(), c), 1) << c;
    EXPECT_EQ(std::count(codes.begin(), codes.end(), "ODOO012"), 0);
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));  // registry order is code order

    Settings opt;
    auto has = [](const std::vector<std::string>& v, std::string_view c) {
        return std::find(v.begin(), v.end(), c) != v.end();
    };
    // U1923 has to be asked for. Its code prefix or its rule name in select brings it in, but
    // `all` does not, and a target of 18.0 leaves it out even when it is selected, because its
    // step lies above that.
    EXPECT_FALSE(has(upgrade_rule_codes(opt, OdooVersion{19, 0}), "U1923"));
    opt.select = {"U19"};
    EXPECT_TRUE(has(upgrade_rule_codes(opt, OdooVersion{19, 0}), "U1923"));
    // With select at U19 alone, U1590 is still chosen, so select can add an optional rule but does
    // not narrow the list.
    EXPECT_TRUE(has(upgrade_rule_codes(opt, OdooVersion{19, 0}), "U1590"));  // select is not consulted otherwise
    EXPECT_FALSE(has(upgrade_rule_codes(opt, OdooVersion{18, 0}), "U1923"));
    EXPECT_FALSE(has(upgrade_rule_codes(opt, OdooVersion{19, 0}), "W8161"));  // a style rule
    EXPECT_TRUE(has(upgrade_rule_codes(opt, OdooVersion{19, 0}), "W8165"));
    opt.select = {"upgrade-superuser-id"};
    EXPECT_TRUE(has(upgrade_rule_codes(opt, OdooVersion{19, 0}), "U1923"));
    opt.select = {"all"};
    EXPECT_FALSE(has(upgrade_rule_codes(opt, OdooVersion{19, 0}), "U1923"));

    Settings ignored;
    // Entries in ignore are prefixes compared without regard to case: u17 drops U1790 but not
    // U1690. They apply to load failures as well, so XML takes out XML001 while E0001 stays.
    ignored.ignore = {"u17", "XML"};
    codes = upgrade_rule_codes(ignored, OdooVersion{17, 0});
    EXPECT_FALSE(has(codes, "U1790"));
    EXPECT_FALSE(has(codes, "XML013"));
    EXPECT_FALSE(has(codes, "XML001"));
    EXPECT_TRUE(has(codes, "U1690"));
    EXPECT_TRUE(has(codes, "E0001"));
}

// The target passed in, 18.0, wins over the 15.0 of the loaded settings, both as target version
// and as series override. The run gets its own settings, and the caller's must come out unchanged.
TEST(PrepareUpgradeRun, RunSettingsAndModules) {
    Settings s;
    s.target_version = OdooVersion{15, 0};
    SourceCache cache;
    UpgradeRun run = prepare_upgrade_run(s, {ADDONS}, OdooVersion{18, 0}, cache);
    EXPECT_EQ(run.settings.target_version, (OdooVersion{18, 0}));
    EXPECT_EQ(run.settings.series_override, (OdooVersion{18, 0}));
    ASSERT_TRUE(run.settings.diagnostic_filter);
    // The run's select is replaced by the full list of codes, worked out from the settings as they
    // were loaded.
    EXPECT_EQ(run.settings.select, upgrade_rule_codes(s, OdooVersion{18, 0}));
    ASSERT_EQ(run.modules.size(), 3u);
    const UpgradeModule* legacy = run.modules.find(ADDONS / "legacy_shop");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->name, "legacy_shop");
    EXPECT_EQ(legacy->series, (OdooVersion{16, 0}));
    const UpgradeModule* odd = run.modules.find(ADDONS / "odd_version");
    ASSERT_TRUE(odd);
    // A module whose version gives no series is still part of the run; only its series is empty.
    EXPECT_FALSE(odd->series);
    // The loaded settings are unchanged.
    EXPECT_EQ(s.select, std::vector<std::string>{"ALL"});
    EXPECT_FALSE(s.diagnostic_filter);

    Settings all_ignored;
    // These letters are meant to cover the start of every rule code, so that no rule is left to
    // run. The select list then holds the single word NONE instead of being empty.
    all_ignored.ignore = {"A", "C", "E", "F", "M", "O", "P", "R", "U", "W", "X"};
    UpgradeRun none = prepare_upgrade_run(all_ignored, {ADDONS}, OdooVersion{18, 0}, cache);
    EXPECT_EQ(none.settings.select, std::vector<std::string>{"NONE"});
    UpgradeReport report = build_upgrade_report(all_ignored, {ADDONS}, 18, 0);
    EXPECT_EQ(report.modules.size(), 3u);
    // No rule finds anything; the two manifests of older series still need their bump.
    EXPECT_EQ(report.counts.changes, 2u);
    EXPECT_EQ(report.counts.automatic, 2u);

    // Addons paths from the command line replace the configured ones; the two lists are not
    // joined.
    Settings with_addons;
    with_addons.addons_paths = {"configured"};
    with_addons.command_addons_paths = std::vector<sfs::path>{"given"};
    UpgradeRun a = prepare_upgrade_run(with_addons, {ADDONS}, OdooVersion{18, 0}, cache);
    EXPECT_EQ(a.settings.addons_paths, std::vector<sfs::path>{"given"});
}

// Feeds plan_upgrade made-up findings, so neither the folders nor the files named here need to
// exist. Modules come out as a_mod, b_mod although b_mod went in first, and a second insert with
// the same path replaces the first, which is why a_mod reports 15.0.
TEST(PlanUpgrade, GroupsByStepAndCode) {
    UpgradeModuleMap modules;
    modules.insert({"x/b_mod", "b_mod", OdooVersion{16, 0}});
    modules.insert({"x/a_mod", "a_mod", std::nullopt});
    modules.insert({"x/a_mod", "a_mod", OdooVersion{15, 0}});  // replaces
    Fix safe{"Use x", {}, true};
    Fix unsafe{"Use y", {}, false};
    // Five of these six findings count, as x/outside.py lies in no module. The last field of a Fix
    // decides where it is counted: two are true, one is false, and U1709 and NOPE1 have no fix,
    // which gives the totals 5, 2, 1, 2.
    std::vector<Diagnostic> findings{
        finding("x/b_mod/a.py", "U1709"),        finding("x/b_mod/a.py", "U1701", safe),
        finding("x/b_mod/b.py", "U1701", unsafe), finding("x/b_mod/c.py", "U1606", safe),
        finding("x/b_mod/c.py", "NOPE1"),         finding("x/outside.py", "ODOO005"),
    };
    UpgradeReport r = plan_upgrade(18, 0, modules, findings);
    EXPECT_EQ(r.target, "18.0");
    EXPECT_EQ(r.scope, "code");
    ASSERT_EQ(r.modules.size(), 2u);
    EXPECT_EQ(r.modules[0].name, "a_mod");
    EXPECT_EQ(r.modules[0].version, "15.0");
    // Being below the target adds nothing to the counts at this stage; they hold findings only.
    EXPECT_EQ(r.modules[0].counts, ChangeCounts{});
    EXPECT_TRUE(r.modules[0].rules.empty());
    const ModuleReport& b = r.modules[1];
    EXPECT_EQ(b.path, "x/b_mod");
    ASSERT_EQ(b.rules.size(), 4u);
    // Rules are ordered by step and then by code, not by the order of the findings: U1709 came
    // first but is listed after U1606 and U1701.
    EXPECT_EQ(b.rules[0].code, "U1606");
    EXPECT_EQ(b.rules[0].since, "16.0");
    EXPECT_EQ(b.rules[1].code, "U1701");
    EXPECT_EQ(b.rules[1].counts, (ChangeCounts{2, 1, 1, 0}));
    EXPECT_EQ(b.rules[2].code, "U1709");
    EXPECT_EQ(b.rules[3].code, "NOPE1");  // unknown code: the target's step
    EXPECT_EQ(b.rules[3].since, "18.0");
    EXPECT_EQ(b.counts, (ChangeCounts{5, 2, 1, 2}));
    EXPECT_EQ(b.violations.size(), 5u);
    EXPECT_EQ(r.counts, (ChangeCounts{5, 2, 1, 2}));
}

// A dependency is resolved when it is a framework module of the target series, a sibling folder
// with a manifest, or a module in one of the addons folders passed in. What is left is returned by
// name.
TEST(UnresolvedDepends, FrameworkSiblingsAndAddonsFolders) {
    // shop_helper is a sibling with __openerp__.py; missing_dep is nowhere.
    EXPECT_EQ(unresolved_depends(ADDONS / "legacy_shop", 19, {}), std::vector<std::string>{"missing_dep"});
    EXPECT_EQ(unresolved_depends(ADDONS / "legacy_shop", 18, {}), std::vector<std::string>{"missing_dep"});
    EXPECT_TRUE(is_framework_module(19, "base"));
    EXPECT_TRUE(is_framework_module(14, "web"));
    // The framework lists reach down to 14 here; for 13 even base is unknown.
    EXPECT_FALSE(is_framework_module(13, "base"));
    EXPECT_FALSE(is_framework_module(19, "missing_dep"));

    auto temp = sfs::temp_directory_path() / "vesk_upgrade_depends";
    // The folder has a fixed name, so anything left by an interrupted run has to go before the
    // manifests are written.
    sfs::remove_all(temp);
    sfs::create_directories(temp / "mod");
    sfs::create_directories(temp / "extra" / "missing_dep");
    // Creates the file but not its folder, so the create_directories calls above must come first.
    // Binary mode keeps the text byte for byte on every platform.
    auto write = [](const sfs::path& p, std::string_view text) {
        std::FILE* f = std::fopen(p.string().c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    };
    // The second `depends` wins, as in a Python dict, so 'nothing' is not reported. A tuple is
    // read like a list, the number 5 is skipped, base is known to the framework, and the repeated
    // missing_dep is reported twice.
    write(temp / "mod" / "__manifest__.py",
          "{'depends': ['nothing'], 'name': 'x', 'depends': ('base', 'missing_dep', 5, 'missing_dep', 'zzz')}");
    // The old manifest name __terp__.py is enough to make the folder a module, so passing `extra`
    // resolves both mentions of missing_dep and leaves zzz.
    write(temp / "extra" / "missing_dep" / "__terp__.py", "{}");
    EXPECT_EQ(unresolved_depends(temp / "mod", 17, {}), (std::vector<std::string>{"missing_dep", "missing_dep", "zzz"}));
    EXPECT_EQ(unresolved_depends(temp / "mod", 17, {temp / "extra"}), std::vector<std::string>{"zzz"});
    // A plain string instead of a list, or a manifest that cannot be read as a dict, gives an
    // empty result and no error.
    write(temp / "mod" / "__manifest__.py", "{'depends': 'base'}");
    EXPECT_TRUE(unresolved_depends(temp / "mod", 17, {}).empty());
    write(temp / "mod" / "__manifest__.py", "not a manifest");
    EXPECT_TRUE(unresolved_depends(temp / "mod", 17, {}).empty());
    sfs::remove_all(temp);
}

// A 17.0 module reading res.partner fields that 18.0 and 19.0 still define
// (some written there as `country_id: ResCountry = fields.Many2one(...)`)
// gets no removed-field finding, in Python or in a view; fields that are
// really gone still get one, each at the step that removed it.
TEST(BuildUpgradeReport, RemovedFieldsOnlyForFieldsTheTargetLacks) {
    const sfs::path addons = sfs::path(VESK_TEST_DIR) / "fixtures" / "partner_addons";
    const std::vector<std::string> removed_in_18{
        "models/res_partner.py:21 Field `product.template.detailed_type` was removed in Odoo 18.0",
        "views/res_partner_views.xml:12 Field `res.partner.date` was removed in Odoo 18.0",
    };
    std::vector<std::string> removed_in_19 = removed_in_18;
    removed_in_19.insert(removed_in_19.begin(),
                         "models/res_partner.py:13 Field `res.partner.title` was removed in Odoo 19.0");
    const struct {
        std::uint16_t target;
        std::vector<std::string> expected;
    } rows[] = {{18, removed_in_18}, {19, removed_in_19}};
    for (const auto& r : rows) {
        Settings s;
        UpgradeReport report = build_upgrade_report(s, {addons}, r.target, 0);
        ASSERT_EQ(report.modules.size(), 1u) << r.target;
        const ModuleReport& m = report.modules[0];
        std::vector<std::string> removed;
        // Only the two removed-field codes are compared, so other findings in the fixture do not
        // matter. Paths are made relative to the module and written with forward slashes to match
        // the expected text on every platform.
        for (const Diagnostic& d : m.violations)
            if (d.code == "U1891" || d.code == "U1991")
                removed.push_back(sfs::path(d.path).lexically_relative(m.path).generic_string() + ":" +
                                  std::to_string(d.line) + " " + d.message);
        EXPECT_EQ(removed, r.expected) << r.target;
    }
}

TEST(BuildUpgradeReport, OutOfRangeTargetsSkipTheDependencyCheck) {
    Settings s;
    // The same fixtures do have an unresolved dependency, missing_dep at 18 and 19, so empty lists
    // here mean that the check was not made for 13 and 21.
    for (std::uint16_t major : {13, 21}) {
        UpgradeReport r = build_upgrade_report(s, {ADDONS}, major, 0);
        for (const auto& m : r.modules) EXPECT_TRUE(m.unresolved_depends.empty()) << major;
    }
}

}  // namespace
}  // namespace vesk
