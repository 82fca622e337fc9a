// Fixes whose text would no longer parse are withheld: a deliberately broken
// rule, scripted per test, offers them.
#include <gtest/gtest.h>

#include <functional>

#include "checker/checker.hpp"
#include "fix/fix_loop.hpp"
#include "fix/verify.hpp"
#include "po/po_file.hpp"
#include "checker/contexts.hpp"
#include "settings/settings.hpp"
#include "scratch.hpp"
#include "scripted_edits.hpp"

namespace vesk {
namespace verify_fix_test {
namespace {

namespace sfs = std::filesystem;

using Script = std::function<void(const ModuleRuleContext&, std::vector<Diagnostic>&)>;
// The descriptor below is built from the address of a plain function, which cannot capture a
// test's locals. Each test therefore puts its lambda here, and broken_rule forwards to it.
Script broken_script;

void broken_rule(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) { broken_script(ctx, out); }

// Carries the code TST001, but scripts also report TST002: the code of a finding comes from the
// call to finding().
const RuleDescriptor BROKEN{RuleKind::Module, ModuleCheck(&broken_rule), nullptr, "TST001", "broken-fix", "", "",
                            std::nullopt, std::nullopt};

// path is the file the finding is reported on; an edit can target another file through the fourth
// argument of edit().
Diagnostic finding(const sfs::path& path, std::string code, std::vector<Edit> edits, bool safe = true) {
    Diagnostic d{path_text(path), code, "broken-fix", code + " finding", std::nullopt, 1, 1};
    d.fix = Fix{"Fix " + code, std::move(edits), safe};
    return d;
}

// Holds a scratch module m with a manifest and an empty __init__.py. A test writes its files and
// sets broken_script first, then calls run(), which passes BROKEN as the only rule.
struct Fixture {
    Scratch dir;
    SourceCache cache;
    Fixture() {
        dir.write("m/__manifest__.py", "{'name': 'M'}\n");
        dir.write("m/__init__.py", "");
    }
    // The scripts capture locals by reference, so none may be left behind once the test, or one
    // round of its loop, has ended.
    ~Fixture() { broken_script = nullptr; }
    FixOutcome run() {
        Settings settings;
        std::vector<const RuleDescriptor*> rules{&BROKEN};
        return fix_files({dir / "m"}, rules, settings, true, cache);
    }
};

// A file's text before and after a fix, and whether the fix may stay.
struct Case {
    const char* name;
    const char* before;
    const char* after;
    bool kept;
};

// The name selects how the texts are checked; for "m/notes.txt" even a lone "(" may stay. The
// verdict depends on both texts: one that did not parse before may stay unparsed, and an f-string
// that reuses its quote inside a replacement field is refused only when the old text parsed
// without such reuse.
TEST(VerifyFix, ParsersByKind) {
    const Case cases[] = {
        {"m/a.py", "x = 1\n", "x = (1\n", false},
        {"m/a.py", "x = (1\n", "x = ((1\n", true},  // did not parse before either
        {"m/a.py", "x = 1\n", "y = 1\n", true},
        {"m/__manifest__.py", "{'name': 'M'}\n", "{'name': 'M',, }\n", false},
        {"m/__manifest__.py", "{'name': 'M'}\n", "{'name': f(1)}\n", false},  // Python, but no literal
        {"m/v.xml", "<a b=\"1\"/>", "<a b=\"1\" b=\"2\"/>", false},
        {"m/v.xml", "<a b=\"a&amp;b\"/>", "<a b=\"a&b\"/>", false},
        {"m/v.xml", "<a b=\"1\"/>", "<a b=\"2\"/>", true},
        {"m/i18n/fr.po", "msgid \"a\"\nmsgstr \"b\"\n", "msgid \"a\"b\"\nmsgstr \"b\"\n", false},
        {"m/i18n/fr.po", "msgid \"a\"\r\nmsgstr \"b\"\r\n", "msgid \"a\"\nmsgstr \"c\"\n", true},
        // Python before 3.12 ends an f-string at its quote, even in a replacement field.
        {"m/a.py", "f\"{f'{x}'}\"\n", "f\"{f'{x[\"a\"]}'}\"\n", false},
        {"m/a.py", "f\"{f'{x}'}\"\n", "f\"{f'{x[\\'a\\']}'}\"\n", false},
        {"m/a.py", "f\"{x}\"\n", "f\"{x['a']}\"\n", true},
        {"m/a.py", "f\"{x[\"a\"]}\"\n", "f\"{x[\"b\"]}\"\n", true},  // 3.12 code already
        // msgfmt refuses a pair defined twice, whatever the flags.
        {"m/i18n/m.pot", "msgid \"a\"\nmsgstr \"\"\n",
         "msgid \"a\"\nmsgstr \"\"\n\n#, python-format\nmsgid \"a\"\nmsgstr \"\"\n", false},
        {"m/i18n/m.pot", "msgid \"a\"\nmsgstr \"\"\n",
         "msgid \"a\"\nmsgstr \"\"\n\nmsgctxt \"c\"\nmsgid \"a\"\nmsgstr \"\"\n", true},
        {"m/i18n/m.pot", "msgid \"a\"\nmsgstr \"\"\n\n#~ msgid \"a\"\n#~ msgstr \"\"\n",
         "msgid \"a\"\nmsgstr \"b\"\n\n#~ msgid \"a\"\n#~ msgstr \"\"\n", true},
        {"m/static/src/a.js", "let a = 1;\n", "let a = (1;\n", false},
        {"m/notes.txt", "a", "(", true},
    };
    for (const auto& c : cases) EXPECT_EQ(keeps_parsing(c.name, c.before, c.after), c.kept) << c.name << ": " << c.after;
}

TEST(VerifyFix, BrokenFixIsWithheldAndOthersApply) {
    Fixture f;
    auto py = f.dir.write("m/a.py", "x = 1\n");
    broken_script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
        std::string t = text(ctx, "a.py");
        // Offset 4 is just before the 1, which gives "x = (1". As the fix is withheld, the text
        // never gains its "(", so the finding is offered whenever the rule runs and is still there
        // at the end.
        if (t.find('(') == std::string::npos) out.push_back(finding(py, "TST001", {edit("(", 4, 4)}));
        // Replacing the x turns this condition off, so TST002 leaves no finding behind.
        if (t[0] == 'x') out.push_back(finding(py, "TST002", {edit("y", 0, 1)}));
    };
    auto outcome = f.run();
    EXPECT_EQ(outcome.fixed, 1u);
    ASSERT_EQ(outcome.withheld.size(), 1u);
    EXPECT_EQ(outcome.withheld[0].code, "TST001");
    EXPECT_EQ(outcome.withheld[0].path, path_text(py));
    EXPECT_EQ(withheld_warnings(outcome),
              "warning: fix for TST001 in " + path_text(py) + " withheld: it would leave the file unparsable\n");
    ASSERT_EQ(outcome.changes.size(), 1u);
    EXPECT_EQ(outcome.changes[0].fixed, "y = 1\n");
    EXPECT_EQ(codes(outcome.diagnostics), std::vector<std::string>{"TST001"});
}

TEST(VerifyFix, WholeTextRewritesAreVerifiedAsTheyStand) {
    // A rewrite of a whole file (as the catalogue formatter offers) is
    // stored without a copy when it keeps the level of the text, and stays
    // whole in its finding when it is withheld.
    const Case cases[] = {
        {"m/i18n/fr.po", "msgid \"a\"\nmsgstr \"b\"\n", "msgid \"a\"\nmsgstr \"c\"\n", true},
        {"m/i18n/fr.po", "msgid \"a\"\nmsgstr \"b\"\n", "msgid \"a\"b\"\nmsgstr \"c\"\n", false},
        {"m/i18n/fr.po", "msgid \"a\"\nmsgstr \"b\"\n", "msgid \"a\"\nmsgstr \"b\"\n\nmsgid \"a\"\nmsgstr \"c\"\n", false},
        {"m/i18n/fr.po", "msgid \"a\"b\"\nmsgstr \"b\"\n", "msgid \"a\"c\"\nmsgstr \"\"\n", true},  // did not parse before
        {"m/i18n/fr.po", "msgid \"a\"\r\nmsgstr \"b\"\r\n", "msgid \"a\"\nmsgstr \"c\"\n", true},
        {"m/a.py", "f\"{f'{x}'}\"\n", "f\"{f'{x[\"a\"]}'}\"\n", false},  // parses only from 3.12 on
        {"m/a.py", "x = 1\n", "y = 2\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.after);
        Fixture f;
        auto target = f.dir.write(c.name, c.before);
        // Table names start at the scratch root, while text() is given paths inside the module:
        // "m/i18n/fr.po" becomes "i18n/fr.po".
        const std::string rel = sfs::path(c.name).lexically_relative("m").generic_string();
        broken_script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
            std::string t = text(ctx, rel);
            // Ends the findings once the rewrite is in, so a kept fix leaves no diagnostic. With a
            // withheld one the text never becomes c.after, and the finding stays.
            if (t == c.after) return;
            // Catalogues are fixed on normalised line ends.
            const auto size = rel.ends_with(".po") ? po::normalize_newlines(t).size() : t.size();
            // The edit must end where the normalised text ends. The first catalogue row with
            // "\r\n" has 23 characters in the table but 21 with bare "\n", so the raw size would
            // point past the end.
            out.push_back(finding(target, "TST001", {edit(c.after, 0, size)}));
        };
        auto outcome = f.run();
        EXPECT_EQ(outcome.fixed, c.kept ? 1u : 0u);
        EXPECT_EQ(outcome.withheld.size(), c.kept ? 0u : 1u);
        if (c.kept) {
            ASSERT_EQ(outcome.changes.size(), 1u);
            EXPECT_EQ(outcome.changes[0].original, c.before);  // as read, line ends and all
            EXPECT_EQ(outcome.changes[0].fixed, c.after);
            EXPECT_TRUE(outcome.diagnostics.empty());
        } else {
            EXPECT_TRUE(outcome.changes.empty());
            ASSERT_EQ(outcome.diagnostics.size(), 1u);
            ASSERT_TRUE(outcome.diagnostics[0].fix);
            ASSERT_EQ(outcome.diagnostics[0].fix->edits.size(), 1u);
            EXPECT_EQ(outcome.diagnostics[0].fix->edits[0].new_text, c.after);
        }
    }
}

TEST(VerifyFix, FixesThatBreakOnlyTogetherKeepTheFirst) {
    // The second fix is deferred: gone when its finding goes, withheld when
    // it is offered again and now breaks the text alone.
    for (bool offered_again : {false, true}) {
        SCOPED_TRACE(offered_again ? "offered again" : "finding gone");
        Fixture f;
        auto xml = f.dir.write("m/v.xml", "<a/>");
        broken_script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
            std::string t = text(ctx, "v.xml");
            // Both edits insert at offset 2, right after "<a". Either one alone parses, but
            // together they define b twice, which XML forbids.
            if (t == "<a/>") out.push_back(finding(xml, "TST001", {edit(" b=\"1\"", 2, 2)}));
            // In the second round this finding outlives the first fix. On <a b="1"/> the same
            // insertion doubles b by itself, so it is withheld and its finding remains.
            if (t == "<a/>" || offered_again) out.push_back(finding(xml, "TST002", {edit(" b=\"2\"", 2, 2)}));
        };
        auto outcome = f.run();
        EXPECT_EQ(outcome.fixed, 1u);
        ASSERT_EQ(outcome.withheld.size(), offered_again ? 1u : 0u);
        if (offered_again) EXPECT_EQ(outcome.withheld[0].code, "TST002");
        ASSERT_EQ(outcome.changes.size(), 1u);
        EXPECT_EQ(outcome.changes[0].fixed, "<a b=\"1\"/>");
        EXPECT_EQ(codes(outcome.diagnostics), offered_again ? std::vector<std::string>{"TST002"} : std::vector<std::string>{});
    }
}

TEST(VerifyFix, CatalogueEntriesAddedTwiceKeepTheFirst) {
    // Two catalogues add the same msgid with other flags to their template:
    // the template defines it once, and nothing is withheld.
    Fixture f;
    const std::string head = "msgid \"\"\nmsgstr \"\"\n";
    auto pot = f.dir.write("m/i18n/m.pot", head);
    auto de = f.dir.write("m/i18n/de.po", "");
    auto fr = f.dir.write("m/i18n/fr.po", "");
    broken_script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
        std::string t = text(ctx, "i18n/m.pot");
        // Once either entry is in the template both findings vanish, which is why the second fix
        // ends up neither counted as fixed nor withheld.
        if (t.find("msgid \"a\"") != std::string::npos) return;
        // The finding belongs to de.po, but the edit goes to the end of the template. The entry
        // from fr.po lands at the same offset with a different text because of its flag line, so
        // the two are not identical edits.
        out.push_back(finding(de, "TST001", {edit("\nmsgid \"a\"\nmsgstr \"\"\n", t.size(), t.size(), pot)}));
        out.push_back(
            finding(fr, "TST001", {edit("\n#, python-format\nmsgid \"a\"\nmsgstr \"\"\n", t.size(), t.size(), pot)}));
    };
    auto outcome = f.run();
    EXPECT_EQ(outcome.fixed, 1u);
    EXPECT_TRUE(outcome.withheld.empty());
    ASSERT_EQ(outcome.changes.size(), 1u);
    // The entry without the flag line wins, as its finding was reported first.
    EXPECT_EQ(outcome.changes[0].fixed, head + "\nmsgid \"a\"\nmsgstr \"\"\n");
    EXPECT_TRUE(outcome.diagnostics.empty());
}

