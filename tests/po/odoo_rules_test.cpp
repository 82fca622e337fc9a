#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "index/module_index.hpp"
#include "linter/lint.hpp"
#include "po_test_util.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"

namespace vesk {
namespace {

using test::apply_fix;
using test::run_rule;
using test::TempDir;
using test::write_text;

const std::string HEADER = "#\nmsgid \"\"\nmsgstr \"\"\n\"Language: fr\\n\"\n\n";

TEST(PoOdooRules, TemplatePath) {
    TempDir dir;
    auto po = dir.path / "mod/i18n/xx.po";
    write_text(po, HEADER);
    EXPECT_FALSE(po::template_path(po));
    write_text(dir.path / "mod/i18n/mod.pot", HEADER);
    EXPECT_EQ(po::template_path(po), dir.path / "mod/i18n/mod.pot");
    EXPECT_FALSE(po::template_path(dir.path / "mod/i18n/mod.pot"));
    EXPECT_FALSE(po::template_path(dir.path / "mod/i18n/xx.PO"));
    EXPECT_FALSE(po::template_path(dir.path / "mod/i18n/.po"));
}

TEST(PoOdooRules, NotInPot) {
    TempDir dir;
    const auto pot = dir.path / "mod/i18n/mod.pot";
    const std::string pot_text = HEADER +
                                 "#: code:addons/mod/a.py:1\nmsgid \"Known\"\nmsgstr \"\"\n\n"
                                 "#~ msgid \"Gone\"\n#~ msgstr \"\"\n\n"
                                 "#: model:ir.model.fields,field_description:mod.field_old\nmsgid \"Label\"\nmsgstr \"\"\n";
    write_text(pot, pot_text);
    const auto po = dir.path / "mod/i18n/fr.po";
    const std::string text = HEADER +
                             "msgid \"Known\"\nmsgstr \"Connu\"\n\n"                   // in the template
                             "msgid \"Gone\"\nmsgstr \"Parti\"\n\n"                    // obsolete there: present
                             "msgctxt \"\"\nmsgid \"Known\"\nmsgstr \"Connu\"\n\n"     // empty context counts as none
                             "msgctxt \"c\"\nmsgid \"Known\"\nmsgstr \"Connu\"\n\n"    // another context
                             "msgid \"Untranslated\"\nmsgstr \"\"\n\n"                 // never reported
                             "#. module: mod\n#: code:addons/mod/b.py\n#: selection:x.y,z\n#: model_terms:ir.ui.view,arch_db:mod.v\n"
                             "#, fuzzy, python-format\nmsgid \"New %s\"\nmsgstr \"Nouveau %s\"\n\n"
                             "#: model:ir.model.fields,field_description:mod.field_old\nmsgid \"Old label\"\nmsgstr \"Vieux\"\n";
    auto d = run_rule(check_po_not_in_pot, po, text);
    ASSERT_EQ(d.size(), 3u);
    for (const auto& x : d) EXPECT_EQ(x.message, "Translation is ignored by Odoo: its msgid is not in mod.pot");
    // msgid_line counts the comment lines as the export writes them: the three
    // references of the second entry share one line.
    EXPECT_EQ(d[0].line, 16u);
    EXPECT_EQ(d[1].line, 26u);
    EXPECT_EQ(d[2].line, 32u);
    EXPECT_FALSE(d[0].fix);  // no reference to carry
    EXPECT_FALSE(d[2].fix);  // only an old label
    ASSERT_TRUE(d[1].fix);
    const Fix& fix = *d[1].fix;
    EXPECT_EQ(fix.title, "Add the msgid to mod.pot (check it is still used in the code)");
    EXPECT_FALSE(fix.safe);
    ASSERT_EQ(fix.edits.size(), 1u);
    EXPECT_EQ(fix.edits[0].path, pot);
    EXPECT_EQ(fix.edits[0].start, pot_text.size());
    EXPECT_EQ(fix.edits[0].new_text,
              "\n#. module: mod\n#: code:addons/mod/b.py:0 model_terms:ir.ui.view,arch_db:mod.v\n#, python-format\n"
              "msgid \"New %s\"\nmsgstr \"\"\n");

    // A template without a final line feed, and one held by the source cache.
    auto cached = [&](const std::filesystem::path& p) -> std::optional<std::string> {
        if (p == pot) return std::string("msgid \"\"\nmsgstr \"\"");
        return std::nullopt;
    };
    auto c = run_rule(check_po_not_in_pot, po, HEADER + "#: code:a.py:3\nmsgid \"X\"\nmsgstr \"Y\"\n", cached);
    ASSERT_EQ(c.size(), 1u);
    ASSERT_TRUE(c[0].fix);
    EXPECT_TRUE(c[0].fix->edits[0].new_text.starts_with("\n\n#: code:a.py:3\nmsgid \"X\""));

    // No template, a template that does not parse: nothing.
    EXPECT_TRUE(run_rule(check_po_not_in_pot, dir.path / "other/i18n/fr.po", text).empty());
    auto broken = [](const std::filesystem::path&) -> std::optional<std::string> { return std::string("stray\n"); };
    EXPECT_TRUE(run_rule(check_po_not_in_pot, po, text, broken).empty());
}

// The template is read once for all languages of a module, but an edited
// template (the fix loop adds entries to it) is read again.
TEST(PoOdooRules, NotInPotFollowsTemplateEdits) {
    TempDir dir;
    const auto po = dir.path / "mod/i18n/fr.po";
    const std::string text = HEADER + "#: code:a.py:3\nmsgid \"X\"\nmsgstr \"Y\"\n";
    std::string pot_text = HEADER;
    write_text(dir.path / "mod/i18n/mod.pot", "");  // the template must exist; its text comes from `source`
    auto source = [&](const std::filesystem::path& p) -> std::optional<std::string> {
        if (p == dir.path / "mod/i18n/mod.pot") return pot_text;
        return std::nullopt;
    };
    auto first = run_rule(check_po_not_in_pot, po, text, source);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0].fix);
    EXPECT_EQ(first[0].fix->edits[0].start, pot_text.size());
    EXPECT_EQ(run_rule(check_po_not_in_pot, dir.path / "mod/i18n/de.po", text, source).size(), 1u);
    pot_text += "msgid \"X\"\nmsgstr \"\"\n";
    EXPECT_TRUE(run_rule(check_po_not_in_pot, po, text, source).empty());
    pot_text = HEADER + "\n\nmsgid \"Z\"\nmsgstr \"\"\n";
    auto again = run_rule(check_po_not_in_pot, po, text, source);
    ASSERT_EQ(again.size(), 1u);
    ASSERT_TRUE(again[0].fix);
    EXPECT_EQ(again[0].fix->edits[0].start, pot_text.size());
}

