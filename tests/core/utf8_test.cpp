#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "platform/unicode.hpp"

namespace vesk::unicode {
namespace {

// The reference: one code point at a time with `decode`, which marks an
// ill-formed sequence by a U+FFFD that consumed a single byte.
std::optional<std::size_t> first_fault_by_decoding(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t before = pos;
        char32_t cp = decode(text, pos);
        if (cp == 0xFFFD && pos == before + 1) return before;
    }
    return std::nullopt;
}

TEST(Utf8, FaultsAreFoundAtEveryAlignmentOfTheAsciiBeforeThem) {
    const std::string faults[] = {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                  "\xc3", "\xe2\x82", "\x80"};
    for (std::size_t ascii = 0; ascii < 20; ++ascii)
        for (const auto& fault : faults) {
            std::string text = std::string(ascii, 'a') + "\xc3\xa9" + fault + "tail";
            auto found = first_utf8_fault(text);
            ASSERT_TRUE(found) << ascii;
            EXPECT_EQ(found->offset, ascii + 2);
            EXPECT_FALSE(is_valid_utf8(text));
            std::string good = std::string(ascii, 'a') + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" + std::string(ascii, 'b');
            EXPECT_TRUE(is_valid_utf8(good)) << ascii;
            EXPECT_FALSE(first_utf8_fault(good));
        }
}

TEST(Utf8, AgreesWithDecodingOnRandomBytes) {
    std::mt19937 rng(7);
    // Mostly ASCII with some high bytes, so that both fast and slow paths run.
    for (int round = 0; round < 20000; ++round) {
        const char* pieces[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbf\xbd"};
        std::string text;
        for (std::size_t n = rng() % 40; n-- > 0;) {
            unsigned r = rng() % 16;
            if (r < 11) text += static_cast<char>(0x20 + rng() % 0x5f);
            else if (r < 15) text += pieces[rng() % 4];
            else text += static_cast<char>(0x80 + rng() % 0x80);
        }
        auto expected = first_fault_by_decoding(text);
        auto found = first_utf8_fault(text);
        ASSERT_EQ(found.has_value(), expected.has_value()) << round;
        if (found) EXPECT_EQ(found->offset, *expected) << round;
        EXPECT_EQ(is_valid_utf8(text), !expected) << round;
    }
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
                    const auto expected = first_fault_by_decoding(text);
                    ASSERT_EQ(is_valid_utf8(text), !expected) << std::hex << b0 << ' ' << b1 << ' ' << b2;
                    auto fault = first_utf8_fault(text);
                    ASSERT_EQ(fault.has_value(), expected.has_value());
                    if (fault) ASSERT_EQ(fault->offset, *expected);
                }
            }
        }
    }
    // A four-byte character after a long ASCII run, and one cut short.
    const std::string run(20, 'x');
    EXPECT_TRUE(is_valid_utf8(run + "\xF0\x9F\x98\x80" + run));
    auto cut = first_utf8_fault(run + "\xF0\x9F\x98");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->offset, 20u);
    EXPECT_EQ(cut->reason, "unexpected end of data");
}

}  // namespace
}  // namespace vesk::unicode
