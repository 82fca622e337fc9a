// The JSON reader of the MCP server and the after-edit hook.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mcp/json_reader.hpp"
#include "platform/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Its callers hand it valid UTF-8 only.
    if (!vesk::unicode::is_valid_utf8(text)) return 0;
    (void)vesk::mcp::read_json(text);
    return 0;
}
