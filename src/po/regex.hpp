#pragma once
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// A compiled PCRE2 pattern with Unicode classes, shared read-only by all
// threads once built.
namespace vesk::po {

struct RegexMatch {
    // Byte ranges of the groups, group 0 first; npos start for a group that
    // took no part.
    std::vector<std::pair<std::size_t, std::size_t>> groups;

    bool matched(std::size_t group) const { return group < groups.size() && groups[group].first != npos; }
    std::string_view text(std::string_view subject, std::size_t group) const {
        if (!matched(group)) return {};
        return subject.substr(groups[group].first, groups[group].second - groups[group].first);
    }
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
};

class Regex {
public:
    // Ends the program with `what` when the pattern does not compile.
    Regex(std::string_view pattern, const char* what);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The first match at or after `start` in `subject`; look-behind sees the
    // text before `start`. Absent when there is none or on a matching error
    // (then `error` is set when given).
    std::optional<RegexMatch> search(std::string_view subject, std::size_t start = 0, bool* error = nullptr) const;

    // Whether the pattern matches at the very start of `subject`.
    bool matches_at_start(std::string_view subject) const;

    // Number of the named group.
    std::size_t group_number(const char* name) const;

private:
    void* code_ = nullptr;
};

}  // namespace vesk::po
