#pragma once
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace vesk {

// One Odoo series: 17.0, saas~17.2 (as 17.2).
struct OdooVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;

    constexpr auto operator<=>(const OdooVersion&) const = default;

    // The version, or the error text for the caller to report.
    static std::variant<OdooVersion, std::string> parse(std::string_view text);

    std::string to_string() const;
};

}  // namespace vesk
