#include <gtest/gtest.h>

#include "po/po_file.hpp"
#include "po/text_util.hpp"

namespace vesk::po {
namespace {

// A fatal assertion cannot be used in a function that returns a value, so an error is recorded and
// an empty catalogue returned. Callers therefore assert the number of entries before they index
// into them.
PoFile parse_ok(std::string_view text) {
    auto r = PoFile::parse(text);
    if (auto* e = std::get_if<PoError>(&r)) {
        ADD_FAILURE() << "unexpected error: " << e->message << " at " << e->line;
        return {};
    }
    return std::get<PoFile>(std::move(r));
}

// On unexpected success the failure is recorded and a default error is returned, so the caller's
// comparisons still run.
PoError parse_err(std::string_view text) {
    auto r = PoFile::parse(text);
    if (!std::holds_alternative<PoError>(r)) {
        ADD_FAILURE() << "expected an error for: " << text;
        return {};
    }
    return std::get<PoError>(r);
}

TEST(PoReader, NormalizeNewlines) {
    EXPECT_EQ(normalize_newlines("a\r\nb\rc\n\r\n"), "a\nb\nc\n\n");
    // A carriage return joins only with a newline directly after it: the first "\r" is a break of
    // its own and "\r\n" is the second.
    EXPECT_EQ(normalize_newlines("\r\r\n"), "\n\n");
}

TEST(PoReader, SplitLines) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_lines("", false), V{});
    // The second argument says whether line endings are kept. A final break closes its line
    // without opening another, so "\n" is one empty line and "" is none.
    EXPECT_EQ(split_lines("\n", false), V{""});
    EXPECT_EQ(split_lines("a\nb\n", false), (V{"a", "b"}));
    EXPECT_EQ(split_lines("a\r\nb\rc", true), (V{"a\r\n", "b\r", "c"}));
    // The literal is cut after \x1c because the following "d" would otherwise be read as another
    // hex digit.
    EXPECT_EQ(split_lines("a\vb\fc\x1c" "d\u0085e\u2028f\u2029g", false), (V{"a", "b", "c", "d", "e", "f", "g"}));
    // 0x85 as a continuation byte of another character is no boundary.
    EXPECT_EQ(split_lines("\u0145x", false), (V{"\u0145x"}));
}

// Long runs of plain text are skipped a word at a time: a boundary at any
// offset of a word, and tabs or non-ASCII text beside it, are still seen;
// so is one that follows, in the same word, a byte that only may start one.
TEST(PoReader, SplitLinesAtEveryOffset) {
    using V = std::vector<std::string_view>;
    // The decoys share lead bytes with real boundaries: U+00A0 starts with C2 as U+0085 does, and
    // U+2019 with E2 80 as U+2028 does. A scan that stops at such a byte must go on and still find
    // the boundary behind it.
    for (std::string_view decoy : {"", "\t", "\u00a0", "\u2019", "\u00e9\u00c2"})
        for (std::string_view boundary : {"\n", "\r\n", "\x0b", "\u0085", "\u2028"})
        for (std::size_t offset = 0; offset < 20; ++offset) {
            std::string head = std::string(decoy) + std::string(offset, 'a');
            std::string text = head + std::string(boundary) + "b\tc d\u00e9e fghij";
            auto lines = split_lines(text, false);
            ASSERT_EQ(lines.size(), 2u) << offset;
            EXPECT_EQ(lines[0], head);
            EXPECT_EQ(lines[1], "b\tc d\u00e9e fghij");
            // "\r\n" is one boundary for splitting but still counts as an extra line break, since
            // only a bare "\n" is ordinary.
            EXPECT_EQ(has_extra_line_breaks(text), boundary != "\n") << offset;
        }
    const std::string plain(40, 'x');
    EXPECT_EQ(split_lines(plain, false), V{plain});
    EXPECT_FALSE(has_extra_line_breaks("plain text long enough to span words\n\t\u00e9\n"));
}

