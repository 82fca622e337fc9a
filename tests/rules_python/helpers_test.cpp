// The helpers the translation and SQL rules share, and their registry rows.
#include <gtest/gtest.h>

#include <string>

#include "checker/registry.hpp"
#include "python/parser.hpp"
#include "rules/python/format_strings.hpp"
#include "rules/python/translation_rules.hpp"

namespace vesk::pyrules {
namespace {

// The first expression statement of a one-statement module.
struct Parsed {
    // Declared before `result` because members are initialised in declaration order and the parse
    // reads this string.
    std::string text;
    py::ParseResult result;
    explicit Parsed(std::string t) : text(std::move(t)), result(py::parse_module(text)) {}
    // Works only if the first statement is an expression statement. The node belongs to `result`,
    // so the object must outlive the returned pointer.
    const py::Expr* expr() const {
        EXPECT_TRUE(result) << text;
        return result.module->body()[0]->as<py::ExprStmt>()->value;
    }
};

// A string literal is shown as its Python repr, with adjacent parts joined. Other expressions are
// shown as source text with each line break and the indentation after it removed, so a space
// before the break survives: `"a" +` and `b` become `"a" +b`.
TEST(DisplayText, OneLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"Order %s\"", "'Order %s'"},
        {"\"a\" \"b\"", "'ab'"},
        {"msg", "msg"},
        {"(\"a\" +\n    b)", "\"a\" +b"},
        {"(\"a\" +\r\n    b)", "\"a\" +b"},
        {"f(x,\n  y,\n  z)", "f(x,y,z)"},
        {"\"it's\"", "\"it's\""},
    };
    for (const auto& [text, shown] : cases) {
        Parsed p(text);
        EXPECT_EQ(display_text(p.text, p.expr()), shown) << text;
    }
}

// The last attribute is dropped and names are gathered leftwards until a call or subscript. In
// `registry.cursor().cr.commit` that leaves "cr"; in `a[0].commit` nothing is left.
TEST(ReceiverDottedName, CutAtTheFirstOtherNode) {
    const std::pair<const char*, const char*> cases[] = {
        {"self.env.cr.commit", "self.env.cr"},
        {"foo().cr.commit", "cr"},
        {"a[0].commit", ""},
        {"cr.commit", "cr"},
        {"registry.cursor().cr.commit", "cr"},
    };
    for (const auto& [text, receiver] : cases) {
        Parsed p(text);
        EXPECT_EQ(receiver_dotted_name(p.expr()->cast<py::Attribute>()), receiver) << text;
    }
}

TEST(TranslationFormatFindings, WalkOrderAndOffsets) {
    const std::string text = "x = _(\"%s\" % a) % _(\"%y\", b)\n";
    auto parsed = py::parse_module(text);
    ASSERT_TRUE(parsed);
    auto findings = translation_format_findings(parsed.module->body());
    ASSERT_EQ(findings.size(), 3u);
    // The outer `%` first, then the calls inside it in source order.
    EXPECT_EQ(findings[0].kind, TranslationFormatKind::NotLazy);
    // Both the outer `%` expression and the first `_` call start at offset 4, so these two
    // findings differ only by order. The second `_` call starts at 18, and index 1 below counts
    // inside its string "%y".
    EXPECT_EQ(findings[0].offset, 4u);
    EXPECT_EQ(findings[1].kind, TranslationFormatKind::NotLazy);
    EXPECT_EQ(findings[1].offset, 4u);
    EXPECT_EQ(findings[2].kind, TranslationFormatKind::UnsupportedFormat);
    EXPECT_EQ(findings[2].offset, 18u);
    EXPECT_EQ(findings[2].character, static_cast<std::uint32_t>('y'));
    EXPECT_EQ(findings[2].index, 1u);
}

TEST(ValidatePercentFormat, ByArgumentForm) {
    struct Case {
        const char* arg;
        // Number of call arguments after the format. With 0 the placeholders are not checked, so
        // "%s" alone passes; with 2 it has one argument too many.
        std::size_t following;
        std::optional<TranslationFormatKind> kind;
    };
    const Case cases[] = {
        {"\"%s\" % x", 0, TranslationFormatKind::NotLazy},
        {"\"a\" + x", 0, TranslationFormatKind::NotLazy},
        {"x + (\"a\" + \"b\")", 0, TranslationFormatKind::NotLazy},
        {"\"a\" + \"b\"", 0, std::nullopt},
        {"\"a\" - x", 0, std::nullopt},
        {"\"{}\".format(x)", 0, TranslationFormatKind::FormatInterpolation},
        {"\"{:>3}\".format(x)", 0, std::nullopt},
        {"x.format(y)", 0, std::nullopt},
        {"f\"{x}\"", 0, TranslationFormatKind::FStringInterpolation},
        {"f\"{x} %d\"", 0, std::nullopt},
        {"\"%s\"", 0, std::nullopt},
        {"\"%s\"", 1, std::nullopt},
        {"\"%s\"", 2, TranslationFormatKind::TooManyArgs},
        {"b\"%s %s\"", 1, TranslationFormatKind::TooFewArgs},
        {"b\"\\xff%s\"", 1, std::nullopt},
        {"3.5", 1, TranslationFormatKind::TooManyArgs},
        {"...", 1, std::nullopt},
        {"name", 3, std::nullopt},
    };
    // Joining two literals is accepted, but adding a name to one is not lazy. The number 3.5 has
    // no placeholder and so rejects an extra argument, while a bare name is not judged.
    for (const auto& c : cases) {
        Parsed p(c.arg);
        auto got = validate_percent_format(p.expr(), c.following);
        EXPECT_EQ(got ? std::optional(got->kind) : std::nullopt, c.kind) << c.arg;
    }
}

TEST(TranslationRuleRows, BoundAndExplained) {
    for (const char* code : {"W8301", "W8302", "W8303", "E8300", "E8301", "E8305", "E8306", "W8115", "W8120",
                             "C8107", "E8151", "W8103", "W8161", "E8102", "E8103"}) {
        const RuleDescriptor& rule = rule_by_code(code);
        auto* fn = std::get_if<PythonCheck>(&rule.check);
        // The pointer is null when the row holds another kind of check; the second test makes sure
        // that a function is really bound.
        EXPECT_TRUE(fn && *fn) << code;
        EXPECT_NE(rule.doc.find("## What it does"), std::string_view::npos) << code;
    }
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(rule_by_code("W8301").since, (OdooVersion{14, 0}));
    EXPECT_EQ(rule_by_code("W8115").until, (OdooVersion{13, 0}));
    EXPECT_EQ(rule_by_code("W8161").since, (OdooVersion{18, 0}));
}

}  // namespace
}  // namespace vesk::pyrules
