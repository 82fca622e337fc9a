#pragma once
#include <string>
#include <string_view>

namespace vesk::text {

// ASCII letters lower-cased; every other byte kept (UTF-8 stays valid).
std::string ascii_lower(std::string_view text);

// "\r\n" and lone "\r" become "\n".
std::string normalize_newlines(std::string_view text);

inline bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "%%" becomes "%" (a printf escape read as one character).
std::string without_double_percent(std::string_view text);

}  // namespace vesk::text
