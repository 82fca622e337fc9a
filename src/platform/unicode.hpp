#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 helpers shared by every subsystem.
namespace vesk::unicode {

// Decodes one scalar at `pos`; returns U+FFFD and advances one byte on
// invalid input.
char32_t decode(std::string_view text, std::size_t& pos);

// Surrogate code points are written as three bytes (as Python's
// "surrogatepass" does).
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view text);

// The number of ASCII bytes (below 0x80) the text starts with.
std::size_t ascii_prefix_length(std::string_view text);

// The first invalid sequence of a text, classified as Python's UTF-8 codec
// does: `reason` is "invalid start byte", "invalid continuation byte" or
// "unexpected end of data" (the text ends inside a valid sequence).
struct Utf8Fault {
    std::size_t offset = 0;  // of the byte that starts the sequence
    unsigned char byte = 0;
    std::string_view reason;
};
std::optional<Utf8Fault> first_utf8_fault(std::string_view text);

// "'utf-8' codec can't decode byte 0x{:02x} in position {}: {reason}".
std::string utf8_fault_message(const Utf8Fault& fault);

// Invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view text);

bool is_whitespace(char32_t cp);

// Removes Unicode white space from both ends.
std::string_view trim_whitespace(std::string_view text);

// Number of scalar values (continuation bytes are not counted).
std::size_t char_count(std::string_view text);

inline bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace vesk::unicode
