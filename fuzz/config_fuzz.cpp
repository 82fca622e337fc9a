// The configuration loader: `vesk.toml` and `[tool.vesk]` of `pyproject.toml`.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vesk::parse_vesk_config(text);
    (void)vesk::parse_pyproject_tool(text);
    return 0;
}
