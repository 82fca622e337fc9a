// The `attrs`/`states` converter of the upgrade rules. The input is the
// attrs text, optionally followed by a NUL byte and a states text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "rules/upgrade/attrs/convert.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<std::string_view> states;
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
        states = text.substr(nul + 1);
        text = text.substr(0, nul);
    }
    (void)vesk::upgrade::convert_attrs(text, states);
    return 0;
}
