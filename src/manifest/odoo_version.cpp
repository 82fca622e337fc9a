/*
 * Turns series text such as "17.0" or "saas~17.2" into two 16-bit numbers, and such a pair back
 * into text. Parsing trims the text, strips its prefix, splits it at the dot and has a strict
 * helper read each half; a fault in either half ends in the same error text.
 */
#include "manifest/odoo_version.hpp"

#include <fmt/format.h>

#include <optional>

#include "platform/unicode.hpp"

namespace vesk {
namespace {

// At most one plus sign may lead the digits: "+17" gives 17, while "+", "" and "1a" give none.
std::optional<std::uint16_t> parse_number(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after every digit keeps value at 65535 or less, so the next multiplication
        // cannot overflow 32 bits.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::variant<OdooVersion, std::string> OdooVersion::parse(std::string_view text) {
    auto error = [&] { return fmt::format("invalid Odoo version '{}', expected e.g. \"17.0\"", text); };
    std::string_view rest = unicode::trim_whitespace(text);
    constexpr std::string_view saas = "saas~";
    while (rest.starts_with(saas)) rest.remove_prefix(saas.size());
    auto dot = rest.find('.');
    std::string_view major_text = rest.substr(0, dot);
    std::string_view minor_text = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    if (dot != std::string_view::npos && minor_text.find('.') != std::string_view::npos) return error();
    auto major = parse_number(major_text);
    if (!major) return error();
    // "17" has no dot and keeps minor 0, while "17." has an empty minor and is refused.
    std::optional<std::uint16_t> minor = std::uint16_t{0};
    if (dot != std::string_view::npos) minor = parse_number(minor_text);
    if (!minor) return error();
    return OdooVersion{*major, *minor};
}

std::string OdooVersion::to_string() const { return fmt::format("{}.{}", major, minor); }

}  // namespace vesk
