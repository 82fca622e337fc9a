// The XML parser, with and without a document type declaration allowed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xmlparse/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)vesk::xml::parse(text);
    vesk::xml::ParseOptions strict;
    strict.allow_dtd = false;
    (void)vesk::xml::parse(text, strict);
    return 0;
}
