/*
 * Feeds small inline gettext catalogues to the check_po_* rules and compares the findings and
 * fixes they give. run_rule takes a check, a path and the catalogue text. The path is part of the
 * input, because the module name, the i18n or i18n_extra folder and a neighbouring template or
 * addons index are found through it. Findings are compared by line, column and message, and fixes
 * by applying their edits with apply_fix and reading the result. Tests that depend on Settings
 * build the PoRuleContext, LineTable and Checker themselves, in that order, since the later two
 * work on the context's text.
 */
#include <gtest/gtest.h>

#include "po_test_util.hpp"
#include "settings/settings.hpp"

namespace vesk {
namespace rules_test {
namespace {

using test::apply_fix;
using test::run_rule;

const std::string HEADER = "# H\nmsgid \"\"\nmsgstr \"\"\n\"Language: fr\\n\"\n\n";

// One expected finding. The column is not a field because expect_diags requires column 1 for each
// finding.
struct Expect {
    std::uint64_t line;
    std::string message;
};

// Compares findings pairwise, so the order in which a rule reports them matters too.
void expect_diags(const std::vector<Diagnostic>& got, const std::vector<Expect>& want, const std::string& what) {
    // The size check comes first so that the loop, which runs over want, cannot index past a
    // shorter got. A failed ASSERT_EQ returns from this helper only; the calling test goes on
    // after it.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].line, want[i].line) << what;
        EXPECT_EQ(got[i].column, 1u) << what;
        EXPECT_EQ(got[i].message, want[i].message) << what;
    }
}

TEST(PoRules, SyntaxErrorOnly) {
    const std::string bad = "stray\n";
    auto d = run_rule(check_po_syntax_error, "m/i18n/fr.po", bad);
    expect_diags(d, {{1, "Syntax error in po file"}}, "PO001");
    EXPECT_EQ(d[0].code, "PO001");
    EXPECT_EQ(d[0].name, "po-syntax-error");
    EXPECT_FALSE(d[0].fix);
    expect_diags(run_rule(check_po_syntax_error, "m/i18n/fr.po", HEADER + "msgid \"a\"\nmsgid \"b\"\n"),
                 {{7, "Syntax error in po file"}}, "PO001 later line");
    // The message names the fault of the first invalid sequence.
    const std::pair<std::string, std::string> undecodable[] = {
        {"msgid \"\xff\"\n", "byte 0xff in position 7: invalid start byte"},
        {"msgid \"\x80\"\n", "byte 0x80 in position 7: invalid start byte"},
        {"msgid \"\xc3(\"\n", "byte 0xc3 in position 7: invalid continuation byte"},
        {"msgid \"\xe0\x80\x80\"\n", "byte 0xe0 in position 7: invalid continuation byte"},
        {"msgid \"\xed\xa0\x80\"\n", "byte 0xed in position 7: invalid continuation byte"},
        {"msgid \"\xc3\xa9\xe2\x82", "byte 0xe2 in position 9: unexpected end of data"},
    };
    for (const auto& [text, message] : undecodable)
        expect_diags(run_rule(check_po_syntax_error, "m/i18n/fr.po", text), {{1, "'utf-8' codec can't decode " + message}},
                     "utf-8 " + message);
    // A file that cannot be parsed yields its one PO001 finding and nothing else: these rules have
    // no entries to judge and must stay silent instead of reporting follow-up errors.
    for (PoCheck other : {check_po_requires_module, check_po_python_parse_printf, check_po_python_parse_format,
                          check_po_duplicate_message_definition, check_po_duplicate_model_definition,
                          check_po_pretty_format, check_po_not_in_pot, check_po_unknown_occurrence, check_po_fuzzy})
        EXPECT_TRUE(run_rule(other, "m/i18n/fr.po", bad).empty());
    EXPECT_TRUE(run_rule(check_po_syntax_error, "m/i18n/fr.po", HEADER).empty());
}

TEST(PoRules, RequiresModule) {
    const std::string text = HEADER +
                             "#. free note\n#. module: sale\nmsgid \"a\"\nmsgstr \"\"\n\n"
                             "#. modules: sale, stock\nmsgid \"b\"\nmsgstr \"\"\n\n"
                             "# translator\nmsgid \"c\"\nmsgstr \"\"\n\n"
                             "#~ msgid \"d\"\n#~ msgstr \"\"\n";
    auto d = run_rule(check_po_requires_module, "addons/sale/i18n/fr.po", text);
    expect_diags(d,
                 {{6, "Translation entry requires comment `#. module: MODULE`"},
                  {15, "Translation entry requires comment `#. module: MODULE`"}},
                 "PO002");
    ASSERT_TRUE(d[1].fix);
    // The name to add comes from the path: in addons/sale/i18n/fr.po it is the folder that holds
    // i18n.
    EXPECT_EQ(d[1].fix->title, "Add `#. module: sale`");
    EXPECT_TRUE(d[1].fix->safe);
    // The edits refer to the text as the rule context holds it, so they are applied to that text
    // and not to the raw string.
    std::string fixed = apply_fix(make_po_rule_context("x", text).text, *d[1].fix);
    // The new line goes above the translator comment, at the top of the entry, and leaves the
    // existing comment lines as they are.
    EXPECT_NE(fixed.find("#. module: sale\n# translator\nmsgid \"c\""), std::string::npos);

    // Without a module folder (a bare name has the working folder's parent
    // above it; a file at the root has nothing), or for the first entry of a
    // file without a header: no fix.
    auto no_module = run_rule(check_po_requires_module, "/fr.po", text);
    ASSERT_EQ(no_module.size(), 2u);
    EXPECT_FALSE(no_module[1].fix);
    auto first = run_rule(check_po_requires_module, "sale/i18n/fr.po", "msgid \"a\"\nmsgstr \"\"\n");
    expect_diags(first, {{1, "Translation entry requires comment `#. module: MODULE`"}}, "line 0 entry");
    EXPECT_FALSE(first[0].fix);
    // Reader lines that are not "\n" lines make line edits unsafe.
    auto ff = run_rule(check_po_requires_module, "sale/i18n/fr.po", HEADER + "msgid \"a\"\f\"b\"\nmsgstr \"\"\n");
    ASSERT_EQ(ff.size(), 1u);
    EXPECT_FALSE(ff[0].fix);
}

// What counts as a module comment: "module: " or "modules: " and a word
// character (any script's letters and digits too) at the very start.
TEST(PoRules, ModuleCommentForms) {
    const std::pair<const char*, bool> cases[] = {
        {"module: sale", true},        {"modules: sale, stock", true}, {"module: _x", true},
        {"module: 9", true},           {"module: \u00e9t\u00e9", true}, {"module: \u0663", true},
        {"module: x\nnote", true},     {"module:  sale", false},      {"module: -sale", false},
        {"module: \u00a0sale", false}, {"module: ", false},           {"moduless: sale", false},
        {"module:sale", false},        {"note\nmodule: sale", false}, {"Module: sale", false},
    };
    // Builds the comment the way a catalogue stores it: the text is split at "\n" and each piece
    // gets its own "#. " prefix. "module: x\nnote" becomes two lines, which the reader joins again
    // before the rule looks at the start.
    for (const auto& [comment, found] : cases) {
        std::string lines;
        std::string_view rest = comment;
        for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1))
            lines += "#. " + std::string(rest.substr(0, nl)) + "\n";
        lines += "#. " + std::string(rest) + "\n";
        auto d = run_rule(check_po_requires_module, "sale/i18n/fr.po", HEADER + lines + "msgid \"a\"\nmsgstr \"\"\n");
        // The rule reports an entry that lacks a module comment, so an empty result means that the
        // comment was recognised.
        EXPECT_EQ(d.empty(), found) << comment;
    }
}

