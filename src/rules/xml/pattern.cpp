#include "rules/xml/pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace vesk::xmlrules {

Pattern::Pattern(std::string_view source) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &err, &offset, nullptr);
    if (!code_) {
        std::fputs("valid pattern\n", stderr);
        std::abort();
    }
    // Machine code where the library has it; matching falls back to the
    // interpreter otherwise and whenever the compiled code gives up.
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &captures_);
}

Pattern::~Pattern() { pcre2_code_free(code_); }

namespace {

// rc > 0: a match; 0: none; < 0: engine error. `checked`: the text is
// known to be valid UTF-8 (an earlier call on it succeeded).
int run(pcre2_code* code, std::string_view text, std::size_t from, pcre2_match_data* md, bool checked) {
    if (from > text.size()) return PCRE2_ERROR_NOMATCH;
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    const std::uint32_t options = checked ? PCRE2_NO_UTF_CHECK : 0;
    int rc = pcre2_match(code, subject, text.size(), from, options, md, nullptr);
    // The compiled code has its own stack and limits: the interpreter decides.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
        rc == PCRE2_ERROR_HEAPLIMIT)
        rc = pcre2_match(code, subject, text.size(), from, options | PCRE2_NO_JIT, md, nullptr);
    return rc;
}

// One thread's match data, large enough for every pattern of the rules;
// a pattern with more groups gets its own.
constexpr std::uint32_t SHARED_PAIRS = 16;

class MatchData {
public:
    MatchData(pcre2_code* code, std::uint32_t captures) {
        if (captures < SHARED_PAIRS) {
            thread_local struct Shared {
                pcre2_match_data* md = pcre2_match_data_create(SHARED_PAIRS, nullptr);
                ~Shared() { pcre2_match_data_free(md); }
            } shared;
            md_ = shared.md;
        } else {
            md_ = owned_ = pcre2_match_data_create_from_pattern(code, nullptr);
        }
    }
    ~MatchData() { pcre2_match_data_free(owned_); }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    pcre2_match_data* get() const { return md_; }

private:
    pcre2_match_data* md_ = nullptr;
    pcre2_match_data* owned_ = nullptr;
};

MatchGroups groups_of(std::uint32_t count, pcre2_match_data* md) {
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::uint32_t pairs = pcre2_get_ovector_count(md);
    MatchGroups out;
    for (std::uint32_t i = 0; i <= count; ++i) {
        if (i < pairs && ov[2 * i] != PCRE2_UNSET)
            out.emplace_back(std::pair<std::size_t, std::size_t>{ov[2 * i], ov[2 * i + 1]});
        else
            out.emplace_back(std::nullopt);
    }
    return out;
}

}  // namespace

std::optional<MatchGroups> Pattern::find(std::string_view text, std::size_t from) const {
    MatchData data(code_, captures_);
    int rc = run(code_, text, from, data.get(), false);
    if (rc > 0) return groups_of(captures_, data.get());
    return std::nullopt;
}

std::optional<std::vector<MatchGroups>> Pattern::find_all(std::string_view text) const {
    MatchData data(code_, captures_);
    pcre2_match_data* md = data.get();
    std::vector<MatchGroups> out;
    std::size_t from = 0;
    bool failed = false;
    while (from <= text.size()) {
        int rc = run(code_, text, from, md, !out.empty());
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc <= 0) {
            failed = true;
            break;
        }
        auto groups = groups_of(captures_, md);
        auto [s, e] = *groups[0];
        out.push_back(std::move(groups));
        if (e == s) {
            // Step over one whole character after an empty match.
            ++e;
            while (e < text.size() && (static_cast<unsigned char>(text[e]) & 0xC0) == 0x80) ++e;
        }
        from = e;
    }
    if (failed) return std::nullopt;
    return out;
}

}  // namespace vesk::xmlrules
