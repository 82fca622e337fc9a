#pragma once
#include <cstdint>
#include <string_view>

namespace vesk {

// Whether the name is one of the framework's own modules of that version
// (false when the version has no list).
bool is_framework_module(std::uint16_t major, std::string_view name);

// Whether the build has the framework's module list of that version.
bool has_framework_module_list(std::uint16_t major);

}  // namespace vesk