std::string entry(std::string_view msgid, std::string_view msgstr, bool python = true) {
    std::string out = python ? "#, python-format\n" : "";
    return out + "msgid \"" + std::string(msgid) + "\"\nmsgstr \"" + std::string(msgstr) + "\"\n\n";
}

TEST(PoRules, PythonFormat) {
    // One msgid and msgstr pair with the error text expected from each of the two formatting
    // rules. Both rules run on each pair, so a row also proves that the other style stays quiet.
    struct Case {
        std::string msgid, msgstr;
        bool python;
        const char* printf_tail;  // nullptr: no PO003
        const char* format_tail;  // nullptr: no PO004
    };
    // The source string decides the arguments and the translation is then formatted with them. "%s
    // items" supplies one argument that "articles" never uses, hence "not all arguments
    // converted". "{} and {}" supplies indexes 0 and 1, so the third "{}" asks for index 2. A
    // source mixing named and positional fields, such as "%(a)s %s", gives no finding, and neither
    // does a pair without the python-format flag or with an empty msgstr.
    const Case cases[] = {
        {"%s items", "articles", true, "TypeError('not all arguments converted during string formatting')", nullptr},
        {"%(name)s", "%(nom)s", true, "KeyError('nom')", nullptr},
        {"%d items", "%s articles", true, nullptr, nullptr},
        {"{} and {}", "{} et {} et {}", true, nullptr,
         "IndexError('Replacement index 2 out of range for positional args tuple')"},
        {"%(a)s %s", "x", true, nullptr, nullptr},
        {"%s items", "articles", false, nullptr, nullptr},
        {"%s items", "", true, nullptr, nullptr},
        {"%s {0}", "{1} %s %s", true, "TypeError('not enough arguments for format string')", nullptr},
        {"{name}", "{nom}", true, nullptr, "KeyError('nom')"},
        {"{0:d} 100%%", "{0:s} 100%%", true, nullptr,
         "ValueError(\\\"Unknown format code 's' for object of type 'int'\\\")"},
        {"%ld", "%s", true, nullptr, nullptr},
        {"{0.attr}", "{1}", true, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        std::string text = HEADER + (c.python ? "#, python-format\n" : "") + "msgid \"" + c.msgid +
                           "\"\nmsgstr \"" + c.msgstr + "\"\n";
        auto p = run_rule(check_po_python_parse_printf, "m/i18n/fr.po", text);
        auto f = run_rule(check_po_python_parse_format, "m/i18n/fr.po", text);
        if (c.printf_tail) {
            std::string tail = c.printf_tail;
            std::string want = "Translation string couldn't be parsed correctly using str%variables " + tail;
            expect_diags(p, {{7, want}}, c.msgid);
        } else {
            EXPECT_TRUE(p.empty()) << c.msgid << ": " << (p.empty() ? "" : p[0].message);
        }
        if (c.format_tail) {
            std::string tail = c.format_tail;
            // The repr of a message with single quotes uses double quotes.
            std::string unescaped;
            // Drops a backslash that stands directly before a double quote and keeps other
            // characters. The tail of the ValueError row is written with \" around its message,
            // while the finding holds a bare quote there.
            for (std::size_t i = 0; i < tail.size(); ++i)
                if (!(tail[i] == '\\' && i + 1 < tail.size() && tail[i + 1] == '"')) unescaped += tail[i];
            expect_diags(f, {{7, "Translation string couldn't be parsed correctly using str.format " + unescaped}},
                         c.msgid);
        } else {
            EXPECT_TRUE(f.empty()) << c.msgid << ": " << (f.empty() ? "" : f[0].message);
        }
    }
}

TEST(PoRules, DuplicateMessages) {
    const std::string text = HEADER +
                             "#. module: m\n#: code:a.py:1\nmsgid \"Same\"\nmsgstr \"Pareil\"\n\n"
                             "msgid \"Other\"\nmsgstr \"Autre\"\n\n"
                             "#. module: m\n#: code:a.py:1\n#: code:b.py:2 code:c.py\nmsgid \"Same\"\nmsgstr \"Pareil\"\n\n"
                             "msgid \"Last\"\nmsgstr \"\"\n";
    auto d = run_rule(check_po_duplicate_message_definition, "m/i18n/fr.po", text);
    const std::string msg =
        "Duplicate PO message definition `Same` in lines 16. Odoo exports these items by msgid and delete one of "
        "them. Use the `i18n_extra` folder instead of `i18n` to ignore this message.";
    expect_diags(d, {{8, msg}}, "PO005");
    ASSERT_TRUE(d[0].fix);
    EXPECT_EQ(d[0].fix->title, "Merge the identical duplicates into one entry");
    // The first entry survives and takes over the reference line it lacked. "code:a.py:1", which
    // both entries have, is not repeated, and the second entry goes together with its blank line,
    // so the entries around it stay separated by one.
    EXPECT_EQ(apply_fix(text, *d[0].fix),
              HEADER +
                  "#. module: m\n#: code:a.py:1\n#: code:b.py:2 code:c.py\nmsgid \"Same\"\nmsgstr \"Pareil\"\n\n"
                  "msgid \"Other\"\nmsgstr \"Autre\"\n\n"
                  "msgid \"Last\"\nmsgstr \"\"\n");

    // The same text is accepted under i18n_extra, in line with the advice that the message gives.
    EXPECT_TRUE(run_rule(check_po_duplicate_message_definition, "m/i18n_extra/fr.po", text).empty());

    // Different contexts: reported without a fix; long msgids are cut.
    std::string long_id(45, 'x');
    // The msgid is now "xxx ", followed by 41 more letters, 45 characters in all. The message
    // keeps the first 40, which is "xxx " and 36 letters, and then adds "...". The cut goes by
    // length and does not fall back to the space.
    long_id[3] = ' ';
    const std::string ctx_text = HEADER + "msgctxt \"a\"\nmsgid \"" + long_id + "\"\nmsgstr \"1\"\n\n" +
                                 "msgid \"" + long_id + "\"\nmsgstr \"1\"\n";
    auto c = run_rule(check_po_duplicate_message_definition, "m/i18n/fr.po", ctx_text);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].line, 6u);
    EXPECT_NE(c[0].message.find("`xxx " + std::string(36, 'x') + "...` in lines 10."), std::string::npos);
    EXPECT_FALSE(c[0].fix);
}

