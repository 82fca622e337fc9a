#pragma once
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Case-insensitive order in which runs of ASCII digits compare by value.
namespace vesk::po {

using NaturalChunk = std::variant<std::string, unsigned __int128>;

std::vector<NaturalChunk> natural_chunks(std::string_view text);

// Strict weak order, meant for a stable sort.
bool natural_less(std::string_view a, std::string_view b);

// Full Unicode lower-case mapping of a text.
std::string to_lower(std::string_view text);

}  // namespace vesk::po
