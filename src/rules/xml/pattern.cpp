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
}

Pattern::~Pattern() { pcre2_code_free(code_); }

namespace {

// rc > 0: a match; 0: none; < 0: engine error.
int run(pcre2_code* code, std::string_view text, std::size_t from, pcre2_match_data* md) {
    if (from > text.size()) return PCRE2_ERROR_NOMATCH;
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, md, nullptr);
}

MatchGroups groups_of(pcre2_code* code, pcre2_match_data* md) {
    std::uint32_t count = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &count);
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
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
    int rc = run(code_, text, from, md);
    std::optional<MatchGroups> out;
    if (rc > 0) out = groups_of(code_, md);
    pcre2_match_data_free(md);
    return out;
}

std::optional<std::vector<MatchGroups>> Pattern::find_all(std::string_view text) const {
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
    std::vector<MatchGroups> out;
    std::size_t from = 0;
    bool failed = false;
    while (from <= text.size()) {
        int rc = run(code_, text, from, md);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc <= 0) {
            failed = true;
            break;
        }
        auto groups = groups_of(code_, md);
        auto [s, e] = *groups[0];
        out.push_back(std::move(groups));
        if (e == s) {
            // Step over one whole character after an empty match.
            ++e;
            while (e < text.size() && (static_cast<unsigned char>(text[e]) & 0xC0) == 0x80) ++e;
        }
        from = e;
    }
    pcre2_match_data_free(md);
    if (failed) return std::nullopt;
    return out;
}

}  // namespace vesk::xmlrules
