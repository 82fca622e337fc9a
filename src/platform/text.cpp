/*
 * Byte-wise rewrites of text, each returning a new string; the bytes they look for are ASCII,
 * which never occur inside a multi-byte UTF-8 character, so those pass through whole.
 */
#include "platform/text.hpp"

namespace vesk::text {

std::string normalize_newlines(std::string_view text) {
    std::size_t first = text.find('\r');
    // Text without a carriage return is copied in one go; otherwise the loop starts at the first
    // one.
    if (first == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    out.append(text.substr(0, first));
    for (std::size_t i = first; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += '\n';
            // The pair counts as one line end: "a\r\n\rb" becomes "a\n\nb".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += c;
        }
    }
    return out;
}

std::string without_double_percent(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace vesk::text
