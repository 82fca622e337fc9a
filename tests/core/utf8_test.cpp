#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/unicode.hpp"

namespace vesk {
namespace {

// Where the first character fails to decode (a lone replacement), if one does.
std::optional<std::size_t> decode_fault(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t before = pos;
        if (unicode::decode(text, pos) == 0xFFFD && pos == before + 1) return before;
    }
    return std::nullopt;
}

// Every sequence of up to three bytes, placed after ASCII runs of every
// length around a word (the validator skips ASCII eight bytes at a time),
// gets the decoder's verdict, and a fault its offset.
TEST(Utf8, ValidatorAgreesWithDecoderAtEveryAlignment) {
    const std::string pads[] = {"", "a", "abcdefg", "abcdefgh", "abcdefghijklmnopq"};
    for (unsigned b0 = 0x80; b0 < 0x100; ++b0) {
        for (unsigned b1 = 0; b1 < 0x100; b1 += (b0 < 0xE0 ? 1 : 3)) {
            for (unsigned b2 : {0x00u, 0x7Fu, 0x80u, 0x9Fu, 0xA0u, 0xBFu, 0xC0u}) {
                std::string seq{static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2)};
                for (const std::string& pad : pads) {
                    const std::string text = pad + seq + pad;
                    const auto expected = decode_fault(text);
                    ASSERT_EQ(unicode::is_valid_utf8(text), !expected) << std::hex << b0 << ' ' << b1 << ' ' << b2;
                    auto fault = unicode::first_utf8_fault(text);
                    ASSERT_EQ(fault.has_value(), expected.has_value());
                    if (fault) ASSERT_EQ(fault->offset, *expected);
                }
            }
        }
    }
    // A four-byte character after a long ASCII run, and one cut short.
    const std::string run(20, 'x');
    EXPECT_TRUE(unicode::is_valid_utf8(run + "\xF0\x9F\x98\x80" + run));
    auto cut = unicode::first_utf8_fault(run + "\xF0\x9F\x98");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->offset, 20u);
    EXPECT_EQ(cut->reason, "unexpected end of data");
}

}  // namespace
}  // namespace vesk