// The entry a catalogue's fix adds to the template carries the format flags
// that every catalogue of the module gives its msgid: the first catalogue by
// name no longer decides, and the next regeneration agrees.
TEST(PoOdooRules, NotInPotTakesTheFormatFlagsOfEveryCatalogue) {
    struct Case {
        const char* de_flags;  // "" for none
        const char* fr_flags;
        const char* nl_flags;
        const char* expected;  // the flags line of the new entry, "" for none
    };
    const Case cases[] = {
        {"", "python-format", "", "#, python-format\n"},
        {"fuzzy", "", "python-format", "#, python-format\n"},
        {"no-python-format", "python-format", "", "#, python-format\n"},
        {"c-format", "python-brace-format", "python-format", "#, c-format, python-brace-format, python-format\n"},
        {"", "", "", ""},
    };
    auto entry = [](const char* flags, const char* translation) {
        return HEADER + "#: code:addons/mod/a.py:3\n" + (*flags ? std::string("#, ") + flags + "\n" : std::string()) +
               "msgid \"%s left\"\nmsgstr \"" + translation + "\"\n";
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_text(dir.path / "mod/i18n/mod.pot", HEADER);
        const std::string de = entry(c.de_flags, "%s übrig");
        write_text(dir.path / "mod/i18n/de.po", de);
        write_text(dir.path / "mod/i18n/fr.po", entry(c.fr_flags, "%s restant"));
        write_text(dir.path / "mod/i18n/nl.po", entry(c.nl_flags, ""));  // untranslated: its flags count too
        write_text(dir.path / "mod/i18n/es.pot", entry("c-format", ""));  // not a catalogue of the module
        auto d = run_rule(check_po_not_in_pot, dir.path / "mod/i18n/de.po", de);
        ASSERT_EQ(d.size(), 1u) << c.fr_flags;
        ASSERT_TRUE(d[0].fix);
        EXPECT_EQ(d[0].fix->edits[0].new_text,
                  std::string("\n#: code:addons/mod/a.py:3\n") + c.expected + "msgid \"%s left\"\nmsgstr \"\"\n")
            << c.de_flags << " / " << c.fr_flags << " / " << c.nl_flags;
    }
}

