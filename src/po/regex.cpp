// Compiles a PCRE2 pattern once and runs it over byte strings read as UTF-8. The constructor
// stores the compiled code, and the const methods only read it, so threads can match with one
// object at the same time. What a match writes goes into a block owned by the calling thread, and
// a search copies the group offsets out of it before returning.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "po/regex.hpp"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace vesk::po {

namespace {

pcre2_code* as_code(void* p) { return static_cast<pcre2_code*>(p); }

// One match-data block per thread, large enough for every pattern here.
pcre2_match_data* thread_match_data() {
    // The destructor frees the block when its thread ends. Its 32 pairs hold group 0 and up to 31
    // captures.
    struct Holder {
        pcre2_match_data* data = pcre2_match_data_create(32, nullptr);
        ~Holder() { pcre2_match_data_free(data); }
    };
    thread_local Holder holder;
    return holder.data;
}

}  // namespace

Regex::Regex(std::string_view pattern, const char* what) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (code == nullptr) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable
    code_ = code;
}

Regex::~Regex() { pcre2_code_free(as_code(code_)); }

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t start, bool* error) const {
    pcre2_match_data* md = thread_match_data();
    int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, md,
                         nullptr);
    if (rc < 0) {
        if (rc != PCRE2_ERROR_NOMATCH && error) *error = true;
        return std::nullopt;
    }
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    std::uint32_t count = 0;
    pcre2_pattern_info(as_code(code_), PCRE2_INFO_CAPTURECOUNT, &count);
    RegexMatch m;
    m.groups.resize(count + 1);
    for (std::uint32_t i = 0; i <= count; ++i) {
        // On success rc is one more than the highest group that took part. With three groups of
        // which only the first matched, rc is 2, so groups 2 and 3 get npos without their pairs
        // being read.
        if (static_cast<int>(i) < rc && ov[2 * i] != PCRE2_UNSET) m.groups[i] = {ov[2 * i], ov[2 * i + 1]};
        else m.groups[i] = {RegexMatch::npos, RegexMatch::npos};
    }
    return m;
}

bool Regex::matches_at_start(std::string_view subject) const {
    pcre2_match_data* md = thread_match_data();
    int rc = pcre2_match(as_code(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                         PCRE2_ANCHORED, md, nullptr);
    // A matching error counts as no match here.
    return rc >= 0;
}

std::size_t Regex::group_number(const char* name) const {
    int n = pcre2_substring_number_from_name(as_code(code_), reinterpret_cast<PCRE2_SPTR>(name));
    // An unknown name gives npos, which RegexMatch::matched reports as not matched.
    return n < 0 ? RegexMatch::npos : static_cast<std::size_t>(n);
}

}  // namespace vesk::po