TEST(PoRules, DuplicateModelReferences) {
    const std::string text = HEADER +
                             "#: model:ir.model.fields,field_description:m.field_x\nmsgid \"A\"\nmsgstr \"a\"\n\n"
                             "#: model_terms:ir.ui.view,arch_db:m.view\nmsgid \"B\"\nmsgstr \"b\"\n\n"
                             "#: model:ir.model.fields,field_description:m.field_x\n"
                             "#: model_terms:ir.ui.view,arch_db:m.view\nmsgid \"C\"\nmsgstr \"c\"\n";
    const std::string msg =
        "Translation for model:ir.model.fields,field_description:m.field_x has been defined more than once in "
        "line(s) 16";  // the rendering wraps the two references onto two lines
    // Unlike the check for duplicate messages, this one reports under i18n_extra as well.
    for (const char* path : {"m/i18n/fr.po", "m/i18n_extra/fr.po"})
        expect_diags(run_rule(check_po_duplicate_model_definition, path, text), {{7, msg}}, path);
}

// The importer loads "model:" rows only for fields translated as a whole; a field translated term by term
// (the view archs, or one that "model_terms:" references name) ignores them.
TEST(PoRules, ModelReferencesOfTermTranslatedFieldsDoNotConflict) {
    // Makes two entries that share one reference but differ in msgid, so the reference is the only
    // thing repeated. The text ends with a blank line, which lets further entries be appended
    // directly.
    auto twice = [](const std::string& path) {
        return "#: " + path + "\nmsgid \"A\"\nmsgstr \"a\"\n\n#: " + path + "\nmsgid \"B\"\nmsgstr \"b\"\n\n";
    };
    // Refers to another record, m.other, than the cases below, which use m.tmpl. What counts is
    // the model and field pair: one such reference marks mail.template,body_html as translated by
    // term for other records too, but says nothing about mail.template,subject.
    const std::string terms = "#: model_terms:mail.template,body_html:m.other\nmsgid \"T\"\nmsgstr \"t\"\n\n";
    struct Case {
        const char* what;
        std::string body;
        bool reported;
    };
    const std::vector<Case> cases = {
        {"a view arch", twice("model:ir.ui.view,arch_db:base.view_model_search"), false},
        {"a field that model_terms names", twice("model:mail.template,body_html:m.tmpl") + terms, false},
        {"another field of that model", twice("model:mail.template,subject:m.tmpl") + terms, true},
        {"a field label", twice("model:ir.model.fields,field_description:m.field_x"), true},
    };
    for (const Case& c : cases) {
        auto d = run_rule(check_po_duplicate_model_definition, "m/i18n/fr.po", HEADER + c.body);
        // A repeated reference gives one finding for the pair, placed on the first entry, and not
        // one finding per entry.
        EXPECT_EQ(d.size(), c.reported ? 1u : 0u) << c.what;
    }

    // The module template tells it as well.
    test::TempDir dir;
    // Only the template is written to disk; the catalogue is passed as text. The template lies in
    // the i18n folder of module m, so it is consulted for m/i18n/fr.po but not for
    // other/i18n/fr.po, where the same body is still reported.
    test::write_text(dir.path / "m/i18n/m.pot", HEADER + terms);
    const std::string body = HEADER + twice("model:mail.template,body_html:m.tmpl");
    EXPECT_TRUE(run_rule(check_po_duplicate_model_definition, dir.path / "m/i18n/fr.po", body).empty());
    EXPECT_EQ(run_rule(check_po_duplicate_model_definition, dir.path / "other/i18n/fr.po", body).size(), 1u);
}

