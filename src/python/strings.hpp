#pragma once
// Decoding of Python string literal bodies.
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::py {

struct DecodeError {
    std::uint32_t offset;  // offset of the escape inside the body
    std::uint32_t length;
    std::string message;
};

// Appends the value of a literal body (the text between the quotes) to
// `out`. `raw` keeps backslashes; `bytes` decodes a bytes literal (ASCII
// only, no \u, \U or \N); `fstring` turns "{{" and "}}" into single braces.
// Unknown escapes such as "\d" are kept with their backslash; a lone
// surrogate escape is written in its three-byte form.
bool decode_string_body(std::string_view body, bool raw, bool bytes, bool fstring, std::string& out,
                        DecodeError& error);

}  // namespace vesk::py
