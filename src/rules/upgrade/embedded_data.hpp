#pragma once
// The data files embedded at build time (see cmake/upgrade_data.cmake).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::upgrade_data {

struct EmbeddedText {
    std::string_view text;
    bool present = false;
};

inline constexpr std::uint16_t FIRST_RENAME_MAJOR = 15;
inline constexpr std::size_t RENAME_TEXT_COUNT = 5;  // 15.0 to 19.0
inline constexpr std::uint16_t FIRST_FRAMEWORK_MAJOR = 14;
inline constexpr std::size_t FRAMEWORK_MODULE_TEXT_COUNT = 7;  // 14 to 20

extern const EmbeddedText RENAME_TEXTS[RENAME_TEXT_COUNT];
extern const EmbeddedText FRAMEWORK_MODULE_TEXTS[FRAMEWORK_MODULE_TEXT_COUNT];

// The rename table text of a major version; none outside 15 to 19 or when
// the build had no table for it.
inline std::optional<std::string_view> rename_text(std::uint16_t major) {
    if (major < FIRST_RENAME_MAJOR || major >= FIRST_RENAME_MAJOR + RENAME_TEXT_COUNT) return std::nullopt;
    const EmbeddedText& t = RENAME_TEXTS[major - FIRST_RENAME_MAJOR];
    if (!t.present) return std::nullopt;
    return t.text;
}

// The framework's module names of a major version, one per line; none
// outside 14 to 20 or when the build had no list for it.
inline std::optional<std::string_view> framework_modules(std::uint16_t major) {
    if (major < FIRST_FRAMEWORK_MAJOR || major >= FIRST_FRAMEWORK_MAJOR + FRAMEWORK_MODULE_TEXT_COUNT)
        return std::nullopt;
    const EmbeddedText& t = FRAMEWORK_MODULE_TEXTS[major - FIRST_FRAMEWORK_MAJOR];
    if (!t.present) return std::nullopt;
    return t.text;
}

}  // namespace vesk::upgrade_data