// Where the addons index of the catalogue's module knows the field, its "model:" rows count only when the
// loader reads them: a field of an existing model, stored in the model's own table and translated as a
// whole. Fields the index does not know are still judged.
TEST(PoRules, ModelReferencesTheLoaderSkipsDoNotConflict) {
    auto twice = [](const std::string& path) {
        return "#: " + path + "\nmsgid \"A\"\nmsgstr \"a\"\n\n#: " + path + "\nmsgid \"B\"\nmsgstr \"b\"\n\n";
    };
    struct Case {
        const char* what;
        const char* reference;
        bool reported;
    };
    // The references repeat in the same way throughout, so a difference in outcome comes from the
    // field alone. For example, product.template,name counts, while product.product,name does not,
    // because the value is stored with the _inherits parent. An unknown field on a known model is
    // still judged, but an unknown model is not: there is no record to load the row into.
    const std::vector<Case> cases = {
        {"translated as a whole", "model:product.template,name:product.tmpl_1", true},
        {"a field of the model's own class", "model:product.product,variant_name:product.prod_1", true},
        {"redeclared without translate", "model:product.template,description:product.tmpl_1", true},
        {"computed and stored", "model:product.template,stored_label:product.tmpl_1", true},
        {"a framework field", "model:ir.model.fields,field_description:product.field_x", true},
        {"translate not readable", "model:product.template,odd:product.tmpl_1", true},
        {"a field the index does not know", "model:product.template,missing:product.tmpl_1", true},
        {"delegated to the _inherits parent", "model:product.product,website_description:product.prod_1", false},
        {"delegated, translated as a whole there", "model:product.product,name:product.prod_1", false},
        {"translated term by term", "model:product.template,website_description:product.tmpl_1", false},
        {"not translated", "model:product.template,plain:product.tmpl_1", false},
        {"computed, not stored", "model:product.template,label:product.tmpl_1", false},
        {"related, not stored", "model:product.template,category_name:product.tmpl_1", false},
        {"a model that does not exist", "model:mail.mass_mailing,subject:product.mailing_1", false},
    };
    // The path points into the fixture tree so that the addons index can be built from the modules
    // there. The catalogue text still comes from the test and not from that file.
    const std::filesystem::path catalogue = std::filesystem::path(VESK_TEST_DIR) / "fixtures/loader/product_ext/i18n/fr.po";
    for (const Case& c : cases) {
        // Adds the case name to each failure in this pass of the loop, since the size comparisons
        // alone would not tell which field went wrong.
        SCOPED_TRACE(c.what);
        const std::string body = HEADER + twice(c.reference);
        EXPECT_EQ(run_rule(check_po_duplicate_model_definition, catalogue, body).size(), c.reported ? 1u : 0u);
        // Without an index of the module nothing is known, and the repeat is reported.
        EXPECT_EQ(run_rule(check_po_duplicate_model_definition, "m/i18n/fr.po", body).size(), 1u);
    }
}