TEST(PoOdooRules, UnknownOccurrence) {
    TempDir dir;
    const auto po = dir.path / "mod/i18n/fr.po";
    const std::string text = HEADER +
                             "#: code:a.py:1 code:b.py\nmsgid \"A\"\nmsgstr \"\"\n\n"            // first code ref has a line
                             "#: code:a.pyc code:a.py\nmsgid \"B\"\nmsgstr \"\"\n\n"             // 10
                             "#: foo:bar:12 foo model:x.y,f:m.id selection:a.b,c\nmsgid \"C\"\nmsgstr \"\"\n";  // 14
    auto d = run_rule(check_po_unknown_occurrence, po, text);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].line, 11u);
    EXPECT_EQ(d[0].message,
              "Reference `code:a.pyc` has no line number; Odoo fails to read the file's code translations "
              "(ValueError). Use `code:a.pyc:0`");
    ASSERT_TRUE(d[0].fix);
    EXPECT_EQ(d[0].fix->title, "Add line number `:0`");
    EXPECT_TRUE(d[0].fix->safe);
    EXPECT_NE(apply_fix(text, *d[0].fix).find("#: code:a.pyc:0 code:a.py\n"), std::string::npos);
    EXPECT_EQ(d[1].message,
              "Odoo cannot read reference `foo:bar:12` and logs \"malformed po file: unknown occurrence\"");
    EXPECT_EQ(d[2].message, "Odoo cannot read reference `foo` and logs \"malformed po file: unknown occurrence\"");

    // The path inside a longer word does not count; the whole word further on does.
    auto inner = run_rule(check_po_unknown_occurrence, po, HEADER + "#: xcode:a.py code:a.py\nmsgid \"A\"\nmsgstr \"\"\n");
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_FALSE(inner[0].fix);
    ASSERT_TRUE(inner[1].fix);
    EXPECT_EQ(inner[1].fix->edits[0].start, HEADER.size() + std::string("#: xcode:a.py code:a.py").size());
    auto hidden = run_rule(check_po_unknown_occurrence, po, HEADER + "#: code:a.py\nmsgid \"A\"\nmsgstr \"\"\n",
                           [](const std::filesystem::path&) { return std::optional<std::string>(); });
    ASSERT_EQ(hidden.size(), 1u);

    // With a template, the .po file is left to the template.
    write_text(dir.path / "mod/i18n/mod.pot", HEADER);
    EXPECT_TRUE(run_rule(check_po_unknown_occurrence, po, text).empty());
    EXPECT_EQ(run_rule(check_po_unknown_occurrence, dir.path / "mod/i18n/mod.pot", text).size(), 3u);
}

TEST(PoOdooRules, FileName) {
    for (const char* name : {"nl.po", "nl_BE.po", "es_419.po", "sr@latin.po", "fil.po", "user@example.com", "nl-BE.pot"})
        EXPECT_TRUE(run_rule(check_po_file_name, std::string("m/i18n/") + name, "stray\n").empty()) << name;
    for (const char* name : {"nl-BE", "nl_be", "dutch", "NL"}) {
        for (const char* folder : {"i18n", "i18n_extra"}) {
            auto d = run_rule(check_po_file_name, std::string("m/") + folder + "/" + name + ".po", "stray\n");
            ASSERT_EQ(d.size(), 1u) << name;
            EXPECT_EQ(d[0].line, 1u);
            EXPECT_EQ(d[0].message, std::string("Odoo never loads `") + name +
                                        ".po`: name translation files after a language code, such as `nl.po` or "
                                        "`nl_BE.po`");
        }
        EXPECT_TRUE(run_rule(check_po_file_name, std::string("m/other/") + name + ".po", "").empty());
    }
}

