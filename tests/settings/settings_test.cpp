/*
 * Checks how settings are put together and then used. load_settings finds a configuration file or
 * is given one, merges it with the overrides of the command line, and returns either Settings or
 * one error text; other functions then tell which rules are on, which paths are excluded and which
 * manifest default applies. The loading tests write files into a TempDir and go through load_ok or
 * load_error, while the selection tests fill a Settings by hand. Several tests rewrite or add
 * files between two loads, so their steps must keep their order. InFolder changes the working
 * folder of the whole process, which affects each load made until its scope ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "settings/settings.hpp"

using namespace vesk;
using ::testing::HasSubstr;
namespace sfs = std::filesystem;

namespace settings_test {
namespace {

// Owns one fresh folder and removes it at the end of the scope. write and dir return the full
// path, ready to be passed on as the first path or the configuration.
struct TempDir {
    sfs::path root;
    TempDir() {
        std::random_device rd;
        root = sfs::temp_directory_path() / ("vesk-settings-" + std::to_string(rd()) + std::to_string(rd()));
        sfs::create_directories(root);
        // Expected paths and error texts are built from root, so its links are resolved before
        // anything is derived from it.
        root = sfs::canonical(root);
    }
    ~TempDir() {
        std::error_code ec;
        sfs::remove_all(root, ec);
    }
    sfs::path write(const std::string& rel, std::string_view text) {
        auto path = root / rel;
        sfs::create_directories(path.parent_path());
        // Binary mode keeps the bytes exactly as given, which the tests with invalid UTF-8 need.
        // An existing file is replaced. The stream is a temporary, so the file is written and
        // closed at the end of this statement, before a load can read it.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    sfs::path dir(const std::string& rel) {
        sfs::create_directories(root / rel);
        return root / rel;
    }
};

// Runs a block with the working folder changed, restoring it afterwards.
struct InFolder {
    // Initialised before the constructor body runs, so it holds the old folder. Declare an
    // InFolder after the TempDir it enters: destruction runs in reverse, so the process leaves the
    // folder before it is removed.
    sfs::path saved = sfs::current_path();
    explicit InFolder(const sfs::path& dir) { sfs::current_path(dir); }
    ~InFolder() { sfs::current_path(saved); }
};

// Reports an error as a non-fatal failure, because the fatal assertions of GoogleTest work only in
// functions that return void. The test then goes on with default Settings, so later mismatches may
// only follow from the first.
Settings load_ok(const sfs::path& first, std::optional<sfs::path> config = std::nullopt, SettingsOverrides o = {}) {
    auto r = load_settings(first, config, std::move(o));
    if (auto* e = std::get_if<std::string>(&r)) {
        ADD_FAILURE() << "unexpected error: " << *e;
        return Settings{};
    }
    return std::get<Settings>(std::move(r));
}

std::string load_error(const sfs::path& first, std::optional<sfs::path> config = std::nullopt,
                       SettingsOverrides o = {}) {
    auto r = load_settings(first, config, std::move(o));
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    // Returned when loading succeeds, so that a comparison with the expected error fails with a
    // readable text.
    return "<no error>";
}

// Gives a version by its classifier but has no [tool.vesk] table, so it is not a configuration by
// itself. It ends with a newline so that a test can append further tables.
const std::string PY_18 = "[project]\nclassifiers = [\"Framework :: Odoo :: 18.0\"]\n";

std::vector<std::string_view> codes(const std::vector<const RuleDescriptor*>& rules) {
    std::vector<std::string_view> out;
    for (auto* r : rules) out.push_back(r->code);
    return out;
}

}  // namespace

// --- Rule selection -------------------------------------------------------------

TEST(Selection, AllLeavesOutTheOptInRules) {
    // "ALL" covers every rule but three that must be asked for: 247 - 3 = 244. A new rule changes
    // the counts in this test.
    ASSERT_EQ(RULES.size(), 247u);
    for (const char* all : {"ALL", "all", "All"}) {
        Settings s;
        s.select = {all};
        auto enabled = enabled_rules(s);
        EXPECT_EQ(enabled.size(), 244u) << all;
        for (auto* r : enabled) EXPECT_FALSE(r->code == "MOD008" || r->code == "ODOO012" || r->code == "U1923");
    }
    Settings s;
    // Naming an opt-in rule beside "ALL" adds just that one, 244 + 1 = 245. It was named last but
    // must still stand at its place in RULES, since the result follows that table and not the
    // order of the selectors.
    s.select = {"ALL", "MOD008"};
    auto enabled = enabled_rules(s);
    EXPECT_EQ(enabled.size(), 245u);
    EXPECT_TRUE(std::is_sorted(enabled.begin(), enabled.end(),
                               [](auto* a, auto* b) { return RULES.index_of(*a) < RULES.index_of(*b); }));
}

TEST(Selection, SelectorForms) {
    const auto& c8101 = rule_by_code("C8101");
    struct Case {
        const char* selector;
        const char* code;
        bool expected;
    };
    // A selector is a whole code, the start of a code, a whole name or "ALL", in upper or lower
    // case. "C81" begins "C8101" and selects it; "C8101x" is longer than the code and does not.
    // Spaces are not trimmed. Opt-in rules are held back from "ALL" alone, so the prefix "U19"
    // reaches U1923.
    const Case cases[] = {
        {"c8101", "C8101", true},
        {"MANIFEST-REQUIRED-AUTHOR", "C8101", true},
        {"manifest", "C8101", false},  // names have no prefix matching
        {"C81", "C8101", true},
        {"C8109", "C8101", false},  // as long as the code, but different
        {"", "C8101", false},
        {"all ", "C8101", false},
        {"MOD", "MOD008", true},
        {"U19", "U1923", true},
        {"ALL", "U1923", false},
        {"ODOO012", "ODOO012", true},
        {"C8101x", "C8101", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(selector_matches(c.selector, rule_by_code(c.code)), c.expected) << c.selector << " / " << c.code;
    EXPECT_TRUE(selector_matches(c8101.name, c8101));
}

TEST(Selection, SelectAndIgnore) {
    Settings s;
    s.select = {"C"};
    s.ignore = {"C8101"};
    auto enabled = enabled_rules(s);
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(enabled.empty());
    for (auto* r : enabled) {
        EXPECT_EQ(r->code[0], 'C');
        EXPECT_NE(r->code, "C8101");
    }
    // Counted from the table, so new rules starting with "C" need no change here. The one missing
    // from the result is the ignored C8101.
    std::size_t all_c = 0;
    for (const auto& r : RULES) all_c += r.code[0] == 'C';
    EXPECT_EQ(enabled.size(), all_c - 1);
    // The question about a single rule must agree with the list from enabled_rules.
    EXPECT_FALSE(rule_enabled(s, rule_by_code("C8101")));
    EXPECT_TRUE(rule_enabled(s, rule_by_code("C8102")));

    // A selector that matches no rule gives an empty selection and not an error. An empty list
    // means no rules as well; it does not fall back to "ALL".
    s.select = {"nothing-at-all"};
    EXPECT_TRUE(enabled_rules(s).empty());
    s.select = {};
    EXPECT_TRUE(enabled_rules(s).empty());
}

// --- Loading ----------------------------------------------------------------------

TEST(LoadSettings, NoConfigurationAnywhere) {
    // The search climbs from the first path, so this test assumes that no folder above the
    // temporary one holds a configuration. What remains are the defaults: root ".", "ALL" and
    // version 17.0.
    TempDir t;
    auto s = load_ok(t.dir("a/b"));
    EXPECT_FALSE(s.config_path);
    EXPECT_EQ(s.project_root, sfs::path("."));
    EXPECT_EQ(s.select, (std::vector<std::string>{"ALL"}));
    EXPECT_TRUE(s.ignore.empty());
    EXPECT_EQ(s.target_version, (OdooVersion{17, 0}));
    EXPECT_FALSE(s.target_explicit);
    EXPECT_TRUE(s.warnings.empty());
    EXPECT_FALSE(s.series_override);
    EXPECT_FALSE(s.diagnostic_filter);
    EXPECT_FALSE(s.command_addons_paths);

    // A pyproject.toml without [tool.vesk] still supplies the version through its classifier, but
    // it becomes neither the configuration nor an explicit target.
    t.write("a/pyproject.toml", PY_18);
    auto classified = load_ok(t.root / "a/b");
    EXPECT_FALSE(classified.config_path);
    EXPECT_EQ(classified.target_version, (OdooVersion{18, 0}));
    EXPECT_FALSE(classified.target_explicit);
}

// The first load climbs from m through z, y and x to the root. Both pyproject.toml files on the
// way lack [tool.vesk], so they are passed over as configurations, though the one in x/y supplies
// version 18.0.
TEST(LoadSettings, DiscoveryPrecedence) {
    TempDir t;
    t.write("vesk.toml", "select = [\"C\"]\n");
    t.write("x/pyproject.toml", "[project]\nname = \"x\"\n");
    t.write("x/y/pyproject.toml", PY_18);
    t.write("x/y/z/m/__manifest__.py", "{}");
    // Searching from a file starts at its folder; the classifier comes from
    // the nearest pyproject.toml below the configuration.
    auto s = load_ok(t.root / "x/y/z/m/__manifest__.py");
    EXPECT_EQ(s.config_path, t.root / "vesk.toml");
    EXPECT_EQ(s.project_root, t.root);
    EXPECT_EQ(s.select, (std::vector<std::string>{"C"}));
    EXPECT_EQ(s.target_version, (OdooVersion{18, 0}));
    EXPECT_FALSE(s.target_explicit);
    EXPECT_EQ(s.config.classifier_version, "18.0");

    // A [tool.vesk] table nearer than the vesk.toml wins.
    t.write("x/pyproject.toml", "[tool.vesk]\nselect = [\"W\"]\n");
    auto nearer = load_ok(t.root / "x/y");
    EXPECT_EQ(nearer.config_path, t.root / "x/pyproject.toml");
    EXPECT_EQ(nearer.project_root, t.root / "x");
    EXPECT_EQ(nearer.select, (std::vector<std::string>{"W"}));
    // The configuration comes from x, but the version still comes from the classifier in x/y, the
    // folder where the search began.
    EXPECT_EQ(nearer.target_version, (OdooVersion{18, 0}));

    // In one folder vesk.toml wins over [tool.vesk].
    t.write("x/vesk.toml", "");
    auto same = load_ok(t.root / "x");
    EXPECT_EQ(same.config_path, t.root / "x/vesk.toml");
    EXPECT_EQ(same.select, (std::vector<std::string>{"ALL"}));  // empty file: every key absent
    EXPECT_EQ(same.project_root, t.root / "x");
}

TEST(LoadSettings, BrokenFilesOnTheWay) {
    TempDir t;
    t.write("vesk.toml", "select = [\"C\"]\n");
    t.write("a/pyproject.toml", "[project\n");
    // The valid vesk.toml one folder up does not help: the search stops at a pyproject.toml it
    // cannot parse, because that file might have held the nearer configuration.
    EXPECT_THAT(load_error(t.root / "a"), HasSubstr("invalid config in " + (t.root / "a/pyproject.toml").string() + ": "));
    // A vesk.toml beside the broken pyproject.toml makes it harmless.
    t.write("a/vesk.toml", "");
    EXPECT_EQ(load_ok(t.root / "a").config_path, t.root / "a/vesk.toml");

    // An invalid vesk.toml stops the search.
    t.write("b/vesk.toml", "bogus = 1\n");
    EXPECT_THAT(load_error(t.root / "b"),
                HasSubstr("invalid config in " + (t.root / "b/vesk.toml").string() + ": line 1, column 1: unknown field `bogus`"));

    // A pyproject.toml that cannot be read fails even beside a vesk.toml.
    t.write("c/vesk.toml", "");
    // The bytes 0xff and 0xfe never occur in UTF-8. This is a failure to read, which counts even
    // where a mere syntax error would be harmless, and its message starts with "cannot read"
    // instead of "invalid config in".
    t.write("c/pyproject.toml", "name = \"\xff\xfe\"\n");
    EXPECT_EQ(load_error(t.root / "c"),
              "cannot read " + (t.root / "c/pyproject.toml").string() + ": stream did not contain valid UTF-8");

    // Bad classifiers break the view: an invalid configuration.
    t.write("d/pyproject.toml", "[project]\nclassifiers = [1]\n");
    EXPECT_THAT(load_error(t.root / "d"), HasSubstr("invalid config in"));
    EXPECT_THAT(load_error(t.root / "d"), HasSubstr("invalid type: integer `1`, expected a string"));
}

TEST(LoadSettings, BadInputGivesOneClearError) {
    TempDir t;
    struct Case {
        std::string name;
        std::string text;
        std::string expected;
    };
    // 100000 inline tables opened and never closed. A parser that recursed without a limit would
    // run out of stack, so the depth limit has to stop it first.
    std::string deep = "x = ";
    for (int i = 0; i < 100000; ++i) deep += "{a=";
    // 17 << 20 is 17825792 bytes, more than the 16777216 of 16 MiB, so the size limit applies
    // although the TOML itself is well formed.
    std::string huge = "select = [\"" + std::string(17u << 20, 'a') + "\"]\n";
    // In the utf8.toml row, 0xc3 opens a two-byte character but 0x28 cannot continue one.
    const Case cases[] = {
        {"syntax.toml", "select = [\n", "invalid config in "},
        {"utf8.toml", "select = [\"\xc3\x28\"]\n", "cannot read "},
        {"deep.toml", deep, "levels deep"},
        {"huge.toml", huge, "the file is larger than 16 MiB"},
        {"dup.toml", "select = []\nselect = []\n", "duplicate key `select`"},
    };
    for (const auto& c : cases) {
        auto path = t.write(c.name, c.text);
        auto error = load_error(t.root, path);
        EXPECT_THAT(error, HasSubstr(c.expected)) << c.name;
        // Whatever the input holds, the error must stay on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.name;
    }
    // Only the start is compared; the reason after the colon is left open.
    EXPECT_THAT(load_error(t.root, t.root / "missing.toml"), HasSubstr("cannot read " + (t.root / "missing.toml").string() + ": "));
    EXPECT_THAT(load_error(t.root, t.dir("folder.toml")), HasSubstr("cannot read "));
}

TEST(LoadSettings, ConfigOption) {
    TempDir t;
    // Another name with a [tool] table is read as a pyproject file.
    auto custom = t.write("conf/custom.toml", "[project]\nclassifiers = [\"Framework :: Odoo :: 16.0\"]\n"
                                               "[tool.vesk]\nignore = [\"W\"]\n[tool.other]\nx = 1\n");
    // A given configuration switches the search off, so the first path need not exist. The folder
    // of the file becomes the project root.
    auto s = load_ok("/nonexistent", custom);
    EXPECT_EQ(s.config_path, custom);
    EXPECT_EQ(s.project_root, t.root / "conf");
    EXPECT_EQ(s.ignore, (std::vector<std::string>{"W"}));
    EXPECT_EQ(s.target_version, (OdooVersion{16, 0}));
    EXPECT_FALSE(s.target_explicit);

    // A plain file takes the classifiers of the pyproject.toml beside it.
    auto plain = t.write("plain/settings.toml", "select = [\"C\"]\n");
    t.write("plain/pyproject.toml", PY_18);
    // The default is 17.0, so 18.0 shows that the neighbouring pyproject.toml was read even though
    // the configuration was named outright.
    EXPECT_EQ(load_ok(".", plain).target_version, (OdooVersion{18, 0}));

    // A pyproject.toml without [tool.vesk]: empty configuration, still the root.
    auto py = t.write("py/pyproject.toml", "[project]\nname = \"x\"\n");
    auto empty = load_ok(".", py);
    EXPECT_EQ(empty.config_path, py);
    EXPECT_EQ(empty.project_root, t.root / "py");
    EXPECT_EQ(empty.select, (std::vector<std::string>{"ALL"}));

    // A bare file name: the empty project root, the name as given.
    t.write("bare/vesk.toml", "addons-path = [\"addons\"]\n");
    // The bare name is looked up in the working folder, so that has to change first. "vesk.toml"
    // has an empty parent path, and joining "addons" to it leaves "addons", not "./addons".
    InFolder in(t.root / "bare");
    auto bare = load_ok(".", sfs::path("vesk.toml"));
    EXPECT_EQ(bare.config_path, sfs::path("vesk.toml"));
    EXPECT_EQ(bare.project_root, sfs::path(""));
    EXPECT_EQ(bare.addons_paths, (std::vector<sfs::path>{"addons"}));
}

TEST(LoadSettings, MissingFirstPathSearchesOnlyTheWorkingFolder) {
    TempDir t;
    // Stands as a decoy in the parent folder: if the search climbed from the working folder, the
    // first load would find it.
    t.write("vesk.toml", "select = [\"C\"]\n");
    t.dir("child");
    {
        InFolder in(t.root / "child");
        auto s = load_ok("does-not-exist");
        EXPECT_FALSE(s.config_path);
    }
    t.write("child/vesk.toml", "");
    InFolder in(t.root / "child");
    auto s = load_ok("does-not-exist");
    // The path found is relative, as the search started from the working folder and not from an
    // absolute path.
    EXPECT_EQ(s.config_path, sfs::path("vesk.toml"));
}

TEST(LoadSettings, TargetVersionPrecedence) {
    TempDir t;
    // Three sources compete: the command line beats target-version in the file, which beats the
    // classifier. The first two make the target explicit and a classifier does not. "saas~17.2" is
    // read as 17.2.
    t.write("pyproject.toml", PY_18 + "[tool.vesk]\ntarget-version = \"saas~17.2\"\n");
    auto from_file = load_ok(t.root);
    EXPECT_EQ(from_file.target_version, (OdooVersion{17, 2}));
    EXPECT_TRUE(from_file.target_explicit);

    SettingsOverrides o;
    o.odoo_version = "16.0";
    auto from_cli = load_ok(t.root, std::nullopt, o);
    EXPECT_EQ(from_cli.target_version, (OdooVersion{16, 0}));
    EXPECT_TRUE(from_cli.target_explicit);

    t.write("bad/vesk.toml", "target-version = \"banana\"\n");
    // The message is the parser's own, without "invalid config in". Taking it from
    // OdooVersion::parse keeps this test valid when the wording changes.
    auto expected = std::get<std::string>(OdooVersion::parse("banana"));
    EXPECT_EQ(load_error(t.root / "bad"), expected);

    // A classifier version is taken as text and parsed like the others.
    TempDir u;
    u.write("pyproject.toml", "[project]\nclassifiers = [\"Framework :: Odoo :: 70000.0\"]\n");
    EXPECT_EQ(load_error(u.root), std::get<std::string>(OdooVersion::parse("70000.0")));
}

TEST(LoadSettings, SelectionOverridesAndWarnings) {
    TempDir t;
    t.write("vesk.toml", "select = [\"C81\", \"nothing\"]\nignore = [\"nothing\", \"W\"]\n"
                         "[per-file-ignores]\n\"tests/*\" = [\"bogus\", \"ALL\"]\n");
    auto s = load_ok(t.root);
    // Warnings follow select, then ignore, then per-file-ignores, with one for each place an
    // unknown selector stands, so 'nothing' appears twice. They do not stop the load.
    EXPECT_EQ(s.warnings, (std::vector<std::string>{"'nothing' does not match any rule vesk implements",
                                                    "'nothing' does not match any rule vesk implements",
                                                    "'bogus' does not match any rule vesk implements"}));
    // The two overrides work differently: select replaces the list of the file, while ignore is
    // appended to it.
    SettingsOverrides o;
    o.select = std::vector<std::string>{"E"};
    o.ignore = {"E8102"};
    auto over = load_ok(t.root, std::nullopt, o);
    EXPECT_EQ(over.select, (std::vector<std::string>{"E"}));
    EXPECT_EQ(over.ignore, (std::vector<std::string>{"nothing", "W", "E8102"}));

    SettingsOverrides none;
    // A list that is present but empty differs from one that was not given: it replaces the file's
    // selection and leaves no rule selected.
    none.select = std::vector<std::string>{};
    EXPECT_TRUE(load_ok(t.root, std::nullopt, none).select.empty());
}

TEST(LoadSettings, GlobErrors) {
    TempDir t;
    // One bad pattern fails the whole load, even beside a good one. The message names the pattern
    // but not the file.
    t.write("vesk.toml", "exclude = [\"ok/*\", \"[abc\"]\n");
    EXPECT_EQ(load_error(t.root), "invalid glob '[abc': unclosed character class; missing ']'");
    // The keys of per-file-ignores are globs too. This load starts in p and stops at its
    // vesk.toml, so the broken file above is not reached.
    t.write("p/vesk.toml", "[per-file-ignores]\n\"{a,b\" = [\"ALL\"]\n");
    EXPECT_EQ(load_error(t.root / "p"), "invalid glob '{a,b': unclosed alternate group; missing '}'");
}

TEST(LoadSettings, PathsAndPerFileIgnores) {
    TempDir t;
    t.dir("repos/one");
    t.dir("repos/two");
    t.write("vesk.toml", "addons-path = [\"repos/*\", \"odoo/addons\"]\nexclude = [\"build/*\", \"*.min.js\"]\n"
                         "[per-file-ignores]\n\"**/tests/*\" = [\"W8106\"]\n\"migrations\" = [\"ALL\"]\n");
    SettingsOverrides o;
    o.force_exclude = true;
    auto s = load_ok(t.root, std::nullopt, o);
    EXPECT_TRUE(s.force_exclude);
    EXPECT_EQ(s.addons_paths,
              (std::vector<sfs::path>{t.root / "repos/one", t.root / "repos/two", t.root / "odoo/addons"}));
    ASSERT_EQ(s.exclude.size(), 2u);
    EXPECT_TRUE(is_excluded(s, t.root / "build/x/y.py"));
    EXPECT_TRUE(is_excluded(s, t.root / "m/static/lib/a.min.js"));
    EXPECT_FALSE(is_excluded(s, t.root / "m/build/y.py"));

    const auto& w8106 = rule_by_code("W8106");
    const auto& w8107 = rule_by_code("W8107");
    EXPECT_TRUE(is_ignored_for_path(s, t.root / "m/tests/test_a.py", w8106));
    EXPECT_TRUE(is_ignored_for_path(s, "./tests/test_a.py", w8106));
    EXPECT_FALSE(is_ignored_for_path(s, t.root / "m/tests/test_a.py", w8107));
    EXPECT_TRUE(is_ignored_for_path(s, t.root / "m/migrations", w8107));
    // As in a selection, "ALL" does not reach an opt-in rule such as MOD008.
    EXPECT_FALSE(is_ignored_for_path(s, t.root / "m/migrations", rule_by_code("MOD008")));

    SettingsOverrides cli;
    cli.addons_path = std::vector<std::string>{"elsewhere"};
    // Entries of the command line are joined to the working folder ".", not to the project root as
    // those of the file are.
    EXPECT_EQ(load_ok(t.root, std::nullopt, cli).addons_paths, (std::vector<sfs::path>{"./elsewhere"}));
}

TEST(LoadSettings, RuleOptionsReachTheSettings) {
    TempDir t;
    t.write("pyproject.toml", "[tool.vesk.rules.no-search-all]\nbounded-models = [\"res.country\"]\n");
    auto s = load_ok(t.root);
    EXPECT_EQ(s.rules().no_search_all_bounded_models(), (StringList{"res.country"}));
    // A rule without a table in the file keeps its options unset.
    EXPECT_FALSE(s.config.rules.invalid_commit);
    // An empty array where a table belongs is refused and reported as a list of length 0.
    t.write("r/vesk.toml", "rules = []\n");
    EXPECT_THAT(load_error(t.root / "r"), HasSubstr("invalid length 0, expected struct RulesConfig with 26 elements"));
}

TEST(ManifestDefault, LookupOrder) {
    TempDir t;
    // The entry with the exact name is asked first, then the patterns ending in "*" from the
    // longest to the shortest, and an entry without the wanted key is passed over. Thus
    // "acme_special" has only a website and falls through to "acme_*". Only a final "*" is a
    // wildcard: "a*b" is an exact name, and "a*b*" covers names that begin with the literal text
    // "a*b".
    t.write("vesk.toml", R"(
[manifest-defaults."acme_*"]
author = "Acme Corp"
license = "LGPL-3"
[manifest-defaults."acme_hr_*"]
author = "Acme HR"
[manifest-defaults.acme_special]
website = "https://acme.example"
[manifest-defaults."*"]
author = "Anyone"
[manifest-defaults."a*b"]
author = "exact a*b"
[manifest-defaults."a*b*"]
author = "pattern a*b"
)");
    auto s = load_ok(t.root);
    auto author = [&](std::string_view module) -> std::string {
        auto* v = manifest_default(s, module, "author");
        return v && v->as_string() ? *v->as_string() : "<none>";
    };
    EXPECT_EQ(author("acme_hr_leave"), "Acme HR");
    EXPECT_EQ(author("acme_sale"), "Acme Corp");
    EXPECT_EQ(author("acme_special"), "Acme Corp");  // its exact entry lacks the key
    EXPECT_EQ(author("acme_"), "Acme Corp");
    EXPECT_EQ(author("sale_stock"), "Anyone");
    // Names are case-sensitive, so only the pattern "*" is left for this one.
    EXPECT_EQ(author("ACME_sale"), "Anyone");
    EXPECT_EQ(author("a*b"), "exact a*b");
    EXPECT_EQ(author("a*bc"), "pattern a*b");
    EXPECT_EQ(*manifest_default(s, "acme_hr_x", "license")->as_string(), "LGPL-3");  // a shorter pattern has it
    // Just "*" covers "sale", and it has no license, so the lookup ends with null.
    EXPECT_EQ(manifest_default(s, "sale", "license"), nullptr);

    Settings empty;
    EXPECT_EQ(manifest_default(empty, "acme", "author"), nullptr);
}

TEST(LoadSettings, CopiesAreIndependent) {
    TempDir t;
    t.write("vesk.toml", "exclude = [\"a/*\"]\n[rules.license-allowed]\nallowed = [\"MIT\"]\n");
    auto s = load_ok(t.root);
    s.diagnostic_filter = std::make_shared<const DiagnosticFilter>([](const Diagnostic&) { return true; });
    // The copy must own its lists and rule options: neither the added "X" nor the cleared exclude
    // list may show in s. The filter is the exception, as both objects point to the same one.
    Settings copy = s;
    copy.config.rules.license_allowed->allowed->push_back("X");
    copy.exclude.clear();
    EXPECT_EQ(s.rules().license_allowed_allowed(), (StringList{"MIT"}));
    EXPECT_EQ(s.exclude.size(), 1u);
    EXPECT_EQ(copy.diagnostic_filter, s.diagnostic_filter);
}

// An addons-path entry that gives no folder is kept as expanded and warned
// about once, as written; entries that reach a folder are not.
TEST(LoadSettings, AddonsPathEntriesThatGiveNoFolderAreWarnedAbout) {
    TempDir t;
    t.dir("repos/one");
    t.dir("odoo/addons");
    t.write("notes.txt", "x");
    auto warning = [](std::string_view entry) {
        return "addons-path entry `" + std::string(entry) +
               "` is not a folder; cross-module checks do not see it";
    };
    t.write("vesk.toml",
            "addons-path = [\"repos/*\", \"odoo/addons\", \"odoo/adons\", \"notes.txt\", \"nothing/*\", \"repos/x*\", "
            "\"odoo/adons\"]\nselect = [\"nope\"]\n");
    auto s = load_ok(t.root);
    // A plain entry is kept even when it is missing or is a file, but a glob without matches adds
    // no path. "odoo/adons" is written twice and so is kept twice and warned about twice.
    EXPECT_EQ(s.addons_paths, (std::vector<sfs::path>{t.root / "repos/one", t.root / "odoo/addons",
                                                      t.root / "odoo/adons", t.root / "notes.txt",
                                                      t.root / "odoo/adons"}));
    const std::vector<std::string> expected{warning("odoo/adons"), warning("notes.txt"), warning("nothing/*"),
                                            warning("repos/x*"), warning("odoo/adons")};
    EXPECT_EQ(s.addons_path_warnings, expected);
    // After the selectors' warnings.
    std::vector<std::string> all{"'nope' does not match any rule vesk implements"};
    all.insert(all.end(), expected.begin(), expected.end());
    EXPECT_EQ(s.warnings, all);

    // The command line's entries replace the file's and are taken from the
    // working folder.
    InFolder here(t.root / "repos");
    SettingsOverrides cli;
    // Taken from the folder repos, "one" exists but "odoo/addons" does not, although the project
    // root has such a folder. The warning proves which base is used, and the absolute entry works
    // from anywhere.
    cli.addons_path = std::vector<std::string>{"one", "odoo/addons", t.root.string() + "/odoo/addons"};
    auto over = load_ok(t.root, std::nullopt, cli);
    EXPECT_EQ(over.addons_path_warnings, (std::vector<std::string>{warning("odoo/addons")}));
    EXPECT_EQ(over.warnings, (std::vector<std::string>{"'nope' does not match any rule vesk implements",
                                                       warning("odoo/addons")}));
}

#ifndef _WIN32
TEST(LoadSettings, AnAddonsPathLinkToAFolderIsAFolder) {
    TempDir t;
    t.dir("real/addons");
    sfs::create_directory_symlink(t.root / "real/addons", t.root / "linked");
    // The target "gone" is never created, so this link leads nowhere. The folder check follows
    // links, and the warning shows the entry as written, not the target.
    sfs::create_symlink(t.root / "gone", t.root / "dangling");
    t.write("vesk.toml", "addons-path = [\"linked\", \"dangling\"]\n");
    EXPECT_EQ(load_ok(t.root).addons_path_warnings,
              (std::vector<std::string>{
                  "addons-path entry `dangling` is not a folder; cross-module checks do not see it"}));
}
#endif
}  // namespace settings_test