TEST(PoRules, PrettyFormat) {
    // The smallest text that passes: a lone "#", an empty header entry, then the entries with one
    // blank line between them and none at the end.
    const std::string exact = "#\nmsgid \"\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgstr \"b\"\n";
    EXPECT_TRUE(run_rule(check_po_pretty_format, "m/i18n/fr.po", exact).empty());
    // CRLF is read after normalisation.
    std::string crlf = "#\r\nmsgid \"\"\r\nmsgstr \"\"\r\n\r\nmsgid \"a\"\r\nmsgstr \"b\"\r\n";
    EXPECT_TRUE(run_rule(check_po_pretty_format, "m/i18n/fr.po", crlf).empty());

    // The folder is part of a case because it changes the expected text. For msgid "b" with msgstr
    // "b", the i18n form empties the msgstr, while the i18n_extra form keeps it.
    struct Case {
        std::string text;
        std::string expected;
        const char* folder;
    };
    // Byte order puts "B" (0x42) before "a" (0x61) and "b" (0x62). In the header metadata,
    // Language comes ahead of content-type, so it is not plain alphabetical order, and X-2 comes
    // ahead of X-10 because the numbers compare by value: compared digit by digit, X-10 would be
    // first.
    const Case cases[] = {
        // No header comment and no header entry.
        {"msgid \"a\"\nmsgstr \"b\"\n", exact, "i18n"},
        // Sorting by bytes; obsolete entries last; translation equal to source.
        {"#~ msgid \"o\"\n#~ msgstr \"p\"\n\nmsgid \"b\"\nmsgstr \"b\"\n\nmsgid \"B\"\nmsgstr \"\"\n\n"
         "msgid \"a\"\nmsgstr \"x\"\n",
         "#\nmsgid \"\"\nmsgstr \"\"\n\nmsgid \"B\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgstr \"x\"\n\nmsgid \"b\"\n"
         "msgstr \"\"\n\n#~ msgid \"o\"\n#~ msgstr \"p\"\n",
         "i18n"},
        {"msgid \"b\"\nmsgstr \"b\"\n", "#\nmsgid \"\"\nmsgstr \"\"\n\nmsgid \"b\"\nmsgstr \"b\"\n", "i18n_extra"},
        // Header comment pieces, metadata order and fuzzy header.
        {"# one\n#\n#, python-format\nmsgid \"\"\nmsgstr \"\"\n\"X-Poedit-Basepath: .\\n\"\n"
         "\"Language: nl\\n\"\n\"X-10: a\\n\"\n\"X-2: b\\n\"\n\"content-type: c\\n\"\n",
         "# one\n#\n#, fuzzy\nmsgid \"\"\nmsgstr \"\"\n\"Language: nl\\n\"\n\"content-type: c\\n\"\n"
         "\"X-2: b\\n\"\n\"X-10: a\\n\"\n\"X-Poedit-Basepath: .\\n\"\n",
         "i18n"},
    };
    for (const auto& c : cases) {
        std::string path = std::string("m/") + c.folder + "/fr.po";
        auto d = run_rule(check_po_pretty_format, path, c.text);
        ASSERT_EQ(d.size(), 1u) << c.text;
        EXPECT_EQ(d[0].line, 1u);
        EXPECT_EQ(d[0].message, "Wrong formatting");
        ASSERT_TRUE(d[0].fix) << c.text;
        EXPECT_EQ(d[0].fix->title, "Format the file as Odoo exports it");
        EXPECT_TRUE(d[0].fix->safe);
        EXPECT_EQ(apply_fix(c.text, *d[0].fix), c.expected);
        // The rewritten text must itself pass the rule. Otherwise a fix would leave a file that is
        // reported again on the next run.
        EXPECT_TRUE(run_rule(check_po_pretty_format, path, c.expected).empty()) << c.expected;
    }
}

