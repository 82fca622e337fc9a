#pragma once
// A compiled PCRE2 pattern (UTF, Unicode classes, "$" only at the very end)
// shared read-only by all threads once built.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace vesk::xmlrules {

// Byte ranges of one match: group 0 first; a group that took no part is
// absent.
using MatchGroups = std::vector<std::optional<std::pair<std::size_t, std::size_t>>>;

class Pattern {
public:
    // Stops the program with "valid pattern" when `source` does not compile.
    explicit Pattern(std::string_view source);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // The first match at or after `from`; none when there is no match or
    // the engine fails.
    std::optional<MatchGroups> find(std::string_view text, std::size_t from = 0) const;
    bool matches(std::string_view text) const { return find(text).has_value(); }
    // Every non-overlapping match, left to right; none when the engine
    // reports an error.
    std::optional<std::vector<MatchGroups>> find_all(std::string_view text) const;

private:
    pcre2_real_code_8* code_ = nullptr;
    std::uint32_t captures_ = 0;
};

}  // namespace vesk::xmlrules