TEST(PoOdooRules, Fuzzy) {
    const std::string text = HEADER +
                             "#, fuzzy\nmsgid \"A\"\nmsgstr \"\"\n\n"
                             "#, fuzzy, python-format\nmsgid \"B\"\nmsgstr \"b\"\n\n"
                             "#, Fuzzy\nmsgid \"C\"\nmsgstr \"c\"\n\n"
                             "#, fuzzy\nmsgid \"D\"\nmsgid_plural \"Ds\"\nmsgstr[0] \"\"\nmsgstr[1] \"d\"\n\n"
                             "#, fuzzy\n#~ msgid \"E\"\n#~ msgstr \"e\"\n";
    auto d = run_rule(check_po_fuzzy, "m/i18n/fr.po", text);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].line, 11u);
    EXPECT_EQ(d[1].line, 19u);
    EXPECT_EQ(d[0].message, "Fuzzy translation is loaded by Odoo as if it was reviewed");
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

const std::string HEADER2 = "#\nmsgid \"\"\nmsgstr \"\"\n\"Language: fr\\n\"\n\n";

// Catalogue rules run as the driver runs them, through the run's sources.
std::vector<Diagnostic> run_driver(const std::filesystem::path& path, std::string_view bytes, const SourceCache& cache,
                                   std::initializer_list<const char*> codes) {
    std::vector<const RuleDescriptor*> rules;
    for (const char* code : codes) rules.push_back(&rule_by_code(code));
    Settings settings;
    return run_po_rules(path, bytes, rules, settings, cache);
}