// A plain check shows only that the rewrite exists; the rewritten file,
// as large as the file, is not kept in the finding.
TEST(PoRules, PrettyFormatKeepsTheRewriteOnlyForFixing) {
    const std::string text = "msgid \"b\"\nmsgstr \"x\"\n\nmsgid \"a\"\nmsgstr \"y\"\n";
    for (bool edits : {true, false}) {
        // Declared before the context that receives its address, so it is destroyed after the
        // context.
        Settings settings;
        settings.fix_edits = edits;
        PoRuleContext ctx = make_po_rule_context("m/i18n/fr.po", text, &settings);
        // The table and the checker are built over ctx.text and not over the raw input, since
        // positions and edits refer to the text after newline normalisation.
        LineTable lines(ctx.text);
        Checker checker("m/i18n/fr.po", ctx.text, lines);
        check_po_pretty_format(ctx, checker);
        ASSERT_EQ(checker.diagnostics.size(), 1u);
        const auto& fix = checker.diagnostics[0].fix;
        ASSERT_TRUE(fix);
        EXPECT_TRUE(fix->safe);
        EXPECT_EQ(fix->title, "Format the file as Odoo exports it");
        // The fix object with its title is there in both modes, so a check can announce that a fix
        // exists. Only the edits depend on fix_edits, and code that wants to apply them has to
        // turn the setting on.
        EXPECT_EQ(fix->edits.empty(), !edits);
    }
}

// The texts below are reported but must get no fix, because the rendered form would lose something
// the file holds or would read back as something else. A new kind of content that the rendering
// cannot carry belongs in this list.
TEST(PoRules, PrettyFormatNeverDropsContent) {
    const char* lossy[] = {
        // Comment lines after the last entry.
        "#\nmsgid \"\"\nmsgstr \"\"\n\nmsgid \"b\"\nmsgstr \"x\"\n\nmsgid \"a\"\nmsgstr \"y\"\n# trailing note\n",
        // Extracted comments and references of an obsolete entry.
        "#\nmsgid \"\"\nmsgstr \"\"\n\n#. module: m\n#~ msgid \"o\"\n#~ msgstr \"p\"\n\nmsgid \"a\"\nmsgstr \"\"\n",
        // Parts of the header entry other than its msgstr.
        "#\n#: code:x.py:1\nmsgid \"\"\nmsgstr \"\"\n\nmsgid \"b\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgstr \"\"\n",
        "#\nmsgid \"\"\nmsgstr \"\"\n\"orphan line\\n\"\n\"Language: nl\\n\"\n\nmsgid \"b\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgstr \"\"\n",
        // A header comment piece that the export writes as "#," or "#:" would not read back.
        "# ,x\nmsgid \"\"\nmsgstr \"\"\n\nmsgid \"b\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgstr \"\"\n",
        "# :y\nmsgid \"\"\nmsgstr \"\"\n",
        // A field given twice in one entry.
        "#\nmsgid \"\"\nmsgstr \"\"\n\nmsgid \"x\"\n#: a\nmsgid \"b\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgstr \"\"\n",
        // A value not between quotes, read without its first and last characters.
        "#\nmsgid \"\"\nmsgstr \"\"\n\nmsgid abc\nmsgstr \"x\"\n",
        "#\nmsgid \"\"\nmsgstr \"\"\n\nmsgid \"a\"\nmsgid_plural \"b\"\nmsgstr[0] \"x\nmsgstr[1] \"y\"\n",
    };
    for (const char* text : lossy) {
        auto d = run_rule(check_po_pretty_format, "m/i18n/fr.po", text);
        ASSERT_EQ(d.size(), 1u) << text;
        EXPECT_EQ(d[0].message, "Wrong formatting");
        EXPECT_FALSE(d[0].fix) << text;
    }
}

