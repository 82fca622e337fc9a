/*
 * Pins down what read_json returns: either a JSON value or a fault text with a line and column.
 * The tables check the exact wording and position of each fault, the nesting limit, and how
 * escapes and numbers at the edges of their ranges are turned into values. The position tests need
 * the texts byte for byte, since one added space shifts the column.
 */
#include "mcp/json_reader.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using vesk::mcp::read_json;

// Text that parses comes back with the prefix "parsed: ", so a case that wrongly succeeds shows
// its value in the failure message instead of throwing from std::get.
std::string fault_of(const std::string& text) {
    auto result = read_json(text);
    if (auto* fault = std::get_if<std::string>(&result)) return *fault;
    return "parsed: " + std::get<nlohmann::json>(result).dump();
}

TEST(JsonReader, FaultMessagesAndColumns) {
    struct Case {
        std::string text;
        std::string fault;
    };
    // Columns count bytes from 1 and start again on each line. In the last case `é` takes two
    // bytes, so the stray `x` is at column 6 and not 5. When the text ends too early, the column
    // is that of the last byte read, which gives 0 for empty text. A wrong character is reported
    // at its own column, as with the `]` of "[1,]" at column 4.
    const Case cases[] = {
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{\"id\":1} {}", "trailing characters at line 1 column 10"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"x", "expected value at line 1 column 1"},
        {"  ]", "expected value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{,}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"fals3", "expected ident at line 1 column 5"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e309", "number out of range at line 1 column 5"},
        {"1.8e308", "number out of range at line 1 column 7"},
        {"[1,2,{\"a\":[true,nul]}]", "expected ident at line 1 column 20"},
        {"{\"a\":1}\n x", "trailing characters at line 2 column 2"},
        {"\"é\" x", "trailing characters at line 1 column 6"},
    };
    for (const auto& c : cases) EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
}

TEST(JsonReader, NestingLimit) {
    std::string deep(128, '[');
    // 128 open brackets are the deepest nesting accepted; the 129th below is refused at its own
    // column, before the closing ones are looked at.
    deep += std::string(128, ']');
    EXPECT_TRUE(std::holds_alternative<nlohmann::json>(read_json(deep)));
    std::string deeper(129, '[');
    deeper += std::string(129, ']');
    EXPECT_EQ(fault_of(deeper), "recursion limit exceeded at line 1 column 129");
    std::string objects;
    // Each `{"a":` is five bytes, so the 129th brace is at column 128 * 5 + 1 = 641. The objects
    // are not closed, which shows that the limit is reported before the end of the text.
    for (int i = 0; i < 129; ++i) objects += "{\"a\":";
    EXPECT_EQ(fault_of(objects), "recursion limit exceeded at line 1 column 641");
}

TEST(JsonReader, Values) {
    // For text that must parse: std::get throws on a fault, which fails the test.
    auto parse = [](const std::string& text) { return std::get<nlohmann::json>(read_json(text)); };
    EXPECT_EQ(parse(" {\"b\":1,\"a\":[null,true,false,\"x\"]} \t\r\n"),
              nlohmann::json::parse(R"({"a":[null,true,false,"x"],"b":1})"));
    // When a key is repeated, the last value wins.
    EXPECT_EQ(parse(R"({"a":1,"a":2})"), nlohmann::json::parse(R"({"a":2})"));
    EXPECT_EQ(parse(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000")").get<std::string>(),
              std::string("\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80", 14) + std::string(1, '\0'));

    // This is 2^64 - 1, the largest value that still fits an unsigned integer. One more turns into
    // a double instead of a fault.
    auto n = parse("18446744073709551615");
    ASSERT_TRUE(n.is_number_unsigned());
    EXPECT_EQ(n.get<std::uint64_t>(), 18446744073709551615ull);
    auto big = parse("18446744073709551616");
    ASSERT_TRUE(big.is_number_float());
    EXPECT_DOUBLE_EQ(big.get<double>(), 18446744073709551616.0);
    // The same edge on the negative side: the smallest 64-bit integer stays an integer, and one
    // below it becomes a double.
    auto min = parse("-9223372036854775808");
    ASSERT_TRUE(min.is_number_integer() && !min.is_number_unsigned());
    EXPECT_EQ(min.get<std::int64_t>(), INT64_MIN);
    auto below = parse("-9223372036854775809");
    EXPECT_TRUE(below.is_number_float());
    // Read as a double, because an integer zero can't keep the minus sign.
    auto negative_zero = parse("-0");
    ASSERT_TRUE(negative_zero.is_number_float());
    EXPECT_TRUE(std::signbit(negative_zero.get<double>()));
    EXPECT_DOUBLE_EQ(parse("1.5e3").get<double>(), 1500.0);
    EXPECT_DOUBLE_EQ(parse("-2.5E-3").get<double>(), -0.0025);
    // Too small a number becomes 0, while one too large, such as 1e309, is a fault. A zero with a
    // huge exponent is still 0 and must not be taken for an overflow.
    EXPECT_DOUBLE_EQ(parse("1e-400").get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(parse("0e99999999999").get<double>(), 0.0);
    EXPECT_EQ(parse("-7").get<std::int64_t>(), -7);
}

}  // namespace
