#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "manifest/manifest.hpp"

namespace vesk {

// One reference: a file and the byte range of the occurrence.
struct UsageHit {
    std::filesystem::path path;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const UsageHit&, const UsageHit&) = default;
};

// The references of the symbol under the cursor in the Python and XML files
// of every module under the search roots, sorted, without duplicates.
std::vector<UsageHit> find_usages(const Module& module, const std::vector<std::filesystem::path>& addons_paths,
                                  const std::filesystem::path& path, std::string_view text, std::uint64_t cursor,
                                  bool include_declaration);

// The start of the next whole-word occurrence of `name` from `position`,
// which moves past every occurrence tried.
std::optional<std::uint64_t> next_word_match(std::string_view text, std::string_view name, std::uint64_t& position);

}  // namespace vesk