// References and first tokens are cut at white space found a word at a
// time: Unicode white space at any offset, and non-ASCII text or control
// bytes that only may start it, are judged as the character scan judges them.
TEST(PoReader, ReferencesSplitAtEveryOffset) {
    for (std::string_view space : {" ", "\t", "\u00a0", "\u2009", "\u3000"})
        for (std::string_view decoy : {"", "\x01", "\u00e9", "\u2019", "\u00c2x"})
            for (std::size_t offset = 0; offset < 19; ++offset) {
                const std::string first = "code:" + std::string(offset, 'a') + std::string(decoy) + ".py:3";
                const std::string text = "#: " + first + std::string(space) + "model:a,b:c.d\nmsgid \"x\"\nmsgstr \"\"\n";
                PoFile f = parse_ok(text);
                ASSERT_EQ(f.entries.size(), 1u);
                const auto& occ = f.entries[0].occurrences;
                ASSERT_EQ(occ.size(), 2u) << offset << ' ' << space;
                // The number after the last colon is split off, so the expected path is the first
                // reference without its final ":3".
                EXPECT_EQ(occ[0], (std::pair<std::string, std::string>{first.substr(0, first.size() - 2), "3"}));
                EXPECT_EQ(occ[1].first, "model:a,b:c.d");
                const std::string word = std::string(offset, 'w') + std::string(decoy);
                const std::string words = word + std::string(space) + "z";
                const auto split = split_whitespace(words);
                std::vector<std::string> expected{word, "z"};
                // With offset 0 and no decoy the text starts with the white space, and leading
                // white space yields no empty token.
                if (word.empty()) expected.erase(expected.begin());
                EXPECT_EQ(std::vector<std::string>(split.begin(), split.end()), expected);
            }
    // A keyword glued to non-ASCII text is no keyword.
    EXPECT_EQ(parse_err("msgid\u00e9 \"a\"\nmsgstr \"\"\n").line, 1u);
}

// The reader notes the line breaks other than "\n" that the line edits of
// the fixes must avoid, as has_extra_line_breaks finds them.
TEST(PoReader, NotesOtherLineBreaks) {
    // U+2027 differs from U+2028 only in its last byte and breaks no line, so it guards against
    // matching on the lead bytes alone.
    for (std::string_view text : {"msgid \"a\"\nmsgstr \"b\"\n", "msgid \"a\"\nmsgstr \"b\"",
                                  "msgid \"a\"\nmsgstr \"b\"\r\n", "msgid \"a\"\rmsgstr \"b\"",
                                  "msgid \"a\"\nmsgstr \"b\"\u2028", "msgid \"a\u2028\"\nmsgstr \"b\"\n\f",
                                  "msgid \"a\u2027\"\nmsgstr \"b\"\n"}) {
        auto r = PoFile::parse(text);
        // A text that the reader refuses is passed over without a failure; the flag is compared
        // only for those that parse.
        if (const PoFile* f = std::get_if<PoFile>(&r)) EXPECT_EQ(f->extra_line_breaks, has_extra_line_breaks(text)) << text;
    }
}

