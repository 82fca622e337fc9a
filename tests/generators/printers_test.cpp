/*
 * Checks that the markup and stylesheet printers lay out text as expected and that a second pass
 * leaves their output alone. Golden fixtures are read from disk, their extension picks the printer
 * and comment syntax, and both the bare printer and `format_text` run on the same text. The
 * remaining tests feed short inline inputs: one varies width and indent, and two run tables in
 * which each row pins a single layout rule and carries a label that names it on failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "format/format.hpp"
#include "format/printers.hpp"
#include "platform/fs.hpp"

namespace vesk::format {
namespace {

namespace sfs = std::filesystem;

const sfs::path FIXTURES = sfs::path(VESK_TEST_DIR) / "fixtures" / "format";

// A file that can't be read records a failure with its path and yields an empty string, so the
// calling test carries on to its other checks.
std::string read(const sfs::path& path) {
    auto text = fs::read_file(path);
    EXPECT_TRUE(text) << path;
    return text.value_or("");
}

// Selects the printer and its comment syntax. `{false, false}` means markup, where `line_comments`
// has no effect because `printed` doesn't pass it on.
struct Kind {
    bool stylesheet;
    bool line_comments;
};

Kind kind_of(const sfs::path& path) {
    auto ext = path.extension().string();
    // Plain CSS has no `//` comments, so only `.scss` and `.less` turn them on. Any other
    // extension is treated as markup, and the comparison is case-sensitive.
    return {ext == ".css" || ext == ".scss" || ext == ".less", ext == ".scss" || ext == ".less"};
}

std::string printed(const std::string& text, Kind kind, const PrintOptions& options = {}) {
    Printed out = kind.stylesheet ? print_stylesheet(text, options, kind.line_comments) : print_markup(text, options);
    // Non-fatal: a printer error is reported with its message and the caller then compares against
    // an empty string.
    EXPECT_TRUE(out.text) << out.error;
    return out.text.value_or("");
}

// Every "<case>.in.<ext>" fixture formats to "<case>.out.<ext>", the
// result passes the content checks, and formatting the result again
// changes nothing.
TEST(Printers, GoldenFixturesAndIdempotence) {
    int count = 0;
    for (const auto& entry : sfs::directory_iterator(FIXTURES)) {
        std::string name = entry.path().filename().string();
        auto pos = name.find(".in.");
        if (pos == std::string::npos) continue;
        ++count;
        // The 4 skips `.in.` itself: `x.in.scss` gives `x` + `.out.` + `scss`.
        sfs::path expected_path = FIXTURES / (name.substr(0, pos) + ".out." + name.substr(pos + 4));
        std::string input = read(entry.path());
        std::string expected = read(expected_path);
        Kind kind = kind_of(entry.path());
        EXPECT_EQ(printed(input, kind), expected) << name;
        FormatResult first = format_text(input, kind.stylesheet, kind.line_comments, {});
        // A fixture that is already formatted must come back as `Unchanged`, not as `Formatted`
        // with equal text.
        if (input == expected)
            EXPECT_TRUE(std::holds_alternative<Unchanged>(first)) << name;
        else
            EXPECT_EQ(first, FormatResult(Formatted{expected})) << name;
        // Starts from the expected file rather than the printed result, so an unstable golden file
        // shows up even when the first comparison has failed.
        EXPECT_EQ(printed(expected, kind), expected) << "not idempotent: " << name;
        EXPECT_TRUE(std::holds_alternative<Unchanged>(format_text(expected, kind.stylesheet, kind.line_comments, {})))
            << name;
    }
    // Without a lower bound, a folder with no matching fixtures would pass with nothing tested.
    EXPECT_GE(count, 8);
}

TEST(MarkupPrinter, WidthAndIndentOptions) {
    std::string text = "<odoo><record id=\"a\" model=\"res.partner.category\" forcecreate=\"0\"/></odoo>";
    EXPECT_EQ(printed(text, {false, false}),
              "<odoo>\n    <record id=\"a\" model=\"res.partner.category\" forcecreate=\"0\"/>\n</odoo>\n");
    // Width 40, indent 2. The tag is 61 characters, 63 with its indent, so each attribute moves to
    // its own line, one level deeper than the tag.
    PrintOptions narrow{40, 2};
    EXPECT_EQ(printed(text, {false, false}, narrow),
              "<odoo>\n  <record\n    id=\"a\"\n    model=\"res.partner.category\"\n    forcecreate=\"0\"/>\n</odoo>\n");
    // A tag exactly at the width stays on one line.
    std::string tag = "<r a=\"" + std::string(79, 'x') + "\"/>";  // 88 characters
    // The indent counts towards the width: 4 + 88 = 92 just fits, while at 91 the tag has to
    // break.
    EXPECT_EQ(printed("<o>" + tag + "</o>", {false, false}, PrintOptions{92, 4}), "<o>\n    " + tag + "\n</o>\n");
    EXPECT_NE(printed("<o>" + tag + "</o>", {false, false}, PrintOptions{91, 4}), "<o>\n    " + tag + "\n</o>\n");
}

TEST(MarkupPrinter, LayoutRules) {
    struct Case {
        const char* label;
        const char* input;
        const char* output;
    };
    // Whitespace is only rearranged where it is mere layout: text, `&#160;` and the inside of a
    // textarea keep theirs, since changing it could alter what is shown.
    const Case cases[] = {
        {"blank lines collapse to one", "<a>\n\n\n<b/>\n\n<c/>\n\n</a>", "<a>\n    <b/>\n\n    <c/>\n</a>\n"},
        {"empty pair kept", "<a><b></b></a>", "<a>\n    <b></b>\n</a>\n"},
        {"text-only kept", "<a>  x  </a>", "<a>  x  </a>\n"},
        {"non-breaking space between elements keeps the element", "<a><b/>&#160;<c/></a>", "<a><b/>&#160;<c/></a>\n"},
        {"textarea kept", "<a><textarea>\n<b/>\n</textarea></a>", "<a>\n    <textarea>\n<b/>\n</textarea>\n</a>\n"},
        {"tag whitespace normalised", "<a  x = \"1\"   >\n<b\ty='2'  /></a  >", "<a x=\"1\">\n    <b y='2'/>\n</a>\n"},
        {"ignore next at top level", "<!-- vesk: format-ignore -->\n<a>\n<b/></a>", "<!-- vesk: format-ignore -->\n<a>\n<b/></a>\n"},
        {"byte-order mark is not written", "\xEF\xBB\xBF<a/>", "<a/>\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(printed(c.input, {false, false}), c.output) << c.label;
    // Calls the printer directly because `printed` would count the expected error as a test
    // failure.
    Printed failed = print_markup("<a>", {});
    EXPECT_FALSE(failed.text);
    EXPECT_EQ(failed.error, "the root node was opened but never closed");
}

TEST(StylesheetPrinter, LayoutRules) {
    struct Case {
        const char* label;
        const char* input;
        bool line_comments;
        const char* output;
    };
    // Joining the line after `// c` to it would turn `x: y }` into comment text. The first row
    // also shows that a missing last semicolon isn't added.
    const Case cases[] = {
        {"declarations one per line", "a{x:y;z:w}", false, "a {\n    x:y;\n    z:w\n}\n"},
        {"empty file stays empty", "  \n", false, ""},
        {"line comment never joined", "a { // c\nx: y }", true, "a { // c\n    x: y\n}\n"},
        {"block comment before a word without space stays", "/*c*/a{}", false, "/*c*/a {}\n"},
        {"semicolon inside parentheses", "@include m($a; $b);x{}", true, "@include m($a; $b);\nx {}\n"},
        {"ignore next declaration", "a{/* vesk: format-ignore */\nx  :  y;z:w}", false,
         "a {\n    /* vesk: format-ignore */\n    x  :  y;\n    z:w\n}\n"},
        {"ignore file", "/* vesk: format-ignore-file */ a{x:y}", false, "/* vesk: format-ignore-file */ a{x:y}"},
        {"strings hide braces", "a::after{content:\"{;}\"}", false, "a::after {\n    content:\"{;}\"\n}\n"},
        {"interpolation hides braces", "#{$a}{b:c}", true, "#{$a} {\n    b:c\n}\n"},
        {"crlf becomes lf", "a{\r\nx:y;\r\n}\r\n", false, "a {\n    x:y;\n}\n"},
    };
    for (const auto& c : cases) {
        auto out = print_stylesheet(c.input, {}, c.line_comments);
        // Fatal, unlike the check in `printed`, because the next line dereferences the optional.
        ASSERT_TRUE(out.text) << c.label;
        EXPECT_EQ(*out.text, c.output) << c.label;
        EXPECT_EQ(*print_stylesheet(*out.text, {}, c.line_comments).text, *out.text) << "idempotent: " << c.label;
    }
}

}  // namespace
}  // namespace vesk::format
