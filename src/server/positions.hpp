#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "diagnostics/diagnostic.hpp"

// LSP positions and diagnostics. Inside the server, positions are byte
// offsets into UTF-8 text; they become LSP positions only here.
namespace vesk::server {

// The unit of an LSP position's `character`.
enum class PositionEncoding : unsigned char { Utf8 = 0, Utf16 = 1, Utf32 = 2 };

std::string_view wire_name(PositionEncoding encoding);

// "utf-8" anywhere in the offered list wins, then "utf-32"; otherwise UTF-16.
PositionEncoding choose_encoding(const std::optional<std::vector<std::string>>& offered);

// Byte offset of an LSP position; lines and characters beyond the text are
// clamped, and a character inside a multi-unit character moves past it.
std::uint64_t position_to_offset(PositionEncoding encoding, std::string_view text, std::uint32_t line,
                                 std::uint32_t character);

// LSP position of a byte offset on a character boundary (clamped to the text).
std::pair<std::uint32_t, std::uint32_t> offset_to_position(PositionEncoding encoding, std::string_view text,
                                                           std::uint64_t offset);

// The address of a rule's explanation on the documentation site.
std::string rule_doc_url(std::string_view code);

// The LSP form of a diagnostic of `text`: from its column to the end of its
// line (one unit at or past the line's end).
nlohmann::json to_lsp_diagnostic(std::string_view text, const Diagnostic& diagnostic, PositionEncoding encoding);

}  // namespace vesk::server
