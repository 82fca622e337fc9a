#pragma once
// The entry step of the module-level reference rules: the dependency
// closure, the folders searched for modules outside it, and the module's
// own index.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/addons_index.hpp"
#include "manifest/manifest.hpp"

namespace vesk {

struct Settings;

struct ReferenceIndex {
    AddonsIndexPtr closure;
    std::vector<std::filesystem::path> search_roots;
    ModuleIndexPtr own;
};

std::optional<ReferenceIndex> reference_index_if_available(const Module& module, const Settings& settings);

// A file of the module's own index (kept under the canonical folder) in the
// form the user gave the module, as every other finding of the module shows it.
std::filesystem::path shown_path(const Module& module, const ModuleIndex& own, const std::filesystem::path& file);

// True when a class of some module of the closure has `_name` equal to
// `model`.
bool model_defined_in(const AddonsIndex& index, std::string_view model);

// A file of a module as the module index reads it (`module_file_text`).
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// 1 plus the number of line feeds before `offset` (capped at the end).
std::uint64_t line_at(std::string_view text, std::uint64_t offset);

// `line_at` for many offsets into one text: the line feeds are found once.
class LineFeeds {
public:
    explicit LineFeeds(std::string_view text);
    std::uint64_t line_at(std::uint64_t offset) const;

private:
    std::vector<std::uint64_t> feeds_;
};


}  // namespace vesk
