#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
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

// The text a reference search takes for each file: an editor's current text
// of an open document, else the file on disk. It keeps the texts of the files
// that hold hits, so that the caller turns each hit's offsets into a position
// through the very text the hit was found in.
class UsageTexts {
public:
    // The editor holds `path` open with `text`.
    void set_open(const std::filesystem::path& path, std::string text);
    // The open text of a canonical path, or null.
    const std::string* open_text(const std::filesystem::path& canonical) const;
    // Keeps a text read from disk in which hits were found.
    void keep(const std::filesystem::path& canonical, std::string text);
    // The text the hits of a canonical path refer to, or null.
    const std::string* text_of(const std::filesystem::path& canonical) const;
    // Each canonical path and the text text_of gives for it.
    void each_text(const std::function<void(const std::filesystem::path&, const std::string&)>& visit) const;

private:
    std::map<std::filesystem::path, std::string> open_;
    std::map<std::filesystem::path, std::string> read_;
};

// The references of the symbol under the cursor in the Python and XML files
// of every module under the search roots, sorted, without duplicates. The
// document is searched in `text`; every other file in its open text in
// `texts`, else on disk; `texts` then holds every text a hit refers to.
// `cancelled`, asked between files, ends the search early (with no hits)
// when it says so.
std::vector<UsageHit> find_usages(const Module& module, const std::vector<std::filesystem::path>& addons_paths,
                                  const std::filesystem::path& path, std::string_view text, std::uint64_t cursor,
                                  bool include_declaration, UsageTexts& texts,
                                  const std::function<bool()>& cancelled = {});

// The start of the next whole-word occurrence of `name` from `position`,
// which moves past every occurrence tried.
std::optional<std::uint64_t> next_word_match(std::string_view text, std::string_view name, std::uint64_t& position);

}  // namespace vesk
