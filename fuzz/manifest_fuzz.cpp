// The manifest literal reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "manifest/literal_parser.hpp"

// The parse result is dropped, so only a crash, a hang or a sanitizer report is a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vesk::manifest_detail::parse_literal_module(text);
    return 0;
}
