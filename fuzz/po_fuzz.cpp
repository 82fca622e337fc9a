// The PO catalogue reader, and rendering what it read.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "platform/unicode.hpp"
#include "po/po_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The driver reports a catalogue that is not UTF-8 without reading it.
    if (!vesk::unicode::is_valid_utf8(text)) return 0;
    auto parsed = vesk::po::PoFile::parse(text);
    if (auto* file = std::get_if<vesk::po::PoFile>(&parsed))
        for (const auto& entry : file->entries) (void)entry.render();
    return 0;
}