// PO007 under a plain check (compared while rendering, read back only when
// the catalogue may not read back) and under --fix (rendered whole and read
// back) gives the same finding and the same answer on whether a fix exists.
TEST(PoRules, PrettyFormatCheckAndFixDecideAlike) {
    // With one metadata line the value stands on the msgstr line itself. With several, as in the
    // header case of PrettyFormat, an empty msgstr comes first and the values follow on their own
    // lines.
    const std::string exact = "# H\nmsgid \"\"\nmsgstr \"Language: fr\\n\"\n\nmsgid \"a\"\nmsgstr \"b\"\n";
    const std::string long_value(100, 'w');
    // Clean means no finding, Fixable a finding with a fix, and NotFixable a finding without one.
    enum Want { Clean, Fixable, NotFixable };
    struct Case {
        std::string text;
        Want want;
        const char* what;
    };
    // The first rows probe the edges of a comparison made while rendering: a text that goes on
    // after the rendering has ended, one that stops a byte early and one that differs at once.
    // Later rows depend on what the rewritten text means when it is parsed again.
    const Case cases[] = {
        {exact, Clean, "identical"},
        {exact + "\n", Fixable, "differs only after the last byte of the rendering"},
        {exact.substr(0, exact.size() - 1), Fixable, "differs at the very last byte"},
        {"\n" + exact, Fixable, "differs at the first byte"},
        {"#~ msgid \"o\"\n#~ msgstr \"p\"\n\n" + exact.substr(exact.find("msgid \"a\"")), Fixable,
         "entries out of order"},
        // Read back as another catalogue: only the read-back tells.
        {"# :y\nmsgid \"\"\nmsgstr \"\"\n\nmsgid \"b\"\nmsgstr \"\"\n", NotFixable, "header comment read as a reference"},
        {"#\nmsgid \"\"\nmsgstr \"\"\n\nmsgctxt \"c\"\nmsgid \"\"\nmsgstr \"x\"\n\nmsgid \"\"\nmsgstr \"\"\n"
         "\"Language: fr\\n\"\n",
         NotFixable, "second entry with an empty msgid"},
        // Read back to be sure, and the same.
        {"\n#\nmsgid \"\"\nmsgstr \"\"\n\"Language: fr\\n\"\n\"more\\n\"\n\nmsgid \"a\"\nmsgstr \"\"\n", Fixable,
         "metadata value over two lines"},
        {"\n#\nmsgid \"\"\nmsgstr \"\"\n\n#, ,\nmsgid \"a\"\nmsgstr \"\"\n", Fixable, "empty flags"},
        // Dropped by the rewrite.
        {exact + "# trailing note\n", NotFixable, "comment after the last entry"},
        // Unusual but safe: values over several lines, wrapped, escaped, plural, obsolete, previous, flags.
        {"#\nmsgid \"\"\nmsgstr \"\"\n\n# note\n#. module: m\n#: code:a.py:1 model:x,y\n#, python-format, fuzzy\n"
         "#| msgid \"old\"\nmsgctxt \"\"\nmsgid \"" +
             long_value + " - \\\"q\\\" \\\\ \\t end\"\nmsgstr \"l1\\nl2\\vl3\"\n\nmsgid \"p\"\nmsgid_plural \"ps\"\n"
             "msgstr[0] \"x\"\nmsgstr[1] \"y\"\n\n#, fuzzy\n#~| msgid \"z\"\n#~ msgid \"o\"\n#~ msgstr \"\"\n\"p\"\n",
         Fixable, "every kind of line"},
    };
    for (const auto& c : cases) {
        // Indexed by the fix_edits value, false being 0 and true 1. For a Clean case both slots
        // stay unset, and two unset optionals compare equal in the check after the loop.
        std::optional<bool> has_fix[2];
        for (bool edits : {false, true}) {
            Settings settings;
            settings.fix_edits = edits;
            PoRuleContext ctx = make_po_rule_context("m/i18n/fr.po", c.text, &settings);
            // The code below dereferences the parsed file, so a case that does not parse has to
            // end the test here.
            ASSERT_TRUE(ctx.file()) << c.what;
            LineTable lines(ctx.text);
            Checker checker("m/i18n/fr.po", ctx.text, lines);
            check_po_pretty_format(ctx, checker);
            if (c.want == Clean) {
                EXPECT_TRUE(checker.diagnostics.empty()) << c.what;
                continue;
            }
            ASSERT_EQ(checker.diagnostics.size(), 1u) << c.what;
            const Diagnostic& d = checker.diagnostics[0];
            EXPECT_EQ(d.message, "Wrong formatting") << c.what;
            has_fix[edits] = d.fix.has_value();
            EXPECT_EQ(d.fix.has_value(), c.want == Fixable) << c.what << (edits ? " (fixing)" : " (checking)");
            if (edits && d.fix) {
                std::string fixed = apply_fix(ctx.text, *d.fix);
                // The edits must produce exactly what the renderer gives for the same catalogue,
                // and that result must then pass the rule.
                EXPECT_EQ(fixed, po::expected_catalogue_text(*ctx.file(), false)) << c.what;
                EXPECT_TRUE(run_rule(check_po_pretty_format, "m/i18n/fr.po", fixed).empty()) << c.what;
            }
        }
        EXPECT_EQ(has_fix[0], has_fix[1]) << c.what;
        const PoRuleContext plain = make_po_rule_context("m/i18n/fr.po", c.text);
        const po::PoFile& file = *plain.file();
        const std::string expected = po::expected_catalogue_text(file, false);
        // The comparison made while rendering has to agree with the plain way of rendering the
        // whole text and comparing strings. Newlines are normalised on both sides, as the rule
        // does when it reads a file.
        EXPECT_EQ(po::is_expected_catalogue_text(file, po::normalize_newlines(c.text), false),
                  expected == po::normalize_newlines(c.text))
            << c.what;
        // One overload is given the finished rendering, the other has to decide without it. If
        // their answers differed, a check could promise a fix that the fixing run then refuses, or
        // the reverse.
        EXPECT_EQ(po::rewrite_loses_content(file, false), po::rewrite_loses_content(file, expected, false)) << c.what;
    }
}

}  // namespace
}  // namespace rules_test
}  // namespace vesk

