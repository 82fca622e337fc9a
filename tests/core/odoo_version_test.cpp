/*
 * Pins which version texts are accepted, the error for the rest, and the order of versions.
 * Parsing returns either an OdooVersion or a message.
 */
#include <gtest/gtest.h>

#include "manifest/odoo_version.hpp"

namespace vesk {
namespace {

TEST(OdooVersion, Parse) {
    struct Case {
        const char* text;
        int major;
        int minor;
    };
    // A missing minor is 0, each part may have one plus sign, saas~ may repeat, and outer
    // whitespace, even a no-break space, is dropped.
    const Case ok[] = {{"17.0", 17, 0},          {"17", 17, 0},           {"+17.+0", 17, 0},
                       {" 17.0 ", 17, 0},        {"saas~17.2", 17, 2},    {"saas~saas~16.0", 16, 0},
                       {"65535.65535", 65535, 65535}, {"\xC2\xA0" "16.10\t", 16, 10}};
    for (const auto& c : ok) {
        auto result = OdooVersion::parse(c.text);
        ASSERT_TRUE(std::holds_alternative<OdooVersion>(result)) << c.text;
        EXPECT_EQ(std::get<OdooVersion>(result), (OdooVersion{std::uint16_t(c.major), std::uint16_t(c.minor)}));
    }
    // Inner spaces, empty parts, a third part and any minus sign are refused; 65536 no longer fits
    // 16 bits.
    const char* bad[] = {"17.0.1", "17.0.", ".5", "17.", "", "saas~", "saas~ 17.0", "-1.0", "17.x", "65536.0",
                         "+", "1 7", "17.-0", "++17"};
    for (const char* text : bad) {
        auto result = OdooVersion::parse(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << text;
    }
    // The message quotes the input untrimmed.
    EXPECT_EQ(std::get<std::string>(OdooVersion::parse(" 18.x ")),
              "invalid Odoo version ' 18.x ', expected e.g. \"17.0\"");
}

TEST(OdooVersion, OrderAndText) {
    // Minors compare as numbers: 9 comes before 10, unlike in text order.
    OdooVersion v16_9{16, 9}, v16_10{16, 10}, v17{17, 0};
    EXPECT_LT(v16_9, v16_10);
    EXPECT_LT(v16_10, v17);
    EXPECT_EQ(v16_10.to_string(), "16.10");
}

}  // namespace
}  // namespace vesk
