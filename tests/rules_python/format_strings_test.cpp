// The printf-style and replacement-field readers of Python format strings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/python/format_strings.hpp"

namespace vesk::pyrules {
namespace {

// Expected result of one successful parse. `keys` lists the mapping keys in order with repeats
// kept, so "%(a)s %(a)d %(b)r" gives a, a, b. `count` is the number of positional arguments the
// text consumes, where a `*` takes one of its own: "%*.*f" needs width, precision and value, hence
// 3.
struct PrintfCase {
    const char* text;
    std::vector<std::string> keys;
    std::uint64_t count;
};

// "%%" consumes nothing, and empty parentheses as in "%()s" count as a positional argument, not as
// a key. A keyed conversion with a star, "%(a)*d", yields both the key and one positional
// argument.
TEST(ParsePrintfFormat, Valid) {
    const PrintfCase cases[] = {
        {"", {}, 0},
        {"plain text", {}, 0},
        {"%s and %d", {}, 2},
        {"%%", {}, 0},
        {"100%% done", {}, 0},
        {"%*.*f", {}, 3},
        {"%-5.2lf", {}, 1},
        {"%ld", {}, 1},
        {"%.f", {}, 1},
        {"%05d", {}, 1},
        {"%#x %+d % d %Lf %hd", {}, 5},
        {"%(a)s %s", {"a"}, 1},
        {"%(a(b))s", {"a(b)"}, 0},
        {"%()s", {}, 1},
        {"%(a)%", {"a"}, 0},
        {"%(a)s %(a)d %(b)r", {"a", "a", "b"}, 0},
        {"%(a)*d", {"a"}, 1},
        {"é%sü", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_printf_format(c.text);
        // Must stop the test on a failed parse, because std::get below throws when the variant
        // holds the error.
        ASSERT_TRUE(std::holds_alternative<PrintfFormat>(r));
        const auto& f = std::get<PrintfFormat>(r);
        EXPECT_EQ(f.keys, c.keys);
        EXPECT_EQ(f.argument_count, c.count);
    }
    // Every conversion type is accepted.
    for (char type : std::string("diouxXeEfFgGcrs%a")) {
        // The list of types contains `%` itself, so "%%" goes through this check too.
        std::string text = std::string("%") + type;
        EXPECT_TRUE(std::holds_alternative<PrintfFormat>(parse_printf_format(text))) << text;
    }
}

TEST(ParsePrintfFormat, Errors) {
    // Truncation is expected with index 0 wherever the text breaks off, so "%" and "50%" share one
    // value.
    const PrintfFormatError truncated{PrintfFormatError::Truncated, 0};
    // The index counts characters, not bytes: in "é%y" the `y` is at byte 3 of the UTF-8 text but
    // at index 2. "%lld" fails at its second `l`, because a single length modifier is accepted.
    auto unsupported = [](std::uint64_t i) { return PrintfFormatError{PrintfFormatError::UnsupportedCharacter, i}; };
    const std::pair<const char*, PrintfFormatError> cases[] = {
        {"%", truncated},      {"50%", truncated},      {"%(a", truncated},     {"%(a)", truncated},
        {"%5", truncated},     {"%.", truncated},       {"%.5", truncated},     {"%-", truncated},
        {"%l", truncated},     {"%(a(b)", truncated},   {"%*", truncated},      {"%s %", truncated},
        {"%y", unsupported(1)}, {"é%y", unsupported(2)}, {"%é", unsupported(1)}, {"%lld", unsupported(2)},
        {"%s %y", unsupported(4)}, {"%(k)y", unsupported(4)}, {"% 5.2q", unsupported(5)},
        // The first error wins.
        {"%y %", unsupported(1)},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(text);
        auto r = parse_printf_format(text);
        ASSERT_TRUE(std::holds_alternative<PrintfFormatError>(r));
        EXPECT_EQ(std::get<PrintfFormatError>(r), error);
    }
}

// A conversion such as `!r` is dropped from the result, and a nested field stays as raw text in
// the spec: "{0:>{1}}" gives "0" and ">{1}". Inside square brackets `:` and `!` belong to the
// name.
TEST(ParseFormatFields, FieldsAndMalformed) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    const Case cases[] = {
        {"", {}},
        {"no fields", {}},
        {"{}", {{"", ""}}},
        {"{0:>{1}}", {{"0", ">{1}"}}},
        {"{a!r}", {{"a", ""}}},
        {"{a!r:>5}", {{"a", ">5"}}},
        {"{a[:]}", {{"a[:]", ""}}},
        {"{a[x!y]:z}", {{"a[x!y]", "z"}}},
        {"{{x}}", {}},
        {"{{{x}}}", {{"x", ""}}},
        {"{} and {name.attr:%Y}", {{"", ""}, {"name.attr", "%Y"}}},
        {"é{ü}", {{"ü", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_format_fields(c.text);
        ASSERT_TRUE(r.has_value());
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& f : *r) got.emplace_back(f.name, f.spec);
        EXPECT_EQ(got, c.fields);
    }
    // One malformed spot fails the whole text, even after a valid field, as in "{}}".
    for (const char* bad : {"{a!}", "{a!rx}", "}", "{}}", "{", "x{", "{a", "{0:{1}", "a}b"})
        EXPECT_FALSE(parse_format_fields(bad).has_value()) << bad;
}

// A conversion alone does not make a format complex, and malformed text counts as not complex even
// if a spec has begun, as in "{:>10".
TEST(IsComplexFormat, NeedsASpec) {
    EXPECT_TRUE(is_complex_format("{:>10}"));
    EXPECT_TRUE(is_complex_format("{0:.2f} {1}"));
    EXPECT_FALSE(is_complex_format("{} {}"));
    EXPECT_FALSE(is_complex_format("{name}"));
    EXPECT_FALSE(is_complex_format("{a!r}"));
    EXPECT_FALSE(is_complex_format("{a!}"));
    EXPECT_FALSE(is_complex_format("{:>10"));
}

TEST(TranslationFormatFinding, Messages) {
    TranslationFormatFinding f;
    f.kind = TranslationFormatKind::UnsupportedFormat;
    f.character = 'y';
    f.index = 1;
    EXPECT_EQ(f.message(), "Unsupported odoo._ format character 'y' (0x79) at index 1");
    // A code point above ASCII is shown as the character itself, with its value in hex.
    f.character = 0xe9;
    f.index = 12;
    EXPECT_EQ(f.message(), "Unsupported odoo._ format character 'é' (0xe9) at index 12");
    // A single quote switches the surrounding quotes to double ones; the index stays 12 from the
    // step before.
    f.character = '\'';
    EXPECT_EQ(f.message(), "Unsupported odoo._ format character \"'\" (0x27) at index 12");
    for (auto kind : {TranslationFormatKind::NotLazy, TranslationFormatKind::FormatInterpolation,
                      TranslationFormatKind::FStringInterpolation}) {
        f.kind = kind;
        EXPECT_EQ(f.message(), "Use lazy % or .format() or % formatting in odoo._ functions");
    }
    f.kind = TranslationFormatKind::FormatTruncated;
    EXPECT_EQ(f.message(), "Logging format string ends in middle of conversion specifier");
    f.kind = TranslationFormatKind::TooManyArgs;
    EXPECT_EQ(f.message(), "Too many arguments for odoo._ format string");
    f.kind = TranslationFormatKind::TooFewArgs;
    EXPECT_EQ(f.message(), "Not enough arguments for odoo._ format string");
}

}  // namespace
}  // namespace vesk::pyrules