void make_old(const std::filesystem::path& p) {
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

// The template is read once for the languages of a module, yet a template
// written again is seen at once, even with the same size in the same
// instant, and an old one is seen again once it changes.
TEST(PoOdooRules, NotInPotSeesTemplateRewrites) {
    TempDir dir;
    const auto pot = dir.path / "mod/i18n/mod.pot";
    const std::string catalogue = HEADER2 + "#: code:a.py:3\nmsgid \"X\"\nmsgstr \"Y\"\n";
    const std::string without = HEADER2 + "msgid \"Z\"\nmsgstr \"\"\n";
    const std::string with = HEADER2 + "msgid \"X\"\nmsgstr \"\"\n";
    SourceCache cache;
    write_text(pot, without);
    for (const char* lang : {"fr", "de", "nl_BE"})
        EXPECT_EQ(run_driver(dir.path / "mod/i18n" / (std::string(lang) + ".po"), catalogue, cache, {"PO101"}).size(), 1u)
            << lang;
    // Same size and, as on a file system with a coarse clock, the same time.
    const auto written = std::filesystem::last_write_time(pot);
    write_text(pot, with);
    std::filesystem::last_write_time(pot, written);
    EXPECT_TRUE(run_driver(dir.path / "mod/i18n/fr.po", catalogue, cache, {"PO101"}).empty());
    write_text(pot, without);
    make_old(pot);
    EXPECT_EQ(run_driver(dir.path / "mod/i18n/fr.po", catalogue, cache, {"PO101"}).size(), 1u);
    EXPECT_EQ(run_driver(dir.path / "mod/i18n/de.po", catalogue, cache, {"PO101"}).size(), 1u);
    write_text(pot, with);
    EXPECT_TRUE(run_driver(dir.path / "mod/i18n/de.po", catalogue, cache, {"PO101"}).empty());

    // A text of the run's sources replaces the template on disk.
    make_old(pot);
    EXPECT_TRUE(run_driver(dir.path / "mod/i18n/fr.po", catalogue, cache, {"PO101"}).empty());
    cache.insert(pot, without);
    auto d = run_driver(dir.path / "mod/i18n/fr.po", catalogue, cache, {"PO101"});
    ASSERT_EQ(d.size(), 1u);
    ASSERT_TRUE(d[0].fix);
    EXPECT_EQ(d[0].fix->edits[0].start, without.size());
    cache.remove(pot);
    EXPECT_TRUE(run_driver(dir.path / "mod/i18n/fr.po", catalogue, cache, {"PO101"}).empty());
}

// In the servers files change between calls: an old template rewritten with
// the same size and modification time is still read again.
TEST(PoOdooRules, ServerModeComparesTemplateText) {
    // Server mode cannot be switched off again: check it in a child process,
    // started afresh so the leak checker sees the pool threads of earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            set_server_mode();
            bool before = false;
            bool after = false;
            {
                // Gone before the exit, which runs no destructor of this scope.
                TempDir dir;
                const auto pot = dir.path / "mod/i18n/mod.pot";
                const std::string catalogue = HEADER2 + "msgid \"X\"\nmsgstr \"Y\"\n";
                SourceCache cache;
                write_text(pot, HEADER2 + "msgid \"Z\"\nmsgstr \"\"\n");
                make_old(pot);
                const auto stamp = std::filesystem::last_write_time(pot);
                before = run_driver(dir.path / "mod/i18n/fr.po", catalogue, cache, {"PO101"}).size() == 1;
                write_text(pot, HEADER2 + "msgid \"X\"\nmsgstr \"\"\n");
                std::filesystem::last_write_time(pot, stamp);
                after = run_driver(dir.path / "mod/i18n/fr.po", catalogue, cache, {"PO101"}).empty();
            }
            std::exit(before && after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The driver takes over the file's bytes: line ends other than "\n" and a
// missing final line feed give what the copied, normalised text gives, and
// CRLF or CR files report the lines and fixes of their "\n" form.
TEST(PoOdooRules, DriverPathKeepsLineEnds) {
    TempDir dir;
    const auto po = dir.path / "mod/i18n/fr.po";
    const std::string lf = HEADER2 + "msgid \"a\"\nmsgstr \"b\"\n\n#. module: mod\n#: code:a.py\nmsgid \"a\"\nmsgstr \"b\"\n\n"
                                     "#, python-format\nmsgid \"%s x\"\nmsgstr \"%d\"\n";
    auto replaced = [&](std::string_view with) {
        std::string out;
        for (char c : lf) c == '\n' ? out += with : out += c;
        return out;
    };
    const std::initializer_list<const char*> all = {"PO001", "PO002", "PO003", "PO004", "PO005", "PO006",
                                                    "PO007", "PO102", "PO103", "PO104"};
    SourceCache cache;
    auto summary = [](const std::vector<Diagnostic>& ds) {
        std::vector<std::string> out;
        for (const auto& d : ds) {
            std::string s = d.code + ":" + std::to_string(d.line) + ":" + d.message;
            if (d.fix)
                for (const auto& e : d.fix->edits)
                    s += "|" + std::to_string(e.start) + "-" + std::to_string(e.end) + "=" + e.new_text;
            out.push_back(std::move(s));
        }
        return out;
    };
    const auto expected = summary(run_driver(po, lf, cache, all));
    ASSERT_GE(expected.size(), 4u);
    EXPECT_EQ(summary(run_driver(po, replaced("\r\n"), cache, all)), expected);
    EXPECT_EQ(summary(run_driver(po, replaced("\r"), cache, all)), expected);
    const std::string unterminated = lf.substr(0, lf.size() - 1);
    std::vector<std::string> copied;
    for (const char* code : all) {
        auto one = run_rule(std::get<PoCheck>(rule_by_code(code).check), po, unterminated);
        for (auto& s : summary(one)) copied.push_back(std::move(s));
    }
    auto taken = summary(run_driver(po, unterminated, cache, all));
    std::sort(copied.begin(), copied.end());
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, copied);
}

}  // namespace
}  // namespace vesk
