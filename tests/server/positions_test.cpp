/*
 * Checks the conversions between the linter's positions, byte offsets and the positions of the
 * Language Server Protocol. The linter counts lines and character columns from 1, while the
 * protocol counts from 0 in units of the negotiated encoding. The same mixed text runs through all
 * three encodings, because only characters beyond ASCII make their counts differ. Input outside
 * the text must still give a usable position.
 */
#include "server/positions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::server {
namespace {

using enum PositionEncoding;

// U+00E9 (2 bytes), U+1D11E (4 bytes, a surrogate pair in UTF-16), "x".
const std::string MIXED = "\xC3\xA9\xF0\x9D\x84\x9Ex";

// Only line, column and code vary between the tests; the fixed rule name and message are what
// DiagnosticFields expects to find joined.
Diagnostic at(std::uint64_t line, std::uint64_t column, std::string code = "C8101") {
    return Diagnostic{"/m/a.py", std::move(code), "some-rule", "Something is off.", std::nullopt, line, column};
}

struct Range {
    std::uint32_t line, start, end;
};

Range range_of(const nlohmann::json& d) {
    // Range has a single line field, so a range that spans lines has to fail here and not lose its
    // end line unnoticed.
    EXPECT_EQ(d["range"]["start"]["line"], d["range"]["end"]["line"]);
    return {d["range"]["start"]["line"].get<std::uint32_t>(), d["range"]["start"]["character"].get<std::uint32_t>(),
            d["range"]["end"]["character"].get<std::uint32_t>()};
}

TEST(Positions, DiagnosticRangesRunFromTheColumnToTheLineEnd) {
    struct Case {
        const char* what;
        std::string text;
        std::uint64_t line, column;
        Range expected;
    };
    // A range is never empty in these cases. Column 10 of a nine-character line starts at 9 and
    // ends at 10, and column 40 of "abc" is first pulled back to 3 and then ends at 4. A line
    // beyond the text keeps its number, 7 becoming 6, and is treated as empty, hence 0 to 1.
    const std::vector<Case> cases = {
        {"indented", "a\nb\n    abcde\n", 3, 5, {2, 4, 9}},
        {"past the line end", "123456789\n", 1, 10, {0, 9, 10}},
        {"far past the line end", "abc\n", 1, 40, {0, 3, 4}},
        {"empty line", "x\n\ny\n", 2, 1, {1, 0, 1}},
        {"carriage return is not counted", "ab\r\ncd", 1, 1, {0, 0, 2}},
        {"line 0 is the first line", "abc", 0, 0, {0, 0, 3}},
        {"beyond the last line", "abc", 7, 3, {6, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = range_of(to_lsp_diagnostic(c.text, at(c.line, c.column), Utf16));
        EXPECT_EQ(r.line, c.expected.line);
        EXPECT_EQ(r.start, c.expected.start);
        EXPECT_EQ(r.end, c.expected.end);
    }
}

TEST(Positions, DiagnosticRangesOnMultiByteTextInEachEncoding) {
    struct Case {
        PositionEncoding encoding;
        std::uint32_t start, end;
    };
    // Column 3 is the "x" after two characters. Before it lie 1 + 2 units in UTF-16, 2 in UTF-32
    // and 2 + 4 bytes in UTF-8.
    for (auto c : {Case{Utf16, 3, 4}, Case{Utf32, 2, 3}, Case{Utf8, 6, 7}}) {
        SCOPED_TRACE(std::string(wire_name(c.encoding)));
        auto r = range_of(to_lsp_diagnostic("first\n" + MIXED + "\n", at(2, 3), c.encoding));
        EXPECT_EQ(r.line, 1u);
        EXPECT_EQ(r.start, c.start);
        EXPECT_EQ(r.end, c.end);
    }
}

TEST(Positions, DiagnosticFields) {
    auto d = to_lsp_diagnostic("x\n", at(1, 1, "C8101"), Utf16);
    EXPECT_EQ(d["code"], "C8101");
    EXPECT_EQ(d["source"], "vesk");
    EXPECT_EQ(d["message"], "Something is off. (some-rule)");
    std::string href = d["codeDescription"]["href"];
    EXPECT_TRUE(href.starts_with("https://"));
    EXPECT_TRUE(href.ends_with("/en/latest/rules/C8101.html")) << href;
    // Unused optional fields must be left out altogether; contains() would be true for a null one
    // as well.
    EXPECT_FALSE(d.contains("relatedInformation"));
    EXPECT_FALSE(d.contains("data"));
    EXPECT_FALSE(d.contains("tags"));

    // Severity 1 is an error and 2 a warning in the protocol. Codes starting with E or F are
    // errors here, and the rest, even an empty code, are warnings.
    for (const char* code : {"E8101", "F8101", "E0001"}) EXPECT_EQ(to_lsp_diagnostic("x", at(1, 1, code), Utf16)["severity"], 1) << code;
    for (const char* code : {"W8120", "C8101", "ODOO001", "MOD001", "R8180", "U1911", ""})
        EXPECT_EQ(to_lsp_diagnostic("x", at(1, 1, code), Utf16)["severity"], 2) << code;
}

TEST(Positions, PositionToOffset) {
    struct Case {
        const char* what;
        PositionEncoding encoding;
        std::string text;
        std::uint32_t line, character;
        std::uint64_t expected;
    };
    const std::string clef = "\xF0\x9D\x84\x9E";
    // Expected values are byte offsets. Character 1 of the clef falls between its two UTF-16 units
    // and moves on to byte 4. A character past the end stops before the line feed, and a line past
    // the end gives the text's length. Unlike in the diagnostic ranges, a carriage return counts:
    // "a\r\nb" at character 5 gives 2.
    const std::vector<Case> cases = {
        {"inside a surrogate pair moves past the character", Utf16, clef + "x", 0, 1, 4},
        {"after the pair", Utf16, clef + "x", 0, 2, 4},
        {"beyond the line end", Utf16, clef + "x", 0, 9, 5},
        {"line beyond the text", Utf16, "a\nb", 5, 0, 3},
        {"carriage return belongs to the line", Utf16, "a\r\nb", 0, 5, 2},
        {"second line", Utf16, "a\nbc", 1, 1, 3},
        {"utf-16 mixed", Utf16, MIXED, 0, 3, 6},
        {"utf-32 mixed", Utf32, MIXED, 0, 2, 6},
        {"utf-8 mixed", Utf8, MIXED, 0, 6, 6},
        {"utf-8 inside a character moves past it", Utf8, MIXED, 0, 1, 2},
        {"utf-32 after the e-acute", Utf32, MIXED, 0, 1, 2},
        {"stops before the line feed", Utf32, MIXED + "\nz", 0, 50, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(position_to_offset(c.encoding, c.text, c.line, c.character), c.expected);
    }
}

TEST(Positions, OffsetToPosition) {
    using P = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(offset_to_position(Utf8, "a\nbc", 3), P(1, 1));
    // An offset beyond the four bytes is pulled back to the end of the text.
    EXPECT_EQ(offset_to_position(Utf8, "a\nbc", 99), P(1, 2));
    EXPECT_EQ(offset_to_position(Utf16, "a\nbc", 2), P(1, 0));
    // Every character boundary of the mixed line, in each encoding.
    const std::string text = "z\n" + MIXED;
    // "z\n" takes two bytes, so the boundaries 0, 2, 6 and 7 of the mixed line are shifted by two.
    const std::vector<std::uint64_t> boundaries = {2, 4, 8, 9};
    const std::vector<std::uint32_t> utf8 = {0, 2, 6, 7}, utf16 = {0, 1, 3, 4}, utf32 = {0, 1, 2, 3};
    for (std::size_t i = 0; i < boundaries.size(); ++i) {
        EXPECT_EQ(offset_to_position(Utf8, text, boundaries[i]), P(1, utf8[i]));
        EXPECT_EQ(offset_to_position(Utf16, text, boundaries[i]), P(1, utf16[i]));
        EXPECT_EQ(offset_to_position(Utf32, text, boundaries[i]), P(1, utf32[i]));
        // And back again.
        EXPECT_EQ(position_to_offset(Utf8, text, 1, utf8[i]), boundaries[i]);
        EXPECT_EQ(position_to_offset(Utf16, text, 1, utf16[i]), boundaries[i]);
        EXPECT_EQ(position_to_offset(Utf32, text, 1, utf32[i]), boundaries[i]);
    }
}

TEST(Positions, EncodingChoice) {
    using List = std::optional<std::vector<std::string>>;
    // UTF-8 wins wherever it stands in the client's list, and UTF-32 is taken ahead of UTF-16.
    EXPECT_EQ(choose_encoding(List({"utf-16", "utf-8"})), Utf8);
    EXPECT_EQ(choose_encoding(List({"utf-32", "utf-16"})), Utf32);
    EXPECT_EQ(choose_encoding(List({"utf-32", "utf-8"})), Utf8);
    EXPECT_EQ(choose_encoding(List({"utf-16"})), Utf16);
    // Names are compared with their case, so this counts as an unknown name and falls back to
    // UTF-16, as an empty or absent list does.
    EXPECT_EQ(choose_encoding(List({"UTF-8"})), Utf16);
    EXPECT_EQ(choose_encoding(List(std::vector<std::string>{})), Utf16);
    EXPECT_EQ(choose_encoding(std::nullopt), Utf16);
}

}  // namespace
}  // namespace vesk::server
