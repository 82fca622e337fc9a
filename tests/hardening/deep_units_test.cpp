// Deep input at the unit level: each reader or converter that walks what it
// read refuses nesting beyond its limit instead of recursing without bound.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "format/format.hpp"
#include "mcp/json_reader.hpp"
#include "po/po_file.hpp"
#include "rules/upgrade/attrs/convert.hpp"
#include "server/transport.hpp"

namespace deep_units_test {
namespace {

std::string rep(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(DeepUnits, AttrsDomainsNestedTooDeeplyAreNotConverted) {
    using vesk::upgrade::convert_attrs;
    const std::string leaf = "('a', '=', 1)";
    // Operators in prefix form nest one level each, though the list is flat.
    for (std::string_view op : {"'!', ", "'|', ", "'&', "}) {
        SCOPED_TRACE(op);
        std::string deep = "{'invisible': [" + rep(op, 100000) + rep(leaf + ", ", 100001) + "]}";
        EXPECT_EQ(convert_attrs(deep, std::nullopt), std::nullopt);
    }
    auto shallow = convert_attrs("{'invisible': [" + rep("'!', ", 2) + leaf + "]}", std::nullopt);
    ASSERT_TRUE(shallow);
    EXPECT_EQ(shallow->front().second, "not not a == 1");
    EXPECT_TRUE(convert_attrs("{'invisible': [" + rep("'|', ", 200) + rep(leaf + ", ", 201) + "]}", std::nullopt));
}

TEST(DeepUnits, LanguageServerBodiesNestAtMost128Levels) {
    std::string error;
    auto deep = vesk::server::decode_body(rep("[", 129) + rep("]", 129), error);
    EXPECT_FALSE(deep);
    EXPECT_EQ(error, "malformed message: the body nests deeper than 128 levels");
    // Brackets inside strings are text.
    error.clear();
    auto text = R"({"jsonrpc":"2.0","method":"m","params":{"text":")" + rep("[{", 1000) + R"("}})";
    EXPECT_TRUE(vesk::server::decode_body(text, error)) << error;
    error.clear();
    auto nested = R"({"jsonrpc":"2.0","method":"m","params":)" + rep("[", 120) + rep("]", 120) + "}";
    EXPECT_TRUE(vesk::server::decode_body(nested, error)) << error;
}

TEST(DeepUnits, McpReaderStopsAt128Levels) {
    auto deep = vesk::mcp::read_json(rep("[", 1000000));
    ASSERT_TRUE(std::holds_alternative<std::string>(deep));
    EXPECT_EQ(std::get<std::string>(deep), "recursion limit exceeded at line 1 column 129");
}

TEST(DeepUnits, StylesheetsNestedTooDeeplyAreLeftAsWritten) {
    using namespace vesk::format;
    // Printed, every line inside 50,000 blocks would be indented 50,000 levels.
    auto deep = format_text("a " + rep("{ b ", 50000) + rep("}", 50000) + "\n", true, true, PrintOptions{});
    EXPECT_EQ(deep, FormatResult(NotXml{"blocks nest deeper than 256 levels"}));
    auto shallow = format_text("a " + rep("{ b ", 3) + rep("}", 3) + "\n", true, true, PrintOptions{});
    EXPECT_TRUE(std::holds_alternative<Formatted>(shallow));
}

// Inputs the fuzzers found; their fault shows under the sanitizer build.
TEST(FuzzFindings, PoObsoleteMarkerWithNothingAfterIt) {
    // The rest of an obsolete line trimmed to nothing was read past its end.
    for (std::string_view text : {"#~ \x82", "#~ \x82\n", "#~ \x82\nmsgid \"a\"\nmsgstr \"b\"\n"})
        (void)vesk::po::PoFile::parse(text);
}

}  // namespace
}  // namespace deep_units_test
