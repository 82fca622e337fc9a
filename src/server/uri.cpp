/*
 * Converts between file URIs and filesystem paths, treating the path text as UTF-8 in both
 * directions. uri_to_path checks the scheme and host, cuts off the query and fragment, then undoes
 * the percent escapes; anything it cannot map gives no path. path_to_uri does the reverse and
 * cannot fail.
 */
#include "server/uri.hpp"

#include <cctype>

namespace vesk::server {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Going through u8string makes the path read the bytes as UTF-8 rather than in the platform's
// narrow encoding.
std::filesystem::path utf8_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

// Checks only the scheme before the first colon. "C:/x" passes too, with "C" as its scheme, and
// uri_to_path then turns it away for not being "file".
bool is_uri(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!is_alpha(c) && !std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

std::optional<std::filesystem::path> uri_to_path(std::string_view uri) {
    if (!is_uri(uri)) return std::nullopt;
    auto colon = uri.find(':');
    if (!iequals_ascii(uri.substr(0, colon), "file")) return std::nullopt;
    auto rest = uri.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto host = rest.substr(0, slash);
    // Only an empty host or localhost means this machine.
    if (!host.empty() && !iequals_ascii(host, "localhost")) return std::nullopt;
    auto encoded = rest.substr(slash);
    // Done before decoding, so an escaped %3F or %23 stays in the path as a literal ? or #.
    if (auto end = encoded.find_first_of("?#"); end != std::string_view::npos) encoded = encoded.substr(0, end);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            // Both digits must be present: in "/a%4" the % is at 2 and 4 >= 4, so it is refused.
            if (i + 2 >= encoded.size()) return std::nullopt;
            int hi = hex_value(encoded[i + 1]), lo = hex_value(encoded[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            char byte = static_cast<char>(hi * 16 + lo);
            // An escaped zero byte would cut the path short in system calls that take C strings.
            if (byte == '\0') return std::nullopt;
            decoded.push_back(byte);
            i += 2;
        } else {
            decoded.push_back(c);
        }
    }
#ifdef _WIN32
    // "/C:/dir" names the drive path "C:/dir".
    if (decoded.size() >= 3 && decoded[0] == '/' && is_alpha(decoded[1]) && (decoded[2] == ':' || decoded[2] == '|')) {
        decoded.erase(0, 1);
        // After the erase, index 1 is the separator, so "/C|/dir" becomes "C:/dir".
        decoded[1] = ':';
    } else {
        return std::nullopt;
    }
    for (auto& c : decoded)
        if (c == '/') c = '\\';
#endif
    return utf8_path(decoded);
}

std::string path_to_uri(const std::filesystem::path& path) {
    auto u8 = path.generic_u8string();
    std::string text(u8.begin(), u8.end());
    std::string out = "file://";
#ifdef _WIN32
    if (!text.empty() && text.front() != '/') out.push_back('/');
#endif
    static constexpr char HEX[] = "0123456789ABCDEF";
    // Works on unsigned bytes, so the shift gives 0 to 15. Each byte of a multibyte character is
    // escaped by itself: "é" becomes %C3%A9.
    for (unsigned char c : text) {
        bool plain = std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || c == ':';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

}  // namespace vesk::server