namespace vesk {
namespace rules_test {
namespace {

// Looks up each PO code in the registry and requires the Po kind, a check with the PoCheck
// signature in the variant and a doc text with the usual first heading. A new PO rule has to be
// added to this list by hand to be covered.
TEST(PoRules, RegistryRowsAreBoundAndDocumented) {
    for (const char* code : {"PO001", "PO002", "PO003", "PO004", "PO005", "PO006", "PO007", "PO101", "PO102", "PO103",
                             "PO104"}) {
        const RuleDescriptor& rule = rule_by_code(code);
        EXPECT_EQ(rule.kind, RuleKind::Po) << code;
        EXPECT_TRUE(std::holds_alternative<PoCheck>(rule.check)) << code;
        EXPECT_TRUE(rule.doc.starts_with("## What it does\n")) << code;
    }
}

}  // namespace
}  // namespace rules_test
}  // namespace vesk

namespace vesk {
namespace rules_test {
namespace {

TEST(PoRules, DuplicateMergeKeepsTheHeaderEntry) {
    // A header entry between a duplicate and the next entry is not deleted with it.
    const std::string text =
        "msgid \"X\"\nmsgstr \"\"\n\n#: a.py\nmsgid \"Same\"\nmsgstr \"s\"\n\n#: b.py\nmsgid \"Same\"\nmsgstr \"s\"\n\n"
        "msgid \"\"\nmsgstr \"Language: fr\\n\"\n\nmsgid \"Y\"\nmsgstr \"\"\n";
    auto d = test::run_rule(check_po_duplicate_message_definition, "m/i18n/fr.po", text);
    ASSERT_EQ(d.size(), 1u);
    ASSERT_TRUE(d[0].fix);
    // The reference b.py moves up to the first "Same" as a line of its own, and the deletion ends
    // where the header entry begins.
    EXPECT_EQ(test::apply_fix(text, *d[0].fix),
              "msgid \"X\"\nmsgstr \"\"\n\n#: a.py\n#: b.py\nmsgid \"Same\"\nmsgstr \"s\"\n\n"
              "msgid \"\"\nmsgstr \"Language: fr\\n\"\n\nmsgid \"Y\"\nmsgstr \"\"\n");
}

TEST(PoRules, FirstEntryWithoutCommentsIsReportedAtLineOne) {
    const std::string text = "msgid \"a\"\nmsgstr \"x\"\n\nmsgid \"a\"\nmsgstr \"x\"\n";
    auto d = test::run_rule(check_po_duplicate_message_definition, "m/i18n/fr.po", text);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].line, 1u);
    EXPECT_FALSE(d[0].fix);
    auto f = test::run_rule(check_po_fuzzy, "m/i18n/fr.po", "msgid \"a\"\nmsgstr \"x\"\n#, fuzzy\n");
    EXPECT_TRUE(f.empty());  // the flags line after the last entry begins a new, dropped entry
}

}  // namespace
}  // namespace rules_test
}  // namespace vesk