TEST(VerifyFix, AFixAcrossFilesIsWithheldWhole) {
    Fixture f;
    auto py = f.dir.write("m/a.py", "x = 1\n");
    auto xml = f.dir.write("m/v.xml", "<a>&amp;</a>");
    broken_script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
        // A change to a.py alone would end the finding here, so the TST001 expected at the end
        // also shows that this half was not applied.
        if (text(ctx, "a.py")[0] != 'x') return;
        // Characters 3 up to 8 of v.xml are "&amp;"; replacing them leaves a bare "&", which is
        // not well-formed. The edit to a.py would parse by itself, yet it is dropped with the
        // other.
        out.push_back(finding(py, "TST001", {edit("y", 0, 1), edit("&", 3, 8, xml)}));
    };
    auto outcome = f.run();
    EXPECT_EQ(outcome.fixed, 0u);
    ASSERT_EQ(outcome.withheld.size(), 1u);
    // The entry names the file that would stop parsing, not the one the finding is reported on.
    EXPECT_EQ(outcome.withheld[0].path, path_text(xml));
    EXPECT_TRUE(outcome.changes.empty());
    EXPECT_EQ(codes(outcome.diagnostics), std::vector<std::string>{"TST001"});
}

TEST(VerifyFix, AWithheldFixIsNotTriedAgain) {
    // The rule offers the broken fix again at new offsets after each change.
    Fixture f;
    auto py = f.dir.write("m/a.py", "a = 1\n");
    broken_script = [&](const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
        std::string t = text(ctx, "a.py");
        // Inserts just before the final "\n", so the offset moves with the text: 5 in "a = 1\n", 9
        // in "aaaaa = 1\n".
        out.push_back(finding(py, "TST001", {edit("(", t.size() - 1, t.size() - 1)}));
        auto name = t.find(' ');
        // Each fix makes the name one letter longer. The space moves from 1 to 5 in four changes;
        // then the condition fails and this finding stops.
        if (name < 5) out.push_back(finding(py, "TST002", {edit(std::string(name + 1, 'a'), 0, name)}));
    };
    auto outcome = f.run();
    // One entry, although the script offers the broken fix for each of those texts.
    EXPECT_EQ(outcome.withheld.size(), 1u);
    ASSERT_EQ(outcome.changes.size(), 1u);
    EXPECT_EQ(outcome.changes[0].fixed, "aaaaa = 1\n");
}

}  // namespace
}  // namespace verify_fix_test
}  // namespace vesk
