/*
 * Checks how an upgrade report is built, summed and written out. Some tests build it from fixture
 * or temporary addons through `build_upgrade_report`; others fill an `UpgradeReport` by hand, so
 * that the layout alone is tested. The text and JSON renderers are then compared with whole
 * expected strings, where a changed space, key or order fails. Version bumps are also tested on
 * their own through `collect_version_bumps`, which reads manifests through a `SourceCache`. The
 * last tests look at the findings and counts of single modules instead of the rendered output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "checker/checker.hpp"
#include "manifest/manifest.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"
#include "upgrade/report.hpp"
#include "upgrade/upgrade.hpp"
#include "support/temp_tree.hpp"
#include "fixture_addons.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

// Replaces from left to right and searches on after the inserted text, so a `to` that contains
// `from` is not replaced again. `from` must not be empty: an empty string is found at each
// position, and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The report with the fixture folder as ROOT and paths written with "/".
std::string rooted(const std::string& text) {
    // The walk reads the folder given with "/" in the platform's separator.
    std::string out = replace_all(text, path_text(sfs::path(ADDONS).make_preferred()), "ROOT");
    // This has to follow the replacement of the root, which is searched for in the platform's own
    // separator. Where that separator is "/" already, the line changes nothing.
    std::replace(out.begin(), out.end(), static_cast<char>(sfs::path::preferred_separator), '/');
    return out;
}

// A module's total is its rule rows plus its bump: `legacy_shop` has three rows and a bump, so 4
// changes. `odd_version` gets no bump and stays at 1, `shop_helper` has 2. The last line adds
// these up: 4 + 1 + 2 = 7 changes, 3 + 1 + 1 = 5 of them automatic and 1 + 0 + 1 = 2 by hand.
TEST(UpgradeReportText, FixtureAddonsTree) {
    Settings s;
    UpgradeReport report = build_upgrade_report(s, {ADDONS}, 18, 0);
    const std::string expected =
        "legacy_shop (16.0 \u2192 18.0)\n"
        "  16.0  U1690   upgrade-renamed-16                          1  1 automatic\n"
        "  17.0  U1790   upgrade-renamed-17                          1  1 automatic\n"
        "  17.0  U1791   upgrade-removed-17                          1  1 by hand\n"
        "  manifest version 16.0.1.0.0 \u2192 18.0.1.0.0  1 automatic (`--bump-version` makes it)\n"
        "  4 changes: 3 automatic, 1 by hand\n"
        "\n"
        "odd_version (unknown version \u2192 18.0)\n"
        "  17.0  U1790   upgrade-renamed-17                          1  1 automatic\n"
        "  1 change: 1 automatic\n"
        "\n"
        "shop_helper (17.0 \u2192 18.0)\n"
        "  17.0  U1720   upgrade-openerp-manifest                    1  1 by hand\n"
        "  manifest version 17.0.1.0.0 \u2192 18.0.1.0.0  1 automatic (`--bump-version` makes it)\n"
        "  2 changes: 1 automatic, 1 by hand\n"
        "\n"
        "note: legacy_shop depends on missing_dep, which vesk cannot find for Odoo 18.0\n"
        "3 modules checked for Odoo 18.0: 0 ready (code only; dependencies not checked), 3 to upgrade (7 changes: 5 "
        "automatic, 2 by hand).\n";
    EXPECT_EQ(render_upgrade_text(report, false), expected);

    const std::string with_findings =
        "legacy_shop (16.0 \u2192 18.0)\n"
        "  16.0  U1690   upgrade-renamed-16                          1  1 automatic\n"
        "  17.0  U1790   upgrade-renamed-17                          1  1 automatic\n"
        "  17.0  U1791   upgrade-removed-17                          1  1 by hand\n"
        "  manifest version 16.0.1.0.0 \u2192 18.0.1.0.0  1 automatic (`--bump-version` makes it)\n"
        "  4 changes: 3 automatic, 1 by hand\n"
        "    ROOT/legacy_shop/views/views.xml:3: U1790 Model `mail.channel` is `discuss.channel` since Odoo 17.0\n"
        "    ROOT/legacy_shop/views/views.xml:6: U1690 XML id `mail.mail_channel_partner_menu` is "
        "`mail.mail_channel_member_menu` since Odoo 16.0\n"
        "    ROOT/legacy_shop/views/views.xml:7: U1791 Model `account.account.template` was removed in Odoo 17.0\n"
        "\n"
        "odd_version (unknown version \u2192 18.0)\n"
        "  17.0  U1790   upgrade-renamed-17                          1  1 automatic\n"
        "  1 change: 1 automatic\n"
        "    ROOT/odd_version/data.xml:3: U1790 Model `mail.channel` is `discuss.channel` since Odoo 17.0\n"
        "\n"
        "shop_helper (17.0 \u2192 18.0)\n"
        "  17.0  U1720   upgrade-openerp-manifest                    1  1 by hand\n"
        "  manifest version 17.0.1.0.0 \u2192 18.0.1.0.0  1 automatic (`--bump-version` makes it)\n"
        "  2 changes: 1 automatic, 1 by hand\n"
        "    ROOT/shop_helper/__openerp__.py:1: U1720 `__openerp__.py` is deprecated since Odoo 17.0; rename it "
        "`__manifest__.py`\n"
        "\n"
        "note: legacy_shop depends on missing_dep, which vesk cannot find for Odoo 18.0\n"
        "3 modules checked for Odoo 18.0: 0 ready (code only; dependencies not checked), 3 to upgrade (7 changes: 5 "
        "automatic, 2 by hand).\n";
    // Only this rendering names files, and their paths depend on where the tests are checked out,
    // hence `rooted`.
    EXPECT_EQ(rooted(render_upgrade_text(report, true)), with_findings);
}

// These reports are filled by hand, so they can hold shapes that the fixtures do not give: no
// modules, a repeated dependency, and values wider than their columns.
TEST(UpgradeReportText, Layouts) {
    UpgradeReport empty;
    empty.target = "19.0";
    EXPECT_EQ(render_upgrade_text(empty, false),
              "0 modules checked: ready for Odoo 19.0 (code only; dependencies not checked).\n");

    UpgradeReport one;
    one.target = "19.0";
    ModuleReport m;
    m.name = "solo";
    // The name is repeated on purpose: the renderer writes one note for each entry and merges
    // none. With its counts left at zero the module is ready, so it gets no block of its own, yet
    // its notes are still printed.
    m.unresolved_depends = {"dep_a", "dep_a"};
    one.modules.push_back(m);
    EXPECT_EQ(render_upgrade_text(one, false),
              "note: solo depends on dep_a, which vesk cannot find for Odoo 19.0\n"
              "note: solo depends on dep_a, which vesk cannot find for Odoo 19.0\n"
              "1 module checked: ready for Odoo 19.0 (code only; dependencies not checked).\n");

    UpgradeReport wide;
    wide.target = "19.0";
    ModuleReport w;
    w.name = "wide";
    w.version = "18.0";
    // The 45-character name and the five-digit count both overrun the padding seen in the fixture
    // report. The row must then grow, with a space still between name and count, and cut neither.
    w.rules.push_back(RuleChanges{"ODOO005", std::string(45, 'n'), "19.0", ChangeCounts{12345, 0, 12345, 0}});
    w.counts = ChangeCounts{12345, 0, 12345, 0};
    wide.modules.push_back(w);
    wide.counts = w.counts;
    EXPECT_EQ(render_upgrade_text(wide, false),
              "wide (18.0 \u2192 19.0)\n"
              "  19.0  ODOO005 " + std::string(45, 'n') + " 12345  12345 to review\n"
              "  12345 changes: 12345 to review\n"
              "\n"
              "1 module checked for Odoo 19.0: 0 ready (code only; dependencies not checked), 1 to upgrade (12345 "
              "changes: 12345 to review).\n");
}

// The four numbers are changes, automatic, to review and by hand. A part that is zero is left out:
// {3, 2, 0, 1} says nothing of review. The noun follows the total, so 1 gives "1 change".
TEST(ChangeSummary, Parts) {
    EXPECT_EQ(change_summary({3, 2, 0, 1}), "3 changes: 2 automatic, 1 by hand");
    EXPECT_EQ(change_summary({1, 0, 1, 0}), "1 change: 1 to review");
    EXPECT_EQ(change_summary({3, 1, 1, 1}), "3 changes: 1 automatic, 1 to review, 1 by hand");
}

TEST(UpgradeReportJson, Document) {
    UpgradeReport empty;
    empty.target = "17.0";
    // Unlike the text summary, the JSON keeps counts that are zero, and an empty module list is
    // written as `[]`, so a reader finds the same keys in each report.
    EXPECT_EQ(render_upgrade_json(empty),
              "{\n  \"target\": \"17.0\",\n  \"scope\": \"code\",\n  \"changes\": 0,\n  \"automatic\": 0,\n"
              "  \"review\": 0,\n  \"manual\": 0,\n  \"modules\": []\n}");

    UpgradeReport r;
    r.target = "19.0";
    ModuleReport m;
    m.name = "m";
    m.path = "addons/m";
    Diagnostic d;
    d.path = "addons/m/a.py";
    d.code = "U1990";
    d.name = "upgrade-renamed-19";
    // The quotes and the tab test the escaping: both must come out as JSON escapes.
    d.message = "Field `a.b` is \"c\"\t";
    d.line = 3;
    d.column = 7;
    // The closing `false` marks the fix as not safe, which the JSON gives as "unsafe" and the
    // counts below enter under review. The edit itself is not written, only the title and the
    // applicability.
    d.fix = Fix{"Use `c`", {Edit{"c", std::nullopt, 1, 2}}, false};
    Diagnostic plain = d;
    // Without a fix the finding has no "fix" key at all, not a null one. It is the one counted by
    // hand in {2, 0, 1, 1}.
    plain.fix.reset();
    plain.message = "x\x01";
    m.violations = {d, plain};
    m.rules.push_back(RuleChanges{"U1990", "upgrade-renamed-19", "19.0", ChangeCounts{2, 0, 1, 1}});
    m.counts = ChangeCounts{2, 0, 1, 1};
    m.unresolved_depends = {"dep"};
    r.modules.push_back(m);
    r.counts = m.counts;
    const std::string expected = R"({
  "target": "19.0",
  "scope": "code",
  "changes": 2,
  "automatic": 0,
  "review": 1,
  "manual": 1,
  "modules": [
    {
      "name": "m",
      "path": "addons/m",
      "version": null,
      "changes": 2,
      "automatic": 0,
      "review": 1,
      "manual": 1,
      "rules": [
        {
          "code": "U1990",
          "name": "upgrade-renamed-19",
          "since": "19.0",
          "changes": 2,
          "automatic": 0,
          "review": 1,
          "manual": 1
        }
      ],
      "violations": [
        {
          "file_path": "addons/m/a.py",
          "line": 3,
          "column": 7,
          "code": "U1990",
          "name": "upgrade-renamed-19",
          "message": "Field `a.b` is \"c\"\t",
          "fix": {
            "applicability": "unsafe",
            "title": "Use `c`"
          }
        },
        {
          "file_path": "addons/m/a.py",
          "line": 3,
          "column": 7,
          "code": "U1990",
          "name": "upgrade-renamed-19",
          "message": "x\u0001"
        }
      ],
      "unresolved_depends": [
        "dep"
      ],
      "version_bump": null
    }
  ]
})";
    EXPECT_EQ(render_upgrade_json(r), expected);
}

TEST(UpgradeReportJson, FixtureModulesKeepTheirOrderAndNullVersion) {
    Settings s;
    // Reads the document before it becomes text, so single values can be checked by key.
    auto doc = upgrade_report_document(build_upgrade_report(s, {ADDONS}, 18, 0));
    ASSERT_EQ(doc["modules"].size(), 3u);
    EXPECT_EQ(doc["modules"][0]["name"], "legacy_shop");
    EXPECT_EQ(doc["modules"][0]["version"], "16.0");
    // The violations stand in file order: the first is the rename of `mail.channel`, which has a
    // safe fix, and the third is the removed model, which has none and must be changed by hand.
    EXPECT_EQ(doc["modules"][0]["violations"][0]["fix"]["applicability"], "safe");
    EXPECT_FALSE(doc["modules"][0]["violations"][2].contains("fix"));
    EXPECT_TRUE(doc["modules"][1]["version"].is_null());
    EXPECT_EQ(doc["modules"][2]["name"], "shop_helper");
    EXPECT_EQ(doc["modules"][2]["changes"], 2);  // U1720 (its manifest is `__openerp__.py`) and the bump
    EXPECT_EQ(doc["modules"][2]["version_bump"]["manifest"], "__openerp__.py");
    EXPECT_EQ(doc["modules"][2]["version_bump"]["line"], 3);
    EXPECT_EQ(doc["modules"][2]["version_bump"]["from"], "17.0.1.0.0");
    EXPECT_EQ(doc["modules"][2]["version_bump"]["to"], "18.0.1.0.0");
    EXPECT_TRUE(doc["modules"][1]["version_bump"].is_null());  // 17.0-beta is no series to bump
    EXPECT_EQ(doc["changes"], 7);
}

// A scratch folder of manifests for the bump cases.
struct Scratch {
    sfs::path root = sfs::temp_directory_path() / "vesk_upgrade_bumps";
    Scratch() {
        // The folder has a fixed name, so what a stopped run left there is cleared first. A
        // leftover module would change the number of bumps that the test counts.
        sfs::remove_all(root);
        sfs::create_directories(root);
    }
    ~Scratch() { sfs::remove_all(root); }
    void manifest(const std::string& module, const std::string& text) {
        sfs::create_directories(root / module);
        // Binary mode keeps the newlines as given on each platform; the test compares a bump's
        // `original` with this text byte for byte.
        std::FILE* f = std::fopen((root / module / "__manifest__.py").string().c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
};

// Of the eight manifests four are bumped: a, b, g and h. Left alone are a version with no release
// in front (`1.0`), one that is no string, one at the target and one above it. The letters fix the
// order of the results, which goes by folder name: b is written first here, but a comes first.
TEST(VersionBumps, Cases) {
    Scratch s;
    s.manifest("b_prefixed", "{\n    'name': 'x',\n    'version': u'16.0.2.3.1',  # keep\n}\n");
    // With a repeated key the last value counts, as in a Python dict. So 15.0 is bumped and the
    // 17.0 before it stays as it is.
    s.manifest("a_double", "{\"version\": \"17.0.1.0.0\", \"version\": \"15.0.1.0.0\"}");
    s.manifest("c_short", "{'version': '1.0'}");
    s.manifest("d_not_string", "{'version': 16}");
    s.manifest("e_at_target", "{'version': '19.0.1.0.0'}");
    s.manifest("f_above", "{'version': '20.0.1.0.0'}");
    // Python joins adjacent literals into one string, here 16.0.1.0.0. The bump replaces both
    // pieces with a single literal, since the release number cannot be changed without regard to
    // where the pieces meet.
    s.manifest("g_concat", "{'version': '16.0.' '1.0.0'}");
    s.manifest("h_triple", "{'version': '''16.0.1.0.0'''}");
    Settings settings;
    SourceCache cache;
    auto bumps = collect_version_bumps(settings, {s.root}, 19, 0, cache);
    ASSERT_EQ(bumps.size(), 4u);
    EXPECT_EQ(bumps[0].path, s.root / "a_double" / "__manifest__.py");
    EXPECT_EQ(bumps[0].fixed, "{\"version\": \"17.0.1.0.0\", \"version\": \"19.0.1.0.0\"}");
    EXPECT_EQ(bumps[1].original, "{\n    'name': 'x',\n    'version': u'16.0.2.3.1',  # keep\n}\n");
    EXPECT_EQ(bumps[1].fixed, "{\n    'name': 'x',\n    'version': u'19.0.1.0.0',  # keep\n}\n");
    EXPECT_EQ(bumps[2].fixed, "{'version': '19.0.1.0.0'}");
    EXPECT_EQ(bumps[3].fixed, "{'version': '19.0.1.0.0'}");
    // A bump edits source text, so the result must still parse: a quote lost or left over around
    // the prefixed, joined or triple-quoted strings would show here.
    for (const auto& b : bumps) EXPECT_TRUE(Manifest::parse(b.fixed)) << b.fixed;

    // A manifest the cache holds is bumped in its cached text.
    cache.insert(s.root / "c_short" / "__manifest__.py", "{'version': '18.0.1.0.0', 'name': 'cached'}");
    bumps = collect_version_bumps(settings, {s.root}, 19, 0, cache);
    // On disk `c_short` still says `1.0` and would give no bump. The fifth one can come only from
    // the cached 18.0.1.0.0, and it takes index 2, between b and g.
    ASSERT_EQ(bumps.size(), 5u);
    EXPECT_EQ(bumps[2].fixed, "{'version': '19.0.1.0.0', 'name': 'cached'}");

    // saas targets keep their minor number.
    bumps = collect_version_bumps(settings, {s.root / "e_at_target"}, 19, 2, cache);
    // For 19.0 this module needed nothing, but 19.0 is below 19.2, so now it is bumped. Only the
    // release part changes; the module's own 1.0.0 stays.
    ASSERT_EQ(bumps.size(), 1u);
    EXPECT_EQ(bumps[0].fixed, "{'version': '19.2.1.0.0'}");
}


// The readable versions equal the target, so no bump adds to the counts, and each broken module
// has exactly one change: the error that keeps it from loading. `fine` has the same manifest as
// `py` and shows that the manifest is not what counts against it.
TEST(UpgradeReport, AModuleThatDoesNotLoadIsNeverReady) {
    vesk::test::TempTree t;
    const std::string manifest = "{'name': 'M', 'version': '17.0.1.0.0'}\n";
    t.write("py/__manifest__.py", manifest);
    t.write("py/__init__.py", "from . import models\n");
    t.write("py/models.py", "def f(:\n");
    t.write("xml/__manifest__.py", "{'name': 'M', 'version': '17.0.1.0.0', 'data': ['views/v.xml']}\n");
    t.write("xml/__init__.py", "");
    t.write("xml/views/v.xml", "<odoo><record id=\"a\"></odoo>\n");
    t.write("manifest/__manifest__.py", "{'name': make_name()}\n");
    t.write("manifest/__init__.py", "");
    t.write("fine/__manifest__.py", manifest);
    t.write("fine/__init__.py", "");
    Settings s;
    UpgradeReport report = build_upgrade_report(s, {t.root()}, 17, 0);
    ASSERT_EQ(report.modules.size(), 4u);
    // Keyed by folder, because several manifests give the same name `M`. The pointers lead into
    // `report.modules`, which must not change while they are used.
    std::map<std::string, const ModuleReport*> by_name;
    for (const ModuleReport& m : report.modules) by_name[sfs::path(m.path).filename().string()] = &m;
    const std::pair<const char*, const char*> broken[] = {{"py", "E0001"}, {"xml", "XML001"}, {"manifest", "MOD001"}};
    for (const auto& [dir, code] : broken) {
        const ModuleReport& m = *by_name.at(dir);
        ASSERT_EQ(m.rules.size(), 1u) << dir << ": " << m.rules.back().code;
        EXPECT_EQ(m.rules[0].code, code);
        EXPECT_EQ(m.rules[0].since, "17.0");
        // A load error has no automatic fix, so it counts as one change by hand. That is what
        // keeps the module out of the ready ones below.
        EXPECT_EQ(m.counts, (ChangeCounts{1, 0, 0, 1})) << dir;
    }
    EXPECT_EQ(by_name.at("fine")->counts.changes, 0u);
    EXPECT_NE(render_upgrade_text(report, false).find("4 modules checked for Odoo 17.0: 1 ready"), std::string::npos)
        << render_upgrade_text(report, false);
}

TEST(UpgradeReport, PythonHalfThroughTheDriver) {
    Settings s;
    const sfs::path root = sfs::path(VESK_TEST_DIR) / "fixtures" / "python_addons";
    UpgradeReport report = build_upgrade_report(s, {root}, 17, 0);
    ASSERT_EQ(report.modules.size(), 1u);
    const ModuleReport& m = report.modules[0];
    const RuleChanges* renamed = nullptr;
    for (const auto& r : m.rules)
        if (r.code == "U1790") renamed = &r;
    // Stops the test when the rule is absent, before the null pointer is read.
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->counts, (ChangeCounts{1, 1, 0, 0}));  // the migration script is not reported
    for (const auto& d : m.violations)
        if (d.code == "U1790") {
            // Reported paths use the platform's separator, while the test folder's path may hold
            // "/", so the expected path is converted before the two are compared.
            EXPECT_EQ(d.path, path_text((root / "chan" / "models" / "chan.py").make_preferred()));
            EXPECT_EQ(d.line, 9u);
        }
}

}  // namespace
}  // namespace vesk
