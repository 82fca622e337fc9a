// The f-string grammar before Python 3.12: each case's verdict is the one
// CPython 3.11 gives (`ast.parse`), on texts the 3.12 grammar accepts.
#include <gtest/gtest.h>

#include "python/fstring_compat.hpp"
#include "python/parser.hpp"

namespace vesk::py {
namespace {

TEST(PrePep701FStrings, AgreesWithPython311) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"f\"{x['a']}\"\n", true},
        {"f\"{x[\"a\"]}\"\n", false},
        {"f'''{x['a']}'''\n", true},
        {"f'''{x[\"a\"]}'''\n", true},
        {"f'''{x['''a''']}'''\n", false},
        {"f'''{f\"{x['a']}\"}'''\n", true},
        {"f\"{f'{x}'}\"\n", true},
        {"f\"{f'{x[\"a\"]}'}\"\n", false},  // the outer quote, two levels down
        {"f\"{f'{x['a']}'}\"\n", false},    // the inner quote
        {"f\"{f'{f'{x}'}'}\"\n", false},
        {"f\"/forum/{slug(forum)}{f'/tag/{slug(tag)}/questions' if tag else ''}\"\n", true},
        {"f\"{x!r:{'a'}}\"\n", true},
        {"f\"{x!r:{\"a\"}}\"\n", false},
        {"f'{x:\"a\"}'\n", true},
        {"f\"a\\\"b{x}\"\n", true},        // an escaped quote in the literal part
        {"rf\"a\\\"{x}\"\n", true},
        {"f\"{x:\\n}\"\n", true},          // a backslash in a format spec
        {"f\"{'\\n'}\"\n", false},         // in a replacement field
        {"f\"{x:{'\\n'}}\"\n", false},
        {"f'''{x\n}'''\n", true},
        {"f'{x\n}'\n", false},
        {"f'''{x  # c\n}'''\n", false},
        {"f\"a\" f'{x[\"b\"]}'\n", true},  // adjacent pieces, each with its own quote
        {"f''\nx = f\"\"\"\"\"\"\n", true},
        {"s = 'a' \"b\"  # f'{x['a']}'\n", true},
    };
    for (const auto& c : cases) {
        auto parsed = parse_module(c.text);
        if (!parsed) {
            ADD_FAILURE() << c.text << ": " << parsed.error->message;
            continue;
        }
        auto error = pre_pep701_fstring_error(*parsed.module);
        EXPECT_EQ(!error, c.accepted) << c.text << (error ? ": " + error->message : "");
    }
}

TEST(PrePep701FStrings, PointsAtTheReusedQuote) {
    std::string_view text = "x = f\"{f'{y[\"a\"]}'}\"\n";
    auto parsed = parse_module(text);
    ASSERT_TRUE(parsed);
    auto error = pre_pep701_fstring_error(*parsed.module);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->range.start, text.find("\"a"));
}

}  // namespace
}  // namespace vesk::py
