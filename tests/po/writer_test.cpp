/*
 * These tests pin the exact text that PoEntry::render() and expected_catalogue_text() produce, and
 * check that PoFile::parse() reads the same values back. Some run the fixture catalogue through a
 * full parse and write, while others build a single entry by hand and compare its text character
 * by character at the widths where wrapping starts. The last ones cover escape() with unescape(),
 * and the ordering and lower-casing helpers.
 */
#include <gtest/gtest.h>

#include "platform/unicode.hpp"
#include "po/natural_order.hpp"
#include "po/po_file.hpp"
#include "po_test_util.hpp"
#include "rules/po/po_rules.hpp"

namespace vesk::po {
namespace writer_test {
namespace {

// A failed parse is recorded without stopping the test, and the caller gets an empty PoFile.
// Callers that index entries must therefore ASSERT the size first.
PoFile parse_ok(std::string_view text) {
    auto r = PoFile::parse(text);
    EXPECT_TRUE(std::holds_alternative<PoFile>(r));
    if (auto* f = std::get_if<PoFile>(&r)) return std::move(*f);
    return {};
}

const std::filesystem::path FIXTURE = std::filesystem::path(VESK_TEST_DIR) / "fixtures/sale/i18n/fr.po";

TEST(PoWriter, ExportLayoutRoundTripsByteForByte) {
    const std::string text = test::read_text(FIXTURE);
    // An empty text could equal an empty output and prove nothing, so stop here.
    ASSERT_FALSE(text.empty());
    PoFile f = parse_ok(text);
    EXPECT_FALSE(f.lossy);
    EXPECT_EQ(expected_catalogue_text(f, false), text);
    // CRLF line ends read the same.
    std::string crlf;
    // The fixture must use bare \n. A \r\n already in it would become \r\r\n here.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(expected_catalogue_text(parse_ok(normalize_newlines(crlf)), false), text);
}

TEST(PoWriter, EntryRenderingAndReaderAgree) {
    PoFile f = parse_ok(test::read_text(FIXTURE));
    for (const PoEntry& e : f.entries) {
        // After a header entry, so that leading comments belong to the entry.
        PoFile again = parse_ok("msgid \"\"\nmsgstr \"\"\n\n" + e.render());
        // A size of one also shows that the header with the empty msgid is not counted among the
        // entries.
        ASSERT_EQ(again.entries.size(), 1u);
        const PoEntry& r = again.entries[0];
        EXPECT_EQ(r.msgid, e.msgid);
        EXPECT_EQ(r.msgstr, e.msgstr);
        EXPECT_EQ(r.msgid_plural, e.msgid_plural);
        EXPECT_EQ(r.msgstr_plural, e.msgstr_plural);
        EXPECT_EQ(r.msgctxt, e.msgctxt);
        // Comparing the rendered text covers what the field checks above leave out, such as
        // comments, references and flags.
        EXPECT_EQ(r.render(), e.render());
    }
}

PoEntry entry(std::string msgid, std::string msgstr = "") {
    PoEntry e;
    e.msgid = std::move(msgid);
    e.msgstr = std::move(msgstr);
    return e;
}

TEST(PoWriter, EmptyEntry) { EXPECT_EQ(entry("").render(), "msgid \"\"\nmsgstr \"\"\n"); }

TEST(PoWriter, MessageWidthBoundary) {
    std::string s70(70, 'a');
    // The limit is 78 less the keyword, a space and two quotes: 78 - (5 + 3) = 70 for msgid.
    EXPECT_EQ(entry(s70).render(), "msgid \"" + s70 + "\"\nmsgstr \"\"\n");
    // 71 characters: the keyword line holds an empty string and the value follows.
    std::string s71(71, 'a');
    EXPECT_EQ(entry(s71).render(), "msgid \"\"\n\"" + s71 + "\"\nmsgstr \"\"\n");
    // Ten quotes raise the limit by ten: 80 characters stay on one line.
    std::string q = std::string(70, 'b') + std::string(10, '"');
    EXPECT_EQ(entry(q).render(), "msgid \"" + escape(q) + "\"\nmsgstr \"\"\n");
    // Non-ASCII characters count once.
    std::string e70;
    // Each é takes two bytes in UTF-8, so a limit counted in bytes would wrap this 140-byte value.
    for (int i = 0; i < 70; ++i) e70 += "é";
    EXPECT_EQ(entry(e70).render(), "msgid \"" + e70 + "\"\nmsgstr \"\"\n");
    EXPECT_EQ(entry(e70 + "é").render(), "msgid \"\"\n\"" + e70 + "é\"\nmsgstr \"\"\n");
}

TEST(PoWriter, LongValuesWrapAt76WithoutSplittingEscapes) {
    std::string words;
    // Each round adds a backslash, two quotes and a tab, 14 characters once escaped for a
    // one-digit number. Twelve rounds give 170, which needs at least three lines of 76.
    for (int i = 0; i < 12; ++i) words += "word\\\"" + std::to_string(i) + "\" \t";
    PoEntry e = entry(words);
    std::string out = e.render();
    auto lines = split_lines(out, false);
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[0], "msgid \"\"");
    // The first line is the bare keyword and the last is msgstr, so only the lines between them
    // are value chunks.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        std::string_view l = lines[i];
        ASSERT_TRUE(l.starts_with('"') && l.ends_with('"'));
        // The two enclosing quotes don't count towards the 76, but the backslashes of escapes do.
        EXPECT_LE(unicode::char_count(l) - 2, 76u) << l;
    }
    PoFile f = parse_ok(out);
    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_EQ(f.entries[0].msgid, words);
}

TEST(PoWriter, WrappedValueReadsBack) {
    std::string v = "Une très longue phrase avec des \"guillemets\", une barre \\ oblique et des retours\tà la ligne "
                    "pour vérifier que l'enveloppe ne casse rien du tout.";
    PoEntry e = entry("x", v);
    std::string out = e.render();
    EXPECT_TRUE(out.starts_with("msgid \"x\"\nmsgstr \"\"\n\""));
    PoFile f = parse_ok(out);
    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_EQ(f.entries[0].msgstr, v);
}

TEST(PoWriter, SeveralLineValues) {
    // An inner newline forces the form with several lines however short the value is. A single
    // newline at the end does not.
    EXPECT_EQ(entry("a\nb").render(), "msgid \"\"\n\"a\\n\"\n\"b\"\nmsgstr \"\"\n");
    EXPECT_EQ(entry("a\n").render(), "msgid \"a\\n\"\nmsgstr \"\"\n");
}

TEST(PoWriter, FieldLengthsOfPluralsAndPreviousFields) {
    PoEntry e = entry("a");
    e.msgid_plural = "as";
    e.msgstr_plural[0] = std::string(66, 'x');  // 66 = 78 - 12: one line
    e.msgstr_plural[1] = std::string(67, 'y');  // wrapped
    e.previous_msgid = std::string(61, 'p');    // 78 - (14 + 3)
    e.previous_msgctxt = std::string(60, 'c');  // above 78 - (16 + 3): wrapped
    std::string out = e.render();
    // The previous fields come before msgid, with msgctxt first, and the plural forms take the
    // place of the plain msgstr.
    EXPECT_EQ(out,
              "#| msgctxt \"\"\n#| \"" + std::string(60, 'c') + "\"\n"
              "#| msgid \"" + std::string(61, 'p') + "\"\n"
              "msgid \"a\"\nmsgid_plural \"as\"\n"
              "msgstr[0] \"" + std::string(66, 'x') + "\"\n"
              "msgstr[1] \"\"\n\"" + std::string(67, 'y') + "\"\n");
}

TEST(PoWriter, CommentsReferencesFlagsAndObsolete) {
    PoEntry e = entry("m", "t");
    e.tcomment = "note\n\nlast";
    e.comment = std::string(77, ' ');  // wrapped, and the only chunk is dropped
    e.flags = {"fuzzy", "python-format"};
    std::string refs;
    for (int i = 0; i < 3; ++i) e.occurrences.emplace_back("code:addons/my-module/models/file-" + std::to_string(i) + ".py", "1");
    std::string out = e.render();
    // Each reference is 40 characters long, so two with a blank between them make 81 and can't
    // share a line. The empty line inside the note keeps its "# " with the trailing blank.
    EXPECT_EQ(out,
              "# note\n# \n# last\n"
              "#: code:addons/my-module/models/file-0.py:1\n"
              "#: code:addons/my-module/models/file-1.py:1\n"
              "#: code:addons/my-module/models/file-2.py:1\n"
              "#, fuzzy, python-format\n"
              "msgid \"m\"\nmsgstr \"t\"\n");
    e.linenum = 10;
    // Three note lines, three references and one flag line precede msgid: 10 + 7 = 17.
    EXPECT_EQ(e.msgid_line(), 17u);

    // References of 75 characters fit; 76 wrap.
    PoEntry r = entry("r");
    r.occurrences = {{std::string(75, 'a'), ""}};
    EXPECT_EQ(r.render(), "#: " + std::string(75, 'a') + "\nmsgid \"r\"\nmsgstr \"\"\n");
    // 3 + 1 + 72 = 76, one too many. The break falls between the references and not at the hyphen
    // in a-b.
    r.occurrences = {{"a-b", ""}, {std::string(72, 'c'), ""}};
    EXPECT_EQ(r.render(), "#: a-b\n#: " + std::string(72, 'c') + "\nmsgid \"r\"\nmsgstr \"\"\n");

    PoEntry o = entry("old", "vieux");
    o.obsolete = true;
    o.flags = {"fuzzy"};
    o.comment = "dropped";
    o.occurrences = {{"code:x.py", "1"}};
    o.tcomment = "kept";
    o.linenum = 3;
    // An obsolete entry keeps its tcomment and flags but writes neither comment nor occurrences.
    EXPECT_EQ(o.render(), "# kept\n#, fuzzy\n#~ msgid \"old\"\n#~ msgstr \"vieux\"\n");
    // The expected 7 is four lines past linenum, while render() puts only two lines before msgid
    // here. The rendered text alone doesn't give this number.
    EXPECT_EQ(o.msgid_line(), 7u);
}

TEST(PoWriter, EscapeInvertsUnescape) {
    std::string all = "a\\b\"c\bd\te\nf\vg\fh\ri";
    EXPECT_EQ(escape(all), "a\\\\b\\\"c\\bd\\te\\nf\\vg\\fh\\ri");
    EXPECT_EQ(unescape(escape(all)), all);
}

TEST(NaturalOrder, Cases) {
    EXPECT_TRUE(natural_less("a2", "a10"));
    EXPECT_FALSE(natural_less("a10", "a2"));
    // Neither is less than the other in both directions, so leading zeros make no difference. The
    // next pair shows the same for letter case.
    EXPECT_FALSE(natural_less("x-01", "x-1"));
    EXPECT_FALSE(natural_less("x-1", "x-01"));
    EXPECT_FALSE(natural_less("X-Foo", "x-foo"));
    EXPECT_FALSE(natural_less("x-foo", "X-Foo"));
    EXPECT_TRUE(natural_less("X-bar", "X-Foo"));
    EXPECT_TRUE(natural_less("a", "a1"));
    EXPECT_TRUE(natural_less("ab", "abc"));
    EXPECT_TRUE(natural_less("a", "1"));
    // Forty nines sort before 1, just as the letter above does, so a run this long is not ordered
    // by its numeric value.
    EXPECT_TRUE(natural_less(std::string(40, '9'), "1"));
    EXPECT_TRUE(natural_less("", "a"));
    EXPECT_FALSE(natural_less("", ""));
    EXPECT_FALSE(natural_less("ÉTÉ", "été"));
    // One character may become two: İ gives i and a combining dot. A Σ standing alone gives σ, not
    // the word-final form.
    EXPECT_EQ(to_lower("ÀÉÎ İ Σ Ǆ"), "àéî i\u0307 σ ǆ");
}

}  // namespace
}  // namespace writer_test
}  // namespace vesk::po
