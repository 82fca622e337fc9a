#include <gtest/gtest.h>

#include "po_test_util.hpp"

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