TEST(PoReader, UnescapeAndQuotes) {
    EXPECT_EQ(unescape(R"(a\"b\\c\n\t\r\b\f\v)"), "a\"b\\c\n\t\r\b\f\v");
    // An unknown escape keeps its backslash, and so does a backslash at the very end.
    EXPECT_EQ(unescape(R"(\q\)"), "\\q\\");
    // Every text of up to six characters among a backslash, escape letters
    // and others reads as a character-by-character reading gives it.
    auto one_by_one = [](std::string_view t) {
        std::string out;
        for (std::size_t i = 0; i < t.size(); ++i) {
            // The position of the escape letter indexes the parallel string of results below: 'n'
            // is at 4 in both, which gives a newline. An unknown letter or a final backslash gives
            // npos, so the backslash is copied as plain text.
            const std::size_t at = t[i] == '\\' && i + 1 < t.size() ? std::string_view("\"\\bfnrtv").find(t[i + 1]) : t.npos;
            if (at == t.npos) {
                out += t[i];
                continue;
            }
            out += "\"\\\b\f\n\r\t\v"[at];
            // Skipping the escaped character keeps it from starting an escape itself: backslash,
            // backslash, 'n' gives a backslash and an 'n', not a newline.
            ++i;
        }
        return out;
    };
    const char alphabet[] = {'\\', 'n', 'q', '"', 'a'};
    for (std::size_t len = 0; len <= 6; ++len) {
        // The digits count in base five, lowest place first, each one picking a letter of the
        // alphabet. When every place wraps to zero, more stays false and the length is done.
        // Length 0 runs once with the empty text, and length 6 gives 15625 texts.
        std::vector<std::size_t> digits(len, 0);
        for (bool more = true; more;) {
            std::string t;
            for (std::size_t d : digits) t += alphabet[d];
            // Starting from "x" shows that unescape_into appends and leaves what was there.
            std::string appended = "x";
            unescape_into(appended, t);
            ASSERT_EQ(appended, "x" + one_by_one(t)) << t;
            more = false;
            for (std::size_t k = 0; k < len && !more; ++k) {
                if (++digits[k] < std::size(alphabet)) more = true;
                else digits[k] = 0;
            }
        }
    }
    EXPECT_EQ(strip_quotes("\"é\""), "é");
    EXPECT_EQ(strip_quotes("\"\""), "");
    EXPECT_EQ(strip_quotes("x"), "");
    EXPECT_TRUE(has_unescaped_quote(R"("a"b")"));
    // The outer quotes are left out of the search, but a quote right after the opening one counts.
    EXPECT_TRUE(has_unescaped_quote(R"(""x")"));
    EXPECT_FALSE(has_unescaped_quote(R"("a\"b")"));
    EXPECT_FALSE(has_unescaped_quote(R"("a\\"b")"));  // the quote follows a backslash
}

TEST(PoReader, EmptyAndBlankFiles) {
    for (std::string_view text : {"", "\n\n  \n\t\n"}) {
        PoFile f = parse_ok(text);
        EXPECT_EQ(f.header, "");
        EXPECT_TRUE(f.metadata.empty());
        EXPECT_TRUE(f.entries.empty());
        EXPECT_FALSE(f.metadata_is_fuzzy);
        EXPECT_FALSE(f.lossy);
    }
}

TEST(PoReader, HeaderCommentEntriesAndLineNumbers) {
    PoFile f = parse_ok(
        "\xEF\xBB\xBF# Header one\n"
        "#\n"
        "# \t* sale\n"
        "msgid \"\"\n"
        "msgstr \"\"\n"
        "\"Language: nl\\n\"\n"
        "\"continued\\n\"\n"
        "\"Language: de\\n\"\n"
        "\"X-Extra:  spaced  \\n\"\n"
        "\n"
        "# translator\n"
        "## double\n"
        "#. module: sale\n"
        "#: code:a.py:12 model:x,y:z.w code:b.py:x1 nocolon code:c.py:\n"
        "#, fuzzy, , python-format\n"
        "#| msgid \"old\"\n"
        "msgctxt \"\"\n"
        "msgid \"a\"\n"
        "\n"
        "msgstr \"b\"\n"
        "\n"
        "msgid \"p\"\n"
        "msgid_plural \"ps\"\n"
        "msgstr[10] \"ten\"\n"
        "msgstr[1] \"one\"\n"
        "\"+\"\n");
    // Only one space after the "#" is removed, so the tab before "* sale" survives, and a bare "#"
    // becomes an empty line.
    EXPECT_EQ(f.header, "Header one\n\n\t* sale");
    ASSERT_EQ(f.metadata.size(), 2u);
    EXPECT_EQ(f.metadata[0], (std::pair<std::string, std::string>{"Language", "de"}));
    EXPECT_EQ(f.metadata[1], (std::pair<std::string, std::string>{"X-Extra", "spaced"}));
    EXPECT_TRUE(f.lossy);  // the first Language value was replaced
    EXPECT_EQ(f.header_linenum, 0u);
    ASSERT_EQ(f.entries.size(), 2u);
    const PoEntry& a = f.entries[0];
    EXPECT_EQ(a.linenum, 11u);
    EXPECT_EQ(a.tcomment, "translator\ndouble");
    EXPECT_EQ(a.comment, "module: sale");
    using Occ = std::vector<std::pair<std::string, std::string>>;
    // A tail after the last colon becomes the line number only when it is numeric: "code:a.py:12"
    // is split, while "code:b.py:x1" and "code:c.py:" stay whole with an empty number.
    EXPECT_EQ(a.occurrences,
              (Occ{{"code:a.py", "12"}, {"model:x,y:z.w", ""}, {"code:b.py:x1", ""}, {"nocolon", ""}, {"code:c.py:", ""}}));
    // The blank between two commas is kept as an empty flag.
    EXPECT_EQ(a.flags, (std::vector<std::string>{"fuzzy", "", "python-format"}));
    EXPECT_EQ(a.previous_msgid, "old");
    // An empty context is not the same as none: the field is set and holds "".
    ASSERT_TRUE(a.msgctxt.has_value());
    EXPECT_EQ(*a.msgctxt, "");
    EXPECT_EQ(a.msgid, "a");
    EXPECT_EQ(a.msgstr, "b");
    const PoEntry& p = f.entries[1];
    EXPECT_EQ(p.linenum, 22u);
    EXPECT_EQ(p.msgid_plural, "ps");
    ASSERT_EQ(p.msgstr_plural.size(), 2u);
    // Plural forms are ordered by index, not by their place in the text, where 10 comes first. The
    // continuation line "+" joins the form read last, msgstr[1].
    EXPECT_EQ(p.msgstr_plural.begin()->first, 1u);
    EXPECT_EQ(p.msgstr_plural.at(1), "one+");
    EXPECT_EQ(p.msgstr_plural.at(10), "ten");
}

TEST(PoReader, BomOnlyAtStartAndLineBreakCharacters) {
    PoFile f = parse_ok("msgid \"a\xEF\xBB\xBF\"\nmsgstr \"x\"\n");
    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_EQ(f.entries[0].msgid, "a\xEF\xBB\xBF");
    // A form feed ends a line: the continuation is read as its own line.
    PoFile g = parse_ok("msgid \"a\"\f\"b\"\nmsgstr \"c\"\u2028\"d\"\n\nmsgid \"e\"\nmsgstr \"\"\n");
    ASSERT_EQ(g.entries.size(), 2u);
    EXPECT_EQ(g.entries[0].msgid, "ab");
    EXPECT_EQ(g.entries[0].msgstr, "cd");
    EXPECT_EQ(g.entries[1].linenum, 6u);
    EXPECT_TRUE(has_extra_line_breaks("a\fb"));
    EXPECT_FALSE(has_extra_line_breaks("a\nb\u2027"));
}

TEST(PoReader, FirstEntryWithoutHeaderHasLineZero) {
    PoFile f = parse_ok("#. c\nmsgid \"a\"\nmsgstr \"b\"\n\n#. d\nmsgid \"c\"\nmsgstr \"\"\n");
    ASSERT_EQ(f.entries.size(), 2u);
    EXPECT_EQ(f.entries[0].linenum, 0u);
    EXPECT_EQ(f.entries[1].linenum, 5u);
    EXPECT_FALSE(f.header_linenum.has_value());
    EXPECT_TRUE(f.metadata.empty());
}

TEST(PoReader, HeaderEntryChoice) {
    PoFile f = parse_ok(
        "msgctxt \"c\"\nmsgid \"\"\nmsgstr \"A: 1\\n\"\n\n"
        "#, fuzzy\nmsgid \"\"\nmsgstr \"B: 2\\n\"\n");
    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_EQ(f.entries[0].msgctxt, "c");
    EXPECT_EQ(f.metadata, (std::vector<std::pair<std::string, std::string>>{{"B", "2"}}));
    EXPECT_TRUE(f.metadata_is_fuzzy);
    // The header's line is that of its "#, fuzzy" comment, the first line of its block.
    EXPECT_EQ(f.header_linenum, 5u);

    PoFile g = parse_ok("msgctxt \"a\"\nmsgid \"\"\nmsgstr \"A: 1\\n\"\n\nmsgctxt \"b\"\nmsgid \"\"\nmsgstr \"\"\n");
    ASSERT_EQ(g.entries.size(), 1u);
    EXPECT_EQ(g.entries[0].msgctxt, "b");  // all have a context: the first is the header
    EXPECT_TRUE(g.lossy);                  // its context cannot be written back
}

// Which empty msgid becomes the header entry, wherever the candidates
// stand: the entries left keep their order and lines.
TEST(PoReader, HeaderEntryChoiceTable) {
    // An empty ctx writes no msgctxt line. A block thus takes three lines with its closing blank,
    // or four with a context, and the expected line numbers follow from that.
    auto block = [](std::string_view ctx, std::string_view msgid, bool obsolete = false) {
        std::string p = obsolete ? "#~ " : "";
        std::string out;
        if (!ctx.empty()) out += p + "msgctxt \"" + std::string(ctx) + "\"\n";
        return out + p + "msgid \"" + std::string(msgid) + "\"\n" + p + "msgstr \"K: " + std::string(msgid) + std::string(ctx) + "\\n\"\n\n";
    };
    struct Case {
        std::vector<std::string> blocks;
        std::optional<std::uint64_t> header_line;
        std::vector<std::uint64_t> lines_left;
    };
    const Case cases[] = {
        {{block("", ""), block("", "a")}, 0, {4}},
        {{block("", "")}, 0, {}},
        {{block("", "a"), block("", "")}, 4, {0}},
        {{block("", ""), block("", "a"), block("", "")}, 7, {0, 4}},
        {{block("c", ""), block("", "a"), block("", "")}, 8, {0, 5}},
        {{block("", ""), block("d", ""), block("", "a")}, 0, {4, 8}},
        {{block("c", ""), block("d", ""), block("", "a")}, 0, {5, 9}},
        {{block("", "", true), block("", ""), block("", "a")}, 4, {0, 7}},
        {{block("", "a"), block("", "b")}, std::nullopt, {0, 4}},
    };
    for (const Case& c : cases) {
        std::string text;
        for (const auto& b : c.blocks) text += b;
        PoFile f = parse_ok(text);
        EXPECT_EQ(f.header_linenum, c.header_line) << text;
        std::vector<std::uint64_t> left;
        for (const auto& e : f.entries) left.push_back(e.linenum);
        EXPECT_EQ(left, c.lines_left) << text;
    }
}

TEST(PoReader, ObsoleteAndSkippedLines) {
    PoFile f = parse_ok(
        "msgid \"a\"\nmsgstr \"b\"\n\n"
        "#~| msgid \"older\"\n"
        "#~ msgid \"o\"\n"
        "#~ \"p\"\n"
        "#~ msgstr \"q\"\n\n"
        "msgid \"c\"\n#~ msgstr \"d\"\n"
        "#.\n#:   \n#,\n");
    ASSERT_EQ(f.entries.size(), 3u);
    EXPECT_FALSE(f.entries[0].obsolete);
    EXPECT_TRUE(f.entries[1].obsolete);
    EXPECT_EQ(f.entries[1].msgid, "op");
    // The "#~|" line is passed over, and this loss does not set lossy, as the last check shows.
    EXPECT_FALSE(f.entries[1].previous_msgid.has_value());
    EXPECT_FALSE(f.entries[2].obsolete);  // only the msgid line decides
    EXPECT_EQ(f.entries[2].msgstr, "d");  // kept although skipped lines end the file
    EXPECT_FALSE(f.lossy);
}

TEST(PoReader, TrailingCommentsAreDroppedAndMarked) {
    PoFile f = parse_ok("msgid \"a\"\nmsgstr \"b\"\n# trailing\n#, fuzzy\n");
    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_EQ(f.entries[0].msgstr, "b");
    // Comments belong to the entry that follows them, and here none does.
    EXPECT_TRUE(f.lossy);
    PoFile g = parse_ok("msgid \"a\"\nmsgstr \"b\"\n#\n");
    EXPECT_FALSE(g.lossy);  // an empty comment carries nothing
}

TEST(PoReader, UnquotedTokens) {
    PoFile f = parse_ok("msgid abc\nmsgstr \"\"\n");
    ASSERT_EQ(f.entries.size(), 1u);
    // The first and last characters are removed without checking that they are quotes, so abc
    // becomes "b".
    EXPECT_EQ(f.entries[0].msgid, "b");
    EXPECT_TRUE(f.lossy);  // the catalogue does not give "abc" back
    EXPECT_FALSE(parse_ok("msgid \"abc\"\nmsgstr \"\"\n\"x\"\n").lossy);
}

TEST(PoReader, SyntaxErrors) {
    struct Case {
        const char* text;
        const char* message;
        std::uint64_t line;
    };
    const Case cases[] = {
        {"msgid \"a\"b\"\n", "Syntax error in po file: unescaped double quote found", 1},
        {"msgid \"a\"\n\"x\"y\"\n", "Syntax error in po file: unescaped double quote found", 2},
        {"# c\n\"x\"\n", "Syntax error in po file", 2},
        {"msgid \"a\"\nmsgid \"b\"\n", "Syntax error in po file", 2},
        {"msgid \"a\"\nmsgstr[x] \"b\"\n", "Syntax error in po file", 2},
        {"msgid \"a\"\nmsgstr[99999999999] \"b\"\n", "Syntax error in po file", 2},
        {"#| \n", "Syntax error in po file", 1},
        {"#|\n", "Syntax error in po file", 1},
        {"#| foo\n", "Syntax error in po file: invalid continuation line", 1},
        {"#| msgstr \"x\"\n", "Syntax error in po file: unknown keyword msgstr", 1},
        {"#~\n", "Syntax error in po file", 1},
        {"#x\n", "Syntax error in po file", 1},
        {"#,fuzzy\n", "Syntax error in po file", 1},
        {"\n\nmsgid\n", "Syntax error in po file", 3},
        {"stray\n", "Syntax error in po file", 1},
    };
    for (const auto& c : cases) {
        PoError e = parse_err(c.text);
        EXPECT_EQ(e.message, c.message) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text;
    }
}

TEST(PoReader, FieldGivenTwiceMarksLoss) {
    // Two msgid lines in a row are a syntax error, but with a comment between them the second is
    // accepted and replaces the first, so "a" is lost.
    PoFile f = parse_ok("msgid \"a\"\n#. note\nmsgid \"b\"\nmsgstr \"c\"\n");
    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_EQ(f.entries[0].msgid, "b");
    EXPECT_TRUE(f.lossy);
}

}  // namespace
}  // namespace vesk::po
